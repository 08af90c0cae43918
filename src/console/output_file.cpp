#include "console/output_file.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "console/console.hpp"
#include "numeric/fatal.hpp"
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
    if (fd >= 0) {
        ::close(fd);
        return true;
    }
    struct stat st {};
    return ::lstat(name.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

std::vector<FileIdentity> identitiesOf(const std::string& name) {
    std::vector<FileIdentity> found;
    struct stat st {};
    if (name.empty() || ::lstat(name.c_str(), &st) != 0) return found;
    found.push_back({static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)});
    if (S_ISLNK(st.st_mode) && ::stat(name.c_str(), &st) == 0)
        found.push_back({static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)});
    return found;
}

void protectInput(Console& con, const std::string& name) {
    for (const FileIdentity& id : identitiesOf(name))
        if (std::find(con.inputs.begin(), con.inputs.end(), id) == con.inputs.end()) con.inputs.push_back(id);
}

bool isInput(const Console& con, const std::string& name) {
    if (con.inputs.empty()) return false;
    for (const FileIdentity& id : identitiesOf(name))
        if (std::find(con.inputs.begin(), con.inputs.end(), id) != con.inputs.end()) return true;
    return false;
}

namespace {
// Tells that `name` is one of the run's input files, which no output replaces.
void tellInput(Console& con, const std::string& name) {
    con.out << "\a<" << name << "> is a file this run reads; it is never written over. Please choose another name.\n";
}
}  // namespace

std::string chooseOutputName(Console& con, const NameDialogue& dialogue) {
    for (int attempt = 0;; ++attempt) {
        if (dialogue.ask) dialogue.ask(con.out, attempt);
        std::string name = con.token(dialogue.name);
        if (dialogue.afterName) dialogue.afterName(con.out);
        if (isInput(con, name)) {
            tellInput(con, name);
            continue;
        }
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
        for (int sig : kInterruptSignals) ::sigaddset(&set, sig);
        ::sigprocmask(SIG_BLOCK, &set, &old_);
    }
    ~InterruptsHeld() { ::sigprocmask(SIG_SETMASK, &old_, nullptr); }
    InterruptsHeld(const InterruptsHeld&) = delete;
    InterruptsHeld& operator=(const InterruptsHeld&) = delete;

private:
    sigset_t old_;
};

