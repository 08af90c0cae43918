/*
 * Formats into a stack buffer, then again at the measured length when the text did not fit.
 */
#include "console/format.hpp"

#include <cstdarg>
#include <cstdio>

namespace virelda {

std::string sformat(const char* format, ...) {
    char local[512];
    va_list args;
    va_start(args, format);
    va_list copy;
    // The first pass uses up args, so the second needs this copy.
    va_copy(copy, args);
    const int n = std::vsnprintf(local, sizeof local, format, args);
    va_end(args);
    std::string text;
    // 511 characters fit, 512 do not, as the terminator needs a byte; a failed format gives "".
    if (n > 0 && static_cast<std::size_t>(n) < sizeof local) {
        text.assign(local, static_cast<std::size_t>(n));
    } else if (n > 0) {
        text.resize(static_cast<std::size_t>(n) + 1);
        std::vsnprintf(text.data(), text.size(), format, copy);
        text.resize(static_cast<std::size_t>(n));
    }
    va_end(copy);
    return text;
}

}  // namespace virelda
