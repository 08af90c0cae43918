// The console conventions every dialogue of the program follows.
//
// An answer is one token: leading white space (blank, tab, newline, carriage return, vertical
// tab, form feed) is skipped and the token runs to the next white-space character, so answers
// can be typed ahead or piped from a file, Windows line ends included. When the answers end
// while a question waits, the run ends with EndOfInput (one line on standard error, status 1).
#pragma once

#include <cstdint>
#include <iosfwd>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

#include "console/answers.hpp"

namespace virelda {

// A file as its system knows it: device and inode, the same whatever name reaches it.
struct FileIdentity {
    std::uint64_t device = 0, inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

struct Console {
    std::istream& in;
    std::ostream& out;
    // True when standard input is a terminal: "press any key" then waits for one keystroke.
    // Otherwise a key press is the next token of the answer stream.
    bool terminalKeys = false;
    // Answers given ahead by name (command-line options); none when null.
    Answers* answers = nullptr;
    // Where the reasons of failures go that the dialogue's own text does not name (standard
    // error in a run); none when null.
    std::ostream* err = nullptr;
    // The files the run reads (its export files): no output is ever written over one of them,
    // whatever name the answers give (see protectInput in output_file.hpp).
    std::vector<FileIdentity> inputs;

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

    // The same four forms for a question with a name: an answer given ahead for it is taken and
    // echoed after the prompt instead of reading the answer stream (defined in answers.cpp).
    std::string token(const Ask& ask);
    int integer(const Ask& ask);
    bool yesNo(std::string_view invalid, const Ask& ask);
    bool overwrite(const Ask& ask);

    // Waits for a key press (see terminalKeys). Throws EndOfInput when input has ended.
    // From a terminal, a key that sends several bytes (an arrow key, a function key, any escape
    // sequence, a character of several UTF-8 bytes) is one key press and is taken whole.
    void pressAnyKey();
    // The same, but an ended input counts as the key (the exit paths of the file check). A
    // failed read still ends the run with EndOfInput naming the error.
    void pressAnyKeyBeforeExit();

    // The error number of a failed read of the answers (0 when none failed, or when the answers
    // do not come from an InputBuffer).
    int inputError() const;

private:
    bool waitForKey();  // false when input has ended
    bool keyFromTerminal();
    [[noreturn]] void endOfInput() const;
};

// The integer value of a token as strtol gives it (base 10), clamped to int.
int tokenToInt(std::string_view token);

// Standard input read straight from its descriptor. Input that is momentarily empty on a
// non-blocking descriptor is waited for; any other failed read ends the data (as the end of the
// input does) and keeps its error number for the message.
class InputBuffer : public std::streambuf {
public:
    // startError: an error the input has before any read (a descriptor that was closed when
    // the program started: the data ends at once and that error is reported).
    explicit InputBuffer(int fd, int startError = 0) : fd_(fd), error_(startError) {}
    int error() const { return error_; }
    // True when a character can be read now or arrives within `ms` milliseconds.
    bool readyWithin(int ms);

protected:
    int_type underflow() override;
    std::streamsize showmanyc() override;

private:
    int fd_;
    int error_;
    char buffer_[4096];
};

// Standard output written straight to its descriptor. A failed write keeps its error number;
// the stream then fails (badbit) and what follows is dropped, and the run reports it at its end.
class OutputBuffer : public std::streambuf {
public:
    explicit OutputBuffer(int fd, int startError = 0);
    ~OutputBuffer() override { drain(); }
    OutputBuffer(const OutputBuffer&) = delete;
    OutputBuffer& operator=(const OutputBuffer&) = delete;
    int error() const { return error_; }

protected:
    int_type overflow(int_type ch) override;
    int sync() override;

private:
    bool drain();
    int fd_;
    int error_;
    char buffer_[1 << 14];
};

// The message for a failed console stream, naming its error where the stream knows it: "" when
// the stream has not failed.
std::string consoleWriteFailure(std::ostream& out);

// The signals that end the run as an interrupt: SIGINT, SIGTERM, SIGHUP and SIGQUIT (Ctrl-\).
extern const int kInterruptSignals[4];

// Interrupts (kInterruptSignals) put the terminal back as it was before a key press was
// awaited and remove the output file being written (its temporary name), then end the program
// with the signal's own status. Signals the program was started with ignored stay ignored.
void installInterruptCleanup();
// Does what an interrupt does before the program ends (terminal put back, temporary file
// removed), for a way out that cannot unwind. Async-signal-safe.
void undoBeforeAbruptEnd();
// The temporary file an interrupt removes (nullptr: none). The text must stay valid until it is
// replaced; setting it is safe against interrupts.
void setInterruptedFile(const char* path);

}  // namespace virelda
