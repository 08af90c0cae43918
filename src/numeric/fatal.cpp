/*
 * Raises fatal errors as exceptions and formats their report; the Fatal overload forwards to the
 * string_view one, which flushes before returning.
 */
#include "numeric/fatal.hpp"

#include <ostream>

namespace virelda {

void ErrorMessage(std::string_view text) { throw Fatal{std::string(text)}; }

void reportFatal(const Fatal& fatal, std::ostream& err) { reportFatal(std::string_view(fatal.message), err); }

void reportFatal(std::string_view message, std::ostream& err) {
    err << "Run-time error...\n" << message << "\n...now exiting to system...\n";
    err.flush();
}

}  // namespace virelda
