// Descriptive statistics: mean, median and standard deviation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "fatal_message.hpp"
#include "numeric/arrays.hpp"
#include "numeric/fatal.hpp"
#include "numeric/stats.hpp"

namespace virelda {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A 1-based vector holding `values` at 1..n, with a poisoned slot 0 that no statistic may read.
DVector oneBased(const std::vector<double>& values) {
    DVector v = dvector(0, static_cast<long>(values.size()));
    v[0] = kNaN;
    for (std::size_t i = 0; i < values.size(); ++i) v[static_cast<long>(i) + 1] = values[i];
    return v;
}


TEST(Median, OddEvenAndSmallCases) {
    struct Case {
        std::vector<double> values;
        double median;
    };
    const Case cases[] = {
        {{7.25}, 7.25},
        {{3.0, 1.0}, 2.0},
        {{3.0, 1.0, 2.0}, 2.0},
        {{4.0, 1.0, 3.0, 2.0}, 2.5},
        {{5.0, 5.0, 1.0, 5.0, 9.0}, 5.0},
        {{-2.0, 10.0, 10.0, -2.0, 0.0, 0.0}, 0.0},
        {{1e300, -1e300, 3.0}, 3.0},
    };
    for (const Case& c : cases) {
        std::vector<double> copy = c.values;
        EXPECT_EQ(rMedian(copy), c.median) << "n = " << c.values.size();
        EXPECT_EQ(copy, c.values) << "the caller's values must keep their order";

        const DVector v = oneBased(c.values);
        EXPECT_EQ(rMedian(v, static_cast<long>(c.values.size())), c.median);
        for (std::size_t i = 0; i < c.values.size(); ++i) EXPECT_EQ(v[static_cast<long>(i) + 1], c.values[i]);
    }
}

TEST(Median, OfOneBasedVectorReadsOnlyOneToN) {
    // Slot 0 holds NaN and slots beyond n hold values that would move the median.
    DVector v = dvector(0, 6);
    v[0] = kNaN;
    v[1] = 3.0;
    v[2] = 1.0;
    v[3] = 2.0;
    v[4] = -100.0;
    v[5] = -100.0;
    v[6] = -100.0;
    EXPECT_EQ(rMedian(v, 3), 2.0);
    EXPECT_EQ(rMean(v, 3), 2.0);
    EXPECT_DOUBLE_EQ(stdev(v, 3), 1.0);
}

TEST(Mean, SumsInIndexOrderThenDivides) {
    EXPECT_EQ(rMean(std::vector<double>{2.0, 4.0, 9.0}), 5.0);
    EXPECT_EQ(rMean(std::vector<double>{-1.5}), -1.5);
    // Index order matters in floating point: 1e16 + 1 + 1 loses both ones, 1 + 1 + 1e16 keeps them.
    EXPECT_EQ(rMean(oneBased({1e16, 1.0, 1.0}), 3), 1e16 / 3.0);
    EXPECT_EQ(rMean(oneBased({1.0, 1.0, 1e16}), 3), (1e16 + 2.0) / 3.0);
}

TEST(Stdev, SampleDeviationWithDivisorNMinusOne) {
    EXPECT_DOUBLE_EQ(stdev(std::vector<double>{3.0, 8.0}), 5.0 / std::sqrt(2.0));
    EXPECT_DOUBLE_EQ(stdev(std::vector<double>{-1.0, -1.0 - 2.5}), 2.5 / std::sqrt(2.0));
    EXPECT_DOUBLE_EQ(stdev(std::vector<double>{2, 4, 4, 4, 5, 5, 7, 9}), std::sqrt(32.0 / 7.0));
    EXPECT_EQ(stdev(std::vector<double>{6.5, 6.5, 6.5}), 0.0);
    // Deviations from the mean, not the textbook one-pass formula, which cancels here.
    EXPECT_NEAR(stdev(oneBased({1e9 + 1.0, 1e9 + 2.0, 1e9 + 3.0}), 3), 1.0, 1e-12);
}

TEST(Stdev, SampleOfOneOrNoneIsFatal) {
    const char* message = "Sample size must be greater that 1 when calculating Stdev!";
    EXPECT_EQ(fatalMessageOf([] { stdev(std::vector<double>{4.0}); }), message);
    EXPECT_EQ(fatalMessageOf([] { stdev(std::vector<double>{}); }), message);
    EXPECT_EQ(fatalMessageOf([] { stdev(oneBased({4.0, 5.0}), 1); }), message);
    EXPECT_EQ(fatalMessageOf([] { stdev(oneBased({4.0, 5.0}), 0); }), message);
}

// The median by selection against the middle of a sorted copy, from all-equal lists (long runs
// of one value, as integer exports have) to all-distinct ones; and the median of a sorted list.
TEST(Median, AgreesWithTheMiddleOfASortedCopy) {
    std::mt19937_64 gen(20240607);
    for (int trial = 0; trial < 400; ++trial) {
        const std::size_t n = std::uniform_int_distribution<std::size_t>(1, trial < 300 ? 40 : 20000)(gen);
        const int kinds[] = {1, 2, 3, 10, 1000, 0};
        const int distinct = kinds[trial % 6];
        std::vector<double> values(n);
        for (double& v : values) {
            v = distinct == 0 ? std::normal_distribution<double>(0.0, 1e3)(gen)
                              : static_cast<double>(std::uniform_int_distribution<int>(1, distinct)(gen)) - 0.5;
        }
        if (trial % 7 == 0) std::sort(values.begin(), values.end());
        if (trial % 7 == 1) std::sort(values.rbegin(), values.rend());
        std::vector<double> sorted = values;
        std::sort(sorted.begin(), sorted.end());
        const double middle = n % 2 == 1 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) * 0.5;
        ASSERT_EQ(rMedian(values), middle) << "trial " << trial << ", n = " << n;
        ASSERT_EQ(sortedMedian(sorted), middle) << "trial " << trial;
    }
    EXPECT_TRUE(std::isnan(rMedian(std::vector<double>{})));
    EXPECT_TRUE(std::isnan(rMedian(std::vector<double>{1.0, kNaN, 2.0})));
    EXPECT_TRUE(std::isnan(sortedMedian(std::vector<double>{})));
}

}  // namespace
}  // namespace virelda
