#include "numeric/fatal.hpp"

#include <ostream>

namespace virelda {

void ErrorMessage(std::string_view text) { throw Fatal{std::string(text)}; }

void reportFatal(const Fatal& fatal, std::ostream& err) {
    err << "Run-time error...\n" << fatal.message << "\n...now exiting to system...\n";
    err.flush();
}

}  // namespace virelda
