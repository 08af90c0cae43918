// Moderated t-tests, BH adjustment and their special functions against R 4.2.2 with limma 3.54.1
// (the commands are in data/make_moderated_reference.R and in the comments of each table).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "numeric/moderated.hpp"
#include "numeric/stats.hpp"

namespace virelda {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Relative agreement, both NaN counting as agreement.
::testing::AssertionResult close(double got, double want, double relative) {
    if (std::isnan(want) && std::isnan(got)) return ::testing::AssertionSuccess();
    if (std::isinf(want) && got == want) return ::testing::AssertionSuccess();
    if (std::fabs(got - want) <= relative * std::fabs(want)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got " << got << ", R gives " << want << " (relative error "
                                         << std::fabs(got - want) / std::fabs(want) << ")";
}
// P-values: within 1e-10 absolute or 1e-6 relative.
::testing::AssertionResult closeP(double got, double want) {
    if (std::isnan(want) && std::isnan(got)) return ::testing::AssertionSuccess();
    if (std::fabs(got - want) <= 1e-10 || std::fabs(got - want) <= 1e-6 * want) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got " << got << ", R gives " << want;
}

TEST(SpecialFunctions, DigammaTrigammaTetragammaAgainstR) {
    // x; digamma(x), trigamma(x), psigamma(x, 2)
    const double cases[][4] = {
        {0.5, -1.9635100260214231, 4.934802200544679, -16.82879664423432},
        {1.0, -0.57721566490153231, 1.6449340668482264, -2.4041138063191885},
        {1.5, 0.036489973978576895, 0.93480220054467933, -0.82879664423431998},
        {3.25, 1.0169909110681792, 0.35979829030957983, -0.12815694713911513},
        {9.75, 2.225109535044576, 0.10800324333663189, -0.011653444287958338},
        {10.0, 2.2517525890667214, 0.10516633568168572, -0.011049834970802063},
        {47.5, 3.8501664624463934, 0.021275793223712515, -0.00045264230714768988},
        {1234.5, 7.1180162318279976, 0.00081037272712696667, -6.567039209328713e-07},
    };
    for (const auto& c : cases) {
        // digamma has its root near 1.46: there only the absolute error is small
        EXPECT_NEAR(digamma(c[0]), c[1], 1e-14 * std::max(1.0, std::fabs(c[1]))) << "digamma " << c[0];
        EXPECT_TRUE(close(trigamma(c[0]), c[2], 1e-14)) << "trigamma " << c[0];
        EXPECT_TRUE(close(tetragamma(c[0]), c[3], 1e-13)) << "tetragamma " << c[0];
    }
    EXPECT_TRUE(std::isnan(digamma(0.0)) && std::isnan(trigamma(-1.0)) && std::isnan(tetragamma(kNaN)));
}

TEST(SpecialFunctions, TrigammaInverseAgainstLimma) {
    // limma::trigammaInverse(x), including both ends where the leading term is used
    const double cases[][2] = {
        {1e-7, 10000000},           {0.01, 100.49916668194319},      {0.3, 3.8087190120511671},
        {1.0, 1.4262551202150788},  {4.5, 0.5279403520566337},       {150, 0.082052002131041343},
        {5e6, 0.00044721366901561067}, {3e7, 0.00018257418583505537},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(close(trigammaInverse(c[0]), c[1], 1e-12)) << c[0];
        if (c[0] >= 1e-6 && c[0] <= 1e7) {
            EXPECT_TRUE(close(trigamma(trigammaInverse(c[0])), c[0], 1e-13)) << c[0];
        }
    }
}

TEST(TTwoSidedP, AgainstRDownToTinyPValues) {
    // t, df, 2 * pt(-abs(t), df)
    const double cases[][3] = {
        {0.3, 1, 0.81445284184451539},
        {-2.1, 2.5, 0.14450244475484381},
        {5, 3, 0.015392438073302296},
        {12.5, 7.25, 3.6245721017688343e-06},
        {40, 10.6526, 5.8929164536372219e-13},
        {3.7, 100000, 0.00021571492803971088},
        {0.01, 4, 0.9925001562458986},
        {8, 450000, 1.2471143564880797e-15},
        {25, 2.2527, 0.00084236693399794105},
        {150, 12, 5.1762382393085352e-21},
    };
    for (const auto& c : cases) EXPECT_TRUE(close(tTwoSidedP(c[0], c[1]), c[2], 1e-9)) << c[0] << ", " << c[1];
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_TRUE(close(tTwoSidedP(2, inf), 0.045500263896358424, 1e-14));  // 2 * pnorm(-2)
    EXPECT_TRUE(close(tTwoSidedP(-9, inf), 2.2571768119076816e-19, 1e-13));
    EXPECT_EQ(tTwoSidedP(0.0, 3.0), 1.0);
    EXPECT_EQ(tTwoSidedP(inf, 3.0), 0.0);
    EXPECT_TRUE(std::isnan(tTwoSidedP(kNaN, 3.0)));
    EXPECT_TRUE(std::isnan(tTwoSidedP(1.0, 0.0)));
}

TEST(AdjustBH, AgainstPAdjustWithMissingValuesAndTies) {
    // p.adjust(c(0.01, NA, 0.04, 0.03, 0.04, 0.9, 1e-12, NA, 0.5, 0.02), "BH")
    const std::vector<double> p = {0.01, kNaN, 0.04, 0.03, 0.04, 0.9, 1e-12, kNaN, 0.5, 0.02};
    const double want[] = {0.040000000000000001, kNaN, 0.05333333333333333, 0.05333333333333333,
                           0.05333333333333333, 0.90000000000000002, 7.9999999999999998e-12, kNaN,
                           0.5714285714285714, 0.05333333333333333};
    const std::vector<double> got = adjustBH(p);
    ASSERT_EQ(got.size(), p.size());
    for (std::size_t i = 0; i < p.size(); ++i) EXPECT_TRUE(close(got[i], want[i], 1e-15)) << i;
    EXPECT_TRUE(adjustBH(std::vector<double>{}).empty());
}

// One experiment of data/: per case, the log2 ratios of every gene after screening, and R's
// statistics of them.
struct Reference {
    std::map<int, std::vector<std::vector<double>>> values;  // case -> gene -> log2 ratios
    std::map<int, std::vector<std::map<std::string, double>>> want;  // case -> gene -> column -> value
};

double number(const std::string& s) {
    if (s == "NA") return kNaN;
    if (s == "Inf") return std::numeric_limits<double>::infinity();
    return std::stod(s);
}

Reference readReference(const std::string& name) {
    const std::string dir = std::string(VIRELDA_SOURCE_DIR) + "/tests/numeric/data/moderated_";
    Reference ref;
    std::ifstream log2s(dir + name + "_log2.tsv");
    std::string line;
    while (std::getline(log2s, line)) {
        std::istringstream fields(line);
        std::string field;
        std::getline(fields, field, '\t');
        const int k = std::stoi(field);
        std::getline(fields, field, '\t');
        std::vector<double> v;
        while (std::getline(fields, field, '\t')) v.push_back(std::stod(field));
        ref.values[k].push_back(v);
    }
    std::ifstream reference(dir + name + "_reference.tsv");
    std::getline(reference, line);
    std::vector<std::string> header;
    {
        std::istringstream fields(line);
        std::string field;
        while (std::getline(fields, field, '\t')) header.push_back(field);
    }
    while (std::getline(reference, line)) {
        std::istringstream fields(line);
        std::string field;
        std::map<std::string, double> row;
        for (const std::string& column : header) {
            std::getline(fields, field, '\t');
            row[column] = number(field);
        }
        ref.want[static_cast<int>(row["case"])].push_back(row);
    }
    return ref;
}

// The bundled example (unequal counts from the screening), a generated experiment with 0 to 4
// usable ratios per gene and two cases, and genes of equal variance (infinite prior degrees
// of freedom); the per-gene mean and standard deviation are taken as the replicate statistics
// take them.
TEST(ModeratedTTests, AgreeWithLimmaOnTheReferenceExperiments) {
    for (const std::string name : {"example", "unequal", "equal"}) {
        const Reference ref = readReference(name);
        ASSERT_FALSE(ref.values.empty()) << name;
        for (const auto& [k, genes] : ref.values) {
            SCOPED_TRACE(name + ", case " + std::to_string(k));
            const auto& want = ref.want.at(k);
            ASSERT_EQ(want.size(), genes.size());
            std::vector<double> mean(genes.size(), 0.0), sd(genes.size(), 0.0);
            std::vector<int> n(genes.size());
            for (std::size_t g = 0; g < genes.size(); ++g) {
                n[g] = static_cast<int>(genes[g].size());
                if (n[g] >= 1) mean[g] = rMean(genes[g]);
                if (n[g] >= 2) sd[g] = stdev(genes[g]);
                ASSERT_EQ(n[g], static_cast<int>(want[g].at("n"))) << "gene " << g + 1;
            }
            const ModeratedTests got = moderatedTTests(mean, sd, n);
            EXPECT_TRUE(close(got.prior.df0, want[0].at("df.prior"), 1e-8));
            EXPECT_TRUE(close(got.prior.s2prior, want[0].at("s2.prior"), 1e-8));
            const std::vector<double> adjusted = adjustBH(got.p);
            for (std::size_t g = 0; g < genes.size(); ++g) {
                SCOPED_TRACE("gene " + std::to_string(g + 1));
                EXPECT_TRUE(close(got.s2post[g], want[g].at("s2post"), 1e-8));
                EXPECT_TRUE(close(got.t[g], want[g].at("t"), 1e-8));
                EXPECT_TRUE(close(got.dfTotal[g], want[g].at("df.total"), 1e-8));
                EXPECT_TRUE(closeP(got.p[g], want[g].at("p")));
                EXPECT_TRUE(closeP(adjusted[g], want[g].at("adj.p")));
            }
        }
    }
}

TEST(ModeratedTTests, TheFixturesHoldTheCasesTheyAreFor) {
    // A gene with one value and one with none in the generated experiment; an infinite prior in
    // the equal-variance one.
    const Reference unequal = readReference("unequal");
    int one = 0, none = 0;
    for (const auto& [k, genes] : unequal.values)
        for (const auto& v : genes) {
            one += v.size() == 1;
            none += v.empty();
        }
    EXPECT_GT(one, 0);
    EXPECT_GT(none, 0);
    EXPECT_TRUE(std::isinf(readReference("equal").want.at(1)[0].at("df.prior")));
}

TEST(EstimateVariancePrior, FewGenesAndZeroVariances) {
    const std::vector<double> none;
    EXPECT_TRUE(std::isnan(estimateVariancePrior(none, none).s2prior));
    const VariancePrior one = estimateVariancePrior(std::vector<double>{0.3, 0.5}, std::vector<double>{2.0, 0.0});
    EXPECT_EQ(one.genes, 1);
    EXPECT_EQ(one.df0, 0.0);
    EXPECT_EQ(one.s2prior, 0.3);
    // Every variance zero: all are lifted to 1e-5, alike, so the prior is that with df0 = inf.
    const VariancePrior zeros = estimateVariancePrior(std::vector<double>{0, 0, 0}, std::vector<double>{2, 2, 3});
    EXPECT_TRUE(std::isinf(zeros.df0));
    EXPECT_TRUE(close(zeros.s2prior, 1e-5, 1e-15));
}

TEST(EstimateVarianceTrend, AgainstLimmaFitFDistWithACovariate) {
    // limma: squeezeVar(c(x, NA), c(df, 0), covariate = c(cov, 14)), i.e. fitFDist(x, df, cov)
    // with a tenth gene outside the fit and beyond the covariates' range (the spline's linear
    // extension); nine genes: a spline of 3 columns. Then the first five genes alone (2 columns,
    // a line) with another x: fitFDist(x5, df[1:5], covariate = cov[1:5]).
    const std::vector<double> x = {0.5, 0.01, 0.33, 0.9, 0.02, 0.4, 0.003, 0.2, 0.05, kNaN};
    const std::vector<double> df = {3, 3, 2, 4, 3, 1, 3, 2, 5, 0};
    const std::vector<double> cov = {6.1, 7.3, 6.8, 9.9, 11.2, 6.5, 12.8, 10.1, 8, 14};
    const double want[] = {0.16230919628033513,  0.16859077447418577,  0.1690751671229192,   0.059763907126023537,
                           0.020379803955829164, 0.16675912367625106,  0.004297859767207592, 0.051547708212337666,
                           0.15350662624272191,  0.0012925538865097431};
    const VarianceTrend trend = estimateVarianceTrend(x, df, cov);
    EXPECT_EQ(trend.genes, 9);
    EXPECT_EQ(trend.splineColumns, 3);
    EXPECT_TRUE(close(trend.df0, 1.5752180977360408, 1e-12));
    for (std::size_t i = 0; i < x.size(); ++i) EXPECT_TRUE(close(trend.s2prior[i], want[i], 1e-12)) << i;

    const std::vector<double> x5 = {0.5, 0.21, 0.33, 0.12, 0.09};
    const double want5[] = {0.63084148657162875, 0.4213339662497122, 0.49850043827413743, 0.1757208489327573,
                            0.11348062089029695};
    const VarianceTrend line = estimateVarianceTrend(x5, std::span(df).first(5), std::span(cov).first(5));
    EXPECT_EQ(line.splineColumns, 2);
    EXPECT_TRUE(std::isinf(line.df0));
    for (std::size_t i = 0; i < 5; ++i) EXPECT_TRUE(close(line.s2prior[i], want5[i], 1e-12)) << i;

    // Two genes, or one covariate for all: no trend, the prior of estimateVariancePrior for every
    // gene with a covariate.
    const std::vector<double> same = {7, 7, 7, 7, kNaN};
    const VarianceTrend flat = estimateVarianceTrend(std::span(x).first(5), std::span(df).first(5), same);
    const VariancePrior prior = estimateVariancePrior(std::span(x).first(4), std::span(df).first(4));
    EXPECT_EQ(flat.splineColumns, 1);
    EXPECT_EQ(flat.df0, prior.df0);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(flat.s2prior[i], prior.s2prior);
    EXPECT_TRUE(std::isnan(flat.s2prior[4]));
}

TEST(ModeratedLinearTests, OneSampleLinearModelsGiveTheOneSampleTests) {
    // A one-column model of n values has coefficient = mean, unscaled standard error
    // 1 / sqrt(n), sigma = sd and n - 1 degrees of freedom: the tests of moderatedTTests.
    const std::vector<double> mean = {0.8, -0.1, 0.05, 1.7, kNaN, 0.3, -0.6};
    const std::vector<double> sd = {0.2, 0.35, 0.1, 0.5, kNaN, kNaN, 0.25};
    const std::vector<int> n = {4, 3, 5, 2, 0, 1, 3};
    std::vector<double> u, sigma, dfr;
    for (std::size_t g = 0; g < mean.size(); ++g) {
        u.push_back(n[g] > 0 ? 1.0 / std::sqrt(static_cast<double>(n[g])) : kNaN);
        sigma.push_back(sd[g]);
        dfr.push_back(n[g] > 0 ? n[g] - 1.0 : 0.0);
    }
    const ModeratedTests one = moderatedTTests(mean, sd, n, true), linear = moderatedLinearTests(mean, u, sigma, dfr);
    EXPECT_EQ(linear.prior.df0, one.prior.df0);
    EXPECT_EQ(linear.dfPooled, one.dfPooled);
    for (std::size_t g = 0; g < mean.size(); ++g) {
        EXPECT_TRUE(close(linear.t[g], one.t[g], 1e-14)) << g;
        EXPECT_TRUE(close(linear.p[g], one.p[g], 1e-13)) << g;
        EXPECT_TRUE(close(linear.dfTotal[g], one.dfTotal[g], 0)) << g;
    }
    EXPECT_TRUE(linear.trendPrior.empty());
}

}  // namespace
}  // namespace virelda
