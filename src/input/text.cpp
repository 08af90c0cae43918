/*
 * Reads numbers, words and lines from a file or a text in memory through one window of bytes, and
 * holds two helpers that compare names and make text printable. cur_ to lim_ are the bytes not yet
 * used, origin_ is the window's start and base_ its place in the file. The readers work inside the
 * window and call refill when they reach lim_; refill may move the bytes, so pointers into the
 * window do not outlive it. A regular file can give up its buffer or descriptor between reads and
 * go on at the same place.
 */
#include "input/text.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "input/decimal.hpp"
#include "numeric/fatal.hpp"

namespace virelda {

namespace {
// Bytes kept in view ahead of a number, so that a short number is never cut by the buffer's end.
constexpr std::size_t kLookahead = 64;
// The first read of a file takes at most this much (or what is asked for): the file check and
// the header need its first lines only, and they read every file in turn on one thread, while
// the rest of it is read by the task that reads its data.
constexpr std::size_t kFirstRead = std::size_t{16} << 10;
}  // namespace

// Letters that differ only in case are 32 apart, so 'a' against 'A' leaves remainder 0 and the
// loop goes on. Past its end a name reads as 0.
int stricmp(std::string_view left, std::string_view right) {
    for (std::size_t i = 0;; ++i) {
        int l = i < left.size() ? static_cast<signed char>(left[i]) : 0;
        int r = i < right.size() ? static_cast<signed char>(right[i]) : 0;
        int d = l - r;
        if (d % 32 != 0) return d % 32;
        if (l == 0) return 0;
    }
}

// ---- TextStream ----------------------------------------------------------------------------

TextStream::TextStream(TextStream&& other) noexcept { *this = std::move(other); }

TextStream& TextStream::operator=(TextStream&& other) noexcept {
    if (this != &other) {
        // close() comes before memory_ is copied, as it goes by the old value. The source is left
        // without descriptor or pointers, so its destructor cannot close the file under the new
        // owner.
        close();
        path_ = std::move(other.path_);
        memory_ = other.memory_;
        aside_ = other.aside_;
        seekable_ = other.seekable_;
        seekPending_ = other.seekPending_;
        eof_ = other.eof_;
        replaced_ = other.replaced_;
        identity_ = other.identity_;
        fd_ = std::exchange(other.fd_, -1);
        capacity_ = other.capacity_;
        buffer_ = std::move(other.buffer_);
        origin_ = std::exchange(other.origin_, nullptr);
        cur_ = std::exchange(other.cur_, nullptr);
        lim_ = std::exchange(other.lim_, nullptr);
        base_ = other.base_;
    }
    return *this;
}

TextStream::~TextStream() { close(); }

TextStream::Identity TextStream::identityOf(const struct stat& st) {
    Identity id;
    id.device = static_cast<std::uint64_t>(st.st_dev);
    id.inode = static_cast<std::uint64_t>(st.st_ino);
    id.size = static_cast<std::uint64_t>(st.st_size);
    id.seconds = static_cast<std::int64_t>(st.st_mtim.tv_sec);
    id.nanoseconds = static_cast<std::int64_t>(st.st_mtim.tv_nsec);
    return id;
}

TextStream TextStream::overFile(std::string path, std::size_t bufferSize) {
    TextStream s;
    s.path_ = std::move(path);
    s.capacity_ = std::max<std::size_t>(bufferSize, 2 * kLookahead);
    return s;
}

TextStream TextStream::overMemory(std::string_view text) {
    TextStream s;
    s.memory_ = true;
    // The text is not copied, so it must outlive the stream. eof_ is set from the start because
    // the window already holds everything.
    s.eof_ = true;
    s.origin_ = text.data();
    s.cur_ = text.data();
    s.lim_ = text.data() + text.size();
    return s;
}

namespace {

// Opens for reading (a pipe waits for its writer; the name question has refused one without).
int openForReading(const std::string& path) { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY); }

}  // namespace

bool TextStream::open() {
    if (memory_) return true;
    close();
    int fd = openForReading(path_);
    if (fd < 0) return false;
    struct stat st {};
    bool known = fstat(fd, &st) == 0;
    if (known && S_ISDIR(st.st_mode)) {  // a folder opens but cannot be read
        ::close(fd);
        // Set after the close, which may change errno itself.
        errno = EISDIR;
        return false;
    }
    seekable_ = known && S_ISREG(st.st_mode);
    if (known) identity_ = identityOf(st);
    replaced_ = false;
    fd_ = fd;
    aside_ = false;
    seekPending_ = false;
    eof_ = false;
    base_ = 0;
    origin_ = cur_ = lim_ = nullptr;
    return true;
}

