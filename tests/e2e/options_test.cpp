// Runs answered by command-line options: the files are those of the typed run with the same
// answers, options and typed answers mix, and a bad command line stops before any export is read.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/harness.hpp"

namespace virelda::e2e {
namespace {

namespace fs = std::filesystem;

const fs::path kSource = fs::path(VIRELDA_SOURCE_DIR);
const fs::path kFixtures = kSource / "tests" / "e2e" / "fixtures";

// Runs the program in `dir` with `args` and `typed` on standard input.
RunResult runWith(const fs::path& dir, const std::vector<std::string>& args, const std::string& typed = "") {
    return runProgram(dir, typed, 60, VIRELDA_BINARY, args);
}

void copyFolder(const fs::path& from, const fs::path& to) {
    fs::create_directories(to);
    for (const auto& e : fs::directory_iterator(from)) fs::copy_file(e.path(), to / e.path().filename());
}

// Each (run's file, reference file) pair holds the same bytes.
void expectSameFiles(const std::vector<std::pair<fs::path, fs::path>>& pairs) {
    for (const auto& [got, want] : pairs) {
        ASSERT_TRUE(fs::exists(got)) << got;
        EXPECT_TRUE(readFile(got) == readFile(want)) << got << " differs from " << want;
    }
}

// The bundled example with options alone, twice into the same folder: the files are those of
// the typed run of answers.txt; without --overwrite the second run stops before it reads an export.
TEST(OptionsRun, TheExampleWithOptionsAloneTwiceIntoOneFolder) {
    ScratchDir typed("opt_typed"), opts("opt_example");
    const fs::path example = kSource / "examples" / "dye-swap";
    for (const char* f : {"array01_qa.txt", "array02_qa.txt", "array03_qa.txt"}) {
        fs::copy_file(example / f, typed.path / f);
        fs::copy_file(example / f, opts.path / f);
    }
    ASSERT_EQ(runProgram(typed.path, readFile(example / "answers.txt")).status, 0);

    const std::vector<std::string> args = {"--replicates", "3",      "--channels",     "2",
                                           "--normalize",  "mean",   "--anova",        "both",
                                           "--out",        "results", "array01_qa.txt", "array02_qa.txt",
                                           "array03_qa.txt"};
    const std::vector<std::pair<fs::path, fs::path>> same = {
        {opts.path / "results" / "normalized.txt", typed.path / "normalized.txt"},
        {opts.path / "results" / "AnovaTable1.txt", typed.path / "AnovaTable1.txt"},
        {opts.path / "results" / "AnovaTable2.txt", typed.path / "AnovaTable2.txt"},
        {opts.path / "results" / "Case1.txt", typed.path / "merge_case1.txt"},
    };
    RunResult first = runWith(opts.path, args);  // nothing on standard input
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(first.err, "");
    expectSameFiles(same);
    // The console reads like a transcript: every answer after its prompt.
    for (const char* shown : {"Input the number of arrays:  3\n", "Please enter the NUMBER of CHANNELS:  2\n",
                              "\n Array 2:  array02_qa.txt\n", "results/normalized.txt\n",
                              "for ratio Case1(Ch2)/Control(Ch1).\nresults/Case1.txt\n"})
        EXPECT_NE(first.out.find(shown), std::string::npos) << shown;

    RunResult refused = runWith(opts.path, args);
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.out, "");  // not even the banner: no export was read
    EXPECT_EQ(refused.err,
              "virelda: --out: \"results/normalized.txt\" exists; give --overwrite to replace it, or another name\n");

