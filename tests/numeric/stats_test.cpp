// Descriptive statistics, quicksort and rand1.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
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

TEST(Quicksort, TinyInputs) {
    std::vector<double> none;
    quicksort(none);
    EXPECT_TRUE(none.empty());

    std::vector<double> one{kNaN};
    quicksort(one);
    EXPECT_TRUE(std::isnan(one[0]));

    std::vector<double> two{2.0, 1.0};
    quicksort(two);
    EXPECT_EQ(two, (std::vector<double>{1.0, 2.0}));

    // Two values are exchanged only when the first is strictly greater: 0 and -0 compare
    // equal and keep their places, whichever comes first.
    std::vector<double> zeros{0.0, -0.0};
    quicksort(zeros);
    EXPECT_FALSE(std::signbit(zeros[0]));
    EXPECT_TRUE(std::signbit(zeros[1]));
    zeros = {-0.0, 0.0};
    quicksort(zeros);
    EXPECT_TRUE(std::signbit(zeros[0]));
    EXPECT_FALSE(std::signbit(zeros[1]));
}

TEST(Quicksort, AgreesWithStdSortOnRandomInputs) {
    std::mt19937_64 gen(20240607);
    for (int trial = 0; trial < 400; ++trial) {
        const std::size_t n = std::uniform_int_distribution<std::size_t>(0, trial < 300 ? 40 : 5000)(gen);
        // From all-equal to all-distinct: the number of distinct values drawn from.
        const int kinds[] = {1, 2, 3, 10, 1000, 0};
        const int distinct = kinds[trial % 6];
        std::vector<double> values(n);
        for (double& v : values) {
            v = distinct == 0 ? std::normal_distribution<double>(0.0, 1e3)(gen)
                              : static_cast<double>(std::uniform_int_distribution<int>(1, distinct)(gen)) - 0.5;
        }
        if (trial % 7 == 0) std::sort(values.begin(), values.end());
        if (trial % 7 == 1) std::sort(values.rbegin(), values.rend());
        std::vector<double> expected = values;
        std::sort(expected.begin(), expected.end());
        quicksort(values);
        ASSERT_EQ(values, expected) << "trial " << trial << ", n = " << n << ", distinct = " << distinct;
    }
}

TEST(Quicksort, LongRunsOfEqualValuesStayFast) {
    // A channel whose intensities are mostly one value: a partition that sends every equal
    // value to one side needs n levels of recursion here and overflows the stack.
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();

    std::vector<double> equal(200000, 42.0);
    quicksort(equal);
    EXPECT_TRUE(std::all_of(equal.begin(), equal.end(), [](double v) { return v == 42.0; }));

    std::vector<double> mostly(200000, 0.0);
    for (std::size_t i = 0; i < mostly.size(); i += 10) mostly[i] = static_cast<double>(i % 977) - 300.0;
    std::vector<double> expected = mostly;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(rMedian(mostly), 0.0);
    quicksort(mostly);
    EXPECT_EQ(mostly, expected);

    // Generous even for a sanitized debug build; the quadratic sort takes minutes.
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), 20.0);
}

TEST(Rand1, WichmannHillSequenceFromTheStartState) {
    resetRand1();
    // The second value tells the modulus 30309 apart from 30307 (6e-5 apart).
    EXPECT_NEAR(rand1(), 0.016931, 5e-7);
    EXPECT_NEAR(rand1(), 0.895189, 5e-7);
    EXPECT_NEAR(rand1(), 0.100412, 5e-7);

    resetRand1();
    std::vector<double> first(1000);
    for (double& r : first) r = rand1();
    resetRand1();
    for (double r : first) ASSERT_EQ(rand1(), r) << "every run repeats the same sequence";

    // Values lie in [0, 1) and spread over it.
    double sum = 0.0;
    for (int i = 0; i < 100000; ++i) {
        const double r = rand1();
        ASSERT_GE(r, 0.0);
        ASSERT_LT(r, 1.0);
        sum += r;
    }
    EXPECT_NEAR(sum / 100000.0, 0.5, 0.01);
}

}  // namespace
}  // namespace virelda