void TextStream::close() {
    if (memory_) return;
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    buffer_.reset();
    origin_ = cur_ = lim_ = nullptr;
    aside_ = false;
    eof_ = true;
}

void TextStream::dropBuffer() {
    if (memory_ || !seekable_ || fd_ < 0) return;
    // The place is noted before the pointers are cleared. The descriptor stands after the last
    // byte read, not the last byte used, so the next refill must seek back; eof_ is cleared
    // because those bytes will be read again.
    base_ = offset();
    buffer_.reset();
    origin_ = cur_ = lim_ = nullptr;
    seekPending_ = true;
    eof_ = false;
}

void TextStream::putAside() {
    if (memory_ || !seekable_ || fd_ < 0) return;
    // Must run while the descriptor is open: without one, dropBuffer returns at once and the place
    // would be lost.
    dropBuffer();
    ::close(fd_);
    fd_ = -1;
    aside_ = true;
}

bool TextStream::takeUp() {
    if (!aside_) return true;
    int fd = openForReading(path_);
    if (fd < 0) return false;
    struct stat st {};
    // Device, inode, size and modification time must all equal those noted by open(), or base_
    // could point into other content. On a mismatch the stream stays aside.
    if (fstat(fd, &st) != 0 || !(identityOf(st) == identity_)) {
        ::close(fd);
        replaced_ = true;
        errno = ESTALE;
        return false;
    }
    fd_ = fd;
    aside_ = false;
    seekPending_ = true;
    eof_ = false;
    return true;
}

bool TextStream::seek(std::uint64_t position) {
    if (memory_) {
        if (position > static_cast<std::uint64_t>(lim_ - origin_)) return false;
        cur_ = origin_ + position;
        return true;
    }
    if (fd_ < 0) return false;
    // A place inside the window, its end included, costs no system call and works for a pipe too.
    if (origin_ != nullptr && position >= base_ &&
        position <= base_ + static_cast<std::uint64_t>(lim_ - origin_)) {
        cur_ = origin_ + (position - base_);
        return true;
    }
    if (!seekable_) return false;
    base_ = position;
    // Empties the window but keeps the buffer for reuse. The file's size is not checked here; a
    // place beyond the end shows at the next refill, which finds no bytes.
    cur_ = lim_ = origin_;
    seekPending_ = true;
    eof_ = false;
    return true;
}

std::optional<std::uint64_t> TextStream::size() const {
    if (memory_) return static_cast<std::uint64_t>(lim_ - origin_);
    struct stat st {};
    if (fd_ >= 0 && fstat(fd_, &st) == 0 && S_ISREG(st.st_mode))
        return static_cast<std::uint64_t>(st.st_size);
    return std::nullopt;
}

long TextStream::lineAt(std::uint64_t position) {
    long line = 1;
    if (memory_) {
        std::uint64_t n = std::min<std::uint64_t>(position, static_cast<std::uint64_t>(lim_ - origin_));
        return line + static_cast<long>(std::count(origin_, origin_ + n, '\n'));
    }
    if (!seekable_) return 0;
    int fd = fd_ >= 0 ? fd_ : ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    std::unique_ptr<char[]> chunk(new char[1 << 16]);
    std::uint64_t at = 0;
    while (at < position) {
        std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(position - at, 1 << 16));
        // pread leaves the descriptor's own position alone, so the reading under way is not
        // disturbed.
        ssize_t n = ::pread(fd, chunk.get(), want, static_cast<off_t>(at));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        line += static_cast<long>(std::count(chunk.get(), chunk.get() + n, '\n'));
        at += static_cast<std::uint64_t>(n);
    }
    if (fd != fd_) ::close(fd);
    return line;
}

std::string TextStream::preview(std::size_t n) {
    refill(n);
    return std::string(cur_, std::min(n, static_cast<std::size_t>(lim_ - cur_)));
}