    std::vector<std::string> again = args;
    again.insert(again.begin(), "--overwrite");
    RunResult second = runWith(opts.path, again);
    ASSERT_EQ(second.status, 0) << second.err;
    expectSameFiles(same);
    EXPECT_NE(second.out.find("Do you want to overwrite the file: results/normalized.txt?\n"
                              "Y----YES  or N----NO? Please choose Y or N.\ny\n"),
              std::string::npos);
}

// Both end-to-end fixtures answered by options give their expected files; so does the 2x2
// fixture with some options and the rest typed.
TEST(OptionsRun, TheFixturesAnsweredByOptionsAndPartlyTyped) {
    struct Case {
        const char* name;
        const char* fixture;
        std::vector<std::string> args;
        std::string typed;
        std::vector<const char*> files;
    } cases[] = {
        {"opt_2x2",
         "dye_swap_2x2",
         {"--replicates", "2", "--channels", "2", "--normalize", "mean", "--anova", "both", "--normalized-file",
          "normalized.txt", "--merge-files", "merge.txt", "swap01.txt", "swap02.txt"},
         "",
         {"normalized.txt", "AnovaTable1.txt", "AnovaTable2.txt", "merge.txt"}},
        {"opt_2x2_mixed",
         "dye_swap_2x2",
         {"--channels", "2", "--anova-files", "AnovaTable1.txt,AnovaTable2.txt", "--anova", "both", "swap01.txt",
          "swap02.txt"},
         "2\n1\nnormalized.txt\nmerge.txt\n",
         {"normalized.txt", "AnovaTable1.txt", "AnovaTable2.txt", "merge.txt"}},
        {"opt_3ch",
         "three_channel_v3",
         {"--replicates", "3", "--channels", "3", "--normalize", "median", "--overwrite", "--normalized-file",
          "normalized.txt", "--merge-files", "ratio_case1.txt,ratio_case2.txt", "tri01.txt"},
         "",
         {"normalized.txt", "ratio_case1.txt", "ratio_case2.txt"}},
    };
    for (const Case& c : cases) {
        ScratchDir dir(c.name);
        copyFolder(kFixtures / c.fixture / "input", dir.path);
        RunResult r = runWith(dir.path, c.args, c.typed);
        EXPECT_EQ(r.status, 0) << c.name << "\n" << r.err;
        std::vector<std::pair<fs::path, fs::path>> pairs;
        for (const char* f : c.files) pairs.emplace_back(dir.path / f, kFixtures / c.fixture / "expected" / f);
        expectSameFiles(pairs);
    }
}

// Dyes the files do not name are given with --dye: the files are those of the typed run that
// answers the dye questions.
TEST(OptionsRun, DyesGivenByOption) {
    ScratchDir typed("opt_dye_typed"), opts("opt_dye");
    for (const char* f : {"swap01.txt", "swap02.txt"}) {
        std::string text = readFile(kFixtures / "dye_swap_2x2" / "input" / f);
        for (const char* dye : {"\tCy3\t", "\tCy5\t"})
            for (std::size_t at; (at = text.find(dye)) != std::string::npos;) text.replace(at, 5, "\t\t");
        writeFile(typed.path / f, text);
        writeFile(opts.path / f, text);
    }
    ASSERT_EQ(runProgram(typed.path, "2 2 2 swap01.txt swap02.txt Cy3 Cy5 Cy5 Cy3 y 1 n.txt n m.txt").status, 0);
    RunResult r = runWith(opts.path, {"--replicates", "2", "--channels", "2", "--normalize", "mean", "--anova",
                                      "none", "--normalized-file", "n.txt", "--merge-files", "m.txt",
                                      "--dye", "swap02.txt=Cy5,Cy3", "--dye", "swap01.txt=Cy3,Cy5",
                                      "swap01.txt", "swap02.txt"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("      Array 2, Channel 1 is \nCy5\n"), std::string::npos);
    expectSameFiles({{opts.path / "n.txt", typed.path / "n.txt"}, {opts.path / "m.txt", typed.path / "m.txt"}});
}

// Lowess settings other than the defaults are told in one line on the console and in the
// normalized-data file, and change the normalized values; the defaults given as options change
// nothing.
TEST(OptionsRun, LowessSettingsAreToldInOneLine) {
    ScratchDir dir("opt_lowess");
    copyFolder(kFixtures / "dye_swap_2x2" / "input", dir.path);
    auto run = [&](const std::string& name, const std::string& span, const std::string& iterations) {
        RunResult r = runWith(dir.path, {"--replicates", "2", "--channels", "2", "--normalize", "mean", "--anova",
                                         "none", "--normalized-file", name, "--merge-files", "m_" + name,
                                         "--lowess-span", span, "--lowess-iterations", iterations, "swap01.txt",
                                         "swap02.txt"});
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out;
    };
    const std::string note = "Lowess settings: span 0.3, 1 robustness iteration (the defaults are 2/3 and 3).\n";
    const std::string changed = run("n1.txt", "0.3", "1");
    EXPECT_NE(changed.find("\n" + note + "\n\n*****"), std::string::npos);  // before the lowess text
    const std::string lowessLine = "Lowess Fit Normalization Was Used After the Above Normalization.\n";
    EXPECT_NE(readFile(dir.path / "n1.txt").find(lowessLine + note + "\n\n"), std::string::npos);
    EXPECT_NE(readFile(dir.path / "n1.txt"), readFile(kFixtures / "dye_swap_2x2" / "expected" / "normalized.txt"));

    const std::string same = run("n2.txt", "0.6666666666666666", "3");
    EXPECT_EQ(same.find("Lowess settings"), std::string::npos);
    EXPECT_EQ(readFile(dir.path / "n2.txt"), readFile(kFixtures / "dye_swap_2x2" / "expected" / "normalized.txt"));
}

// A bad command line ends with one message naming what was wrong, status 2, and reads nothing.
TEST(OptionsRun, BadCommandLinesAreNamed) {
    ScratchDir dir("opt_bad");
    writeFile(dir.path / "a.txt", "not an export\n");
    fs::create_directories(dir.path / "res");
    writeFile(dir.path / "res" / "Case2.txt", "old\n");
    struct Case {
        std::vector<std::string> args;
        const char* err;
    } cases[] = {
        {{"-x"}, "virelda: The following argument was not expected: -x\n"},
        {{"--replicates", "0", "a.txt"}, "virelda: --replicates: 0 is not a positive number of spots\n"},
        {{"--replicates", "two"}, "virelda: --replicates: \"two\" is not a whole number\n"},
        {{"--anova", "3"}, "virelda: --anova: \"3\" is not a model: give none, 1, 2 or both\n"},
        {{"--lowess-span", "0"}, "virelda: --lowess-span: 0 is outside (0, 1]\n"},
        {{"--lowess-iterations", "-2"}, "virelda: --lowess-iterations: -2 is a negative count\n"},
        {{"--threads", "0"}, "virelda: --threads: 0 is not a number of threads from 1 to 1024\n"},
        {{"a.txt", "b.txt"}, "virelda: export file \"b.txt\" cannot be opened: No such file or directory\n"},
        {{"--channels", "3", "--out", "res", "a.txt"},
         "virelda: --out: \"res/Case2.txt\" exists; give --overwrite to replace it, or another name\n"},
    };
    for (const Case& c : cases) {
        RunResult r = runWith(dir.path, c.args);
        EXPECT_EQ(r.status, 2) << c.err;
        EXPECT_EQ(r.out, "") << c.err;
        EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), c.err);
    }
    // A bad VIRELDA_THREADS is a bad command line too, unless --threads overrides it.
    ::setenv("VIRELDA_THREADS", "many", 1);
    RunResult bad = runWith(dir.path, {"--replicates", "0"});
    RunResult overridden = runWith(dir.path, {"--threads", "2", "--replicates", "0"});
    ::unsetenv("VIRELDA_THREADS");
    EXPECT_EQ(bad.status, 2);
    EXPECT_EQ(bad.err, "virelda: VIRELDA_THREADS: \"many\" is not a number of threads from 1 to 1024\n");
    EXPECT_EQ(overridden.err, "virelda: --replicates: 0 is not a positive number of spots\n");
    // Without --channels the merge files named after the cases are known after the set-up
    // dialogue: the run stops there, before the file check reads the export.
    RunResult r = runWith(dir.path, {"--out", "res", "a.txt"}, "1 3\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "virelda: --out: \"res/Case2.txt\" exists; give --overwrite to replace it, or another name\n");
    const std::string listed = "The data sets you want to analyze are\n  Array 1:\t a.txt\n\n\n";
    ASSERT_GE(r.out.size(), listed.size());
    EXPECT_EQ(r.out.substr(r.out.size() - listed.size()), listed);  // nothing after the set-up
}

}  // namespace
}  // namespace virelda::e2e

