// The output-file protocol: a file is written whole under a temporary name and renamed into
// place, a name that keeps failing for a lasting reason is asked for again, and the standard
// streams read and written through their descriptors report their errors.
#include "console/output_file.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>

#include "console/console.hpp"
#include "numeric/fatal.hpp"

namespace virelda {
namespace {

namespace fs = std::filesystem;

struct Folder {
    fs::path path;
    Folder() {
        std::string tmpl = (fs::temp_directory_path() / "virelda-output-XXXXXX").string();
        path = ::mkdtemp(tmpl.data());
    }
    ~Folder() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    std::string operator/(const std::string& name) const { return (path / name).string(); }
    std::set<std::string> names() const {
        std::set<std::string> all;
        for (const auto& entry : fs::directory_iterator(path)) all.insert(entry.path().filename().string());
        return all;
    }
};

std::string contentOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void put(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

NameDialogue normalizedDialogue() {
    NameDialogue d;
    d.ask = [](std::ostream& out, int attempt) {
        if (attempt == 0) out << "[name?]";
    };
    d.existsQuestion = [](std::ostream& out, const std::string& name) { out << "[" << name << " exists]"; };
    d.refused = [](std::ostream& out) { out << "[another?]"; };
    return d;
}

const CannotWrite cannotWrite = [](std::ostream& out, const std::string& name) { out << "[cannot " << name << "]"; };

// A name in a folder that does not exist fails, the key is pressed, it fails again: the writer's
// question comes back, the existence test applies to the new name, and the file is written under
// the name finally given.
TEST(OutputFile, LastingFailureAsksForAnotherName) {
    Folder dir;
    put(dir / "taken.txt", "kept\n");
    std::istringstream in("k " + (dir / "taken.txt") + " n " + (dir / "fresh.txt"));
    std::ostringstream out;
    Console con(in, out);
    std::string name = dir / "missing/n.txt";
    writeOutputFile(con, name, normalizedDialogue(), [](OutSink& s) { s.put("body\n"); }, cannotWrite);
    EXPECT_EQ(name, dir / "fresh.txt");
    EXPECT_EQ(out.str(), "[cannot " + (dir / "missing/n.txt") + "]\a<" + (dir / "missing/n.txt") +
                             ">: No such file or directory. Please choose another name.\n[name?][" +
                             (dir / "taken.txt") + " exists][another?]");
    EXPECT_EQ(contentOf(dir / "fresh.txt"), "body\n");
    EXPECT_EQ(contentOf(dir / "taken.txt"), "kept\n");
    EXPECT_EQ(dir.names(), (std::set<std::string>{"fresh.txt", "taken.txt"}));
}

// The reasons that waiting cannot mend, and the end of the answers while the name is asked.
TEST(OutputFile, LastingReasonsAndEndOfAnswers) {
    Folder dir;
    put(dir / "file", "");
    for (const std::string& name : {dir / "missing/n.txt", dir / "file/n.txt", dir / std::string(5000, 'n')}) {
        SCOPED_TRACE(name.substr(0, 80));
        std::istringstream in("k");
        std::ostringstream out;
        Console con(in, out);
        std::string chosen = name;
        EXPECT_THROW(writeOutputFile(con, chosen, normalizedDialogue(), [](OutSink& s) { s.put("x"); }, cannotWrite),
                     EndOfInput);
        EXPECT_NE(out.str().find("Please choose another name.\n[name?]"), std::string::npos) << out.str();
    }
    // Without a name question the same name is tried after every key.
    std::istringstream in("k k");
    std::ostringstream out;
    Console con(in, out);
    EXPECT_THROW(writeOutputFile(con, dir / "missing/n.txt", [](OutSink& s) { s.put("x"); }, cannotWrite),
                 EndOfInput);
    const std::string once = "[cannot " + (dir / "missing/n.txt") + "]";
    EXPECT_EQ(out.str(), once + once + once);
    EXPECT_TRUE(lastingNameError(EROFS));
    EXPECT_FALSE(lastingNameError(EACCES));
    EXPECT_FALSE(lastingNameError(ENOSPC));
}

// A body that fails half way (here by throwing) leaves the old file as it was and no temporary
// file; a whole file replaces the old one and keeps its permissions; a name that is a symbolic
// link is replaced by the new file, and the file it leads to (or the place it points to, where
// nothing is) is left alone.
TEST(OutputFile, OnlyWholeFilesReplaceTheOldOne) {
    Folder dir;
    const std::string name = dir / "n.txt";
    put(name, "old\n");
    ::chmod(name.c_str(), 0640);
    std::istringstream in;
    std::ostringstream out;
    Console con(in, out);
    const std::string big(1 << 20, 'x');
    EXPECT_THROW(writeOutputFile(
                     con, name,
                     [&](OutSink& s) {
                         s.put(big);
                         s.flush();
                         throw std::runtime_error("stop");
                     },
                     cannotWrite),
                 std::runtime_error);
    EXPECT_EQ(contentOf(name), "old\n");
    EXPECT_EQ(dir.names(), (std::set<std::string>{"n.txt"}));

    writeOutputFile(con, name, [&](OutSink& s) { s.put(big); }, cannotWrite);
    EXPECT_EQ(contentOf(name), big);
    struct stat st {};
    ASSERT_EQ(::stat(name.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(dir.names(), (std::set<std::string>{"n.txt"}));

    fs::create_symlink("n.txt", dir.path / "link.txt");
    fs::create_symlink("planted.txt", dir.path / "dangling.txt");
    for (const char* link : {"link.txt", "dangling.txt"}) {
        EXPECT_TRUE(fileExists(dir / link)) << link;
        writeOutputFile(con, dir / link, [](OutSink& s) { s.put("new\n"); }, cannotWrite);
        EXPECT_FALSE(fs::is_symlink(dir.path / link)) << link;
        EXPECT_EQ(contentOf(dir / link), "new\n");
    }
    EXPECT_EQ(contentOf(name), big);
    EXPECT_EQ(dir.names(), (std::set<std::string>{"n.txt", "link.txt", "dangling.txt"}));
    EXPECT_EQ(out.str(), "");
}

// A file the run reads is never written, under any name that reaches it (itself, another
// spelling, a link to it): a name question says so and asks again; a writer without one ends the
// run. The system's reason for a failed write goes to the error stream before the writer's own
// message.
TEST(OutputFile, InputsAreNeverWrittenOverAndFailuresGiveTheirReason) {
    Folder dir;
    put(dir / "in.txt", "input\n");
    fs::create_symlink("in.txt", dir.path / "to-input.txt");
    const std::string sameFile = dir.path.string() + "/./in.txt";
    std::istringstream in(sameFile + " " + (dir / "to-input.txt") + " " + (dir / "out.txt"));
    std::ostringstream out, err;
    Console con(in, out);
    con.err = &err;
    protectInput(con, dir / "in.txt");
    EXPECT_TRUE(isInput(con, dir / "to-input.txt"));
    EXPECT_FALSE(isInput(con, dir / "out.txt"));
    std::string name = dir / "in.txt";
    writeOutputFile(con, name, normalizedDialogue(), [](OutSink& s) { s.put("out\n"); }, cannotWrite);
    EXPECT_EQ(name, dir / "out.txt");
    auto refused = [](const std::string& n) {
        return "\a<" + n + "> is a file this run reads; it is never written over. Please choose another name.\n";
    };
    EXPECT_EQ(out.str(), refused(dir / "in.txt") + "[name?]" + refused(sameFile) + refused(dir / "to-input.txt"));
    EXPECT_EQ(contentOf(dir / "in.txt"), "input\n");
    EXPECT_TRUE(fs::is_symlink(dir.path / "to-input.txt"));
    EXPECT_THROW(writeOutputFile(con, dir / "to-input.txt", [](OutSink& s) { s.put("x"); }, cannotWrite), Fatal);
    EXPECT_EQ(contentOf(dir / "in.txt"), "input\n");
    EXPECT_EQ(err.str(), "");

    std::istringstream keys("k");
    std::ostringstream shown;
    Console failing(keys, shown);
    failing.err = &err;
    EXPECT_THROW(writeOutputFile(failing, dir / "missing/n.txt", [](OutSink& s) { s.put("x"); }, cannotWrite),
                 EndOfInput);
    const std::string reason = "virelda: <" + (dir / "missing/n.txt") + "> cannot be written: No such file or directory\n";
    EXPECT_EQ(err.str(), reason + reason);
}

// A device is written in place (there is no folder to put a temporary file in).
TEST(OutputFile, DeviceIsWrittenInPlace) {
    if (!fs::exists("/dev/null")) GTEST_SKIP();
    std::istringstream in;
    std::ostringstream out;
    Console con(in, out);
    writeOutputFile(con, "/dev/null", [](OutSink& s) { s.put("nothing\n"); }, cannotWrite);
    EXPECT_EQ(out.str(), "");
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
}

// Answers from a descriptor that cannot be read end the input with the error; console output to
// a full device is reported with its error.
TEST(StandardStreams, ErrorsAreKept) {
    Folder dir;
    const int folder = ::open(dir.path.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(folder, 0);
    InputBuffer input(folder);
    std::istream in(&input);
    std::ostringstream out;
    Console con(in, out);
    try {
        con.token();
        ADD_FAILURE() << "no end of input";
    } catch (const EndOfInput& end) {
        EXPECT_EQ(end.error, EISDIR);
    }
    ::close(folder);

    InputBuffer closed(-1, EBADF);
    std::istream none(&closed);
    Console exitPath(none, out);
    try {
        exitPath.pressAnyKeyBeforeExit();  // an ended input counts as the key, a failed one does not
        ADD_FAILURE() << "no end of input";
    } catch (const EndOfInput& end) {
        EXPECT_EQ(end.error, EBADF);
    }

    if (!fs::exists("/dev/full")) return;
    const int full = ::open("/dev/full", O_WRONLY);
    ASSERT_GE(full, 0);
    {
        OutputBuffer buffer(full);
        std::ostream console(&buffer);
        EXPECT_EQ(consoleWriteFailure(console), "");
        console << "the dialogue\n";
        EXPECT_EQ(consoleWriteFailure(console),
                  "virelda: the dialogue could not be written to standard output: No space left on device.\n");
    }
    ::close(full);
}

}  // namespace
}  // namespace virelda