// A short name part that no other run is likely to choose at the same moment.
std::string uniqueSuffix() {
    static std::atomic<unsigned> counter{0};
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    std::uint64_t x = (static_cast<std::uint64_t>(::getpid()) << 32) ^ static_cast<std::uint64_t>(now.tv_nsec) ^
                      (static_cast<std::uint64_t>(counter.fetch_add(1)) * 0x9E3779B97F4A7C15ull);
    static constexpr char kDigits[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string text(6, 'a');
    for (char& ch : text) {
        x ^= x >> 29;
        x *= 0xBF58476D1CE4E5B9ull;
        ch = kDigits[x % (sizeof kDigits - 1)];
    }
    return text;
}

// False once an unnamed file could not be given a name (see TemporaryFile::giveName).
std::atomic<bool> unnamedFilesLink{true};

// The file under construction. Where the folder's file system allows, it has no name until it
// is whole (a killed process leaves nothing); elsewhere it is "<folder>.virelda-XXXXXX" and an
// interrupt removes it. Removed unless it was renamed into place.
class TemporaryFile {
public:
    // Creates the file in `folder` ("" or a path ending in "/"); false (errno set) when it
    // cannot be created.
    bool create(const std::string& folder) {
        folder_ = folder;
        if (unnamedFilesLink.load()) {
            fd_ = ::open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
            if (fd_ >= 0) return true;
            // File systems without unnamed files say so in one of these ways.
            if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return false;
        }
        path_ = folder + ".virelda-XXXXXX";
        InterruptsHeld held;
        fd_ = ::mkostemp(path_.data(), O_CLOEXEC);
        if (fd_ < 0) {
            path_.clear();
            return false;
        }
        setInterruptedFile(path_.c_str());
        return true;
    }
    // The descriptor; it stays open until the file is renamed into place or given up.
    int fd() const { return fd_; }
    // Renames the file to `target`; false (errno set) when that fails.
    bool commit(const std::string& target) {
        InterruptsHeld held;
        if (path_.empty() && !giveName()) return false;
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
    // Links the unnamed file into its folder under a name of its own, which the rename that
    // follows at once replaces; an interrupt in between removes it.
    bool giveName() {
        char self[64];
        std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd_);
        for (int attempt = 0; attempt < 64; ++attempt) {
            std::string path = folder_ + ".virelda-" + uniqueSuffix();
            int linked = ::linkat(AT_FDCWD, self, AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW);
            if (linked != 0 && errno == ENOENT) linked = ::linkat(fd_, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH);
            if (linked == 0) {
                path_ = std::move(path);
                setInterruptedFile(path_.c_str());
                return true;
            }
            // Without /proc, and without the right to link by descriptor, an unnamed file can
            // never be given a name: from now on files are made under a name from the start.
            const int error = errno;
            if ((error == ENOENT || error == EPERM) && ::access(folder_.empty() ? "." : folder_.c_str(), F_OK) == 0)
                unnamedFilesLink.store(false);
            errno = error;
            if (error != EEXIST) return false;
        }
        errno = EEXIST;
        return false;
    }

    std::string folder_;
    std::string path_;  // the file's name on disk; empty while it has none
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

// Writes in place, truncating what the name holds: a device, a pipe or another special file.
int writeInPlace(const std::string& name, const FileBody& body) {
    std::FILE* file = std::fopen(name.c_str(), "w");
    if (file == nullptr) return errno;
    return writeAndClose(file, body);
}

// One attempt at writing the file; 0, or the error number of what failed.
int writeOnce(const std::string& name, const FileBody& body) {
    if (name.empty()) return ENOENT;
    if (name.back() == '/') return EISDIR;
    struct stat st {};
    const bool exists = ::lstat(name.c_str(), &st) == 0;
    if (!exists && errno != ENOENT) return errno;
    // A symbolic link is replaced by the new file, as a new name would be: the file it leads to,
    // wherever that is, is not touched.
    const bool replaces = exists && S_ISREG(st.st_mode);
    if (exists && !replaces && !S_ISLNK(st.st_mode)) return writeInPlace(name, body);

    const std::size_t slash = name.rfind('/');
    TemporaryFile temp;
    if (!temp.create(slash == std::string::npos ? std::string() : name.substr(0, slash + 1))) return errno;
    // The permissions the file would have got from a plain open: an existing file's own, a new
    // file's from the process's mask.
    mode_t mode = st.st_mode & 07777;
    if (!replaces) {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    ::fchmod(temp.fd(), mode);
    const int fd = ::fcntl(temp.fd(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return errno;
    std::FILE* file = ::fdopen(fd, "w");
    if (file == nullptr) {
        const int error = errno;
        ::close(fd);
        return error;
    }
    if (const int error = writeAndClose(file, body); error != 0) return error;
    const bool unnamed = unnamedFilesLink.load();
    if (!temp.commit(name)) {
        const int error = errno;
        // The system cannot name unnamed files after all: written again, named from the start.
        if (unnamed && !unnamedFilesLink.load()) return writeOnce(name, body);
        return error;
    }
    return 0;
}

void writeFile(Console& con, std::string& name, const NameDialogue* dialogue, const FileBody& body,
               const CannotWrite& cannotWrite) {
    bool retry = false;  // the same name failed before
    for (;;) {
        if (isInput(con, name)) {
            if (dialogue == nullptr) ErrorMessage("<" + name + "> is a file this run reads; it is never written over.");
            tellInput(con, name);
            name = chooseOutputName(con, *dialogue);
            retry = false;
            continue;
        }
        const int error = writeOnce(name, body);
        if (error == 0) return;
        if (retry && dialogue != nullptr && lastingNameError(error)) {
            con.out << "\a<" << name << ">: " << std::strerror(error) << ". Please choose another name.\n";
            name = chooseOutputName(con, *dialogue);
            retry = false;
            continue;
        }
        if (con.err != nullptr) {
            con.out.flush();
            *con.err << "virelda: <" << name << "> cannot be written: " << std::strerror(error) << "\n";
            con.err->flush();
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
int openError(const std::string& name) {
    const int fd = openWithoutWaiting(name);
    if (fd < 0) return errno;
    struct stat st {};
    int error = ::fstat(fd, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : 0;
    ::close(fd);
    return error;
}

bool canOpenForReading(const std::string& name) { return openError(name) == 0; }
}  // namespace virelda
