#include "console/console.hpp"

#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <istream>
#include <ostream>

#include "numeric/fatal.hpp"

namespace virelda {
namespace {

bool isSpace(int ch) {
    return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\v' || ch == '\f';
}

// Reads the next token; false at end of input.
bool readToken(std::istream& in, std::string& token) {
    token.clear();
    std::streambuf* buf = in.rdbuf();
    int ch = buf->sgetc();
    while (ch != EOF && isSpace(ch)) ch = buf->snextc();
    if (ch == EOF) {
        in.setstate(std::ios::eofbit);
        return false;
    }
    while (ch != EOF && !isSpace(ch)) {
        token.push_back(static_cast<char>(ch));
        ch = buf->snextc();
    }
    // The delimiter that ended the token belongs to that answer: take it, so that a key press
    // read from the terminal afterwards waits for a new keystroke.
    if (ch != EOF) buf->sbumpc();
    return true;
}

// ---- Interrupts ----------------------------------------------------------------------------

// What an interrupt must undo. The handler reads these only; the terminal settings are written
// before the flag that makes the handler use them.
termios savedTerminal{};
volatile sig_atomic_t terminalChanged = 0;
std::atomic<const char*> interruptedFile{nullptr};

void undo() {
    // Only async-signal-safe calls here.
    if (terminalChanged) ::tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
    if (const char* path = interruptedFile.load()) ::unlink(path);
}

extern "C" void onInterrupt(int sig) {
    undo();
    ::signal(sig, SIG_DFL);
    ::raise(sig);  // delivered when the handler returns: the program ends with the signal's status
}

// Keys read one at a time without echo while it lives; the terminal's settings are put back on
// every way out (return, exception, interrupt).
class KeyMode {
public:
    KeyMode() {
        termios current{};
        if (::tcgetattr(STDIN_FILENO, &current) != 0) return;
        savedTerminal = current;
        terminalChanged = 1;
        termios keys = current;
        keys.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
        keys.c_cc[VMIN] = 1;
        keys.c_cc[VTIME] = 0;
        ::tcsetattr(STDIN_FILENO, TCSANOW, &keys);
        active_ = true;
    }
    ~KeyMode() {
        if (!active_) return;
        ::tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
        terminalChanged = 0;
    }
    KeyMode(const KeyMode&) = delete;
    KeyMode& operator=(const KeyMode&) = delete;

private:
    bool active_ = false;
};

// How long the rest of a key's bytes may take to arrive after its first byte. A terminal sends
// the bytes of one key together; a lone Escape key waits this long.
constexpr int kKeyBytesWait = 50;  // milliseconds
// Longest escape sequence taken as one key (parameters included).
constexpr int kLongestSequence = 32;

}  // namespace

int tokenToInt(std::string_view token) {
    std::size_t i = 0;
    bool negative = false;
    if (i < token.size() && (token[i] == '+' || token[i] == '-')) {
        negative = token[i] == '-';
        ++i;
    }
    long long value = 0;
    bool any = false;
    for (; i < token.size() && token[i] >= '0' && token[i] <= '9'; ++i) {
        any = true;
        if (value <= static_cast<long long>(INT_MAX) + 1) value = value * 10 + (token[i] - '0');
    }
    if (!any) return 0;
    if (negative) value = -value;
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

int Console::inputError() const {
    const auto* buffer = dynamic_cast<const InputBuffer*>(in.rdbuf());
    return buffer != nullptr ? buffer->error() : 0;
}

void Console::endOfInput() const { throw EndOfInput{inputError()}; }

std::string Console::token() {
    out.flush();
    std::string t;
    if (!readToken(in, t)) endOfInput();
    return t;
}

int Console::integer() { return tokenToInt(token()); }

bool Console::yesNo(std::string_view invalid) {
    for (;;) {
        std::string t = token();
        if (t == "y") return true;
        if (t == "n") return false;
        out << invalid;
    }
}

bool Console::overwrite() { return token() == "y"; }

bool Console::keyFromTerminal() {
    KeyMode mode;
    std::streambuf* buf = in.rdbuf();
    auto* input = dynamic_cast<InputBuffer*>(buf);
    auto more = [&] { return buf->in_avail() > 0 || (input != nullptr && input->readyWithin(kKeyBytesWait)); };
    const int first = buf->sbumpc();
    if (first == EOF) return false;
    if (first == 0x1b) {
        // ESC [ parameters final-byte (CSI), ESC O final (SS3), or ESC and one key (Alt).
        if (!more()) return true;
        const int second = buf->sbumpc();
        if (second == '[') {
            for (int n = 0; n < kLongestSequence && more(); ++n) {
                const int ch = buf->sbumpc();
                if (ch == EOF || (ch >= 0x40 && ch <= 0x7e)) break;
            }
        } else if (second == 'O' && more()) {
            buf->sbumpc();
        }
    } else if (first >= 0xc0 && first <= 0xf7) {
        // The continuation bytes of one UTF-8 character.
        const int continuing = first >= 0xf0 ? 3 : first >= 0xe0 ? 2 : 1;
        for (int n = 0; n < continuing && more(); ++n) {
            const int ch = buf->sgetc();
            if (ch < 0x80 || ch > 0xbf) break;
            buf->sbumpc();
        }
    }
    return true;
}

bool Console::waitForKey() {
    out.flush();
    if (terminalKeys) return keyFromTerminal();
    std::string t;
    return readToken(in, t);
}

void Console::pressAnyKey() {
    if (!waitForKey()) endOfInput();
}

void Console::pressAnyKeyBeforeExit() {
    if (!waitForKey() && inputError() != 0) endOfInput();
}

// ---- Standard input and output -------------------------------------------------------------

bool InputBuffer::readyWithin(int ms) {
    if (gptr() < egptr()) return true;
    if (error_ != 0) return false;
    pollfd p{fd_, POLLIN, 0};
    for (;;) {
        const int n = ::poll(&p, 1, ms);
        if (n < 0 && errno == EINTR) continue;
        return n > 0;
    }
}

std::streamsize InputBuffer::showmanyc() {
    if (error_ != 0) return -1;
    return readyWithin(0) ? 1 : 0;
}

InputBuffer::int_type InputBuffer::underflow() {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    while (error_ == 0) {
        const ssize_t n = ::read(fd_, buffer_, sizeof buffer_);
        if (n > 0) {
            setg(buffer_, buffer_, buffer_ + n);
            return traits_type::to_int_type(*gptr());
        }
        if (n == 0) return traits_type::eof();
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            // Non-blocking input with nothing in it yet: wait until there is.
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, -1) < 0 && errno != EINTR) error_ = errno;
            continue;
        }
        error_ = errno;
    }
    return traits_type::eof();
}

