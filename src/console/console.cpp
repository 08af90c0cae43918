#include "console/console.hpp"

#include <termios.h>
#include <unistd.h>

#include <climits>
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

std::string Console::token() {
    out.flush();
    std::string t;
    if (!readToken(in, t)) throw EndOfInput{};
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

bool Console::waitForKey() {
    out.flush();
    if (terminalKeys) {
        termios saved{};
        bool raw = tcgetattr(STDIN_FILENO, &saved) == 0;
        if (raw) {
            termios keys = saved;
            keys.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
            keys.c_cc[VMIN] = 1;
            keys.c_cc[VTIME] = 0;
            tcsetattr(STDIN_FILENO, TCSANOW, &keys);
        }
        int ch = in.rdbuf()->sbumpc();
        if (raw) tcsetattr(STDIN_FILENO, TCSANOW, &saved);
        return ch != EOF;
    }
    std::string t;
    return readToken(in, t);
}

void Console::pressAnyKey() {
    if (!waitForKey()) throw EndOfInput{};
}

void Console::pressAnyKeyBeforeExit() { waitForKey(); }

}  // namespace virelda
