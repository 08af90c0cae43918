// printf-style formatting into a string, for the few lines of console text and file headers
// whose layout is a printf format.
#pragma once

#include <string>

namespace virelda {

std::string sformat(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace virelda