OutputBuffer::OutputBuffer(int fd, int startError) : fd_(fd), error_(startError) {
    setp(buffer_, buffer_ + sizeof buffer_);
}

bool OutputBuffer::drain() {
    const char* at = pbase();
    const char* end = pptr();
    while (error_ == 0 && at < end) {
        const ssize_t n = ::write(fd_, at, static_cast<std::size_t>(end - at));
        if (n > 0) {
            at += n;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{fd_, POLLOUT, 0};
            if (::poll(&p, 1, -1) < 0 && errno != EINTR) error_ = errno;
            continue;
        }
        error_ = n < 0 ? errno : EIO;
    }
    setp(buffer_, buffer_ + sizeof buffer_);
    return error_ == 0;
}

OutputBuffer::int_type OutputBuffer::overflow(int_type ch) {
    if (!drain()) return traits_type::eof();
    if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
    *pptr() = traits_type::to_char_type(ch);
    pbump(1);
    return ch;
}

int OutputBuffer::sync() { return drain() ? 0 : -1; }

std::string consoleWriteFailure(std::ostream& out) {
    if (out.good()) out.flush();
    int error = 0;
    if (const auto* buffer = dynamic_cast<const OutputBuffer*>(out.rdbuf())) error = buffer->error();
    if (out.good() && error == 0) return "";
    return std::string("virelda: the dialogue could not be written to standard output") +
           (error != 0 ? std::string(": ") + std::strerror(error) : std::string()) + ".\n";
}

// ---- Interrupts ----------------------------------------------------------------------------

const int kInterruptSignals[4] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

void installInterruptCleanup() {
    for (int sig : kInterruptSignals) {
        struct sigaction old {};
        if (::sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
        struct sigaction action {};
        action.sa_handler = onInterrupt;
        ::sigemptyset(&action.sa_mask);
        for (int other : kInterruptSignals) ::sigaddset(&action.sa_mask, other);
        action.sa_flags = SA_RESTART;
        ::sigaction(sig, &action, nullptr);
    }
}

void undoBeforeAbruptEnd() { undo(); }

void setInterruptedFile(const char* path) { interruptedFile.store(path); }

}  // namespace virelda
