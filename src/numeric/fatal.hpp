// The one fatal path of the program.
//
// Deep code never exits: it calls ErrorMessage(), which throws Fatal. The run's entry point
// catches it, writes the three lines of the fatal-error report to standard error and ends
// with status 1. Two other non-local ends of a run travel the same way: EndOfInput (standard
// input ended while a question was waiting) and ProgramExit (the file check's own exits,
// which carry their own status).
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>

namespace virelda {

struct Fatal {
    std::string message;
};

// error: the error number of the failed read that ended the input; 0 at a plain end.
struct EndOfInput {
    int error = 0;
};

struct ProgramExit {
    int status;
};

// Reports a fatal error: throws Fatal{text}. Never returns.
[[noreturn]] void ErrorMessage(std::string_view text);

// Writes "Run-time error...", the message and "...now exiting to system...", one per line.
void reportFatal(const Fatal& fatal, std::ostream& err);
// The same for a message that needs no memory of its own (the report of exhausted memory).
void reportFatal(std::string_view message, std::ostream& err);

// The message of an allocation that failed where no table allocator caught it.
inline constexpr std::string_view kOutOfMemory = "allocation failure: the run needs more memory than it can get";

// The line written to standard error when the answers end while a question waits.
inline constexpr std::string_view kEndOfInputLine =
    "virelda: standard input ended while a question was waiting for an answer; run abandoned.\n";

}  // namespace virelda
