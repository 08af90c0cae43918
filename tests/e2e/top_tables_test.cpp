// Runs with --tables: the top tables of two experiments agree with limma's analysis of the same
// exports (loess normalization, replicate spots averaged, lmFit and eBayes: tests/results/data),
// and the fold-change tables carry the ANOVA reports' fold changes.
#include <gtest/gtest.h>

#include <cmath>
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

// Runs the program in `dir` with `args` and `typed` on standard input; returns the exit status.
int runArgs(const fs::path& dir, const std::vector<std::string>& args, const std::string& typed) {
    return runProgram(dir, typed, 60, VIRELDA_BINARY, args).status;
}

// A table as column name -> gene number -> cell.
using Table = std::map<std::string, std::map<int, std::string>>;
Table byGene(const std::string& text, const std::string& geneColumn) {
    const auto rows = tsvRows(text);
    Table t;
    if (rows.empty()) return t;
    std::size_t geneAt = 0;
    while (geneAt < rows[0].size() && rows[0][geneAt] != geneColumn) ++geneAt;
    for (std::size_t r = 1; r < rows.size(); ++r) {
        EXPECT_EQ(rows[r].size(), rows[0].size()) << "row " << r;
        for (std::size_t c = 0; c < rows[0].size() && c < rows[r].size(); ++c)
            t[rows[0][c]][std::stoi(rows[r][geneAt])] = rows[r][c];
    }
    return t;
}

double value(const std::string& cell) { return cell == "NA" ? std::nan("") : std::stod(cell); }

// The top table of case k against limma's values for that case (relative 1e-8; p-values 1e-10
// absolute or 1e-6 relative).
void expectAgreesWithR(const fs::path& topTable, const std::string& reference, int k, double tolerance = 1e-8) {
    const Table got = byGene(readFile(topTable), "Gene");
    const auto rows = tsvRows(readFile(kSource / "tests" / "results" / "data" / reference));
    ASSERT_FALSE(rows.empty());
    std::map<std::string, std::size_t> col;
    for (std::size_t c = 0; c < rows[0].size(); ++c) col[rows[0][c]] = c;
    int genes = 0;
    for (std::size_t r = 1; r < rows.size(); ++r) {
        if (std::stoi(rows[r][col["case"]]) != k) continue;
        const int g = std::stoi(rows[r][col["gene"]]);
        ++genes;
        SCOPED_TRACE("gene " + std::to_string(g));
        EXPECT_EQ(got.at("Arrays").at(g), rows[r][col["n"]]);
        for (const char* name : {"logFC", "AveExpr", "t"}) {
            const double a = value(got.at(name).at(g)), b = value(rows[r][col[name]]);
            if (std::isnan(b)) {
                EXPECT_TRUE(std::isnan(a)) << name;
            } else {
                EXPECT_LE(std::fabs(a - b), tolerance * std::fabs(b)) << name << ": " << a << " against " << b;
            }
        }
        for (const char* name : {"P.Value", "adj.P.Val"}) {
            const double a = value(got.at(name).at(g)), b = value(rows[r][col[name]]);
            if (std::isnan(b)) {
                EXPECT_TRUE(std::isnan(a)) << name;
            } else {
                EXPECT_TRUE(std::fabs(a - b) <= 1e-10 || std::fabs(a - b) <= std::max(1e-6, tolerance) * b)
                    << name << ": " << a << " against " << b;
            }
        }
    }
    EXPECT_EQ(genes, static_cast<int>(got.at("Gene").size()));
}

