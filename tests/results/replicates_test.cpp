#include "results/replicates.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <random>
#include <vector>

#include "results/dimensions_fixture.hpp"

namespace virelda {
namespace {

constexpr double kTol = 1e-9;

using testing::dimensionsOf;

// GeneRatio of one case from the genes' ratios, each listed array by array, replicate by replicate.
DArray geneRatioOf(const Dimensions& d, const std::vector<std::vector<double>>& genes) {
    const int M = d.NumArrays * d.NumReplicates;
    DArray t = darray(1, d.NumGenes, 1, d.NumCases, 1, M);
    for (int g = 1; g <= d.NumGenes; ++g)
        for (int k = 1; k <= d.NumCases; ++k)
            for (int j = 1; j <= M; ++j) t[g][k][j] = genes[static_cast<std::size_t>(g - 1)][static_cast<std::size_t>(j - 1)];
    return t;
}

// One gene on one array, all its ratios as replicates.
ReplicateStats statsOfOneGene(const std::vector<double>& ratios) {
    const Dimensions d = dimensionsOf(1, static_cast<int>(ratios.size()), 1);
    return computeReplicateStats(d, geneRatioOf(d, {ratios}));
}

TEST(ReplicateStats, ScreeningAndStatisticsOfOneGene) {
    const double half = std::sqrt(0.5);
    struct Case {
        std::vector<double> ratios;
        int used, found;
        double mean, sd, median, meanLog2, sdLog2, p;
        int zero, outlierSpots;
    } cases[] = {
        {{0, 0, 0}, 0, 0, 0, 0, 0, 0, 0, -1, 3, 0},
        {{4.0}, 1, 0, 4.0, 0, 4.0, 2.0, 0, -1, 0, 0},
        {{0, 4.0, 0}, 1, 0, 4.0, 0, 4.0, 2.0, 0, -1, 2, 0},
        // 8 is not greater than 8: both kept; 8.5 is, and both go.
        {{1.0, 8.0}, 2, 0, 4.5, 7 * half, 4.5, 1.5, 3 * half, 0.5, 0, 0},
        {{1.0, 8.5}, 0, 2, 0, 0, 0, 0, 0, -1, 0, 2},
        // mean/median 23/3/2 = 3.83: 20 goes, then {1, 2}: t = 1 on one degree of freedom.
        {{20, 1, 2}, 2, 1, 1.5, half, 1.5, 0.5, half, 0.5, 0, 1},
        // 100 goes (mean/median 4.07), then 9/1 > 8 rejects the other two.
        {{1, 9, 100}, 0, 3, 0, 0, 0, 0, 0, -1, 0, 3},
        // On two degrees of freedom the two-sided p-value of t is 1 - t / sqrt(2 + t^2).
        {{1, 2, 4}, 3, 0, 7.0 / 3, std::sqrt(7.0 / 3), 2, 1, 1, 1 - std::sqrt(3.0 / 5), 0, 0},
        // mean/median exactly 2 drops nothing.
        {{1, 1, 4}, 3, 0, 2, std::sqrt(3.0), 1, 2.0 / 3, std::sqrt(4.0 / 3), 1 - std::sqrt(1.0 / 3), 0, 0},
        {{0.5, 2}, 2, 0, 1.25, 0.75 * std::sqrt(2.0), 1.25, 0, std::sqrt(2.0), 1.0, 0, 0},
        // Every ratio exactly 1: t is 0/0, no p-value.
        {{1, 1, 1}, 3, 0, 1, 0, 1, 0, 0, -1, 0, 0},
        // All equal but not 1: t infinite, p-value 0.
        {{2, 2}, 2, 0, 2, 0, 2, 1, 0, 0.0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.ratios));
        ReplicateStats st = statsOfOneGene(c.ratios);
        EXPECT_EQ(st.SpotsUsed[1][1], c.used);
        EXPECT_EQ(st.OutliersFound[1][1], c.found);
        EXPECT_EQ(st.ZeroSpots[1][1], c.zero);
        EXPECT_EQ(st.OutlierSpots[1][1], c.outlierSpots);
        if (c.used > 0) {
            EXPECT_NEAR(st.MeanRatio[1][1], c.mean, kTol);
            EXPECT_NEAR(st.StdevRatio[1][1], c.sd, kTol);
            EXPECT_NEAR(st.MedianRatio[1][1], c.median, kTol);
            EXPECT_NEAR(st.MeanLog2Ratio[1][1], c.meanLog2, kTol);
            EXPECT_NEAR(st.StdevLog2Ratio[1][1], c.sdLog2, kTol);
        }
        if (c.p == -1) {
            EXPECT_EQ(st.PValue[1][1], -1.0);
        } else {
            EXPECT_NEAR(st.PValue[1][1], c.p, 1e-7);
        }
    }
}

TEST(ReplicateStats, EqualRatiosThatAreNotOneGiveAPValueOfZeroToTheWrittenPrecision) {
    ReplicateStats st = statsOfOneGene({3, 3, 3});
    EXPECT_EQ(st.SpotsUsed[1][1], 3);
    EXPECT_NEAR(st.StdevLog2Ratio[1][1], 0.0, 1e-12);
    EXPECT_GE(st.PValue[1][1], 0.0);
    EXPECT_LT(st.PValue[1][1], 5e-7);
}

// Two arrays of three replicates: positions 1-3 are array 1, 4-6 array 2.
TEST(ReplicateStats, OutlierSpotsCountEachSpotOncePerGeneAndRatio) {
    const Dimensions d = dimensionsOf(2, 3, 3);
    ReplicateStats st = computeReplicateStats(d, geneRatioOf(d, {
        // 10 is dropped twice; its two spots on array 2 count once each.
        {1, 1, 1, 10, 10, 1.1},
        // 6 is dropped once (mean/median 16/6), then mean/median is exactly 2 and the other 6
        // stays in use; still both spots holding 6 count at that drop.
        {1, 1, 6, 1, 1, 6},
        // 100 goes, then 1 and 9 are both rejected by the two-value rule.
        {0, 1, 0, 9, 100, 0},
    }));
    EXPECT_EQ(st.OutliersFound[1][1], 2);
    EXPECT_EQ(st.SpotsUsed[1][1], 4);
    EXPECT_EQ(st.OutliersFound[1][2], 1);
    EXPECT_EQ(st.SpotsUsed[1][2], 5);
    EXPECT_NEAR(st.MeanRatio[1][2], 2.0, kTol);
    EXPECT_EQ(st.OutliersFound[1][3], 3);
    EXPECT_EQ(st.SpotsUsed[1][3], 0);
    EXPECT_EQ(st.PValue[1][3], -1.0);
    // Array 1: the 6 of gene 2, the 1 of gene 3. Array 2: two 10s, a 6, the 9 and the 100.
    EXPECT_EQ(st.OutlierSpots[1][1], 2);
    EXPECT_EQ(st.OutlierSpots[1][2], 5);
    EXPECT_EQ(st.ZeroSpots[1][1], 2);
    EXPECT_EQ(st.ZeroSpots[1][2], 1);
    // The per-array means ignore the screening.
    EXPECT_NEAR(st.ArrayRatio[2][1][1], 21.1 / 3, kTol);
    EXPECT_NEAR(st.ArrayRatio[1][1][3], 1.0, kTol);
    EXPECT_NEAR(st.ArrayRatio[2][1][3], 54.5, kTol);
}

// Genes whose screening drops many ratios, with ties everywhere (the screening may stop inside a
// run of equal ratios): the counts agree with the screening done the plain way, the mean and
// median of the list taken again at every drop and every spot rescanned.
TEST(ReplicateStats, LongScreeningsCountLikeThePlainWay) {
    // Twenty ratios per gene, and a hundred (a long list is sorted by other means).
    for (auto [arrays, replicates] : {std::pair{4, 5}, std::pair{25, 4}}) {
        const int genes = 400, M = arrays * replicates;
        const Dimensions d = dimensionsOf(arrays, replicates, genes);
        const double levels[] = {0, 1, 1, 1, 2, 3, 8, 40, 300, 5000, 70000};
        std::mt19937 rng(11);
        std::vector<std::vector<double>> x(genes, std::vector<double>(M));
        for (auto& gene : x)
            for (double& v : gene) v = levels[rng() % std::size(levels)];
        // Some genes with ratios that all differ, spread over a wide range.
        for (int g = 0; g < 20; ++g)
            for (double& v : x[static_cast<std::size_t>(g)])
                v = std::ldexp(1.0 + (rng() % 1000) / 1000.0, static_cast<int>(rng() % 40) - 20);
        ReplicateStats st = computeReplicateStats(d, geneRatioOf(d, x));

        std::vector<int> perArray(arrays, 0);
        int longest = 0;
        for (int g = 1; g <= genes; ++g) {
            const std::vector<double>& xs = x[static_cast<std::size_t>(g - 1)];
            std::vector<double> u;
            for (double v : xs)
                if (v > 0) u.push_back(v);
            std::sort(u.begin(), u.end());
            std::vector<int> counted(M, 0);
            auto countSpots = [&](double value) {
                for (int j = 0; j < M; ++j)
                    if (!counted[j] && xs[j] == value) counted[j] = 1, ++perArray[j / replicates];
            };
            auto median = [&] { std::size_t n = u.size(); return n % 2 ? u[n / 2] : (u[n / 2 - 1] + u[n / 2]) / 2; };
            auto mean = [&] { double s = 0; for (double v : u) s += v; return s / static_cast<double>(u.size()); };
            int dropped = 0;
            while (u.size() >= 3 && mean() / median() > 2) {
                countSpots(u.back());
                u.pop_back();
                ++dropped;
            }
            if (u.size() == 2 && u[1] / u[0] > 8) {
                countSpots(u[0]);
                countSpots(u[1]);
                dropped += 2;
                u.clear();
            }
            longest = std::max(longest, dropped);
            EXPECT_EQ(st.OutliersFound[1][g], dropped) << g;
            EXPECT_EQ(st.SpotsUsed[1][g], static_cast<int>(u.size())) << g;
            if (u.size() >= 2) {
                // The same sums in the same order: the same bits.
                EXPECT_EQ(st.MeanRatio[1][g], mean()) << g;
                EXPECT_EQ(st.MedianRatio[1][g], median()) << g;
            }
        }
        EXPECT_GE(longest, 5);
        for (int a = 1; a <= arrays; ++a) EXPECT_EQ(st.OutlierSpots[1][a], perArray[static_cast<std::size_t>(a - 1)]) << a;
    }
}

TEST(ReplicateStats, CasesAreMergedApart) {
    const Dimensions d = dimensionsOf(1, 2, 1, 2);
    DArray t = darray(1, 1, 1, 2, 1, 2);
    t[1][1][1] = 2, t[1][1][2] = 0;
    t[1][2][1] = 0, t[1][2][2] = 0;
    ReplicateStats st = computeReplicateStats(d, t);
    EXPECT_EQ(st.SpotsUsed[1][1], 1);
    EXPECT_EQ(st.SpotsUsed[2][1], 0);
    EXPECT_EQ(st.ZeroSpots[1][1], 1);
    EXPECT_EQ(st.ZeroSpots[2][1], 2);
    EXPECT_NEAR(st.ArrayRatio[1][1][1], 2.0, kTol);
    EXPECT_EQ(st.ArrayRatio[1][2][1], 0.0);
}

// The steps of one gene's merge on their own.

// Two arrays of three replicates. Only positive numbers are usable (+inf is one); the means and
// the counts of the others are per array, whatever the other array holds.
TEST(ReplicateSteps, UsableRatiosKeepThePositiveOnesWithTheirArraysMeans) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        std::vector<double> x;
        std::vector<double> usable, means;
        std::vector<int> unusable;
    } cases[] = {
        {{2, 0, 4, 1, 1, 1}, {2, 4, 1, 1, 1}, {3, 1}, {1, 0}},
        {{0, -1, nan, 5, -0.0, 0}, {5}, {0, 5}, {3, 2}},
        {{0, 0, 0, 0, 0, 0}, {}, {0, 0}, {3, 3}},
        {{inf, 1, 1e-300, 3, 2, 1}, {inf, 1, 1e-300, 3, 2, 1}, {inf, 2}, {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.x));
        std::vector<double> usable(6, -7), means(2, -7);
        std::vector<int> unusable(2, -7);
        const std::size_t n = usableRatios(c.x, 3, usable, means, unusable);
        EXPECT_EQ(std::vector<double>(usable.begin(), usable.begin() + static_cast<long>(n)), c.usable);
        EXPECT_EQ(means, c.means);
        EXPECT_EQ(unusable, c.unusable);
    }
}

