// The field's gene tests on the bundled example against limma's avedups, lmFit, eBayes and
// topTable on the same exports, and the analyses beyond it (correlated spots, a dye column, a
// trended prior) against limma on generated log ratios (tests/results/data: the tables and the
// R scripts that wrote them).
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "input/input_helpers.hpp"
#include "normalize/ma_loess.hpp"
#include "results/gene_tests.hpp"

namespace virelda {
namespace {

// R writes a missing value as NA; as NaN it lets the comparisons below demand a NaN on both sides.
double cellValue(const std::string& cell) {
    return cell == "NA" ? std::numeric_limits<double>::quiet_NaN() : std::stod(cell);
}

// Runs the whole path from raw exports through loess normalization to the tests of case 1, so a
// disagreement may come from any of these steps and not from computeGeneTests alone.
TEST(GeneTests, TheExampleAgreesWithLimma) {
    const std::filesystem::path root(VIRELDA_SOURCE_DIR);
    std::vector<std::string> texts;
    for (const char* f : {"array01_qa.txt", "array02_qa.txt", "array03_qa.txt"})
        texts.push_back(testing::readFile(root / "examples/dye-swap" / f));
    testing::Reading r;
    testing::readAll(r, texts, 2);
    // Must follow readAll, since SpotNumber comes from the files read. Three spots make a gene, so
    // 12 spots would give 4 genes; the division drops a remainder.
    r.dims.NumReplicates = 3;
    r.dims.NumGenes = r.dims.SpotNumber / 3;
    const MaTables ma = loessNormalizeMA(r.dims, r.design, r.Intensity);
    const GeneTests t = computeGeneTests(r.dims, ma, 1);

    std::istringstream reference(testing::readFile(root / "tests/results/data/gene_tests_reference.tsv"));
    std::string line;
    std::getline(reference, line);
    // The cells below are taken by position, so a changed column order would compare the wrong
    // quantities; the header check stops the test first.
    ASSERT_EQ(line, "case\tgene\tn\tlogFC\tAveExpr\tt\tP.Value\tadj.P.Val");
    int genes = 0;
    while (std::getline(reference, line)) {
        std::istringstream cells(line);
        int k = 0, g = 0, n = 0;
        std::string logFC, aveExpr, tt, p, adj;
        // The five statistics are read as text because extracting NA into a double would fail the
        // stream and leave the later columns unread.
        cells >> k >> g >> n >> logFC >> aveExpr >> tt >> p >> adj;
        ASSERT_EQ(k, 1);
        const auto i = static_cast<std::size_t>(g - 1);
        SCOPED_TRACE("gene " + std::to_string(g));
        EXPECT_EQ(t.arrays[i], n);
        const std::pair<double, double> pairs[] = {{t.logFC[i], cellValue(logFC)},
                                                   {t.aveExpr[i], cellValue(aveExpr)},
                                                   {t.moderated.t[i], cellValue(tt)},
                                                   {t.moderated.p[i], cellValue(p)},
                                                   {t.adjP[i], cellValue(adj)}};
        for (const auto& [ours, theirs] : pairs) {
            if (std::isnan(theirs)) {
                EXPECT_TRUE(std::isnan(ours));
            } else {
                // The tolerance is absolute up to magnitude 1 and relative above it: a reference
                // of 0.02 allows 1e-9, one of -25 allows 2.5e-8. A NaN on our side alone fails
                // here too, as no comparison with NaN holds.
                EXPECT_NEAR(ours, theirs, 1e-9 * std::max(1.0, std::fabs(theirs)));
            }
        }
        ++genes;
    }
    // Without this count a table cut short after its header would pass, since the loop would have
    // compared nothing.
    EXPECT_EQ(genes, r.dims.NumGenes);
    // The order: by p-value.
    for (std::size_t j = 1; j < t.order.size(); ++j)
        EXPECT_LE(t.moderated.p[static_cast<std::size_t>(t.order[j - 1] - 1)], t.moderated.p[static_cast<std::size_t>(t.order[j] - 1)]);
}

// A generated experiment of the R script: M and A of every spot, one ratio, and a design whose
// dyes give each array's orientation. Odd arrays carry the control in channel 1, even ones in
// channel 2, so that the orientation comes from the dyes and not from the channel numbers.
struct Generated {
    Dimensions dims;
    Design design;
    MaTables ma;

