// The console conventions every dialogue of the program follows.
//
// An answer is one token: leading white space (blank, tab, newline, carriage return, vertical
// tab, form feed) is skipped and the token runs to the next white-space character, so answers
// can be typed ahead or piped from a file, Windows line ends included. When the answers end
// while a question waits, the run ends with EndOfInput (one line on standard error, status 1).
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>

namespace virelda {

struct Console {
    std::istream& in;
    std::ostream& out;
    // True when standard input is a terminal: "press any key" then waits for one keystroke.
    // Otherwise a key press is the next token of the answer stream.
    bool terminalKeys = false;

    Console(std::istream& input, std::ostream& output, bool keysFromTerminal = false)
        : in(input), out(output), terminalKeys(keysFromTerminal) {}

    // Next answer token; throws EndOfInput when none is left.
    std::string token();

    // Next answer as an integer, converted as the C library's strtol converts a decimal token:
    // optional sign, then the leading digits; 0 when there are none. Values beyond the range of
    // int are clamped to it.
    int integer();

    // Checked yes/no form: reads until the token is exactly "y" or "n"; every other token
    // prints `invalid` and is read again. Returns true for "y".
    bool yesNo(std::string_view invalid);

    // Overwrite form: reads one token; true only for exactly "y".
    bool overwrite();

    // Waits for a key press (see terminalKeys). Throws EndOfInput when input has ended.
    void pressAnyKey();
    // The same, but an ended input counts as the key (the exit paths of the file check).
    void pressAnyKeyBeforeExit();

private:
    bool waitForKey();  // false when input has ended
};

// The integer value of a token as strtol gives it (base 10), clamped to int.
int tokenToInt(std::string_view token);

}  // namespace virelda
