// Fuzz target: the whole program driven by an arbitrary answer stream.
//
// Each input is the text on standard input of one run of runVirelda, made in a scratch folder
// that holds a small valid experiment: two-channel exports a1.txt and a2.txt (dyes swapped in
// a2.txt), one with an empty dye field (e1.txt, so that the dye dialogue is asked), and the
// three-channel version-3 exports t1.txt and t2.txt. Every "/" of the input is read as "_", so
// that every name the answers give stays inside the scratch folder; "|" stands for "nowhere/" (a
// folder that does not exist) and "~" for "a1.txt/" (a file taken for a folder), so that names
// whose writing keeps failing are tried too. After each run the folder is put back as it was
// (the exports rewritten, every file the run wrote removed, temporary files included), so
// nothing grows from one run to the next.
//
// An input of odd length is read through the program's own standard-input buffer over a file
// descriptor, an even one from a string stream.
//
// A run must end in one of the program's own ways, with status 0 or 1, and leave no temporary
// file behind (an output the answers name as ".virelda-..." is not one).
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>

#include "console/console.hpp"
#include "driver/run.hpp"
#include "scratch.hpp"

namespace {

namespace fs = std::filesystem;

using virelda::fuzz::readFile;

std::string replacedAll(std::string text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

struct Scratch : virelda::fuzz::ScratchFolder {
    std::map<std::string, std::string> exports;

    Scratch() : ScratchFolder("") {
        const fs::path fixtures = fs::path(VIRELDA_SOURCE_DIR) / "tests/input/fixtures";
        const std::string two = readFile(fixtures / "two_channel.txt");
        const std::string three = readFile(fixtures / "three_channel_v3.txt");
        if (two.empty() || three.empty()) {
            std::fprintf(stderr, "fixtures not found under %s\n", fixtures.c_str());
            std::abort();
        }
        exports["a1.txt"] = two;
        exports["a2.txt"] = replacedAll(replacedAll(replacedAll(two, "\tCy3\t", "\tCyX\t"), "\tCy5\t", "\tCy3\t"),
                                        "\tCyX\t", "\tCy5\t");
        exports["e1.txt"] = replacedAll(two, "\tCy5\t", "\t\t");
        exports["t1.txt"] = three;
        exports["t2.txt"] = replacedAll(three, "\tG2\t", "\tG2b\t");
        restore();
    }

    // Removes whatever a run left and writes the exports again.
    void restore() {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(dir, ec))
            if (!exports.count(entry.path().filename().string())) fs::remove_all(entry.path(), ec);
        for (const auto& [name, text] : exports) std::ofstream(dir / name, std::ios::binary | std::ios::trunc) << text;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Scratch scratch;
    std::string answers;
    answers.reserve(size);
    for (std::size_t i = 0; i < size; ++i) {
        const char ch = static_cast<char>(data[i]);
        if (ch == '/')
            answers.push_back('_');
        else if (ch == '|')
            answers += "nowhere/";
        else if (ch == '~')
            answers += "a1.txt/";
        else
            answers.push_back(ch);
    }

    // The run works in the scratch folder; the fuzzer's own paths (corpus, artifacts) are
    // relative to the folder it was started in.
    const int home = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (home < 0 || ::chdir(scratch.dir.c_str()) != 0) std::abort();
    std::ostringstream out, err;
    int status = 0;
    if (size % 2 == 1) {
        // The answers through a descriptor, as standard input gives them.
        const int fd = ::memfd_create("answers", MFD_CLOEXEC);
        if (fd < 0 || ::write(fd, answers.data(), answers.size()) != static_cast<ssize_t>(answers.size()) ||
            ::lseek(fd, 0, SEEK_SET) != 0)
            std::abort();
        virelda::InputBuffer buffer(fd);
        std::istream in(&buffer);
        status = virelda::runVirelda(in, out, err);
        ::close(fd);
    } else {
        std::istringstream in(answers);
        status = virelda::runVirelda(in, out, err);
    }
    if (::fchdir(home) != 0) std::abort();
    ::close(home);
    if (status != 0 && status != 1) {
        std::fprintf(stderr, "unexpected exit status %d\n", status);
        std::abort();
    }
    if (status == 1 && err.str().empty() && out.str().find("Press any key to exit the program.\n") == std::string::npos) {
        std::fprintf(stderr, "status 1 without a message\n");
        std::abort();
    }
    // A temporary file is ".virelda-" and six characters from mkstemp; a name the answers gave
    // (a user may call an output ".virelda-" or ".virelda-abcdef") is the user's own file.
    for (const auto& entry : fs::directory_iterator(scratch.dir)) {
        const std::string name = entry.path().filename().string();
        if (name.size() == 15 && name.rfind(".virelda-", 0) == 0 && answers.find(name) == std::string::npos) {
            std::fprintf(stderr, "temporary file left: %s\n", entry.path().c_str());
            std::abort();
        }
    }
    scratch.restore();
    return 0;
}
