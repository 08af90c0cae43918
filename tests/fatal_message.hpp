// Test support: the message of the fatal error that a piece of code ends in.
#pragma once

#include <functional>
#include <string>

#include "numeric/fatal.hpp"

namespace virelda {

// Runs `f`, which should end in a fatal error, and returns the error's message
// ("(no fatal error)" when it returns normally).
inline std::string fatalMessageOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const Fatal& fatal) {
        return fatal.message;
    }
    return "(no fatal error)";
}

}  // namespace virelda
