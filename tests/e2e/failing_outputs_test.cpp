// Result files that cannot be written: a folder that does not exist yet or may not be written
// to, a name that is a folder, a full device, a file that stops growing part way. The program
// must print the writer's cannot-write message, wait for a key, try the same name again, and
// only ever say "OK!" once every file has been written whole.
//
// These tests talk to the program while it runs: answers are sent a few at a time, and the
// test changes the folder while the program waits for its key.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <stdexcept>
#include <string_view>

#include "e2e/harness.hpp"

namespace virelda::e2e {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string exportText() {
    return readFile(fs::path(VIRELDA_SOURCE_DIR) / "tests/input/fixtures/two_channel.txt");
}

// The program running in a folder, its standard input a pipe the test writes to.
class Session {
public:
    // fileSizeLimit > 0: no file the program writes may grow beyond that many bytes (writes past
    // it fail with EFBIG). asUser >= 0: the program runs as that user and group (permission bits
    // do not stop root).
    explicit Session(const fs::path& dir, long fileSizeLimit = 0, int asUser = -1) {
        int toIn[2], fromOut[2], fromErr[2];
        if (::pipe(toIn) != 0 || ::pipe(fromOut) != 0 || ::pipe(fromErr) != 0) throw std::runtime_error("pipe");
        pid_ = ::fork();
        if (pid_ == 0) {
            if (::chdir(dir.c_str()) != 0) _exit(127);
            ::dup2(toIn[0], 0);
            ::dup2(fromOut[1], 1);
            ::dup2(fromErr[1], 2);
            for (int fd : {toIn[0], toIn[1], fromOut[0], fromOut[1], fromErr[0], fromErr[1]}) ::close(fd);
            if (fileSizeLimit > 0) {
                ::signal(SIGXFSZ, SIG_IGN);
                rlimit rl{static_cast<rlim_t>(fileSizeLimit), static_cast<rlim_t>(fileSizeLimit)};
                ::setrlimit(RLIMIT_FSIZE, &rl);
            }
            if (asUser >= 0 && (::setgroups(0, nullptr) != 0 || ::setgid(static_cast<gid_t>(asUser)) != 0 ||
                                ::setuid(static_cast<uid_t>(asUser)) != 0))
                _exit(126);
            ::execl(VIRELDA_BINARY, VIRELDA_BINARY, static_cast<char*>(nullptr));
            _exit(127);
        }
        ::close(toIn[0]);
        ::close(fromOut[1]);
        ::close(fromErr[1]);
        in_ = toIn[1];
        out_ = fromOut[0];
        err_ = fromErr[0];
        ::signal(SIGPIPE, SIG_IGN);
    }
    ~Session() {
        if (pid_ > 0 && !finished_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        for (int fd : {in_, out_, err_})
            if (fd >= 0) ::close(fd);
    }

    void send(std::string_view answers) {
        while (!answers.empty()) {
            ssize_t n = ::write(in_, answers.data(), answers.size());
            if (n <= 0) return;
            answers.remove_prefix(static_cast<std::size_t>(n));
        }
    }

    // Reads the program's output until `text` has appeared `times` times; false after the time
    // limit or when the program ends first.
    bool waitFor(std::string_view text, int times = 1, int seconds = 60) {
        const auto deadline = Clock::now() + std::chrono::seconds(seconds);
        while (count(text) < times) {
            if (Clock::now() > deadline || !pump(100)) return count(text) >= times;
        }
        return true;
    }

    // Ends the answers and waits for the program to end; returns its exit status (-1 when it
    // had to be killed or died of a signal).
    int finish(int seconds = 60) {
        if (in_ >= 0) ::close(in_);
        in_ = -1;
        const auto deadline = Clock::now() + std::chrono::seconds(seconds);
        while (pump(100) && Clock::now() < deadline) {
        }
        int status = 0;
        for (;;) {
            pid_t done = ::waitpid(pid_, &status, WNOHANG);
            if (done == pid_) break;
            if (Clock::now() > deadline) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
                finished_ = true;
                return -1;
            }
            ::usleep(2000);
        }
        finished_ = true;
        while (pump(0)) {
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    int count(std::string_view text) const {
        int n = 0;
        for (std::size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + text.size())) ++n;
        return n;
    }

    std::string out, err;

private:
    // Takes what the program has written; false once both pipes are closed.
    bool pump(int timeoutMs) {
        pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
        int open = (out_ >= 0) + (err_ >= 0);
        if (open == 0) return false;
        if (::poll(fds, 2, timeoutMs) <= 0) return true;
        char buf[65536];
        for (int i = 0; i < 2; ++i) {
            int& fd = i == 0 ? out_ : err_;
            if (fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
            ssize_t n = ::read(fd, buf, sizeof buf);
            if (n > 0) {
                (i == 0 ? out : err).append(buf, static_cast<std::size_t>(n));
            } else {
                ::close(fd);
                fd = -1;
            }
        }
        return out_ >= 0 || err_ >= 0;
    }

    pid_t pid_ = -1;
    int in_ = -1, out_ = -1, err_ = -1;
    bool finished_ = false;
};

constexpr const char* kStart = "1\n1\n2\nx.txt\n1\n";       // one array, one spot per gene, two channels
constexpr const char* kStartTwo = "2\n1\n2\nx.txt\ny.txt\n1\n";  // the same over two arrays
constexpr const char* kEndOfInput =
    "virelda: standard input ended while a question was waiting for an answer; run abandoned.\n";

std::string normalizedCannotWrite(const std::string& name) {
    return "\aCannot write to the data file <" + name +
           ">.\nClose the Excel or other application which opens this file.\nThen press any key to continue.\n";
}
std::string mergeCannotWrite(const std::string& name) {
    return "\aCannot write to the data file: <" + name +
           ">.\nClose the Excel or other application which opens this file.\nThen press any key to continue.\n";
}
std::string reportCannotWrite(const std::string& name) {
    return "\n\n\aCannot write to the file: <" + name +
           "> .\nClose the Excel or other application which opens this file.\nPress any key to continue.\n";
}

struct Folder : ScratchDir {
    explicit Folder(const std::string& name) : ScratchDir(name) {
        writeFile(path / "x.txt", exportText());
        // The second array carries the dyes the other way round.
        std::string swapped = exportText();
        swapped.replace(swapped.find("\tCy3\t"), 5, "\tCy5\t");
        swapped.replace(swapped.find("\tCy5\t", swapped.find("slide_cy5")), 5, "\tCy3\t");
        writeFile(path / "y.txt", swapped);
    }
};

// The normalized-data file of the one-array run written directly, to compare with.
std::string normalizedReference() {
    Folder dir("failing_reference");
    RunResult r = runProgram(dir.path, std::string(kStart) + "n.txt\nm.txt\n");
    EXPECT_EQ(r.status, 0) << r.err;
    return readFile(dir.path / "n.txt");
}

// The folder of the name is missing, then made while the program waits for the key: the same
// name is tried again and the run ends normally. Works for every user, root included.
TEST(FailingOutputs, RetryAfterTheKeyOnceTheFolderExists) {
    Folder dir("failing_missing");
    Session s(dir.path);
    s.send(std::string(kStart) + "later/n.txt\n");
    ASSERT_TRUE(s.waitFor(normalizedCannotWrite("later/n.txt"))) << s.out;
    // Still waiting: nothing has been tried again before the key.
    EXPECT_EQ(s.count("Cannot write"), 1);
    fs::create_directory(dir.path / "later");
    s.send("k\n");
    ASSERT_TRUE(s.waitFor("Type in the file names you want save your merge results")) << s.out;
    s.send("later/m.txt\n");
    EXPECT_EQ(s.finish(), 0) << s.err;
    EXPECT_EQ(s.count("Cannot write"), 1);
    EXPECT_NE(s.out.find("OK!\n Check output files <later/m.txt> and <later/n.txt> for results.\n"),
              std::string::npos);
    EXPECT_EQ(readFile(dir.path / "later/n.txt"), normalizedReference());
}

// A folder without write permission that holds an older result, opened up while the program
// waits for the key: the older file stays whole until the new one can replace it (it is never
// rewritten in place), and the reason is given. Run as an unprivileged user when the test runs
// as root.
TEST(FailingOutputs, RetryAfterTheKeyOncePermissionIsGiven) {
    const int user = ::geteuid() == 0 ? 65534 : -1;
    Folder dir("failing_readonly");
    fs::create_directory(dir.path / "ro");
    writeFile(dir.path / "ro" / "n.txt", "older results\n");
    if (user >= 0) {
        ASSERT_EQ(::chown((dir.path / "ro").c_str(), static_cast<uid_t>(user), static_cast<gid_t>(user)), 0);
        ASSERT_EQ(::chown((dir.path / "ro" / "n.txt").c_str(), static_cast<uid_t>(user), static_cast<gid_t>(user)), 0);
    }
    fs::permissions(dir.path / "ro", fs::perms::owner_read | fs::perms::owner_exec);
    Session s(dir.path, 0, user);
    s.send(std::string(kStart) + "ro/n.txt\ny\n");
    ASSERT_TRUE(s.waitFor(normalizedCannotWrite("ro/n.txt"))) << s.out << s.err;
    EXPECT_EQ(readFile(dir.path / "ro" / "n.txt"), "older results\n");
    s.send("k\n");  // nothing changed: the same message and another wait
    ASSERT_TRUE(s.waitFor(normalizedCannotWrite("ro/n.txt"), 2)) << s.out;
    EXPECT_EQ(readFile(dir.path / "ro" / "n.txt"), "older results\n");
    fs::permissions(dir.path / "ro", fs::perms::owner_all);
    s.send("k\nro/m.txt\n");
    EXPECT_EQ(s.finish(), 0) << s.err;
    EXPECT_EQ(s.count("Cannot write"), 2);
    EXPECT_NE(s.out.find("OK!"), std::string::npos);
    EXPECT_EQ(readFile(dir.path / "ro/n.txt"), normalizedReference());
    const std::string reason = "virelda: <ro/n.txt> cannot be written: Permission denied\n";
    EXPECT_EQ(s.err, reason + reason);
}

// A name that is a folder exists (it opens for reading), so the overwrite question comes first;
// after "y" it cannot be written. Once the folder is gone, the key makes the program write the
// file under that name.
TEST(FailingOutputs, NameOfAFolder) {
    Folder dir("failing_folder");
    fs::create_directory(dir.path / "sub");
    Session s(dir.path);
    s.send(std::string(kStart) + "sub\ny\n");
    ASSERT_TRUE(s.waitFor(normalizedCannotWrite("sub"))) << s.out;
    EXPECT_NE(s.out.find("\aFile <sub> exists! Do you want to overwrite the file: sub?\n"), std::string::npos);
    fs::remove(dir.path / "sub");
    s.send("k\nm.txt\n");
    EXPECT_EQ(s.finish(), 0) << s.err;
    EXPECT_NE(s.out.find("OK!"), std::string::npos);
    EXPECT_TRUE(fs::is_regular_file(dir.path / "sub"));
}

// Every writer on a full device: the open succeeds and the writes fail. Each attempt after a key
// fails the same way; when the answers end there, the run ends with the end-of-input message,
// status 1 and no "OK!"; the device itself is left alone.
TEST(FailingOutputs, FullDevice) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    struct Case {
        const char* what;
        std::string answers;
        std::string message;
    } cases[] = {
        {"normalized-data file", std::string(kStart) + "/dev/full\ny\nk\n", normalizedCannotWrite("/dev/full")},
        {"merge result file", std::string(kStart) + "n.txt\n/dev/full\ny\nk\n", mergeCannotWrite("/dev/full")},
        {"ANOVA report", std::string(kStartTwo) + "n.txt\ny\n1\ny\nn\n/dev/full\ny\nk\n", reportCannotWrite("/dev/full")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Folder dir("failing_full");
        RunResult r = runProgram(dir.path, c.answers);
        ASSERT_FALSE(r.timedOut);
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.status, 1);
        // Each failed attempt gives the system's reason on standard error.
        const std::string reason = "virelda: </dev/full> cannot be written: No space left on device\n";
        EXPECT_EQ(r.err, reason + reason + kEndOfInput);
        std::size_t first = r.out.find(c.message);
        ASSERT_NE(first, std::string::npos) << r.out;
        EXPECT_NE(r.out.find(c.message, first + 1), std::string::npos) << "no second attempt after the key";
        EXPECT_EQ(r.out.find("OK!"), std::string::npos);
        struct stat st {};
        ASSERT_EQ(::stat("/dev/full", &st), 0);
        EXPECT_TRUE(S_ISCHR(st.st_mode));
    }
}

// A file that stops growing part way (the file-size limit stands in for a full disk): the
// cannot-write message, and the part written is not left behind to pass for a result.
TEST(FailingOutputs, PartlyWrittenFileIsNotLeftBehind) {
    Folder dir("failing_partial");
    const std::string reference = normalizedReference();
    ASSERT_GT(reference.size(), 300u);
    Session s(dir.path, 300);
    s.send(std::string(kStart) + "n.txt\n");
    ASSERT_TRUE(s.waitFor(normalizedCannotWrite("n.txt"))) << s.out;
    EXPECT_FALSE(fs::exists(dir.path / "n.txt"));
    s.send("k\n");
    ASSERT_TRUE(s.waitFor(normalizedCannotWrite("n.txt"), 2)) << s.out;
    EXPECT_EQ(s.finish(), 1);
    const std::string reason = "virelda: <n.txt> cannot be written: File too large\n";
    EXPECT_EQ(s.err, reason + reason + kEndOfInput);
    EXPECT_EQ(s.out.find("OK!"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir.path / "n.txt"));
}

}  // namespace
}  // namespace virelda::e2e
