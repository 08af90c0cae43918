#include "console/output_file.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "console/console.hpp"
#include "numeric/parallel.hpp"

namespace virelda {

bool OutSink::flush() {
    if (file_ == nullptr) return ok_;
    if (!buffer_.empty()) {
        if (ok_ && std::fwrite(buffer_.data(), 1, buffer_.size(), file_) != buffer_.size()) {
            ok_ = false;
            error_ = errno != 0 ? errno : EIO;
        }
        buffer_.clear();
    }
    return ok_;
}

void OutSink::putLarge(std::string_view text) {
    if (file_ == nullptr || text.size() < limit_) return put(text);
    flush();
    if (ok_ && std::fwrite(text.data(), 1, text.size(), file_) != text.size()) {
        ok_ = false;
        error_ = errno != 0 ? errno : EIO;
    }
}

void putInParallel(OutSink& out, std::size_t count, std::size_t bytesPerRow,
                   const std::function<void(OutSink&, std::size_t first, std::size_t last)>& putRows) {
    if (threadCount() == 1) {
        putRows(out, 0, count);
        return;
    }
    const std::size_t rows = std::max<std::size_t>(1, kParallelBlockBytes / std::max<std::size_t>(bytesPerRow, 1));
    const Blocks blocks{count, rows};
    std::vector<std::string> texts(blocks.number());
    // The texts under way are formatted into buffers made here, on the calling thread, and
    // handed back after writing: the heap of the thread that runs the rest of the program keeps
    // them for its later work, and no formatting thread keeps memory of its own for nothing.
    const std::size_t window = std::min<std::size_t>(2 * static_cast<std::size_t>(threadCount()), blocks.number());
    std::vector<std::string> spare(window);
    for (std::string& text : spare) text.reserve(rows * bytesPerRow + bytesPerRow);
    std::mutex spareMutex;
    parallelOrdered(
        blocks.number(),
        [&](std::size_t b) {
            OutSink block;
            {
                std::lock_guard lock(spareMutex);
                if (!spare.empty()) {
                    block.text().swap(spare.back());
                    spare.pop_back();
                }
            }
            putRows(block, blocks.first(b), blocks.first(b + 1));
            texts[b].swap(block.text());
        },
        [&](std::size_t b) {
            out.putLarge(texts[b]);
            texts[b].clear();
            std::lock_guard lock(spareMutex);
            spare.push_back(std::move(texts[b]));
        },
        window);
}

namespace {

// Opens `name` for reading without waiting (a pipe without a writer opens at once); -1 when it
// cannot be opened.
int openWithoutWaiting(const std::string& name) {
    return ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
}

}  // namespace

bool fileExists(const std::string& name) {
    const int fd = openWithoutWaiting(name);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

std::string chooseOutputName(Console& con, const NameDialogue& dialogue) {
    for (int attempt = 0;; ++attempt) {
        if (dialogue.ask) dialogue.ask(con.out, attempt);
        std::string name = con.token(dialogue.name);
        if (dialogue.afterName) dialogue.afterName(con.out);
        if (!fileExists(name)) return name;
        dialogue.existsQuestion(con.out, name);
        if (con.overwrite(Ask{Question::Overwrite})) return name;
        if (dialogue.refused) dialogue.refused(con.out);
    }
}

std::string inFolder(const std::string& dir, const std::string& name) {
    if (dir.empty() || dir.back() == '/') return dir + name;
    return dir + "/" + name;
}

bool lastingNameError(int error) {
    return error == ENOENT || error == ENOTDIR || error == EROFS || error == ENAMETOOLONG;
}

namespace {

// Interrupts held back while a temporary file is created or renamed, so that the name an
// interrupt removes is always the one on disk.
class InterruptsHeld {
public:
    InterruptsHeld() {
        sigset_t set;
        ::sigemptyset(&set);
        for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::sigaddset(&set, sig);
        ::sigprocmask(SIG_BLOCK, &set, &old_);
    }
    ~InterruptsHeld() { ::sigprocmask(SIG_SETMASK, &old_, nullptr); }
    InterruptsHeld(const InterruptsHeld&) = delete;
    InterruptsHeld& operator=(const InterruptsHeld&) = delete;

private:
    sigset_t old_;
};

// The file under construction: removed unless it was renamed into place.
class TemporaryFile {
public:
    // Creates "<folder>.virelda-XXXXXX" (folder: "" or a path ending in "/"); false (errno set)
    // when it cannot be created.
    bool create(const std::string& folder) {
        path_ = folder + ".virelda-XXXXXX";
        InterruptsHeld held;
        fd_ = ::mkostemp(path_.data(), O_CLOEXEC);
        if (fd_ < 0) return false;
        setInterruptedFile(path_.c_str());
        return true;
    }
    int fd() const { return fd_; }
    // Hands the descriptor over to a stream that closes it.
    int release() { return std::exchange(fd_, -1); }
    // Renames the file to `target`; false (errno set) when that fails.
    bool commit(const std::string& target) {
        InterruptsHeld held;
        if (::rename(path_.c_str(), target.c_str()) != 0) return false;
        setInterruptedFile(nullptr);
        path_.clear();
        return true;
    }
    ~TemporaryFile() {
        const int error = errno;
        if (fd_ >= 0) ::close(fd_);
        if (!path_.empty()) {
            InterruptsHeld held;
            ::unlink(path_.c_str());
            setInterruptedFile(nullptr);
        }
        errno = error;
    }

private:
    std::string path_;
    int fd_ = -1;
};

// Writes the whole body to `file` and closes it; 0, or the error number of what failed.
int writeAndClose(std::FILE* file, const FileBody& body) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> guard(file, std::fclose);
    int error = 0;
    {
        OutSink sink(file);
        body(sink);
        if (!sink.flush()) error = sink.error();
    }
    errno = 0;
    if (std::fflush(file) != 0 && error == 0) error = errno != 0 ? errno : EIO;
    if (std::ferror(file) && error == 0) error = EIO;
    errno = 0;
    if (std::fclose(guard.release()) != 0 && error == 0) error = errno != 0 ? errno : EIO;
    return error;
}

// The file under `name` is a regular file and still the one that was opened (not replaced, not
// reached through a symbolic link).
bool sameRegularFile(const std::string& name, const struct stat& opened) {
    struct stat now {};
    return ::lstat(name.c_str(), &now) == 0 && S_ISREG(now.st_mode) && now.st_dev == opened.st_dev &&
           now.st_ino == opened.st_ino;
}

// Writes in place, truncating what the name holds (a device, a pipe; and a regular file whose
// folder takes no new files). A regular file left incomplete is removed.
int writeInPlace(const std::string& name, const FileBody& body) {
    std::FILE* file = std::fopen(name.c_str(), "w");
    if (file == nullptr) return errno;
    struct stat opened {};
    const bool regular = ::fstat(::fileno(file), &opened) == 0 && S_ISREG(opened.st_mode);
    const int error = writeAndClose(file, body);
    if (error != 0 && regular && sameRegularFile(name, opened)) ::unlink(name.c_str());
    return error;
}

// One attempt at writing the file; 0, or the error number of what failed.
int writeOnce(const std::string& name, const FileBody& body) {
    if (name.empty()) return ENOENT;
    if (name.back() == '/') return EISDIR;
    // What the name stands for: the file itself, or the file a symbolic link leads to.
    std::string target = name;
    struct stat st {};
    bool exists = ::lstat(name.c_str(), &st) == 0;
    if (!exists && errno != ENOENT) return errno;
    if (exists && S_ISLNK(st.st_mode)) {
        std::unique_ptr<char, void (*)(void*)> real(::realpath(name.c_str(), nullptr), std::free);
        if (real == nullptr || ::stat(real.get(), &st) != 0) return writeInPlace(name, body);  // dangling
        target = real.get();
    }
    if (exists && !S_ISREG(st.st_mode)) return writeInPlace(name, body);

    const std::size_t slash = target.rfind('/');
    TemporaryFile temp;
    if (!temp.create(slash == std::string::npos ? std::string() : target.substr(0, slash + 1))) {
        const int error = errno;
        // A folder that takes no new files, holding a file that may be written: written in
        // place, as a plain open would.
        if ((error == EACCES || error == EPERM) && exists && ::access(target.c_str(), W_OK) == 0)
            return writeInPlace(target, body);
        return error;
    }
    // The permissions the file would have got from a plain open: an existing file's own, a new
    // file's from the process's mask.
    mode_t mode = st.st_mode & 07777;
    if (!exists) {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    ::fchmod(temp.fd(), mode);
    std::FILE* file = ::fdopen(temp.fd(), "w");
    if (file == nullptr) return errno;
    temp.release();
    if (const int error = writeAndClose(file, body); error != 0) return error;
    if (!temp.commit(target)) return errno;
    return 0;
}

void writeFile(Console& con, std::string& name, const NameDialogue* dialogue, const FileBody& body,
               const CannotWrite& cannotWrite) {
    bool retry = false;  // the same name failed before
    for (;;) {
        const int error = writeOnce(name, body);
        if (error == 0) return;
        if (retry && dialogue != nullptr && lastingNameError(error)) {
            con.out << "\a<" << name << ">: " << std::strerror(error) << ". Please choose another name.\n";
            name = chooseOutputName(con, *dialogue);
            retry = false;
            continue;
        }
        cannotWrite(con.out, name);
        con.pressAnyKey();
        retry = true;
    }
}

}  // namespace

void writeOutputFile(Console& con, std::string& name, const NameDialogue& dialogue, const FileBody& body,
                     const CannotWrite& cannotWrite) {
    writeFile(con, name, &dialogue, body, cannotWrite);
}

void writeOutputFile(Console& con, const std::string& name, const FileBody& body, const CannotWrite& cannotWrite) {
    std::string same = name;
    writeFile(con, same, nullptr, body, cannotWrite);
}

}  // namespace virelda

namespace virelda {
// As fileExists, but a folder, which opens and cannot be read, does not count.
bool canOpenForReading(const std::string& name) {
    const int fd = openWithoutWaiting(name);
    if (fd < 0) return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && !S_ISDIR(st.st_mode);
    ::close(fd);
    return ok;
}
}  // namespace virelda
