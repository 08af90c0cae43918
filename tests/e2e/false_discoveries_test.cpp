// The top tables' calls on generated experiments whose truth is known: at a Benjamini-Hochberg
// level of 5 %, the share of false calls stays within 5.5 % and nearly every changed gene is
// called. (scripts/fdp-check measures the same on larger experiments beside limma.)
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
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

// Column `name` of a tab-separated table with a header, by its first column.
std::map<int, std::string> column(const std::string& text, const std::string& name) {
    std::istringstream in(text);
    std::string line;
    std::getline(in, line);
    std::vector<std::string> header;
    std::istringstream h(line);
    for (std::string cell; std::getline(h, cell, '\t');) header.push_back(cell);
    // A name missing from the header leaves `at` equal to header.size(), so rows no longer than
    // the header add nothing to the map.
    std::size_t at = 0;
    while (at < header.size() && header[at] != name) ++at;
    std::map<int, std::string> values;
    while (std::getline(in, line)) {
        std::vector<std::string> cells;
        std::istringstream row(line);
        for (std::string cell; std::getline(row, cell, '\t');) cells.push_back(cell);
        // The first cell must start with an integer, or std::stoi throws; a repeated key keeps its
        // last row. Blank rows, and rows too short to reach the column, are skipped.
        if (at < cells.size()) values[std::stoi(cells[0])] = cells[at];
    }
    return values;
}

// Each experiment is generated, analysed by the program, and then scored by joining the planted
// folds with the adjusted p-values on the gene number. The fixed seeds keep the counts repeatable.
TEST(FalseDiscoveries, CallsAtFivePercentKeepTheirFalseShare) {
    struct Experiment {
        const char* name;
        const char* generator;
    } experiments[] = {
        {"six_arrays", "--arrays 6 --seed 601"},
        {"shared_array_effect", "--arrays 8 --seed 23 --gene-array-sd 0.15"},
        {"dye_effects", "--arrays 8 --seed 31 --dye-effect-sd 0.3"},
    };
    for (const Experiment& e : experiments) {
        SCOPED_TRACE(e.name);
        ScratchDir dir(std::string("fdp_") + e.name);
        const std::string cmd = std::string("'") + VIRELDA_TOOLS_DIR + "/make_experiment' --out '" + dir.path.string() +
                                "' --channels 2 --replicates 3 --genes 2000 --dyes swap --truth " + e.generator +
                                " > /dev/null 2>&1 < /dev/null";
        const int st = std::system(cmd.c_str());
        // std::system returns a wait status, so the exit code counts only once WIFEXITED holds.
        ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
        std::vector<std::string> args = {"--replicates", "3", "--channels", "2", "--normalize", "mean",
                                         "--anova", "none", "--out", "o"};
        for (const auto& entry : fs::directory_iterator(dir.path))
            if (entry.path().string().ends_with("_qa.txt")) args.push_back(entry.path().filename().string());
        // Directory order is unspecified, so the file names are sorted; the offset 10 skips the
        // options above and must change with their number.
        std::sort(args.begin() + 10, args.end());
        const RunResult r = runProgram(dir.path, "", 120, VIRELDA_BINARY, args);
        ASSERT_EQ(r.status, 0) << r.err;

        const auto truth = column(readFile(dir.path / "truth.txt"), "Case1 log2 Fold");
        const auto adj = column(readFile(dir.path / "o" / "top_case1.tsv"), "adj.P.Val");
        int calls = 0, falseCalls = 0, changed = 0, found = 0;
        for (const auto& [g, fold] : truth) {
            const bool isChanged = std::stod(fold) != 0.0;
            // at() throws for a gene without a row, so the top table must list every gene of the
            // truth file, even one whose value is NA.
            const std::string& p = adj.at(g);
            // NA is tested first because std::stod would throw on it; such a gene counts as not
            // called.
            const bool called = p != "NA" && std::stod(p) < 0.05;
            changed += isChanged;
            calls += called;
            falseCalls += called && !isChanged;
            found += called && isChanged;
        }
        // These two checks also keep the divisors below above zero.
        ASSERT_GT(changed, 50);
        ASSERT_GT(calls, 0);
        // With 200 calls, 11 false ones give 0.055 and pass, while 12 give 0.06 and fail.
        EXPECT_LE(static_cast<double>(falseCalls) / calls, 0.055) << falseCalls << " of " << calls;
        EXPECT_GE(static_cast<double>(found) / changed, 0.9) << found << " of " << changed;
    }
}

}  // namespace
}  // namespace virelda::e2e