    explicit Generated(const std::string& name) {
        const std::filesystem::path data = std::filesystem::path(VIRELDA_SOURCE_DIR) / "tests/results/data";
        std::istringstream in(testing::readFile(data / ("gene_tests_" + name + "_input.tsv")));
        std::string line, word;
        std::getline(in, line);
        std::istringstream head(line);
        head >> word >> word;  // "# orientation"
        std::vector<int> s;
        // The loop ends at the first failed extraction, here the end of the line, so s holds one
        // sign per array and its size later gives NumArrays.
        for (int v = 0; head >> v;) s.push_back(v);
        std::vector<std::vector<double>> rows;
        while (std::getline(in, line)) {
            std::istringstream cells(line);
            std::vector<double> row;
            for (std::string cell; cells >> cell;) row.push_back(cellValue(cell));
            rows.push_back(row);
        }
        const int arrays = static_cast<int>(s.size()), spots = static_cast<int>(rows.size());
        dims.NumArrays = arrays;
        dims.NumChannels = 2;
        dims.NumCases = 1;
        dims.SpotNumber = spots;
        // Any name but dup2 is taken to have three spots per gene, so a data set with another
        // count needs its own case here.
        dims.NumReplicates = name == "dup2" ? 2 : 3;
        dims.NumGenes = spots / dims.NumReplicates;
        design.Dye = carray(1, arrays, 1, 2, 10);
        design.ControlChannel = ivector(1, arrays);
        design.Case = imatrix(1, arrays, 1, 1);
        for (int a = 1; a <= arrays; ++a) {
            // 3 - control gives the other of channels 1 and 2: array 1 has control 1 and treated
            // 2, array 2 has control 2 and treated 1.
            const int control = a % 2 == 1 ? 1 : 2, treated = 3 - control;
            design.ControlChannel[a] = control;
            design.Case[a][1] = treated;
            // A positive sign puts the treated sample in Cy5, any other sign in Cy3. The two
            // orientations spell the dyes in different case, so a comparison that minded case
            // would find four dyes in place of two.
            const bool forward = s[static_cast<std::size_t>(a - 1)] > 0;
            design.Dye[a].set(control, forward ? "Cy3" : "cy5");
            design.Dye[a].set(treated, forward ? "Cy5" : "CY3");
        }
        ma.M = darray(1, arrays, 1, 1, 1, spots);
        ma.A = darray(1, arrays, 1, 1, 1, spots);
        for (int i = 1; i <= spots; ++i)
            for (int a = 1; a <= arrays; ++a) {
                // M fills the first columns of a row and A the next: with eight arrays, array 3
                // takes its M from column 2 and its A from column 10, counted from 0.
                ma.M[a][1][i] = rows[static_cast<std::size_t>(i - 1)][static_cast<std::size_t>(a - 1)];
                ma.A[a][1][i] = rows[static_cast<std::size_t>(i - 1)][static_cast<std::size_t>(arrays + a - 1)];
            }
    }
};

// The largest difference from limma over the genes of one column; a NaN on one side only counts
// as infinite.
struct Worst {
    double diff = 0.0;
    int gene = 0;
    void add(double ours, double theirs, int g, bool relative = false) {
        double d = std::isnan(ours) != std::isnan(theirs) ? std::numeric_limits<double>::infinity()
                   : std::isnan(ours)                    ? 0.0
                                                         : std::fabs(ours - theirs);
        // Relative differences are scaled only when the reference exceeds 1 in magnitude: 50.5
        // against 50 counts as 0.01, while 0.3 against 0.2 stays 0.1.
        if (relative && std::isfinite(d)) d /= std::max(1.0, std::fabs(theirs));
        if (d > diff || (std::isinf(d) && gene == 0)) diff = d, gene = g;
    }
};

// Each group of rows in a reference table is one analysis, whose name chooses the settings of one
// computeGeneTests call. Differences are gathered per column and checked once at the end, so a
// failure names one gene per column.
TEST(GeneTests, CorrelatedSpotsDyeColumnAndTrendAgreeWithLimma) {
    for (const std::string name : {"dup3", "dup2"}) {
        const Generated ex(name);
        std::istringstream reference(testing::readFile(std::filesystem::path(VIRELDA_SOURCE_DIR) /
                                                       ("tests/results/data/gene_tests_" + name + "_reference.tsv")));
        std::string line;
        std::getline(reference, line);
        ASSERT_EQ(line,
                  "analysis\tgene\tlogFC\tdye\tAveExpr\tt\tP.Value\tadj.P.Val\ts2.prior\tdf.prior\tcorrelation\t"
                  "limma.correlation\treml");
        std::map<std::string, std::vector<std::vector<std::string>>> analyses;
        while (std::getline(reference, line)) {
            std::istringstream cells(line);
            std::vector<std::string> row;
            for (std::string cell; cells >> cell;) row.push_back(cell);
            analyses[row[0]].push_back(row);
        }
        ASSERT_EQ(analyses.size(), 7u);
        for (const auto& [analysis, rows] : analyses) {
            SCOPED_TRACE(name + " " + analysis);
            GeneTestSettings settings;
            // The name carries the settings: one that starts with dup and contains _dye but not
            // _trend turns on the correlation and the dye column and leaves the trend off.
            settings.duplicateCorrelation = analysis.starts_with("dup");
            settings.dyeColumn = analysis.find("_dye") != std::string::npos;
            settings.trend = analysis.find("_trend") != std::string::npos;
            const GeneTests t = computeGeneTests(ex.dims, ex.design, ex.ma, 1, settings);
            ASSERT_EQ(rows.size(), static_cast<std::size_t>(ex.dims.NumGenes));
            EXPECT_TRUE(t.dyeColumnNote.empty()) << t.dyeColumnNote;
            EXPECT_EQ(t.dyeColumn, settings.dyeColumn);
            const double correlation = cellValue(rows[0][10]), dfPrior = cellValue(rows[0][9]);
            if (settings.duplicateCorrelation) {
                // The consensus of the genes' maxima, and duplicateCorrelation's own consensus,
                // which stops short of some maxima (the R script says why).
                EXPECT_NEAR(t.correlation, correlation, 1e-8);
                EXPECT_NEAR(t.correlation, cellValue(rows[0][11]), 1e-5);
                // At most nine genes may be missing from the count: with 100 genes it would have
                // to be at least 91.
                EXPECT_GT(t.correlationGenes, ex.dims.NumGenes - 10);
            } else {
                // NaN says that no correlation was estimated, which 0 could not, being a possible
                // estimate.
                EXPECT_TRUE(std::isnan(t.correlation));
            }
            EXPECT_NEAR(t.moderated.prior.df0, dfPrior, 1e-7 * dfPrior);
            Worst logFC, dye, aveExpr, tt, p, adj, s2prior, reml;
            // The standard analysis leaves geneCorrelation empty, so it is indexed only when the
            // correlation was asked for; the same holds for dyeEffect further down. A Worst that
            // receives nothing keeps a difference of 0 and passes its check.
            if (settings.duplicateCorrelation)
                for (const auto& row : rows) {
                    const int g = std::stoi(row[1]);
                    reml.add(t.geneCorrelation[static_cast<std::size_t>(g - 1)], cellValue(row[12]), g);
                }
            for (const auto& row : rows) {
                const int g = std::stoi(row[1]);
                const auto i = static_cast<std::size_t>(g - 1);
                logFC.add(t.logFC[i], cellValue(row[2]), g);
                if (settings.dyeColumn) dye.add(t.dyeEffect[i], cellValue(row[3]), g);
                aveExpr.add(t.aveExpr[i], cellValue(row[4]), g);
                tt.add(t.moderated.t[i], cellValue(row[5]), g, true);
                p.add(t.moderated.p[i], cellValue(row[6]), g);
                adj.add(t.adjP[i], cellValue(row[7]), g);
                // With a trend each gene has its own prior variance; without one all genes share
                // s2prior.
                const double prior = settings.trend ? t.moderated.trendPrior[i] : t.moderated.prior.s2prior;
                // Genes without a fold change are left out of the prior comparison; their other
                // columns still have to be NaN where the table has NA.
                if (!std::isnan(t.logFC[i])) s2prior.add(prior, cellValue(row[8]), g, true);
            }
            // t and s2.prior relative, the rest absolute; the genes' own correlations as closely as
            // R's optimize() finds them.
            const std::tuple<const char*, const Worst*, double> columns[] = {
                {"logFC", &logFC, 1e-9}, {"dye", &dye, 1e-9},      {"AveExpr", &aveExpr, 1e-9},   {"t", &tt, 1e-8},
                {"P.Value", &p, 1e-8},   {"adj.P.Val", &adj, 1e-8}, {"s2.prior", &s2prior, 1e-8}, {"reml", &reml, 1e-7}};
            for (const auto& [column, worst, tolerance] : columns)
                EXPECT_LE(worst->diff, tolerance) << column << " differs most at gene " << worst->gene;
        }
    }
}

// Every vector of two results equal, bit for bit (NaN equal to NaN).
void expectSame(const GeneTests& a, const GeneTests& b) {
    auto same = [](const std::vector<double>& x, const std::vector<double>& y) {
        if (x.size() != y.size()) return false;
        for (std::size_t i = 0; i < x.size(); ++i)
            if (!(x[i] == y[i] || (std::isnan(x[i]) && std::isnan(y[i])))) return false;
        return true;
    };
    EXPECT_EQ(a.arrays, b.arrays);
    EXPECT_EQ(a.order, b.order);
    for (const auto& [x, y] : {std::pair{&a.logFC, &b.logFC}, std::pair{&a.aveExpr, &b.aveExpr},
                               std::pair{&a.moderated.t, &b.moderated.t}, std::pair{&a.moderated.p, &b.moderated.p},
                               std::pair{&a.adjP, &b.adjP}})
        EXPECT_TRUE(same(*x, *y));
}

// Two entry points must agree: computeGeneTests without a design, and the one with a design when
// its settings are off or its dye column is refused. Refusals are checked by the exact text of the
// note.
TEST(GeneTests, SettingsOffGiveTheStandardAnalysisAndADyeColumnNeedsASwapInTwoDyes) {
    const Generated ex("dup3");
    const GeneTests standard = computeGeneTests(ex.dims, ex.ma, 1);
    expectSame(computeGeneTests(ex.dims, ex.design, ex.ma, 1), standard);
    EXPECT_TRUE(std::isnan(standard.correlation));
    EXPECT_TRUE(standard.dyeEffect.empty() && standard.geneCorrelation.empty());

    // Designs the dye column cannot take: it is left out, with the reason, and the tests are
    // those of the one-column model.
    struct Case {
        const char* what;
        std::function<void(Design&, Dimensions&)> change;
        const char* note;
    };
    const Case cases[] = {
        {"no swap",
         [](Design& d, Dimensions&) {
             // The bound must equal the number of arrays in the dup3 table: a swapped array left
             // out would keep its dyes and still supply a swap.
             for (int a = 1; a <= 8; ++a) {
                 d.Dye[a].set(d.ControlChannel[a], "Cy3");
                 d.Dye[a].set(d.Case[a][1], "Cy5");
             }
         },
         "every array carries case 1 in Cy5: no dye swap"},
        {"a third dye", [](Design& d, Dimensions&) { d.Dye[6].set(d.ControlChannel[6], "Alexa647"); },
         "array 6 carries case 1 in Cy5 and the control in Alexa647, not in array 1's Cy5 and Cy3"},
        {"one dye on array 1", [](Design& d, Dimensions&) { d.Dye[1].set(d.Case[1][1], "cy3"); },
         "array 1 carries case 1 and the control in one dye (cy3)"},
        {"two arrays, spots averaged", [](Design&, Dimensions& dims) { dims.NumArrays = 2; },
         "two arrays leave no residual degrees of freedom beside a dye coefficient"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Read anew for each case so that one change does not carry into the next.
        Generated changed("dup3");
        c.change(changed.design, changed.dims);
        const GeneTests t = computeGeneTests(changed.dims, changed.design, changed.ma, 1, {false, true, false});
        EXPECT_EQ(t.dyeColumnNote, c.note);
        EXPECT_FALSE(t.dyeColumn);
        EXPECT_TRUE(t.dyeEffect.empty());
        // Both calls get the changed dimensions, so the case of two arrays is compared with a
        // standard analysis of the same two arrays.
        expectSame(t, computeGeneTests(changed.dims, changed.ma, 1));
    }
    // Two arrays with correlated spots still leave degrees of freedom: the dye column is fitted.
    Generated two("dup3");
    // Lowering NumArrays is enough; the tables still hold the other arrays. Averaged spots give 2
    // values per gene for 2 coefficients and leave 0 degrees of freedom, while spots kept apart
    // give 2 x 3 = 6 values, so 4 remain.
    two.dims.NumArrays = 2;
    const GeneTests t = computeGeneTests(two.dims, two.design, two.ma, 1, {true, true, false});
    EXPECT_TRUE(t.dyeColumn) << t.dyeColumnNote;
}

}  // namespace
}  // namespace virelda
