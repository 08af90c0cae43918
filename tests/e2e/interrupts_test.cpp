// The program attacked from outside while it runs: interrupts at a key press and in the middle
// of writing a large file, a terminal driven through a pseudo-terminal, standard streams that
// are closed, folders, full devices or non-blocking pipes, special files given as exports, a
// file-size limit and a limit on memory. Every way out must be one of the program's own (or the
// signal's own status), leave the terminal as it was and leave only whole files.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include "e2e/harness.hpp"

namespace virelda::e2e {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kStart = "1\n1\n2\nx.txt\n1\n";  // one array, one spot per gene, two channels

std::string exportText() {
    return readFile(fs::path(VIRELDA_SOURCE_DIR) / "tests/input/fixtures/two_channel.txt");
}

// The names in a folder, hidden ones included.
std::set<std::string> namesIn(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
    return names;
}

// ---- The program on a pseudo-terminal ------------------------------------------------------

class Terminal {
public:
    explicit Terminal(const fs::path& dir) {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) throw std::runtime_error("pty");
        const std::string name = ::ptsname(master_);
        // The test keeps the terminal open itself, to read its settings after the program ends.
        slave_ = ::open(name.c_str(), O_RDWR | O_NOCTTY);
        if (slave_ < 0) throw std::runtime_error("pty slave");
        original_ = settings();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::setsid();
            const rlimit noCore{0, 0};  // SIGQUIT would leave a core file
            ::setrlimit(RLIMIT_CORE, &noCore);
            const int tty = ::open(name.c_str(), O_RDWR);  // becomes the controlling terminal
            if (tty < 0 || ::chdir(dir.c_str()) != 0) _exit(127);
            for (int fd = 0; fd <= 2; ++fd) ::dup2(tty, fd);
            ::execl(VIRELDA_BINARY, VIRELDA_BINARY, static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~Terminal() {
        if (pid_ > 0 && !ended_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(master_);
        ::close(slave_);
    }

    termios settings() const {
        termios t{};
        ::tcgetattr(slave_, &t);
        return t;
    }
    const termios& original() const { return original_; }
    pid_t pid() const { return pid_; }

    void type(std::string_view keys) {
        if (::write(master_, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size()))
            throw std::runtime_error("write to the terminal");
    }

    // Reads what the program shows until `text` appears; false after the time limit.
    bool waitFor(std::string_view text, int seconds = 20) {
        const auto deadline = Clock::now() + std::chrono::seconds(seconds);
        while (shown.find(text) == std::string::npos) {
            if (Clock::now() > deadline) return false;
            pump(50);
        }
        return true;
    }

    // Waits until the program has switched the terminal to single keys (no line editing).
    bool waitForKeyMode(int seconds = 20) {
        const auto deadline = Clock::now() + std::chrono::seconds(seconds);
        while (settings().c_lflag & ICANON) {
            if (Clock::now() > deadline) return false;
            pump(5);
        }
        return true;
    }

    // Waits for the program to end; its wait status, or -1 after the time limit.
    int end(int seconds = 20) {
        const auto deadline = Clock::now() + std::chrono::seconds(seconds);
        int status = 0;
        while (::waitpid(pid_, &status, WNOHANG) != pid_) {
            if (Clock::now() > deadline) return -1;
            pump(5);
        }
        ended_ = true;
        // What the program wrote just before it ended may still wait in the terminal.
        while (pump(20)) {
        }
        return status;
    }

    std::string shown;

private:
    // Reads what the terminal holds, waiting up to `ms` for it; false when nothing came.
    bool pump(int ms) {
        pollfd p{master_, POLLIN, 0};
        if (::poll(&p, 1, ms) <= 0) return false;
        char buf[4096];
        const ssize_t n = ::read(master_, buf, sizeof buf);
        if (n > 0) shown.append(buf, static_cast<std::size_t>(n));
        return n > 0;
    }

    int master_ = -1, slave_ = -1;
    pid_t pid_ = -1;
    bool ended_ = false;
    termios original_{};
};

bool sameLineSettings(const termios& a, const termios& b) {
    return a.c_lflag == b.c_lflag && a.c_iflag == b.c_iflag && a.c_cc[VMIN] == b.c_cc[VMIN] &&
           a.c_cc[VTIME] == b.c_cc[VTIME];
}

// Interrupted while it waits for a key in single-key mode, the program puts the terminal back
// (line editing and echo) and ends with the signal's own status.
TEST(Interrupts, KeyPressInterruptedLeavesTheTerminalAsItWas) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(sig);
        ScratchDir dir("interrupt_key");
        writeFile(dir.path / "bad.txt", "not an export\n");
        Terminal t(dir.path);
        t.type("1\n1\n2\nbad.txt\n");
        ASSERT_TRUE(t.waitFor("Press any key to exit the program.")) << t.shown;
        ASSERT_TRUE(t.waitForKeyMode());
        ::kill(t.pid(), sig);
        const int status = t.end();
        ASSERT_TRUE(WIFSIGNALED(status)) << status;
        EXPECT_EQ(WTERMSIG(status), sig);
        const termios after = t.settings();
        EXPECT_TRUE(after.c_lflag & ICANON);
        EXPECT_TRUE(after.c_lflag & ECHO);
        EXPECT_TRUE(sameLineSettings(after, t.original()));
    }
}

// A key that sends several bytes is one key press: nothing of it is left to be read as the next
// answer (here the name of the merge result file).
TEST(Interrupts, KeyOfSeveralBytesIsOneKeyPress) {
    const std::string_view keys[] = {"\x1b[A", "\x1b[15~", "\x1bOP", "\xc3\xa9"};
    for (std::string_view key : keys) {
        SCOPED_TRACE(key.substr(1));
        ScratchDir dir("interrupt_arrow");
        writeFile(dir.path / "x.txt", exportText());
        Terminal t(dir.path);
        t.type(std::string(kStart) + "later/n.txt\n");
        ASSERT_TRUE(t.waitFor("Then press any key to continue.")) << t.shown;
        ASSERT_TRUE(t.waitForKeyMode());
        fs::create_directory(dir.path / "later");
        t.type(key);
        ASSERT_TRUE(t.waitFor("Type in the file names you want save your merge results")) << t.shown;
        t.type("m.txt\n");
        const int status = t.end();
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), 0) << t.shown;
        EXPECT_NE(t.shown.find("Check output files <m.txt> and <later/n.txt>"), std::string::npos) << t.shown;
        EXPECT_EQ(namesIn(dir.path), (std::set<std::string>{"later", "m.txt", "x.txt"}));
        EXPECT_TRUE(sameLineSettings(t.settings(), t.original()));
    }
}