// Brings the unread bytes up to at least `need`, keeping those already there. False can still
// leave fewer bytes in the window.
bool TextStream::refill(std::size_t need) {
    std::size_t have = static_cast<std::size_t>(lim_ - cur_);
    if (have >= need) return true;
    if (memory_ || eof_ || fd_ < 0) return false;

    if (!buffer_ || capacity_ < need) {
        std::size_t cap = std::max(capacity_, need);
        if (buffer_ && cap < 2 * capacity_ && need > capacity_) cap = 2 * capacity_;
        // A new buffer for a regular file need not be larger than what is left of the file: a
        // run of many small exports then allocates and reads little for each file it takes up.
        if (!buffer_ && seekable_) {
            // Without a buffer, have is 0 and base_ is the place to read from. The comparison
            // keeps the unsigned subtraction from wrapping when that place lies beyond the end. A
            // file of 1000 bytes read from its start needs 1128 at most, unless `need` is larger.
            if (auto total = size(); total && *total >= base_ + have) {
                const std::uint64_t left = *total - base_ - have + 2 * kLookahead;
                if (left < cap) cap = std::max(need, static_cast<std::size_t>(left));
            }
        }
        std::unique_ptr<char[]> bigger(new char[cap]);
        if (have > 0) std::memcpy(bigger.get(), cur_, have);
        buffer_ = std::move(bigger);
        capacity_ = cap;
    } else if (have > 0) {
        std::memmove(buffer_.get(), cur_, have);
    }
    // Advances by the bytes already used, before cur_ and origin_ are reset, so that cur_ keeps
    // its place in the file.
    base_ += static_cast<std::uint64_t>(cur_ - origin_);
    char* start = buffer_.get();
    origin_ = cur_ = start;
    char* fill = start + have;

    if (seekPending_) {
        if (::lseek(fd_, static_cast<off_t>(base_ + have), SEEK_SET) < 0)
            ErrorMessage("Cannot read the file <" + path_ + ">: " + std::strerror(errno));
        seekPending_ = false;
    }
    // `most` is at least `need`, so inside the loop the count asked for is above 0 and a result of
    // 0 means the end of input.
    const std::size_t most = base_ == 0 && have == 0 ? std::min(capacity_, std::max(need, kFirstRead)) : capacity_;
    while (static_cast<std::size_t>(fill - start) < need) {
        ssize_t n = ::read(fd_, fill, most - static_cast<std::size_t>(fill - start));
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                // A pipe set not to wait, empty for the moment: wait for its writer.
                pollfd p{fd_, POLLIN, 0};
                if (::poll(&p, 1, -1) >= 0 || errno == EINTR) continue;
            }
            lim_ = fill;
            ErrorMessage("Cannot read the file <" + path_ + ">: " + std::strerror(errno));
        }
        if (n == 0) {
            eof_ = true;
            break;
        }
        fill += n;
    }
    lim_ = fill;
    return static_cast<std::size_t>(lim_ - cur_) >= need;
}

bool TextStream::skipLines(long n) {
    while (n > 0) {
        if (cur_ == lim_ && !refill(1)) return false;
        const void* nl = std::memchr(cur_, '\n', static_cast<std::size_t>(lim_ - cur_));
        if (nl != nullptr) {
            cur_ = static_cast<const char*>(nl) + 1;
            --n;
        } else {
            cur_ = lim_;
        }
    }
    return true;
}

std::size_t TextStream::token(std::string& out, std::size_t keep) {
    out.clear();
    if (!skipSpace()) return 0;
    std::size_t length = 0;
    for (;;) {
        const char* p = cur_;
        while (p != lim_ && !isTextSpace(*p)) ++p;
        std::size_t n = static_cast<std::size_t>(p - cur_);
        if (out.size() < keep) out.append(cur_, std::min(n, keep - out.size()));
        // Counts the whole word, also what `keep` leaves out: with keep 4, "sample7" puts "samp"
        // into out and returns 7.
        length += n;
        cur_ = p;
        if (cur_ != lim_ || !refill(1)) return length;
    }
}

int TextStream::readUntil(std::string& out, std::size_t keep, char stop) {
    for (;;) {
        if (cur_ == lim_ && !refill(1)) return -1;
        const char* hit = static_cast<const char*>(std::memchr(cur_, stop, static_cast<std::size_t>(lim_ - cur_)));
        const char* end = hit != nullptr ? hit : lim_;
        std::size_t n = static_cast<std::size_t>(end - cur_);
        // Appends to what out already holds, unlike token. When the text ends before `stop`, the
        // bytes passed are used up all the same.
        if (out.size() < keep) out.append(cur_, std::min(n, keep - out.size()));
        if (hit != nullptr) {
            cur_ = hit + 1;
            // The cast keeps a stop byte of 0xFF apart from -1.
            return static_cast<unsigned char>(stop);
        }
        cur_ = lim_;
    }
}

const char* TextStream::wholeRun(std::size_t from) {
    for (;;) {
        const char* e = cur_ + from;
        while (e != lim_ && !isTextSpace(*e)) ++e;
        if (e != lim_ || eof_ || memory_) return e;
        std::size_t have = static_cast<std::size_t>(lim_ - cur_);
        // A count is carried over, not a pointer, since refill may move the bytes. Asking for at
        // least twice as much each time keeps the refills few.
        from = have;
        refill(have + std::max(have, kLookahead));
    }
}

