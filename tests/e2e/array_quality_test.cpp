// The report's quality section as a lab would meet it: generated experiments of twelve arrays
// with defects planted in chosen arrays (a noisy hybridization, a smear over one block, a dim
// array) are flagged by the metric meant for each, clean arrays are not, and quality.tsv reads
// in R as it stands.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/harness.hpp"

namespace virelda::e2e {
namespace {

namespace fs = std::filesystem;

const std::string kGenerator = std::string(VIRELDA_TOOLS_DIR) + "/make_experiment";

// Array number -> the metrics that flag it, for the arrays flagged by a run of twelve arrays
// made with the generator's `defects` options, in `format`.
std::map<int, std::string> flaggedArrays(const std::string& name, const std::string& format, const std::string& defects,
                                         std::string* table = nullptr) {
    ScratchDir dir("quality_" + name);
    const fs::path exp = dir.path / "exp";
    const std::string command = "'" + kGenerator + "' --out '" + exp.string() + "' --format " + format +
                                " --arrays 12 --genes 2000 --replicates 2 --dyes swap --seed 7 " + defects +
                                (format == "quantarray" ? "" : " --targets") + " > /dev/null 2>&1 < /dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    std::vector<std::string> args = {"--replicates", "2", "--normalize", "mean", "--anova", "none", "--out", "rep"};
    if (format == "quantarray") {
        args.insert(args.end(), {"--channels", "2"});
        for (int a = 1; a <= 12; ++a) args.push_back((a < 10 ? "array0" : "array") + std::to_string(a) + "_qa.txt");
    } else {
        args.insert(args.end(), {"--targets", "targets.txt", "--control", "reference"});
    }
    const RunResult run = runProgram(exp, "", 120, VIRELDA_BINARY, args);
    EXPECT_EQ(run.status, 0) << run.err;
    const std::string text = readFile(exp / "rep" / "quality.tsv");
    if (table) *table = text;
    const auto rows = tsvRows(text);
    std::map<int, std::string> flagged;
    EXPECT_EQ(rows.size(), 13u);
    if (rows.size() != 13) return flagged;
    EXPECT_EQ(rows[0].front(), "Array");
    EXPECT_EQ(rows[0].back(), "Flagged");
    for (std::size_t r = 1; r < rows.size(); ++r)
        if (!rows[r].back().empty()) flagged[std::stoi(rows[r][0])] = rows[r].back();
    return flagged;
}

TEST(ArrayQuality, PlantedDefectsAreFlaggedByTheirMetrics) {
    for (const char* format : {"quantarray", "genepix"}) {
        SCOPED_TRACE(format);
        const std::map<int, std::string> flagged =
            flaggedArrays(std::string("planted_") + format, format, "--noisy-arrays 3 --smear-arrays 7 --dim-arrays 10");
        ASSERT_TRUE(flagged.count(3)) << "noisy array 3 not flagged";
        ASSERT_TRUE(flagged.count(7)) << "smeared array 7 not flagged";
        ASSERT_TRUE(flagged.count(10)) << "dim array 10 not flagged";
        EXPECT_NE(flagged.at(3).find("KS.M"), std::string::npos) << flagged.at(3);
        EXPECT_NE(flagged.at(7).find("Spatial.M"), std::string::npos) << flagged.at(7);
        EXPECT_NE(flagged.at(10).find("KS.logI"), std::string::npos) << flagged.at(10);
        EXPECT_LE(flagged.size(), 4u);
    }
}

TEST(ArrayQuality, CleanArraysAreLeftAlone) {
    const std::map<int, std::string> flagged = flaggedArrays("clean", "quantarray", "");
    EXPECT_LE(flagged.size(), 1u);
}

// R's read.delim reads the table as it stands: a row per array, numbers as numbers, the
// Flagged column as text.
TEST(ArrayQuality, TheTableReadsInR) {
    if (std::system("Rscript --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "Rscript not found";
    std::string table;
    flaggedArrays("in_r", "quantarray", "--noisy-arrays 3", &table);
    ScratchDir dir("quality_r");
    writeFile(dir.path / "quality.tsv", table);
    writeFile(dir.path / "check.R",
              "q <- read.delim('quality.tsv')\n"
              "stopifnot(nrow(q) == 12, is.numeric(q$KS.M), is.numeric(q$Distance), is.numeric(q$Spatial.M),\n"
              "          is.character(q$Flagged) || is.logical(q$Flagged), q$Array == 1:12,\n"
              "          grepl('KS.M', q$Flagged[3], fixed = TRUE))\n"
              "cat('ok\\n')\n");
    const std::string command = "cd '" + dir.path.string() + "' && Rscript check.R > r.log 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << readFile(dir.path / "r.log");
}

}  // namespace
}  // namespace virelda::e2e