// ---- Interrupted writes --------------------------------------------------------------------

// An experiment large enough that its normalized-data file takes many writes (made once).
const fs::path& largeExport() {
    static const fs::path file = [] {
        const fs::path dir = fs::temp_directory_path() / ("virelda_large_" + std::to_string(::getpid()));
        fs::remove_all(dir);
        const std::string command = std::string(VIRELDA_TOOLS_DIR) + "/make_experiment --out " + dir.string() +
                                    " --arrays 1 --replicates 1 --genes 20000 > /dev/null";
        if (std::system(command.c_str()) != 0) throw std::runtime_error("make_experiment");
        return dir / "array01_qa.txt";
    }();
    return file;
}

struct LargeExportCleanup : ::testing::Environment {
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(fs::temp_directory_path() / ("virelda_large_" + std::to_string(::getpid())), ec);
    }
};
const auto* const largeCleanup = ::testing::AddGlobalTestEnvironment(new LargeExportCleanup);

// True when the stopped process `pid` holds a file it is writing in `dir` that has not been
// given its name yet (unnamed, or under the program's temporary name) and holds data.
bool holdsFileUnderWay(pid_t pid, const fs::path& folder) {
    const fs::path fds = "/proc/" + std::to_string(pid) + "/fd";
    std::error_code ec;
    const fs::path dir = fs::canonical(folder, ec);
    for (const auto& entry : fs::directory_iterator(fds, ec)) {
        const std::string target = fs::read_symlink(entry.path(), ec).string();
        if (ec || target.rfind(dir.string() + "/", 0) != 0) continue;
        const std::string name = target.substr(dir.string().size() + 1);
        const bool unnamed = name.starts_with("#") && name.ends_with(" (deleted)");
        struct stat st {};
        if ((unnamed || name.starts_with(".virelda-")) && ::stat(entry.path().c_str(), &st) == 0 && st.st_size > 0)
            return true;
    }
    return false;
}