TextStream::Number TextStream::integer(int& value) {
    if (!skipSpace()) return Number::End;
    if (static_cast<std::size_t>(lim_ - cur_) < kLookahead && !eof_) refill(kLookahead);
    for (;;) {
        const char* p = cur_;
        bool negative = false;
        if (*p == '+' || *p == '-') {
            negative = *p == '-';
            ++p;
        }
        const char* digits = p;
        std::int64_t v = 0;
        bool over = false;
        for (; p != lim_ && *p >= '0' && *p <= '9'; ++p) {
            // Above 2^40 further digits are passed but no longer added, so v cannot overflow
            // however long the number is.
            if (v > (std::int64_t{1} << 40)) over = true;
            else v = v * 10 + (*p - '0');
        }
        if (p == lim_ && !eof_ && !memory_) {
            wholeRun(0);  // the digits may go on past the buffer's end
            continue;
        }
        if (p == digits) return Number::Bad;
        cur_ = p;
        if (negative) v = -v;
        // cur_ is already past the number here, whereas Bad leaves it at the number's start.
        // Compared in 64 bits, -2147483648 is accepted.
        if (over || v > INT_MAX || v < INT_MIN) return Number::Range;
        value = static_cast<int>(v);
        return Number::Ok;
    }
}

TextStream::Number TextStream::real(double& value) {
    if (!skipSpace()) return Number::End;
    if (static_cast<std::size_t>(lim_ - cur_) < kLookahead && !eof_) refill(kLookahead);
    if (*cur_ != '+') {
        // Common case: a number that ends in white space inside the buffer.
        auto r = std::from_chars(cur_, lim_, value);
        // A number that reaches lim_ may be cut short, "12.5" of "12.53", so it is taken only when
        // white space follows. from_chars takes no leading '+', hence the test above.
        if (r.ec == std::errc() && r.ptr != lim_ && isTextSpace(*r.ptr)) {
            cur_ = r.ptr;
            return Number::Ok;
        }
    }
    const char* end = wholeRun(0);
    const char* p = cur_;
    if (*p == '+') {
        ++p;
        // "+-5" must be refused here, as from_chars would read the "-5" after the plus.
        if (p != end && (*p == '+' || *p == '-')) return Number::Bad;
    }
    double v = 0;
    auto r = std::from_chars(p, end, v);
    if (r.ec == std::errc::invalid_argument) return Number::Bad;
    if (r.ec == std::errc::result_out_of_range) {
        // Too large or too small for a double: take what strtod makes of it.
        std::string text(p, r.ptr);
        v = std::strtod(text.c_str(), nullptr);
        cur_ = r.ptr;
        // 1e999 becomes infinite and gives Range, while 1e-400 becomes 0 and is accepted; cur_ is
        // past the number in both cases.
        if (!std::isfinite(v)) return Number::Range;
        value = v;
        return Number::Ok;
    }
    cur_ = r.ptr;
    value = v;
    return Number::Ok;
}

TextStream::Number TextStream::skipReal() {
    if (!skipSpace()) return Number::End;
    if (static_cast<std::size_t>(lim_ - cur_) < kLookahead && !eof_) refill(kLookahead);
    // The plain forms (plainDecimalEnd) ended by white space inside the buffer; anything else
    // goes to real().
    if (const char* p = plainDecimalEnd(cur_, lim_); p != nullptr && p != lim_ && isTextSpace(*p)) {
        cur_ = p;
        return Number::Ok;
    }
    double unused = 0;
    Number status = real(unused);
    // A number too large for a double is still a number to skip, and real() has already moved past
    // it.
    return status == Number::Range ? Number::Ok : status;
}

std::string visible(std::string_view text) {
    std::string v;
    for (char ch : text) {
        switch (ch) {
            case '\r': v += "\\r"; break;
            case '\n': v += "\\n"; break;
            case '\t': v += "\\t"; break;
            case '\\': v += "\\\\"; break;
            case '"': v += "\\\""; break;
            default:
                // The cast keeps bytes from 0x80 up, such as those of UTF-8 letters, from counting
                // as negative, so they pass unchanged; a byte of value 1 becomes \x01.
                if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f) {
                    char hex[8];
                    std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned char>(ch));
                    v += hex;
                } else {
                    v += ch;
                }
        }
    }
    return v;
}

}  // namespace virelda