// The bundled example, answered as its answers file answers it, with the tables asked for.
TEST(TopTablesRun, TheExampleAgreesWithLimmaAndCarriesTheAnovaFoldChanges) {
    ScratchDir dir("toptables_example");
    const fs::path example = kSource / "examples" / "dye-swap";
    for (const char* f : {"array01_qa.txt", "array02_qa.txt", "array03_qa.txt"}) fs::copy_file(example / f, dir.path / f);
    ASSERT_EQ(runArgs(dir.path, {"--tables", "tables"}, readFile(example / "answers.txt")), 0);
    expectAgreesWithR(dir.path / "tables" / "top_case1.tsv", "gene_tests_reference.tsv", 1);

    // The fold changes and p-values of each report, to the report's six decimals.
    for (int model : {1, 2}) {
        SCOPED_TRACE("model " + std::to_string(model));
        const Table fc = byGene(readFile(dir.path / "tables" / ("anova" + std::to_string(model) + "_foldchanges.tsv")), "Gene");
        ASSERT_EQ(fc.at("FC.Case1").size(), 400u);
        const std::string report = readFile(dir.path / ("AnovaTable" + std::to_string(model) + ".txt"));
        const auto rows = tsvRows(report.substr(report.find("Number\t")));
        for (std::size_t r = 1; r < rows.size(); ++r) {
            const int g = static_cast<int>(r);
            EXPECT_NEAR(value(fc.at("FC.Case1").at(g)), std::stod(rows[r][2]), 5e-7) << g;
            EXPECT_NEAR(value(fc.at("P.Case1").at(g)), std::stod(rows[r][3]), 5e-7) << g;
        }
    }

    // The normalized data's tidy twin holds the numbers of normalized.txt, each in full: printed
    // with six decimals it gives the same cell; a ratio the file writes as 0 is NA.
    const auto tidy = tsvRows(readFile(dir.path / "tables" / "normalized.tsv"));
    const std::string text = readFile(dir.path / "normalized.txt");
    const auto file = tsvRows(text.substr(text.find("Number\t")));
    ASSERT_EQ(tidy.size(), file.size());
    EXPECT_EQ(tidy[0][3], "Array1.Ch1");
    EXPECT_EQ(tidy[0][5], "Array1.Case1.Ratio");
    EXPECT_EQ(tidy[0].back(), "Array3.Case1.Ratio");
    for (std::size_t r = 1; r < tidy.size(); ++r) {
        ASSERT_EQ(tidy[r].size(), 12u) << r;
        EXPECT_EQ(tidy[r][0], file[r][0]);
        EXPECT_EQ(tidy[r][1], std::to_string((r - 1) / 3 + 1));
        EXPECT_EQ(tidy[r][2], file[r][1]);
        for (std::size_t c = 3; c < 12; ++c) {
            const std::string cell = file[r][c - 1];
            const std::string trimmed = cell.substr(cell.find_first_not_of(' '));
            if (tidy[r][c] == "NA") {
                EXPECT_EQ(trimmed, "0.000000") << r << " " << c;
                continue;
            }
            char six[64];
            std::snprintf(six, sizeof six, "%f", std::stod(tidy[r][c]));
            EXPECT_EQ(six, trimmed) << r << " " << c;
        }
    }
}

// The background corrections of the analysis: normexp and the foreground alone give limma's
// tables on the same exports; the files of the specified path stay as they are.
TEST(TopTablesRun, BackgroundCorrectionsAgreeWithLimma) {
    ScratchDir dir("toptables_background");
    const fs::path example = kSource / "examples" / "dye-swap";
    for (const char* f : {"array01_qa.txt", "array02_qa.txt", "array03_qa.txt"}) fs::copy_file(example / f, dir.path / f);
    const std::string answers = readFile(example / "answers.txt");
    ASSERT_EQ(runArgs(dir.path, {"--tables", "plain"}, answers), 0);
    const std::string normalized = readFile(dir.path / "normalized.txt");
    const struct {
        const char* method;
        const char* reference;
    } cases[] = {{"normexp", "gene_tests_normexp_reference.tsv"}, {"none", "gene_tests_foreground_reference.tsv"},
                 {"subtract", "gene_tests_reference.tsv"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method);
        const std::string folder = std::string("t_") + c.method;
        ASSERT_EQ(runArgs(dir.path, {"--tables", folder, "--background", c.method, "--overwrite"}, answers), 0);
        expectAgreesWithR(dir.path / folder / "top_case1.tsv", c.reference, 1, 1e-6);
        EXPECT_EQ(readFile(dir.path / "normalized.txt"), normalized);
        EXPECT_EQ(readFile(dir.path / folder / "normalized.tsv"), readFile(dir.path / "plain" / "normalized.tsv"));
    }
}