// Runs the program in `dir` on the answers file there, stopping it in slices until it is caught
// in the middle of writing a file (a sign on disk, not a time) while `stillBefore` holds; then
// sends `sig` and returns the wait status. Nothing when the run ended before it was caught, or
// was first caught past that point (writing a later file): it is killed then.
std::optional<int> signalledWhileWriting(const fs::path& dir, int sig, const std::function<bool()>& stillBefore) {
    pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(dir.c_str()) != 0) _exit(127);
        const rlimit noCore{0, 0};  // SIGQUIT would leave a core file
        ::setrlimit(RLIMIT_CORE, &noCore);
        const int in = ::open("answers", O_RDONLY), null = ::open("/dev/null", O_WRONLY);
        ::dup2(in, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execl(VIRELDA_BINARY, VIRELDA_BINARY, static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    for (;;) {
        std::this_thread::sleep_for(std::chrono::microseconds(300));
        ::kill(pid, SIGSTOP);
        ::waitpid(pid, &status, WUNTRACED);
        if (!WIFSTOPPED(status)) return std::nullopt;  // the run ended first
        if (holdsFileUnderWay(pid, dir)) break;
        ::kill(pid, SIGCONT);
    }
    if (!stillBefore()) {
        ::kill(pid, SIGKILL);
        ::kill(pid, SIGCONT);
        ::waitpid(pid, &status, 0);
        return std::nullopt;
    }
    ::kill(pid, sig);
    ::kill(pid, SIGCONT);
    ::waitpid(pid, &status, 0);
    return status;
}

// Signalled in the middle of writing the normalized-data file, the program leaves the old file
// untouched, or no file when there was none, and no temporary file; killed outright, it leaves
// no temporary file either, where the file system lets a file be written before it has a name.
TEST(Interrupts, WriteInterruptedLeavesTheOldFileOrNone) {
    const std::string old = "the old file\n";
    const struct {
        int sig;
        bool existed;
    } cases[] = {{SIGINT, true}, {SIGTERM, false}, {SIGHUP, true}, {SIGQUIT, false}, {SIGKILL, true}};
    for (const auto& [sig, existed] : cases) {
        SCOPED_TRACE(std::to_string(sig) + (existed ? " over an old file" : " new name"));
        // A run may slip through between two looks on a fast machine, or be caught first while
        // it writes the merge file, the normalized-data file done: it is tried again in a folder
        // of its own.
        std::optional<int> status;
        std::optional<ScratchDir> dir;
        std::set<std::string> before;
        for (int attempt = 0; attempt < 10 && !status; ++attempt) {
            dir.reset();
            dir.emplace("interrupt_write");
            fs::copy_file(largeExport(), dir->path / "a.txt");
            if (existed) writeFile(dir->path / "n.txt", old);
            writeFile(dir->path / "answers",
                      std::string("1\n1\n2\na.txt\n1\nn.txt\n") + (existed ? "y\n" : "") + "m.txt\n");
            before = namesIn(dir->path);
            const fs::path normalized = dir->path / "n.txt";
            status = signalledWhileWriting(dir->path, sig, [&] {
                return existed ? readFile(normalized) == old : !fs::exists(normalized);
            });
        }
        ASSERT_TRUE(status.has_value()) << "the program was never caught writing";
        ASSERT_TRUE(WIFSIGNALED(*status)) << *status;
        EXPECT_EQ(WTERMSIG(*status), sig);
        std::set<std::string> after = namesIn(dir->path);
        if (sig == SIGKILL) {
            // Nothing can clean up after SIGKILL: only a file system without unnamed files
            // leaves the temporary name behind.
            const int probe = ::open(dir->path.c_str(), O_TMPFILE | O_WRONLY, 0600);
            if (probe < 0) {
                std::erase_if(after, [](const std::string& n) { return n.starts_with(".virelda-"); });
            } else {
                ::close(probe);
            }
        }
        EXPECT_EQ(after, before);
        EXPECT_EQ(existed, fs::exists(dir->path / "n.txt"));
        if (existed) {
            EXPECT_EQ(readFile(dir->path / "n.txt"), old);
        }
    }
}

// ---- Standard streams ----------------------------------------------------------------------

struct Outcome {
    int status = -1;  // exit status; -1 when killed or out of time
    int signal = 0;
    std::string out, err;
};

// Runs the program in `dir`; `prepare` runs in the child after standard input is the answers
// file and standard output and error are pipes to the test, just before the program starts.
Outcome runPrepared(const fs::path& dir, const std::string& answers, const std::function<void()>& prepare,
                    int seconds = 20) {
    writeFile(dir / ".answers", answers);
    int out[2], err[2];
    if (::pipe(out) != 0 || ::pipe(err) != 0) throw std::runtime_error("pipe");
    pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(dir.c_str()) != 0) _exit(127);
        const int in = ::open(".answers", O_RDONLY);
        ::dup2(in, 0);
        ::close(in);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        for (int fd : {out[0], out[1], err[0], err[1]}) ::close(fd);
        prepare();
        ::execl(VIRELDA_BINARY, VIRELDA_BINARY, static_cast<char*>(nullptr));
        _exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    Outcome o;
    int fds[2] = {out[0], err[0]};
    const auto deadline = Clock::now() + std::chrono::seconds(seconds);
    while ((fds[0] >= 0 || fds[1] >= 0) && Clock::now() < deadline) {
        pollfd p[2] = {{fds[0], POLLIN, 0}, {fds[1], POLLIN, 0}};
        if (::poll(p, 2, 50) <= 0) continue;
        for (int i = 0; i < 2; ++i) {
            if (fds[i] < 0 || !(p[i].revents & (POLLIN | POLLHUP))) continue;
            char buf[4096];
            const ssize_t n = ::read(fds[i], buf, sizeof buf);
            if (n > 0) {
                (i == 0 ? o.out : o.err).append(buf, static_cast<std::size_t>(n));
            } else {
                ::close(fds[i]);
                fds[i] = -1;
            }
        }
    }
    for (int fd : fds)
        if (fd >= 0) ::close(fd);
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) != pid) {
        if (Clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return o;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (WIFEXITED(status)) o.status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) o.signal = WTERMSIG(status);
    return o;
}

