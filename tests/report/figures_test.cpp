// The numbers the report's figures are drawn from.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "report/figures.hpp"

namespace virelda {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Reference from R 4.2.2:
//   x <- c(0.5, 3, 7, 12, 12.5, 40, 41, 44, 90, 1e5, 0.01); l <- log2(x)
//   q <- quantile(l, type = 7); r <- 1.5 * (q[4] - q[2])
//   c(q[2], q[3], q[4], min(l[l >= q[2] - r]), max(l[l <= q[4] + r]), min(l), max(l))
TEST(BoxSummary, QuartilesWhiskersAndExtremesAsR) {
    const std::vector<double> values = {90, 0.5, -3, 12, 1e5, 7, 41, 0, 12.5, 3, 44, 0.01, 40, kNaN};
    std::vector<double> work;
    const BoxSummary b = summarizeLog2(values, work);
    EXPECT_EQ(b.positive, 11);
    EXPECT_EQ(b.nonPositive, 3);  // -3, 0 and the missing value
    EXPECT_NEAR(b.q1, 2.1961587113893799, 1e-12);
    EXPECT_NEAR(b.median, 3.6438561897747248, 1e-12);
    EXPECT_NEAR(b.q3, 5.408491811627691, 1e-12);
    EXPECT_NEAR(b.low, -1, 1e-12);
    EXPECT_NEAR(b.high, 6.4918530963296748, 1e-12);
    EXPECT_NEAR(b.min, -6.6438561897747244, 1e-12);
    EXPECT_NEAR(b.max, 16.609640474436812, 1e-12);

    // Scaling by a divisor moves every number by its log2, and nothing else.
    const BoxSummary s = scaledBy(b, 8);
    EXPECT_NEAR(s.median, b.median - 3, 1e-12);
    EXPECT_NEAR(s.low, b.low - 3, 1e-12);
    EXPECT_EQ(s.positive, b.positive);

    // One value, and none.
    const std::vector<double> one = {4};
    const BoxSummary single = summarizeLog2(one, work);
    EXPECT_EQ(single.q1, 2);
    EXPECT_EQ(single.high, 2);
    const std::vector<double> none = {0, -1};
    const BoxSummary empty = summarizeLog2(none, work);
    EXPECT_EQ(empty.positive, 0);
    EXPECT_TRUE(std::isnan(empty.median));
}

TEST(MaPoints, SpotsWithoutBothIntensitiesPositiveAreMissing) {
    const std::vector<double> kase = {4, 0, 8, 2, kNaN}, control = {1, 3, -2, 2, 1};
    const MaPoints m = maPoints(kase, control);
    ASSERT_EQ(m.A.size(), 5u);
    EXPECT_DOUBLE_EQ(m.M[0], 2);  // log2(4 / 1)
    EXPECT_DOUBLE_EQ(m.A[0], 1);  // (2 + 0) / 2
    EXPECT_DOUBLE_EQ(m.M[3], 0);
    EXPECT_DOUBLE_EQ(m.rangeA.lo, 1);  // spots 3 and 0
    EXPECT_DOUBLE_EQ(m.rangeA.hi, 1);
    EXPECT_DOUBLE_EQ(m.rangeM.lo, 0);
    EXPECT_DOUBLE_EQ(m.rangeM.hi, 2);
    for (int s : {1, 2, 4}) EXPECT_TRUE(std::isnan(m.M[static_cast<std::size_t>(s)]) && std::isnan(m.A[static_cast<std::size_t>(s)])) << s;
}

TEST(CorrectionCurve, IsTheMedianShiftPerSliceOfA) {
    // 1,000 spots over A in [0, 10); lowess took away 0.5 below A = 5 and A / 10 above.
    MaPoints before, after;
    for (int s = 0; s < 1000; ++s) {
        const double A = s / 100.0, shift = A < 5 ? 0.5 : A / 10;
        before.A.push_back(A);
        before.M.push_back(0.3 + shift);
        after.A.push_back(A);
        after.M.push_back(0.3);
    }
    before.M[7] = kNaN;  // a spot without a ratio is left out
    before.rangeA = {0, 9.99};
    const Curve c = correctionCurve(before, after);
    ASSERT_EQ(c.A.size(), static_cast<std::size_t>(kCurveSlices));
    for (std::size_t i = 0; i < c.A.size(); ++i) {
        const double expected = c.A[i] < 5 ? 0.5 : c.A[i] / 10;
        EXPECT_NEAR(c.M[i], expected, 0.006) << "A = " << c.A[i];
    }
}

}  // namespace
}  // namespace virelda
