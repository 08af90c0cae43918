// The top tables and the ANOVA fold-change tables: their statistics, their cells and rows, the
// same numbers and bytes for any number of threads, and (where R is installed) that R reads
// them as numbers.
#include "results/top_tables.hpp"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "file_fixture.hpp"
#include "numeric/parallel.hpp"
#include "results/dimensions_fixture.hpp"
#include "results/gene_tests.hpp"
#include "results/top_statistics.hpp"

namespace virelda {
namespace {

using testing::render;
using testing::ScratchDir;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

using testing::dimensionsOf;

std::vector<std::string> split(const std::string& line, char sep = '\t') {
    std::vector<std::string> fields;
    std::string field;
    std::istringstream in(line);
    while (std::getline(in, field, sep)) fields.push_back(field);
    if (!line.empty() && line.back() == sep) fields.push_back("");
    return fields;
}

std::vector<std::vector<std::string>> rowsOf(const std::string& text) {
    std::vector<std::vector<std::string>> rows;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) rows.push_back(split(line));
    return rows;
}

double parsed(const std::string& cell) {
    double v = 0;
    const auto r = std::from_chars(cell.data(), cell.data() + cell.size(), v);
    EXPECT_EQ(r.ptr, cell.data() + cell.size()) << cell;
    return v;
}

// Six genes of one case on two arrays with two spots each, their loess-normalized M and A given:
// a gene up, one unchanged, one with a value on one array only, one with none, one down, one
// whose log ratios are all exactly 0.
struct SmallExperiment {
    Dimensions dims = dimensionsOf(2, 2, 6, 1);
    CharMatrix GeneName = cmatrix(1, 12, 100);
    MaTables ma;
    GeneTests tests;