// Short lists are sorted by comparison, long ones through their bit patterns: the same list,
// with ties, denormals and +inf.
TEST(ReplicateSteps, SortRatiosAscendingAtEveryLength) {
    std::mt19937 rng(4);
    const double special[] = {std::numeric_limits<double>::infinity(), 5e-324, 1e-310, 1.0, 1.0, 1e300};
    for (std::size_t n : {1u, 5u, 95u, 96u, 300u, 5000u}) {
        std::vector<double> v(n);
        for (double& x : v)
            x = rng() % 8 == 0 ? special[rng() % std::size(special)] : std::ldexp(1.0 + (rng() % 64) / 64.0, static_cast<int>(rng() % 20) - 10);
        std::vector<double> expected = v;
        std::sort(expected.begin(), expected.end());
        std::vector<std::uint64_t> keys(n), spare(n);
        sortRatios(v, keys, spare);
        EXPECT_EQ(v, expected) << n;
    }
}

// The first `kept` ratios of the ascending list stay; the rest are dropped.
TEST(ReplicateSteps, ScreeningDropsTheLargestRatios) {
    struct Case {
        std::vector<double> ascending;
        std::size_t kept;
    } cases[] = {
        {{5}, 1},
        {{1, 8}, 2},                 // 8 is not more than 8 times 1
        {{1, 8.5}, 0},               // both go
        {{1, 2, 4}, 3},
        {{1, 1, 4}, 3},              // mean / median exactly 2 drops nothing
        {{1, 2, 20}, 2},             // mean / median 23/3/2: 20 goes; 2/1 stays
        {{1, 9, 100}, 0},            // 100 goes, then 9/1 > 8 rejects the other two
        {{1, 1, 1, 10, 10}, 3},      // both 10s go, one at a time
        {{1, 1, 1, 1, 6, 6}, 5},     // one 6 goes; then mean / median is exactly 2: the other stays
        {{1, 1, 1, 1, 1, 1, 1, 1, 1000, 1e6}, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.ascending));
        std::vector<double> prefix(c.ascending.size() + 1);
        const Screening s = screenRatios(c.ascending, prefix);
        EXPECT_EQ(s.kept, c.kept);
        ASSERT_EQ(s.dropped.size(), c.ascending.size() - c.kept);
        if (!s.dropped.empty()) {
            EXPECT_EQ(s.dropped.data(), c.ascending.data() + c.kept);
        }
    }
}

