// The ANOVA fit: the worked two-array example, R's aov on a realistic layout, the partition
// of the total sum of squares, independence of successive fits, the same fit and report for any
// number of threads, and the models that cannot be tested.
#include "anova/fit.hpp"
#include "console/format.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "anova/report.hpp"
#include "file_fixture.hpp"
#include "numeric/beta.hpp"
#include "numeric/parallel.hpp"

namespace virelda {
namespace {

// y[i][k][g] from a flat list in the order array, variety, gene.
DArray layout(int A, int V, int G, const std::vector<double>& y) {
    DArray t = darray(1, A, 1, V, 1, G);
    std::size_t n = 0;
    for (int i = 1; i <= A; ++i)
        for (int k = 1; k <= V; ++k)
            for (int g = 1; g <= G; ++g) t[i][k][g] = y.at(n++);
    return t;
}

// Two arrays, one case (variety 1) and the control (variety 2), three genes.
DArray workedExample() {
    return layout(2, 2, 3, {2.0, 3.0, 5.0, 1.0, 3.5, 4.0,    // array 1: variety 1, variety 2
                            2.5, 2.0, 6.0, 1.5, 3.0, 4.5});  // array 2
}

// A row as "df SS MS F P", each double with six decimals.
std::string figures(const AnovaRow& r) {
    return sformat("%d %f %f %f %f", r.df, r.SS, r.MS, r.F, r.P);
}

struct ExpectedFit {
    int model;
    std::vector<std::pair<int, std::string>> rows;  // source, figures
    std::string rsquare;
    std::vector<std::string> foldChanges;           // "fold p" per gene
};

TEST(FitAnovaModel, WorkedExampleBothModels) {
    const ExpectedFit cases[] = {
        {1,
         {{kSourceArray, "1 0.083333 0.083333 2.000000 0.252215"},
          {kSourceVariety, "1 0.750000 0.750000 18.000000 0.023981"},
          {kSourceGene, "2 20.041667 10.020833 240.500000 0.000488"},
          {kSourceVarietyGene, "2 2.375000 1.187500 28.500000 0.011180"},
          {kSourceArrayGene, "2 1.291667 0.645833 15.500000 0.026210"},
          {kSourceResidual, "3 0.125000 0.041667 0.000000 0.000000"},
          {kSourceTotal, "11 24.666667 0.000000 0.000000 0.000000"}},
         "0.994932",
         {"1.648721 0.057669", "0.286505 0.004911", "2.117000 0.020490"}},
        {2,
         {{kSourceArray, "1 0.083333 0.083333 0.294118 0.610881"},
          {kSourceVariety, "1 0.750000 0.750000 2.647059 0.164670"},
          {kSourceGene, "2 20.041667 10.020833 35.367647 0.001120"},
          {kSourceVarietyGene, "2 2.375000 1.187500 4.191176 0.085328"},
          {kSourceResidual, "5 1.416667 0.283333 0.000000 0.000000"},
          {kSourceTotal, "11 24.666667 0.000000 0.000000 0.000000"}},
         "0.942568",
         {"1.648721 0.301991", "0.286505 0.034745", "2.117000 0.144998"}},
    };
    const DArray y = workedExample();
    for (const ExpectedFit& want : cases) {
        SCOPED_TRACE("model " + std::to_string(want.model));
        const AnovaFit fit = FitAnovaModel(y, 2, 2, 3, want.model);
        EXPECT_EQ(fit.model, want.model);
        ASSERT_EQ(fit.rows.size(), want.rows.size());
        for (std::size_t r = 0; r < want.rows.size(); ++r) {
            EXPECT_EQ(fit.rows[r].source, want.rows[r].first);
            EXPECT_EQ(figures(fit.rows[r]), want.rows[r].second);
        }
        EXPECT_EQ(sformat("%f", fit.RSquare), want.rsquare);
        for (int g = 1; g <= 3; ++g)
            EXPECT_EQ(sformat("%f %f", fit.FoldChange[g][1], fit.FoldChangeP[g][1]), want.foldChanges[g - 1]);
    }
    // Under model 1 the fold-change t statistics are 3.0, 7.5 and 4.5 on 3 degrees of freedom.
    const AnovaFit m1 = FitAnovaModel(y, 2, 2, 3, 1);
    const double t[] = {3.0, 7.5, 4.5};
    for (int g = 1; g <= 3; ++g) EXPECT_NEAR(m1.FoldChangeP[g][1], tTestPValue(t[g - 1], 3), 1e-12);
}

// Reference: R's aov on tests/anova/data/aov_layout.tsv (3 arrays, 3 channels, 300 genes),
// made by tests/anova/data/make_aov_reference.R. Every figure must agree to six decimals.
TEST(FitAnovaModel, AgreesWithRAovOnRealisticLayout) {
    const std::string dir = VIRELDA_SOURCE_DIR "/tests/anova/data/";
    const int A = 3, V = 3, G = 300;
    DArray y = darray(1, A, 1, V, 1, G);
    {
        std::ifstream in(dir + "aov_layout.tsv");
        ASSERT_TRUE(in) << "aov_layout.tsv";
        std::string header;
        std::getline(in, header);
        int i, k, g, n = 0;
        double v;
        while (in >> i >> k >> g >> v) {
            y[i][k][g] = v;
            ++n;
        }
        ASSERT_EQ(n, A * V * G);
    }
    const std::map<std::string, int> sourceOf = {
        {"Array", kSourceArray},       {"Variety", kSourceVariety},       {"Gene", kSourceGene},
        {"VarietyxGene", kSourceVarietyGene}, {"ArrayxGene", kSourceArrayGene}, {"Residual", kSourceResidual},
        {"Total", kSourceTotal}};
    const AnovaFit fits[3] = {{}, FitAnovaModel(y, A, V, G, 1), FitAnovaModel(y, A, V, G, 2)};

    std::ifstream ref(dir + "aov_reference.tsv");
    ASSERT_TRUE(ref) << "aov_reference.tsv";
    std::string line;
    int checked = 0;
    while (std::getline(ref, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream f(line);
        int model;
        std::string what;
        double a, b, c, d, e;
        f >> model >> what >> a >> b >> c >> d >> e;
        ASSERT_TRUE(f) << line;
        SCOPED_TRACE(line);
        const AnovaFit& fit = fits[model];
        if (what == "RSquare") {
            EXPECT_EQ(sformat("%f", fit.RSquare), sformat("%f", b));
        } else if (what == "Fold") {
            const int g = static_cast<int>(a), k = static_cast<int>(b);
            EXPECT_EQ(sformat("%f %f", fit.FoldChange[g][k], fit.FoldChangeP[g][k]), sformat("%f %f", c, d));
        } else {
            const int source = sourceOf.at(what);
            const AnovaRow* row = nullptr;
            for (const AnovaRow& r : fit.rows)
                if (r.source == source) row = &r;
            ASSERT_NE(row, nullptr);
            const double MS = source == kSourceTotal ? 0.0 : c;
            EXPECT_EQ(figures(*row), sformat("%d %f %f %f %f", static_cast<int>(a), b, MS, d, e));
        }
        ++checked;
    }
    EXPECT_EQ(checked, 2 * (7 + 1 + 24) - 1);  // model 2 has no Array x Gene row
}

// A random layout with every kind of effect, for the properties below.
DArray randomLayout(int A, int V, int G, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0.0, 0.5), effect(0.0, 1.5);
    std::vector<double> gene(static_cast<std::size_t>(G)), arr(static_cast<std::size_t>(A));
    for (double& x : gene) x = effect(rng);
    for (double& x : arr) x = 0.2 * effect(rng);
    std::vector<double> y;
    for (int i = 1; i <= A; ++i)
        for (int k = 1; k <= V; ++k)
            for (int g = 1; g <= G; ++g)
                y.push_back(7.0 + arr[static_cast<std::size_t>(i - 1)] + 0.1 * k + gene[static_cast<std::size_t>(g - 1)] +
                            (g % 7 == 0 && k == 1 ? 1.0 : 0.0) + noise(rng));
    return layout(A, V, G, y);
}

TEST(FitAnovaModel, SumsOfSquaresAddUpToCorrectedTotal) {
    const DArray y = randomLayout(4, 3, 57, 11);
    for (int model : {1, 2}) {
        SCOPED_TRACE(model);
        const AnovaFit fit = FitAnovaModel(y, 4, 3, 57, model);
        double sum = 0.0;
        int df = 0;
        for (std::size_t r = 0; r + 1 < fit.rows.size(); ++r) {
            sum += fit.rows[r].SS;
            df += fit.rows[r].df;
        }
        const AnovaRow& total = fit.rows.back();
        EXPECT_EQ(total.source, kSourceTotal);
        EXPECT_NEAR(sum, total.SS, 1e-9 * total.SS);
        EXPECT_EQ(df, total.df);
        EXPECT_EQ(total.df, 4 * 3 * 57 - 1);
    }
    // Model 2's residual is model 1's residual plus the Array x Gene term.
    const AnovaFit m1 = FitAnovaModel(y, 4, 3, 57, 1), m2 = FitAnovaModel(y, 4, 3, 57, 2);
    EXPECT_NEAR(m2.rows[4].SS, m1.rows[5].SS + m1.rows[4].SS, 1e-9 * m2.rows[4].SS);
    EXPECT_EQ(m2.rows[4].df, m1.rows[5].df + m1.rows[4].df);
}

void expectIdentical(const AnovaFit& a, const AnovaFit& b, int G, int cases) {
    ASSERT_EQ(a.rows.size(), b.rows.size());
    for (std::size_t r = 0; r < a.rows.size(); ++r) {
        EXPECT_EQ(a.rows[r].source, b.rows[r].source);
        EXPECT_EQ(a.rows[r].df, b.rows[r].df);
        EXPECT_EQ(a.rows[r].SS, b.rows[r].SS);
        EXPECT_EQ(a.rows[r].MS, b.rows[r].MS);
        EXPECT_EQ(a.rows[r].F, b.rows[r].F);
        EXPECT_EQ(a.rows[r].P, b.rows[r].P);
    }
    EXPECT_EQ(a.RSquare, b.RSquare);
    for (int g = 1; g <= G; ++g)
        for (int k = 1; k <= cases; ++k) {
            EXPECT_EQ(a.FoldChange[g][k], b.FoldChange[g][k]);
            EXPECT_EQ(a.FoldChangeP[g][k], b.FoldChangeP[g][k]);
        }
}

TEST(FitAnovaModel, SecondFitGivesExactlyWhatItGivesAlone) {
    const DArray y = randomLayout(3, 4, 40, 5);
    const AnovaFit alone1 = FitAnovaModel(y, 3, 4, 40, 1);
    const AnovaFit alone2 = FitAnovaModel(y, 3, 4, 40, 2);
    const AnovaFit after1 = FitAnovaModel(y, 3, 4, 40, 1);  // model 2 was fitted just before
    const AnovaFit after2 = FitAnovaModel(y, 3, 4, 40, 2);  // model 1 was fitted just before
    expectIdentical(alone1, after1, 40, 3);
    expectIdentical(alone2, after2, 40, 3);
    // The fold changes come from the variety-by-gene contrast only: the same in both models.
    for (int g = 1; g <= 40; ++g)
        for (int k = 1; k <= 3; ++k) EXPECT_EQ(alone1.FoldChange[g][k], alone2.FoldChange[g][k]);
}

// The fit shares its work among the threads by blocks of genes and rows of its tables, and the
// report formats blocks of its rows apart: with enough genes for several blocks, every number
// and every byte of the report are those of one thread.
TEST(FitAnovaModel, SameFitAndReportForAnyNumberOfThreads) {
    const int A = 5, V = 4, G = 6000, R = 2;
    const DArray y = randomLayout(A, V, G, 23);
    CharMatrix names = cmatrix(1, G * R, 20);
    for (int s = 1; s <= G * R; ++s) names.set(s, "spot" + std::to_string(s));
    IVector control = ivector(1, A);
    IMatrix cases = imatrix(1, A, 1, V - 1);
    for (int i = 1; i <= A; ++i) {
        control[i] = V;
        for (int k = 1; k <= V - 1; ++k) cases[i][k] = k;
    }
    for (int model : {1, 2}) {
        SCOPED_TRACE(model);
        AnovaFit fits[2];
        std::string reports[2];
        for (int t : {0, 1}) {
            setThreadCount(t == 0 ? 1 : 7);
            fits[t] = FitAnovaModel(y, A, V, G, model);
            reports[t] = testing::render(
                [&](OutSink& out) { writeAnovaReport(out, fits[t], R, names, G, V - 1, control, cases); });
        }
        setThreadCount(0);
        expectIdentical(fits[0], fits[1], G, V - 1);
        EXPECT_TRUE(reports[0] == reports[1]) << "the report differs";
    }
}

// A model that cannot be tested says why and carries no table: no F, t or p-value is computed
// (before, each of these ended the run inside betai or printed F values of rounding noise).
TEST(FitAnovaModel, ModelThatCannotBeTestedGivesItsReasonAndNoTable) {
    struct Case {
        const char* what;
        int G;
        std::vector<double> y;  // 2 arrays, 2 varieties
        AnovaVerdict model1, model2;
    };
    const Case cases[] = {
        {"one gene: the gene terms have 0 degrees of freedom", 1, {1.0, 2.5, 1.5, 2.0},
         AnovaVerdict::kOneGene, AnovaVerdict::kOneGene},
        {"constant data: no variation at all", 2, std::vector<double>(8, 3.0), AnovaVerdict::kConstantData,
         AnovaVerdict::kConstantData},
        {"case equal to control on every array: model 1 fits exactly, model 2 keeps the array x gene term",
         2, {1.0, 2.0, 1.0, 2.0, 1.5, 3.0, 1.5, 3.0}, AnovaVerdict::kExactFit, AnovaVerdict::kTestable},
        // In these figures the model-1 residual is rounding noise, not 0: F was about 1e32.
        {"case equal to control, residual of rounding noise", 2, {0.1, 0.7, 0.1, 0.7, 0.3, 0.2, 0.3, 0.2},
         AnovaVerdict::kExactFit, AnovaVerdict::kTestable},
        {"a residual 3e-12 of the total is still tested", 2, {1.0, 2.0, 1.0, 2.0 + 1e-5, 1.5, 3.0, 1.5, 3.0},
         AnovaVerdict::kTestable, AnovaVerdict::kTestable},
        {"sums of squares beyond the doubles", 2, {1e200, -1e200, 1e200, 1e200, -1e200, 1e200, 1e200, 1e200},
         AnovaVerdict::kNotFinite, AnovaVerdict::kNotFinite},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const DArray y = layout(2, 2, c.G, c.y);
        for (int model : {1, 2}) {
            SCOPED_TRACE(model);
            const AnovaFit fit = FitAnovaModel(y, 2, 2, c.G, model);
            EXPECT_EQ(fit.model, model);
            EXPECT_EQ(fit.verdict, model == 1 ? c.model1 : c.model2);
            if (fit.verdict != AnovaVerdict::kTestable) {
                EXPECT_TRUE(fit.rows.empty());
                EXPECT_TRUE(fit.FoldChange.rows() == 0 && fit.FoldChangeP.rows() == 0);
                continue;
            }
            for (const AnovaRow& row : fit.rows) {
                EXPECT_TRUE(std::isfinite(row.F) && std::isfinite(row.P)) << figures(row);
                EXPECT_LT(row.F, 1e12) << figures(row);
            }
            for (int g = 1; g <= c.G; ++g) EXPECT_TRUE(std::isfinite(fit.FoldChangeP[g][1]));
        }
    }
}

}  // namespace
}  // namespace virelda
