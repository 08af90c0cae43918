// Text helpers: the program's case-blind comparison, and TextStream, a
// buffered forward reader over a file or a text in memory with the token, number and line
// operations the export reader is built from.
#pragma once

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct stat;

namespace virelda {

// 0 when left and right count as equal, nonzero otherwise. Position by position, each character
// read as a signed 8-bit value, d = left - right; the characters count as equal when d is a
// multiple of 32 (their lowest five bits agree), and the comparison ends with 0 at the left
// string's end. At the first unequal position the result is d % 32 (sign of d, never 0).
// Beyond its end a string counts as NUL characters, so nothing past either string is read: a
// left string that goes on with blanks, at signs or grave accents after the right one has
// ended equals it ("Cy3 " equals "Cy3").
int stricmp(std::string_view left, std::string_view right);

// The white space that separates tokens and numbers: blank, tab, newline, carriage return,
// vertical tab and form feed.
inline bool isTextSpace(char ch) {
    return ch == ' ' || (ch >= '\t' && ch <= '\r');
}

// The text up to its first NUL character: what a C string buffer holding `text` would show.
inline std::string_view cString(std::string_view text) {
    return text.substr(0, text.find('\0'));
}

// A buffered forward reader over a file or over a text in memory.
//
// A file stream reads its file through one buffer that refills from the descriptor, so memory
// stays at the buffer's size however large the file is. While it is not being read it can
// give back its buffer (dropBuffer) or its descriptor too (putAside); it keeps its position
// and picks up there (takeUp). A memory stream reads the caller's text in place; the text must
// outlive the stream.
//
// Every read stops at the end of the data; nothing waits for more characters.
class TextStream {
public:
    enum class Number {
        Ok,     // a number was read
        End,    // only white space was left
        Bad,    // the next characters do not begin a number (nothing consumed)
        Range,  // an integer beyond the range of int, or a real beyond that of double
    };

    TextStream() = default;
    TextStream(TextStream&& other) noexcept;
    TextStream& operator=(TextStream&& other) noexcept;
    TextStream(const TextStream&) = delete;
    TextStream& operator=(const TextStream&) = delete;
    ~TextStream();

    // A stream over the file at `path`; it is opened by open().
    static TextStream overFile(std::string path, std::size_t bufferSize = kDefaultBufferSize);
    // A stream over `text`, read in place.
    static TextStream overMemory(std::string_view text);

    // Opens the file at its beginning; false (errno set) when it cannot be opened. A memory
    // stream is always open.
    bool open();
    // Gives back descriptor and buffer for good.
    void close();
    bool inMemory() const { return memory_; }
    // True for a memory stream and a regular file: a stream that can go back to a position it
    // has passed. Only such a file gives back its buffer or descriptor; a pipe keeps both.
    bool seekable() const { return memory_ || seekable_; }
    bool isAside() const { return aside_; }
    // Gives back the buffer and keeps the descriptor and the position.
    void dropBuffer();
    // Gives back buffer and descriptor, keeps the position.
    void putAside();
    // Reopens a stream put aside; reading goes on where it stopped. False (errno set) when the
    // file cannot be reopened, or when the name now leads to another file or to the same file
    // changed since it was first opened (device, inode, size or modification time differ):
    // then replaced() is true.
    bool takeUp();
    bool replaced() const { return replaced_; }

    // Bytes consumed from the start of the data.
    std::uint64_t offset() const { return base_ + static_cast<std::uint64_t>(cur_ - origin_); }
    // Moves to `position` (bytes from the start); false when that cannot be done.
    bool seek(std::uint64_t position);
    // The data's size in bytes where it is known (a memory text, a regular file).
    std::optional<std::uint64_t> size() const;
    // 1-based number of the line that holds the byte at `position` (rescans the data from
    // its start: meant for messages); 0 when that cannot be known (a pipe).
    long lineAt(std::uint64_t position);
    // Up to n characters from the current position, without consuming them.
    std::string preview(std::size_t n);

    // The next character as unsigned char, or -1 at the end.
    int get() {
        if (cur_ == lim_ && !refill(1)) return -1;
        return static_cast<unsigned char>(*cur_++);
    }
    int peek() {
        if (cur_ == lim_ && !refill(1)) return -1;
        return static_cast<unsigned char>(*cur_);
    }
    // The buffered text from the current position, at least `want` bytes of it unless the data
    // ends first (refilling the buffer as needed); consumes nothing. For a reader that parses a
    // piece in place and then consumes it.
    std::string_view ahead(std::size_t want) {
        if (static_cast<std::size_t>(lim_ - cur_) < want) refill(want);
        return std::string_view(cur_, static_cast<std::size_t>(lim_ - cur_));
    }
    // Consumes n bytes of what ahead() showed.
    void consume(std::size_t n) { cur_ += n; }
    // Skips white space; false when the data ends first.
    bool skipSpace() {
        for (;;) {
            while (cur_ != lim_ && isTextSpace(*cur_)) ++cur_;
            if (cur_ != lim_) return true;
            if (!refill(1)) return false;
        }
    }
    // Consumes characters up to and including the n-th newline from here; false when the data
    // ends first (the stream then stands at the end).
    bool skipLines(long n);
    // Skips white space and reads the token up to the next white space, which is not consumed.
    // Keeps the first `keep` characters in `out`; returns the token's whole length (0 when the
    // data ends before a token).
    std::size_t token(std::string& out, std::size_t keep);
    // Appends the characters up to the next `stop` to `out` while it is shorter than `keep`;
    // `stop` is consumed and not appended. Returns stop, or -1 when the data ends first.
    int readUntil(std::string& out, std::size_t keep, char stop);
    // Skips white space and reads a decimal integer: optional sign and digits.
    Number integer(int& value);
    // Skips white space and reads a real number in decimal or exponent notation (with an
    // optional sign; also inf and nan, which the caller judges). A value too small for a
    // double reads as zero or a denormal, as strtod gives it.
    Number real(double& value);
    // Reads a real number as real() does, without working out its value (a number that only
    // needs to be passed over); Range is not told apart from Ok.
    Number skipReal();

    static constexpr std::size_t kDefaultBufferSize = std::size_t{1} << 18;

private:
    // Makes at least `need` bytes available from the current position unless the data ends
    // first; true when they are.
    bool refill(std::size_t need);
    // Ensures the run of non-space characters that starts at cur_ + from lies wholly in the
    // buffer (or reaches the end of the data).
    const char* wholeRun(std::size_t from);

    std::string path_;
    bool memory_ = false;
    bool aside_ = false;
    bool seekable_ = false;
    bool seekPending_ = false;  // the descriptor must be moved to base_ before the next read
    bool eof_ = false;
    bool replaced_ = false;
    int fd_ = -1;
    // The file as first opened, to know it again when it is reopened by name.
    struct Identity {
        std::uint64_t device = 0, inode = 0, size = 0;
        std::int64_t seconds = 0, nanoseconds = 0;
        bool operator==(const Identity&) const = default;
    } identity_;
    static Identity identityOf(const struct stat& st);
    std::size_t capacity_ = 0;
    std::unique_ptr<char[]> buffer_;
    const char* origin_ = nullptr;  // byte at offset base_
    const char* cur_ = nullptr;
    const char* lim_ = nullptr;
    std::uint64_t base_ = 0;
};

// `text` with its control characters, backslashes and quotes written as escapes (\r, \n, \t,
// \xHH, \\, \"), for messages.
std::string visible(std::string_view text);

}  // namespace virelda