namespace virelda::e2e {
namespace {

// Runs the program in `dir` with `args` as a user without special rights (as nobody when the
// test runs as root, whom permission bits do not stop); its exit status and standard error.
std::pair<int, std::string> runUnprivileged(const fs::path& dir, const std::vector<std::string>& args) {
    std::vector<char*> argv{const_cast<char*>(VIRELDA_BINARY)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const fs::path err = dir / ".stderr";
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int fe = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        const int null = ::open("/dev/null", O_RDWR);
        if (fe < 0 || null < 0 || ::chdir(dir.c_str()) != 0) _exit(127);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(fe, 2);
        if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
            _exit(126);
        ::execv(VIRELDA_BINARY, argv.data());
        _exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    std::string text = readFile(err);
    fs::remove(err);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
}

// A folder that takes no new files, holding the user's older outputs: even with --overwrite the
// run stops before it reads an export, with the system's reason, and the old files stay whole.
TEST(OptionsRun, AFolderThatTakesNoNewFilesStopsTheRunFirst) {
    ScratchDir dir("opt_readonly");
    fs::permissions(dir.path, fs::perms::all);
    copyFolder(kFixtures / "dye_swap_2x2" / "input", dir.path);
    fs::create_directories(dir.path / "res");
    writeFile(dir.path / "res" / "normalized.txt", "older results\n");
    fs::permissions(dir.path / "res", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                          fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    const auto [status, err] = runUnprivileged(
        dir.path, {"--replicates", "2", "--channels", "2", "--normalize", "mean", "--anova", "none", "--out", "res",
                   "--overwrite", "swap01.txt", "swap02.txt"});
    fs::permissions(dir.path / "res", fs::perms::owner_all, fs::perm_options::add);
    ASSERT_NE(status, 126) << "cannot become an unprivileged user";
    EXPECT_EQ(status, 2);
    EXPECT_EQ(err, "virelda: --out: the folder \"res\" cannot be written: Permission denied\n");
    EXPECT_EQ(readFile(dir.path / "res" / "normalized.txt"), "older results\n");
}

}  // namespace
}  // namespace virelda::e2e