// Every spot holding a dropped value counts once, on its own array: a value the screening
// dropped once while an equal one stays in use still counts all its spots. Unusable spots never
// count. The counts add to those of earlier genes.
TEST(ReplicateSteps, OutlierSpotsAreTheSpotsHoldingADroppedValue) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        std::vector<double> x;
        double smallestDropped;
        std::vector<int> counts;
    } cases[] = {
        {{1, 1, 6, 1, 1, 6}, 6, {11, 21}},
        {{10, 1, 10, 1, 1.1, 10}, 10, {12, 21}},
        {{0, 1, 0, 9, 100, 0}, 1, {11, 22}},
        {{nan, 0, 3, -5, 3, 2}, 3, {11, 21}},
        {{0, 0, 0, 0, 0, 0}, 1, {10, 20}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.x));
        std::vector<int> counts{10, 20};
        countOutlierSpots(c.x, 3, c.smallestDropped, counts);
        EXPECT_EQ(counts, c.counts);
    }
}

// Reference values from R 4 (mean, sd, median, and t.test for the p-value), for the ratios
// left after the screening:
//   x <- c(0.8,1.3,1.1,0.95,1.7,1.2); l <- log2(x)
//   sprintf("%.12g", c(mean(x), sd(x), median(x), mean(l), sd(l), t.test(l)$p.value))
// and likewise for each gene below.
TEST(ReplicateStats, AgreesWithAnIndependentStatisticsPackage) {
    const Dimensions d = dimensionsOf(2, 3, 5);
    ReplicateStats st = computeReplicateStats(d, geneRatioOf(d, {
        {0.8, 1.3, 1.1, 0.95, 1.7, 1.2},
        {2.1, 3.5, 0, 2.8, 4.2, 3.1},     // x <- c(2.1,3.5,2.8,4.2,3.1)
        {1.0, 1.2, 0.9, 1.1, 30, 1.05},   // 30 dropped; x <- c(1.0,1.2,0.9,1.1,1.05)
        {0.25, 0.3, 0.2, 0.35, 0.28, 0.22},
        {1.5, 0, 0, 0, 2.5, 0},           // x <- c(1.5,2.5)
    }));
    struct Ref {
        int used;
        double mean, sd, median, meanLog2, sdLog2, p;
    } ref[] = {
        {6, 1.175, 0.312649964017, 1.15, 0.191442603812, 0.375931104201, 0.267490360647},
        {5, 3.14, 0.782943165243, 3.1, 1.6131657241, 0.373514128152, 0.000643131776415},
        {5, 1.05, 0.111803398875, 1.05, 0.063784832806, 0.154767075886, 0.408910398069},
        {6, 0.266666666667, 0.0550151494287, 0.265, -1.93239878346, 0.297250302774, 1.7777715267e-05},
        {2, 2, 0.707106781187, 2, 0.953445297804, 0.521113369136, 0.234780801934},
    };
    for (int g = 1; g <= 5; ++g) {
        SCOPED_TRACE(g);
        const Ref& r = ref[g - 1];
        EXPECT_EQ(st.SpotsUsed[1][g], r.used);
        EXPECT_NEAR(st.MeanRatio[1][g], r.mean, 1e-11);
        EXPECT_NEAR(st.StdevRatio[1][g], r.sd, 1e-11);
        EXPECT_NEAR(st.MedianRatio[1][g], r.median, 1e-11);
        EXPECT_NEAR(st.MeanLog2Ratio[1][g], r.meanLog2, 1e-11);
        EXPECT_NEAR(st.StdevLog2Ratio[1][g], r.sdLog2, 1e-11);
        // The continued fraction stops at a relative change of 1.2e-7.
        EXPECT_NEAR(st.PValue[1][g], r.p, 1e-7 * r.p + 1e-12);
    }
    EXPECT_EQ(st.OutliersFound[1][3], 1);
    EXPECT_EQ(st.OutlierSpots[1][2], 1);
    EXPECT_EQ(st.ZeroSpots[1][1], 3);
    EXPECT_EQ(st.ZeroSpots[1][2], 2);
}

}  // namespace
}  // namespace virelda
