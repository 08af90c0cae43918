// Runs with more export files than the process may hold open at once. The reader then gives
// back the descriptors of the files it used longest ago and takes them up again where they
// stood, so a run under a low limit on open files must print and write exactly what a run with
// every file open does.
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <utility>

#include "e2e/harness.hpp"

namespace virelda::e2e {
namespace {

namespace fs = std::filesystem;

const std::string kGenerator = std::string(VIRELDA_TOOLS_DIR) + "/make_experiment";

int generate(const fs::path& out, const std::string& args) {
    const std::string cmd = "'" + kGenerator + "' --out '" + out.string() + "' " + args + " >/dev/null 2>&1 </dev/null";
    const int st = std::system(cmd.c_str());
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// What a run leaves behind: its console, its exit status and every file it wrote.
struct Outcome {
    RunResult run;
    std::map<std::string, std::string> files;
};

// Runs the program in `dir`, under a limit of `openFiles` descriptors when it is above 0, and
// collects (and removes) the files it wrote.
Outcome runWithLimit(const fs::path& dir, const std::string& answers, long openFiles) {
    std::string binary = VIRELDA_BINARY;
    const fs::path wrapper = dir / ".limited.sh";
    if (openFiles > 0) {
        writeFile(wrapper, "#!/bin/sh\nulimit -n " + std::to_string(openFiles) + " || exit 125\nexec '" +
                               std::string(VIRELDA_BINARY) + "'\n");
        fs::permissions(wrapper, fs::perms::owner_all);
        binary = wrapper.string();
    }
    Outcome o{runProgram(dir, answers, 180, binary), {}};
    fs::remove(wrapper);
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (name.ends_with("_qa.txt") || name == "answers.txt" || name.ends_with(".log")) continue;
        o.files[name] = readFile(entry.path());
    }
    for (const auto& [name, text] : o.files) fs::remove(dir / name);
    return o;
}

// Puts lines that look like the measurements and data headings into the settings block of the
// header (lines 24 and 25), where the reader never looks for them: a reader that lost a file's
// position and began again from the top would take them for the sections and fail.
void addDecoySections(const fs::path& dir) {
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (!entry.path().filename().string().ends_with("_qa.txt")) continue;
        std::string text = readFile(entry.path());
        for (auto [from, to] : {std::pair{"\nBackground Method\t", "\nBegin Measurements\t"},
                                std::pair{"\nSpot Finding\t", "\nBegin Data\t"}}) {
            const std::size_t at = text.find(from);
            ASSERT_NE(at, std::string::npos) << from;
            text.replace(at, std::string(from).size(), to);
        }
        writeFile(entry.path(), text);
    }
}

void expectSameRun(const Outcome& limited, const Outcome& reference) {
    ASSERT_EQ(reference.run.status, 0) << reference.run.err;
    ASSERT_EQ(limited.run.status, 0) << limited.run.err;
    EXPECT_EQ(limited.run.out, reference.run.out);
    EXPECT_EQ(limited.run.err, reference.run.err);
    EXPECT_EQ(limited.files, reference.files);
}

// Lets the test process (and so the runs it starts) hold at least `wanted` descriptors where
// the hard limit allows it, so that the reference run keeps every file open.
void raiseOpenLimit(rlim_t wanted) {
    rlimit rl{};
    if (getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur >= wanted) return;
    rl.rlim_cur = rl.rlim_max == RLIM_INFINITY ? wanted : std::min(wanted, rl.rlim_max);
    setrlimit(RLIMIT_NOFILE, &rl);
}

TEST(ManyFiles, TwoHundredArraysUnderALimitOfSixtyFourOpenFiles) {
    ScratchDir dir("many_files_200");
    ASSERT_EQ(generate(dir.path, "--arrays 200 --channels 3 --replicates 2 --genes 15 --dyes swap --seed 41"), 0);
    addDecoySections(dir.path);
    const std::string answers = readFile(dir.path / "answers.txt");
    raiseOpenLimit(1024);

    const Outcome everyFileOpen = runWithLimit(dir.path, answers, 0);
    const Outcome limited = runWithLimit(dir.path, answers, 64);
    expectSameRun(limited, everyFileOpen);
    for (const char* name : {"normalized.txt", "AnovaTable1.txt", "AnovaTable2.txt", "merge_case1.txt", "merge_case2.txt"})
        EXPECT_TRUE(everyFileOpen.files.contains(name)) << name;
}

// 1,500 arrays, beyond the limit of 1,024 open files that many systems set, and far beyond 64.
// Ten generated exports stand in for all of them (each name a link to one of the ten), and the
// answers are written here.
TEST(ManyFiles, FifteenHundredArraysBeyondTheUsualLimit) {
    constexpr int kArrays = 1500, kDistinct = 10;
    ScratchDir dir("many_files_1500");
    const fs::path source = dir.path / "source";
    ASSERT_EQ(generate(source, "--arrays " + std::to_string(kDistinct) +
                                   " --channels 2 --replicates 2 --genes 100 --anova none --seed 42"),
              0);
    addDecoySections(source);
    std::string answers = std::to_string(kArrays) + "\n2\n2\n";
    for (int a = 1; a <= kArrays; ++a) {
        char name[32], from[32];
        std::snprintf(name, sizeof name, "array%04d_qa.txt", a);
        std::snprintf(from, sizeof from, "array%02d_qa.txt", (a - 1) % kDistinct + 1);
        std::error_code ec;
        fs::create_hard_link(source / from, dir.path / name, ec);
        if (ec) fs::copy_file(source / from, dir.path / name);
        answers += std::string(name) + "\n";
    }
    fs::remove_all(source);
    answers += "1\nnormalized.txt\nn\nmerge_case1.txt\n";

    const Outcome usual = runWithLimit(dir.path, answers, 1024);
    const Outcome low = runWithLimit(dir.path, answers, 64);
    expectSameRun(low, usual);
    // Every array has its column in the merge file.
    const std::string& merge = usual.files.at("merge_case1.txt");
    std::size_t columns = 0;
    for (std::size_t at = merge.find("_qa.txt-Ratio\t"); at != std::string::npos; at = merge.find("_qa.txt-Ratio\t", at + 1))
        ++columns;
    EXPECT_EQ(columns, static_cast<std::size_t>(kArrays));
    EXPECT_NE(usual.run.out.find("  Data Set 1500:\t array1500_qa.txt\n"), std::string::npos);
}

}  // namespace
}  // namespace virelda::e2e