// Standard input that cannot be read ends the run as the end of the answers does, with one line
// naming the error; standard output that cannot be written is reported at the end of an
// otherwise whole run. Either way the status is 1.
TEST(StandardStreams, FailuresAreReportedWithStatusOne) {
    const std::string answers = std::string(kStart) + "n.txt\nm.txt\n";
    struct Case {
        const char* what;
        std::function<void()> prepare;
        std::string err;
        bool filesWritten;
    } cases[] = {
        {"input closed", [] { ::close(0); },
         "virelda: standard input cannot be read (Bad file descriptor); run abandoned.\n", false},
        {"input a folder", [] { ::dup2(::open(".", O_RDONLY | O_DIRECTORY), 0); },
         "virelda: standard input cannot be read (Is a directory); run abandoned.\n", false},
        {"output a full device", [] { ::dup2(::open("/dev/full", O_WRONLY), 1); },
         "virelda: the dialogue could not be written to standard output: No space left on device.\n", true},
        {"output closed", [] { ::close(1); },
         "virelda: the dialogue could not be written to standard output: Bad file descriptor.\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (std::string_view(c.what).find("full") != std::string_view::npos && !fs::exists("/dev/full")) continue;
        ScratchDir dir("streams");
        writeFile(dir.path / "x.txt", exportText());
        const Outcome o = runPrepared(dir.path, answers, c.prepare);
        EXPECT_EQ(o.signal, 0);
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.err, c.err);
        EXPECT_EQ(fs::exists(dir.path / "m.txt"), c.filesWritten);
        EXPECT_EQ(fs::exists(dir.path / "n.txt"), c.filesWritten);
    }
}

// Answers from a non-blocking pipe that is empty for a while are waited for.
TEST(StandardStreams, NonBlockingInputIsWaitedFor) {
    ScratchDir dir("streams_nonblocking");
    writeFile(dir.path / "x.txt", exportText());
    writeFile(dir.path / "y.txt", exportText());
    int answers[2];
    ASSERT_EQ(::pipe(answers), 0);
    ::fcntl(answers[0], F_SETFL, ::fcntl(answers[0], F_GETFL) | O_NONBLOCK);
    std::thread writer([&] {
        // The answers come in pieces, with pauses between them.
        for (std::string_view piece : {"2\n1\n2\nx.txt\n", "y.txt\n1\nn.txt\n", "n\nm.txt\n"}) {
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            if (::write(answers[1], piece.data(), piece.size()) < 0) break;
        }
        ::close(answers[1]);
    });
    const Outcome o = runPrepared(dir.path, "", [&] {
        ::dup2(answers[0], 0);
        ::close(answers[0]);
        ::close(answers[1]);
    });
    writer.join();
    ::close(answers[0]);
    EXPECT_EQ(o.signal, 0);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err, "");
    EXPECT_NE(o.out.find("OK!"), std::string::npos);
    EXPECT_TRUE(fs::exists(dir.path / "m.txt"));
}