    SmallExperiment() {
        const double M[6][4] = {{1, 1.5, 0.5, 1},      {0, 0.125, -0.125, 0.0625}, {kNaN, kNaN, 1.5, kNaN},
                                {kNaN, kNaN, kNaN, kNaN}, {-1, -1.125, -0.875, -1}, {0, 0, 0, 0}};
        ma.M = darray(1, 2, 1, 1, 1, 12);
        ma.A = darray(1, 2, 1, 1, 1, 12);
        for (int g = 1; g <= 6; ++g)
            for (int a = 1; a <= 2; ++a)
                for (int r = 1; r <= 2; ++r) {
                    const double m = M[g - 1][(a - 1) * 2 + r - 1];
                    ma.M[a][1][(g - 1) * 2 + r] = m;
                    ma.A[a][1][(g - 1) * 2 + r] = std::isnan(m) ? kNaN : 8.0 + g / 4.0 + a + r / 2.0;
                }
        tests = computeGeneTests(dims, ma, 1);
        const char* names[6] = {"alpha", "beta \"b\"", "gam\tma", "delta", "#epsilon", "NA-like"};
        for (int s = 1; s <= 12; ++s) GeneName.set(s, names[(s - 1) / 2]);
    }
    std::string topTable() const {
        return render([&](OutSink& out) { writeTopTableBody(out, dims, GeneName, tests); });
    }
};

TEST(TopTables, NumberAndTextCells) {
    struct Case {
        double value;
        const char* text;
    } cases[] = {{0.1, "0.1"},   {-2.5, "-2.5"},    {1e-12, "1e-12"}, {1.0000000000000002e-12, "1.0000000000000002e-12"},
                 {3.0, "3"},     {0.0, "0"},        {kNaN, "NA"},     {std::numeric_limits<double>::infinity(), "Inf"},
                 {-std::numeric_limits<double>::infinity(), "-Inf"},   {123456789.125, "123456789.125"}};
    for (const Case& c : cases) EXPECT_EQ(render([&](OutSink& o) { putTidyNumber(o, c.value); }), c.text) << c.text;
    const std::pair<std::string, std::string> texts[] = {
        {"IMAGE:1699254", "IMAGE:1699254"}, {"a\tb\rc\nd", "a b c d"}, {"say \"hi\"", "\"say \"\"hi\"\"\""}, {"", ""},
        // A spreadsheet takes none of them for a formula, and R still reads the quoted ones whole.
        {"=cmd|' /C calc'!A0", "'=cmd|' /C calc'!A0"}, {"-2", "-2"}, {"+control", "'+control"},
        {"=HYPERLINK(\"x\")", "\"'=HYPERLINK(\"\"x\"\")\""}, {"\x1b[2J\x7f", " [2J "}, {"@\r\"", "\"'@ \"\"\""}};
    for (const auto& [name, cell] : texts) EXPECT_EQ(render([&](OutSink& o) { putTidyText(o, name); }), cell) << name;
}

TEST(TopTables, RowsSortedByModeratedPWithMissingStatisticsAsNA) {
    SmallExperiment ex;
    const GeneTests& t = ex.tests;
    const auto rows = rowsOf(ex.topTable());
    ASSERT_EQ(rows.size(), 7u);
    EXPECT_EQ(rows[0], split("Gene\tSpots\tName\tArrays\tlogFC\tAveExpr\tt\tP.Value\tadj.P.Val"));
    for (const auto& row : rows) EXPECT_EQ(row.size(), rows[0].size()) << row[0];

    // p ascending, the untested gene 4 last.
    std::vector<std::string> genes;
    double last = 0;
    for (std::size_t r = 1; r < rows.size(); ++r) {
        genes.push_back(rows[r][0]);
        if (rows[r][7] != "NA") {
            EXPECT_GE(parsed(rows[r][7]), last);
            last = parsed(rows[r][7]);
        }
    }
    EXPECT_EQ(genes.back(), "4");
    EXPECT_EQ(genes[0], "5");  // the largest change relative to its spread

    for (std::size_t r = 1; r < rows.size(); ++r) {
        const auto& row = rows[r];
        const int g = std::stoi(row[0]);
        const std::size_t i = static_cast<std::size_t>(g - 1);
        SCOPED_TRACE("gene " + row[0]);
        EXPECT_EQ(row[1], std::to_string(2 * g - 1) + "-" + std::to_string(2 * g));
        EXPECT_EQ(row[3], std::to_string(t.arrays[i]));
        if (g == 2) {
            EXPECT_EQ(row[2], "\"beta \"\"b\"\"\"");
        }
        if (g == 4) {
            EXPECT_EQ(row[3], "0");
            for (int c : {4, 5, 6, 7, 8}) EXPECT_EQ(row[c], "NA") << c;
            continue;
        }
        // Every number reads back to the very double computed.
        EXPECT_EQ(parsed(row[4]), t.logFC[i]);
        EXPECT_EQ(parsed(row[5]), t.aveExpr[i]);
        EXPECT_EQ(parsed(row[6]), t.moderated.t[i]);
        EXPECT_EQ(parsed(row[7]), t.moderated.p[i]);
        EXPECT_EQ(parsed(row[8]), t.adjP[i]);
    }
}

TEST(TopTables, GenesAreTheirSpotsAveragedWithinEachArray) {
    SmallExperiment ex;
    const GeneTests& t = ex.tests;
    // Gene 1: array means 1.25 and 0.75; A 8.25 + a + 0.75 on array a.
    EXPECT_EQ(t.arrays[0], 2);
    EXPECT_EQ(t.logFC[0], 1.0);
    EXPECT_EQ(t.aveExpr[0], 8.25 + 1.5 + 0.75);
    // Gene 3: one spot on one array, tested on the prior variance alone (as limma does).
    EXPECT_EQ(t.arrays[2], 1);
    EXPECT_EQ(t.logFC[2], 1.5);
    EXPECT_EQ(t.aveExpr[2], 8.75 + 2 + 0.5);
    EXPECT_DOUBLE_EQ(t.moderated.t[2], 1.5 / std::sqrt(t.moderated.prior.s2prior));
    // Gene 4: nothing.
    EXPECT_EQ(t.arrays[3], 0);
    EXPECT_TRUE(std::isnan(t.logFC[3]) && std::isnan(t.aveExpr[3]) && std::isnan(t.moderated.p[3]));
    // Gene 6: log ratios all 0, a moderated t of 0.
    EXPECT_EQ(t.moderated.t[5], 0.0);
    EXPECT_EQ(t.moderated.p[5], 1.0);
}

TEST(TopTables, FoldChangeTableWithPerCaseAdjustment) {
    const Dimensions d = dimensionsOf(2, 1, 3, 2);
    CharMatrix names = cmatrix(1, 3, 20);
    names.set(1, "g1");
    names.set(2, "g2");
    names.set(3, "g3");
    DMatrix FC = dmatrix(1, 3, 1, 2), P = dmatrix(1, 3, 1, 2);
    const double fc[3][2] = {{1.5, 0.8}, {0.25, 1.0}, {2.0, 3.0}};
    const double p[3][2] = {{0.01, 0.5}, {0.04, 0.9}, {0.03, 1e-14}};
    for (int g = 1; g <= 3; ++g)
        for (int k = 1; k <= 2; ++k) FC[g][k] = fc[g - 1][k - 1], P[g][k] = p[g - 1][k - 1];
    const std::string text = render([&](OutSink& o) { writeFoldChangeBody(o, d, names, FC, P); });
    // p.adjust(c(0.01, 0.04, 0.03), "BH") = 0.03 0.04 0.04; p.adjust(c(0.5, 0.9, 1e-14), "BH") = 0.75 0.9 3e-14
    EXPECT_EQ(text,
              "Gene\tSpots\tName\tFC.Case1\tP.Case1\tFC.Case2\tP.Case2\tadj.P.Case1\tadj.P.Case2\n"
              "1\t1\tg1\t1.5\t0.01\t0.8\t0.5\t0.03\t0.75\n"
              "2\t2\tg2\t0.25\t0.04\t1\t0.9\t0.04\t0.9\n"
              "3\t3\tg3\t2\t0.03\t3\t1e-14\t0.04\t3e-14\n");
}

// The same numbers to the last bit (a NaN where the other has the same NaN).
bool sameBits(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

// The gene tests, top tables and fold-change table of 6,000 genes of three cases on five arrays
// (a few spots missing, a few genes on one array only), with 1 and with 7 threads: the genes'
// tests and the tables' rows are shared among the threads in blocks, and every number and every
// byte come out as with one thread.
TEST(TopTables, SameNumbersAndBytesForAnyNumberOfThreads) {
    const int arrays = 5, replicates = 2, genes = 6000, cases = 3;
    const Dimensions dims = dimensionsOf(arrays, replicates, genes, cases);
    CharMatrix GeneName = cmatrix(1, genes * replicates, 20);
    for (int s = 1; s <= genes * replicates; ++s) GeneName.set(s, "gene" + std::to_string((s + 1) / 2));
    MaTables ma;
    ma.M = darray(1, arrays, 1, cases, 1, genes * replicates);
    ma.A = darray(1, arrays, 1, cases, 1, genes * replicates);
    std::mt19937 rng(41);
    std::normal_distribution<double> m(0.0, 0.6), a(10.0, 2.0);
    for (int i = 1; i <= arrays; ++i)
        for (int k = 1; k <= cases; ++k)
            for (int s = 1; s <= genes * replicates; ++s) {
                const bool missing = s % 53 == 0 || (s % 997 < 2 && i > 1);
                ma.M[i][k][s] = missing ? kNaN : m(rng);
                ma.A[i][k][s] = missing ? kNaN : a(rng);
            }
    struct Outcome {
        std::vector<GeneTests> tests;  // per case: the standard analysis, then with a trend
        std::vector<std::string> tables;
        std::string foldChanges;
    };
    auto run = [&](int threads) {
        setThreadCount(threads);
        Outcome o;
        for (int k = 1; k <= cases; ++k) {
            o.tests.push_back(computeGeneTests(dims, ma, k));
            o.tests.push_back(computeGeneTests(dims, Design{}, ma, k, {false, false, true}));
        }
        for (const GeneTests& t : o.tests)
            o.tables.push_back(render([&](OutSink& out) { writeTopTableBody(out, dims, GeneName, t); }));
        DMatrix FC = dmatrix(1, genes, 1, cases), P = dmatrix(1, genes, 1, cases);
        for (int g = 1; g <= genes; ++g)
            for (int k = 1; k <= cases; ++k) {
                const GeneTests& t = o.tests[static_cast<std::size_t>(2 * (k - 1))];
                FC[g][k] = std::exp2(t.logFC[static_cast<std::size_t>(g - 1)]);
                P[g][k] = t.moderated.p[static_cast<std::size_t>(g - 1)];
            }
        o.foldChanges = render([&](OutSink& out) { writeFoldChangeBody(out, dims, GeneName, FC, P); });
        setThreadCount(0);
        return o;
    };
    const Outcome one = run(1), seven = run(7);
    for (std::size_t i = 0; i < one.tests.size(); ++i) {
        SCOPED_TRACE("case " + std::to_string(i / 2 + 1) + (i % 2 ? ", trend" : ""));
        const GeneTests &u = one.tests[i], &v = seven.tests[i];
        EXPECT_EQ(u.arrays, v.arrays);
        for (const auto& [x, y] : {std::pair{&u.logFC, &v.logFC}, {&u.aveExpr, &v.aveExpr},
                                   {&u.moderated.t, &v.moderated.t}, {&u.moderated.p, &v.moderated.p}, {&u.adjP, &v.adjP}})
            EXPECT_TRUE(sameBits(*x, *y));
        EXPECT_EQ(u.order, v.order);
        EXPECT_TRUE(one.tables[i] == seven.tables[i]) << "the top table differs";
    }
    EXPECT_TRUE(one.foldChanges == seven.foldChanges) << "the fold-change table differs";
}

// R's read.delim takes every table as it stands: no skip, no warning (made errors here), the
// number columns numeric, one row per gene.
// The normalized data as a table: one header line naming every column by its array, the
// intensities in full precision, NA for a ratio that could not be formed and for the gene of a
// spot past the last whole gene.
TEST(TopTables, NormalizedTableOneRowPerSpot) {
    Dimensions dims = dimensionsOf(2, 2, 1, 1);
    dims.SpotNumber = 3;  // the third spot belongs to no whole gene
    CharMatrix DataFileName = cmatrix(1, 2, 50), GeneName = cmatrix(1, 3, 100);
    DataFileName.set(1, "a1.txt"), DataFileName.set(2, "a2.txt");
    GeneName.set(1, "alpha"), GeneName.set(2, "=alpha"), GeneName.set(3, "\t");
    Design design;
    DMatrix none = dmatrix(1, 2, 1, 2);
    DArray Intensity = darray(1, 2, 1, 2, 1, 3), Ratio = darray(1, 2, 1, 1, 1, 3);
    const double intensity[2][2][3] = {{{1.5, -0.25, 2}, {3, 0.1, 4}}, {{1, 2, 3}, {0.5, 0.5, 0.5}}};
    const double ratio[2][3] = {{2, 0, 2}, {0.5, 0.25, 1.0 / 6}};
    for (int a = 1; a <= 2; ++a)
        for (int s = 1; s <= 3; ++s) {
            for (int c = 1; c <= 2; ++c) Intensity[a][c][s] = intensity[a - 1][c - 1][s - 1];
            Ratio[a][1][s] = ratio[a - 1][s - 1];
        }
    const NormalizedData data{DataFileName, GeneName, design, 1, none, none, Intensity, Ratio, {}, nullptr};
    EXPECT_EQ(render([&](OutSink& out) { writeNormalizedTableBody(out, dims, data); }),
              "Spot\tGene\tName\tArray1.Ch1\tArray1.Ch2\tArray1.Case1.Ratio\tArray2.Ch1\tArray2.Ch2\tArray2.Case1.Ratio\n"
              "1\t1\talpha\t1.5\t3\t2\t1\t0.5\t0.5\n"
              "2\t1\t'=alpha\t-0.25\t0.1\tNA\t2\t0.5\t0.25\n"
              "3\tNA\t\t2\t4\t2\t3\t0.5\t0.16666666666666666\n");
}

TEST(TopTables, ReadByRsReadDelim) {
    if (std::system("Rscript --version > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "Rscript not found: the R reading of the tables is not tested here";
    SmallExperiment ex;
    ScratchDir dir("toptables_r");
    const std::string top = dir.file("top_case1.tsv");
    std::ofstream(top) << ex.topTable();
    std::ofstream(dir.file("check.R"))
        << "options(warn = 2)\n"
        << "t <- read.delim('" << top << "')\n"
        << "stopifnot(nrow(t) == 6, ncol(t) == 9, all(sapply(t[, c(1, 4:9)], is.numeric)),\n"
        << "          is.character(t$Spots), identical(t$Name[t$Gene == 2], 'beta \"b\"'),\n"
        << "          identical(t$Name[t$Gene == 5], '#epsilon'), t$Arrays[t$Gene == 3] == 1, is.na(t$t[t$Gene == 4]),\n"
        << "          is.na(t$logFC[t$Gene == 4]))\n";
    const std::string command = "Rscript " + dir.file("check.R") + " > " + dir.file("r.log") + " 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << testing::readFile(dir.file("r.log"));

    // The normalized data: numbers where there are numbers, NA as missing, the names as text.
    const std::string normalized = dir.file("normalized.tsv");
    std::ofstream(normalized) << "Spot\tGene\tName\tArray1.Ch1\tArray1.Ch2\tArray1.Case1.Ratio\n"
                              << "1\t1\talpha\t1.5\t3\t2\n2\t1\t'=alpha\t-0.25\t0.1\tNA\n3\tNA\t\t2\t4\t2\n";
    std::ofstream(dir.file("check.R"))
        << "options(warn = 2)\n"
        << "n <- read.delim('" << normalized << "')\n"
        << "stopifnot(nrow(n) == 3, identical(names(n), c('Spot', 'Gene', 'Name', 'Array1.Ch1', 'Array1.Ch2',\n"
        << "          'Array1.Case1.Ratio')), all(sapply(n[, -3], is.numeric)), is.na(n$Gene[3]),\n"
        << "          is.na(n$Array1.Case1.Ratio[2]), identical(n$Name[2], \"'=alpha\"), n$Array1.Ch1[2] == -0.25)\n";
    EXPECT_EQ(std::system(command.c_str()), 0) << testing::readFile(dir.file("r.log"));
}

}  // namespace
}  // namespace virelda