// The model's options together (the replicate spots by their consensus correlation, a dye
// column in the dye swap, a prior that follows the intensity) give limma's table; the dye
// coefficient comes as a last column.
TEST(TopTablesRun, TheModelOptionsAgreeWithLimma) {
    ScratchDir dir("toptables_model");
    const fs::path example = kSource / "examples" / "dye-swap";
    for (const char* f : {"array01_qa.txt", "array02_qa.txt", "array03_qa.txt"}) fs::copy_file(example / f, dir.path / f);
    ASSERT_EQ(runArgs(dir.path, {"--tables", "t", "--duplicate-correlation", "--dye-effect", "--trend"},
                      readFile(example / "answers.txt")),
              0);
    expectAgreesWithR(dir.path / "t" / "top_case1.tsv", "gene_tests_model_reference.tsv", 1, 1e-6);
    const std::string table = readFile(dir.path / "t" / "top_case1.tsv");
    EXPECT_EQ(table.substr(0, table.find('\n')), "Gene\tSpots\tName\tArrays\tlogFC\tAveExpr\tt\tP.Value\tadj.P.Val\tDyeEffect");
}

// Without options nothing but the usual files is written; with --out the tables go into its
// folder, the same bytes as with --tables.
TEST(TopTablesRun, OnlyOptionsWriteTablesAndOutTakesThem) {
    ScratchDir dir("toptables_where");
    const fs::path example = kSource / "examples" / "dye-swap";
    std::vector<std::string> args = {"--replicates", "3", "--channels", "2", "--normalize", "mean", "--anova", "both",
                                     "--out", "res"};
    for (const char* f : {"array01_qa.txt", "array02_qa.txt", "array03_qa.txt"}) {
        fs::copy_file(example / f, dir.path / f);
        args.push_back(f);
    }
    ASSERT_EQ(runArgs(dir.path, {}, readFile(example / "answers.txt")), 0);
    for (const auto& e : fs::recursive_directory_iterator(dir.path)) EXPECT_NE(e.path().extension(), ".tsv") << e.path();

    ASSERT_EQ(runArgs(dir.path, args, ""), 0);
    args.insert(args.begin(), {"--tables", "tab", "--overwrite"});
    ASSERT_EQ(runArgs(dir.path, args, ""), 0);
    for (const char* name : {"normalized.tsv", "top_case1.tsv", "anova1_foldchanges.tsv", "anova2_foldchanges.tsv"}) {
        ASSERT_TRUE(fs::exists(dir.path / "res" / name)) << name;
        EXPECT_EQ(readFile(dir.path / "res" / name), readFile(dir.path / "tab" / name)) << name;
    }
}

// The generated experiment of two arrays and two cases, with genes of one usable array and none.
TEST(TopTablesRun, AnExperimentWithUnequalCountsAgreesWithLimma) {
    ScratchDir dir("toptables_unequal");
    const fs::path exp = dir.path / "exp";
    const std::string cmd = "'" + kGenerator + "' --out '" + exp.string() +
                            "' --arrays 2 --channels 3 --replicates 2 --genes 300 --seed 15 --dyes swap"
                            " > /dev/null 2>&1 < /dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    ASSERT_EQ(runArgs(exp, {"--tables", "."}, readFile(exp / "answers.txt")), 0);
    for (int k : {1, 2}) {
        SCOPED_TRACE("case " + std::to_string(k));
        expectAgreesWithR(exp / ("top_case" + std::to_string(k) + ".tsv"), "gene_tests_unequal_reference.tsv", k);
    }
}

}  // namespace
}  // namespace virelda::e2e