// A file-size limit is a failed write, handled by the retry: the program is not killed by
// SIGXFSZ and no part of the file is left.
TEST(StandardStreams, FileSizeLimitIsAWriteError) {
    ScratchDir dir("streams_fsize");
    writeFile(dir.path / "x.txt", exportText());
    const Outcome o = runPrepared(dir.path, std::string(kStart) + "n.txt\nk\n", [] {
        ::signal(SIGXFSZ, SIG_DFL);
        rlimit rl{300, 300};
        ::setrlimit(RLIMIT_FSIZE, &rl);
    });
    EXPECT_EQ(o.signal, 0);
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.out.find("\aCannot write to the data file <n.txt>."), std::string::npos) << o.out;
    EXPECT_EQ(namesIn(dir.path), (std::set<std::string>{".answers", "x.txt"}));
}

// ---- Special files as exports --------------------------------------------------------------

// An endless device or a pipe that nobody writes to is refused at the name question, which is
// asked again; a name that is fine afterwards runs as usual.
TEST(SpecialFiles, RefusedAtTheNameQuestion) {
    ScratchDir dir("special_exports");
    writeFile(dir.path / "x.txt", exportText());
    ASSERT_EQ(::mkfifo((dir.path / "fifo").c_str(), 0600), 0);
    struct Case {
        std::string name, reason;
    } cases[] = {
        {"/dev/zero", "it is a device whose data never ends"},
        {"/dev/urandom", "it is a device whose data never ends"},
        {"fifo", "it is a pipe that nobody writes to"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.name[0] == '/' && !fs::exists(c.name)) continue;
        const Outcome o = runPrepared(dir.path, "1\n1\n2\n" + c.name + "\nx.txt\n1\nn.txt\nm.txt\n", [] {});
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_NE(o.out.find("\a<" + c.name + "> cannot be read as an export file: " + c.reason +
                             ".\n Please enter the file name again.\n\n Array 1:  "),
                  std::string::npos)
            << o.out;
        fs::remove(dir.path / "n.txt");
        fs::remove(dir.path / "m.txt");
    }
}

// ---- Memory --------------------------------------------------------------------------------

// Under limits on the address space around what a run of the example needs, every run ends in
// one of the program's own ways: whole, or with the fatal-error report (never an abort).
TEST(Memory, EveryAllocationFailureIsReported) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer needs far more address space than these limits";
#else
    ScratchDir dir("memory_limits");
    const fs::path example = fs::path(VIRELDA_SOURCE_DIR) / "examples/dye-swap";
    for (const auto& entry : fs::directory_iterator(example))
        if (entry.is_regular_file()) fs::copy_file(entry.path(), dir.path / entry.path().filename());
    const std::string answers = readFile(dir.path / "answers.txt");
    int reported = 0, whole = 0;
    // From too little to start the program up to the first limit under which the run is whole.
    for (long kb = 5600; whole == 0 && kb <= 16384; kb += 64) {
        SCOPED_TRACE(kb);
        for (const char* name : {"normalized.txt", "merge_case1.txt", "AnovaTable1.txt", "AnovaTable2.txt"})
            fs::remove(dir.path / name);
        const Outcome o = runPrepared(dir.path, answers, [kb] {
            rlimit rl{static_cast<rlim_t>(kb) << 10, static_cast<rlim_t>(kb) << 10};
            ::setrlimit(RLIMIT_AS, &rl);
        });
        ASSERT_EQ(o.signal, 0) << o.err;
        if (o.status == 127) continue;  // too little to load the program at all
        if (o.status == 1) {
            EXPECT_NE(o.err.find("Run-time error...\n"), std::string::npos) << o.err;
            EXPECT_NE(o.err.find("\n...now exiting to system...\n"), std::string::npos) << o.err;
            ++reported;
        } else {
            ASSERT_EQ(o.status, 0) << o.err;
            ++whole;
        }
    }
    EXPECT_GT(reported, 0);
    EXPECT_GT(whole, 0);
#endif
}

}  // namespace
}  // namespace virelda::e2e
