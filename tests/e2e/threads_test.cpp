// The same run with 1, 2 and 7 threads: the console, standard error, the exit status and every
// file written are the same bytes. Also for runs that warn of other gene names and end on a
// damaged file, where the warnings and the error must be those of reading the files in turn.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/harness.hpp"

namespace virelda::e2e {
namespace {

namespace fs = std::filesystem;

const fs::path kSource = fs::path(VIRELDA_SOURCE_DIR);
const std::string kGenerator = std::string(VIRELDA_TOOLS_DIR) + "/make_experiment";

// Everything a run leaves: its streams, its status and the bytes of every file of its folder.
struct Outcome {
    RunResult run;
    std::map<std::string, std::string> files;
};

void copyFolder(const fs::path& from, const fs::path& to) {
    fs::create_directories(to);
    for (const auto& e : fs::directory_iterator(from))
        if (e.is_regular_file()) fs::copy_file(e.path(), to / e.path().filename());
}

// Runs the experiment of `source` (its files and answers.txt) in a fresh copy, with the number of
// threads given on the command line, or through VIRELDA_THREADS when `byEnvironment`.
// `args` are added to the command line (the files they make in subfolders are compared too).
Outcome runWithThreads(const fs::path& source, const std::string& name, int threads, bool byEnvironment = false,
                       std::vector<std::string> args = {}) {
    ScratchDir dir(name + "_t" + std::to_string(threads));
    copyFolder(source, dir.path);
    const std::string answers = readFile(dir.path / "answers.txt");
    if (byEnvironment)
        ::setenv("VIRELDA_THREADS", std::to_string(threads).c_str(), 1);
    else
        args.insert(args.begin(), {"--threads", std::to_string(threads)});
    Outcome o{runProgram(dir.path, answers, 120, VIRELDA_BINARY, args), {}};
    ::unsetenv("VIRELDA_THREADS");
    for (const auto& e : fs::recursive_directory_iterator(dir.path))
        if (e.is_regular_file()) o.files[fs::relative(e.path(), dir.path).string()] = readFile(e.path());
    return o;
}

void expectSameOutcome(const Outcome& one, const Outcome& other, const std::string& what) {
    EXPECT_EQ(one.run.status, other.run.status) << what;
    EXPECT_TRUE(one.run.out == other.run.out) << what << ": the console differs";
    EXPECT_EQ(one.run.err, other.run.err) << what;
    ASSERT_EQ(one.files.size(), other.files.size()) << what;
    for (const auto& [file, bytes] : one.files) {
        const auto it = other.files.find(file);
        ASSERT_NE(it, other.files.end()) << what << ": " << file << " missing";
        EXPECT_TRUE(bytes == it->second) << what << ": " << file << " differs";
    }
}

// Writes a generated experiment: 6 arrays of 3 channels, 2,000 genes of 2 spots, so that every
// parallel phase has several tasks and the large files several blocks.
fs::path generated(const ScratchDir& dir) {
    const fs::path out = dir.path / "experiment";
    const std::string cmd = "'" + kGenerator + "' --out '" + out.string() +
                            "' --arrays 6 --channels 3 --replicates 2 --genes 2000 --seed 17 >/dev/null 2>&1 </dev/null";
    const int st = std::system(cmd.c_str());
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    return out;
}

// The record line `k` lines after the line "Begin Data" of `file`, changed by `change`.
template <class Change>
void changeRecord(const fs::path& file, int k, Change change) {
    std::string text = readFile(file);
    std::size_t at = text.find("Begin Data\n");
    ASSERT_NE(at, std::string::npos);
    for (int i = 0; i < k; ++i) at = text.find('\n', at) + 1;
    const std::size_t end = text.find('\n', at);
    std::string line = text.substr(at, end - at);
    change(line);
    text.replace(at, end - at, line);
    writeFile(file, text);
}

TEST(Threads, EveryThreadCountGivesTheSameBytes) {
    ScratchDir work("threads_same");
    struct Case {
        std::string name;
        fs::path source;
    };
    const fs::path fixtures = kSource / "tests" / "e2e" / "fixtures";
    std::vector<Case> cases = {{"example", kSource / "examples" / "dye-swap"},
                               {"generated", generated(work)}};
    for (const char* fixture : {"dye_swap_2x2", "three_channel_v3"}) {
        const fs::path source = work.path / fixture;
        copyFolder(fixtures / fixture / "input", source);
        fs::copy_file(fixtures / fixture / "answers.txt", source / "answers.txt");
        cases.push_back({fixture, source});
    }
    for (const Case& c : cases) {
        const Outcome one = runWithThreads(c.source, c.name, 1);
        ASSERT_EQ(one.run.status, 0) << c.name << ": " << one.run.err;
        for (int threads : {2, 7}) expectSameOutcome(one, runWithThreads(c.source, c.name, threads), c.name);
        expectSameOutcome(one, runWithThreads(c.source, c.name, 7, true), c.name + " (VIRELDA_THREADS)");
    }
    // The top tables of the generated experiment's two cases, computed a case per task.
    const std::vector<std::string> tables = {"--tables", "tables"};
    const Outcome one = runWithThreads(cases[1].source, "tables", 1, false, tables);
    ASSERT_EQ(one.run.status, 0) << one.run.err;
    EXPECT_EQ(one.files.count("tables/top_case2.tsv"), 1u);
    expectSameOutcome(one, runWithThreads(cases[1].source, "tables", 7, false, tables), "top tables");
}

// The spot rows of a scanner file, the lines after the first one that starts with `header`,
// changed by `change` (all of them at once, in file order).
template <class Change>
void changeRows(const fs::path& file, const std::string& header, Change change) {
    std::istringstream in(readFile(file));
    std::string head, line;
    std::vector<std::string> rows;
    bool inRows = false;
    while (std::getline(in, line)) {
        if (inRows) {
            rows.push_back(line);
            continue;
        }
        head += line + "\n";
        inRows = line.rfind(header, 0) == 0;
    }
    change(rows);
    for (const std::string& row : rows) head += row + "\n";
    writeFile(file, head);
}

// Cell k (0-based) of a tab-separated row set to `value`.
void setCell(std::string& row, int k, const std::string& value) {
    std::size_t at = 0;
    for (int tab = 0; tab < k; ++tab) at = row.find('\t', at) + 1;
    row.replace(at, row.find('\t', at) - at, value);
}

// GenePix and Feature Extraction runs with a targets file: each later scan is taken in row by row
// or read whole as array 1 lays out the run, whichever comes first, and matched to array 1 when
// it lists its probes in another order; flagged spots are left out, and the backgrounds are
// kept for the top tables (the foreground alone). The same bytes at every thread count, and a
// damaged later scan ends the run with its own message at every count.
TEST(Threads, ScannerFilesGiveTheSameBytesAtEveryThreadCount) {
    ScratchDir work("threads_scans");
    struct Format {
        const char* name;
        std::string file, header;  // array k's file is file with k for %d; header: the column names' first cell
        int flagCell;              // GenePix Flags; Feature Extraction rIsFeatNonUnifOL
        std::string flag;
    } formats[] = {{"genepix", "array%02d.gpr", "\"Block\"", 25, "-50"},
                   {"agilent", "array%02d_fe.txt", "FEATURES", 25, "1"}};
    for (const Format& f : formats) {
        const fs::path source = work.path / f.name;
        const std::string cmd = "'" + kGenerator + "' --out '" + source.string() + "' --format " + f.name +
                                " --arrays 6 --replicates 2 --genes 2000 --dyes swap --targets --seed 23 >/dev/null 2>&1 </dev/null";
        const int st = std::system(cmd.c_str());
        ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << cmd;
        writeFile(source / "answers.txt", "");
        auto file = [&](int a) {
            char name[32];
            std::snprintf(name, sizeof name, f.file.c_str(), a);
            return source / name;
        };
        for (int a : {1, 3, 6})
            changeRows(file(a), f.header, [&](std::vector<std::string>& rows) {
                for (std::size_t r = static_cast<std::size_t>(a); r < rows.size(); r += 97)
                    if (!rows[r].empty()) setCell(rows[r], f.flagCell, f.flag);
            });
        changeRows(file(4), f.header, [](std::vector<std::string>& rows) { std::reverse(rows.begin(), rows.end()); });
        const std::vector<std::string> args = {"--targets", "targets.txt", "--control", "reference", "--replicates",
                                               "2", "--normalize", "mean", "--anova", "1", "--out", "res",
                                               "--tables", "tab", "--background", "none"};
        // The report's page says when the run was made; the rest is compared.
        auto undated = [](Outcome o) {
            std::string& html = o.files["res/report.html"];
            const std::size_t at = html.find("<tr><th>Date</th>");
            if (at != std::string::npos) html.erase(at, html.find("</tr>", at) - at);
            return o;
        };
        const Outcome one = undated(runWithThreads(source, f.name, 1, false, args));
        ASSERT_EQ(one.run.status, 0) << f.name << ": " << one.run.err;
        EXPECT_NE(one.run.out.find("spots flagged, left out"), std::string::npos) << f.name;
        for (int threads : {2, 7})
            expectSameOutcome(one, undated(runWithThreads(source, f.name, threads, false, args)), f.name);

        // Array 5 damaged after the rows that match array 1.
        changeRows(file(5), f.header, [](std::vector<std::string>& rows) { setCell(rows[1500], 9, "zz"); });
        const Outcome damaged = runWithThreads(source, std::string(f.name) + "_damaged", 1, false, args);
        EXPECT_EQ(damaged.run.status, 1) << f.name;
        EXPECT_NE(damaged.run.err.find(file(5).filename().string() + ", line "), std::string::npos) << damaged.run.err;
        for (int threads : {2, 7})
            expectSameOutcome(damaged, runWithThreads(source, std::string(f.name) + "_damaged", threads, false, args),
                              std::string(f.name) + " damaged");
    }
}

// Arrays 2 and 4 name one spot otherwise than array 1 (a warning each, in array order), array 5
// has text in place of a number and array 6 is cut short: the run ends with array 5's error
// after the two warnings, whatever the number of threads.
TEST(Threads, WarningsAndTheFirstDamagedFileAsInTurn) {
    ScratchDir work("threads_damaged");
    const fs::path source = generated(work);
    auto rename = [](std::string& line) {  // the name is the sixth field
        std::size_t at = 0;
        for (int tab = 0; tab < 5; ++tab) at = line.find('\t', at) + 1;
        line.insert(at, "Other ");
    };
    changeRecord(source / "array02_qa.txt", 40, rename);
    changeRecord(source / "array04_qa.txt", 700, rename);
    changeRecord(source / "array05_qa.txt", 1500, [](std::string& line) { line.replace(0, 0, "zz"); });
    {
        std::string cut = readFile(source / "array06_qa.txt");
        writeFile(source / "array06_qa.txt", cut.substr(0, cut.size() * 3 / 4));
    }
    const Outcome one = runWithThreads(source, "damaged", 1);
    EXPECT_EQ(one.run.status, 1);
    const std::size_t warn2 = one.run.err.find("Warning: array02_qa.txt");
    const std::size_t warn4 = one.run.err.find("Warning: array04_qa.txt");
    const std::size_t fatal = one.run.err.find("Damaged export file <array05_qa.txt>");
    ASSERT_NE(warn2, std::string::npos) << one.run.err;
    ASSERT_NE(warn4, std::string::npos) << one.run.err;
    ASSERT_NE(fatal, std::string::npos) << one.run.err;
    EXPECT_LT(warn2, warn4);
    EXPECT_LT(warn4, fatal);
    for (int threads : {2, 7}) expectSameOutcome(one, runWithThreads(source, "damaged", threads), "damaged");
}

}  // namespace
}  // namespace virelda::e2e
