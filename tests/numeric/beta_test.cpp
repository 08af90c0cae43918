// Incomplete beta function, log-gamma and the two p-value forms built on them.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "numeric/beta.hpp"
#include "fatal_message.hpp"
#include "numeric/fatal.hpp"

namespace virelda {
namespace {


// Checks log-gamma, the incomplete beta function and the p-values from the bottom up: first gammln
// against logarithms of known gamma values, then betai at its endpoints and against tabulated
// values, last the t and F tails against R. betai has a direct and a swapped continued-fraction
// form, so its cases lie on both sides of the switch point and on it. Failures are compared
// through the text that fatalMessageOf returns, which tells a rejected x from a fraction that did
// not converge. The tests share no state and can run in any order.
TEST(Gammln, LanczosSeriesAgainstKnownValues) {
    EXPECT_NEAR(gammln(1.0), 0.0, 1e-10);
    EXPECT_NEAR(gammln(2.0), 0.0, 1e-10);
    EXPECT_NEAR(gammln(0.5), std::log(std::sqrt(std::acos(-1.0))), 1e-9);
    EXPECT_NEAR(gammln(10.0), std::log(362880.0), 1e-9);
    EXPECT_NEAR(gammln(3.7), 1.42807232666539, 1e-9);
    EXPECT_NEAR(gammln(100.0), 359.13420536957540, 1e-8);
}

// The comparison has no tolerance, because the p-value tests below also ask for exactly 1 at t = 0
// and F = 0.
TEST(Betai, EndpointsAreExact) {
    const double params[][2] = {{0.5, 0.5}, {1.0, 1.0}, {2.0, 3.0}, {30.0, 0.5}, {0.1, 250.0}};
    for (const auto& p : params) {
        EXPECT_EQ(betai(p[0], p[1], 0.0), 0.0) << p[0] << ", " << p[1];
        EXPECT_EQ(betai(p[0], p[1], 1.0), 1.0) << p[0] << ", " << p[1];
    }
}

TEST(Betai, ValuesOnBothSidesOfTheSwitch) {
    struct Case {
        double a, b, x, value, tolerance;
    };
    // The switch is at (a + 1) / (a + b + 2). For a = 2, b = 3 that is 3/7, so x = 0.4 lies below
    // it, while the mirrored call (3, 2, 0.6) lies above its own 4/7.
    const Case cases[] = {
        {2.0, 3.0, 0.4, 0.5248, 1e-10},
        {0.5, 0.5, 0.5, 0.5, 1e-9},
        {1.0, 1.0, 0.3, 0.3, 1e-10},  // the uniform distribution
        {0.7, 12.0, 0.3, 0.993126316562474, 1e-7},
        {30.0, 3.5, 0.9, 0.47392672691947, 1e-7},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(betai(c.a, c.b, c.x), c.value, c.tolerance) << c.a << ", " << c.b << ", " << c.x;
        // I_x(a, b) = 1 - I_(1-x)(b, a)
        EXPECT_NEAR(betai(c.b, c.a, 1.0 - c.x), 1.0 - c.value, c.tolerance) << c.a << ", " << c.b << ", " << c.x;
    }
}

TEST(Betai, XAtTheSwitchPointTakesTheSwappedForm) {
    const double a = 3.0, b = 0.7;
    const double x = (a + 1.0) / (a + b + 2.0);
    // The factor common to both forms. The last check is for equality, so reordering these terms
    // could change the rounding and break it.
    const double bt = std::exp(gammln(a + b) - gammln(a) - gammln(b) + a * std::log(x) + b * std::log(1.0 - x));
    const double swapped = 1.0 - bt * betacf(b, a, 1.0 - x) / b;
    const double direct = bt * betacf(a, b, x) / a;
    ASSERT_NE(swapped, direct) << "choose parameters where the two forms round differently";
    EXPECT_EQ(betai(a, b, x), swapped);
}

TEST(Betai, XOutsideTheUnitIntervalOrNotANumberIsFatal) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(fatalMessageOf([] { betai(2.0, 3.0, -0.1); }), "Bad x in routine betai");
    EXPECT_EQ(fatalMessageOf([] { betai(2.0, 3.0, 1.5); }), "Bad x in routine betai");
    // The range test has no slack: even a negative x this close to zero is refused.
    EXPECT_EQ(fatalMessageOf([] { betai(2.0, 3.0, -1e-300); }), "Bad x in routine betai");
    // Not a number passes the range test and never converges.
    EXPECT_EQ(fatalMessageOf([&] { betai(2.0, 3.0, nan); }), "a or b too big, or MAXIT too small in betacf");
    // Parameters so large that the fraction needs far more than 1000 iterations.
    EXPECT_EQ(fatalMessageOf([] { betai(1e9, 1e9, 0.5); }), "a or b too big, or MAXIT too small in betacf");
    // An F of 0 / 0 (a source and a residual mean square both 0) is not a number.
    EXPECT_EQ(fatalMessageOf([&] { fTestPValue(nan, 2.0, 4.0); }),
              "a or b too big, or MAXIT too small in betacf");
}

TEST(PValues, StudentTTwoSided) {
    // References: two-sided tail probabilities of Student's t (R: 2 * pt(-|t|, nu)).
    struct Case {
        double t, nu, p;
    };
    // With one degree of freedom t = 1 cuts off exactly half. The rows for 2 and -2 share one p,
    // as the sign must not matter.
    const Case cases[] = {
        {1.0, 1.0, 0.5},
        {2.0, 10.0, 0.073388034770740393},
        {2.228139, 10.0, 0.049999987452882484},
        {-2.0, 10.0, 0.073388034770740393},
        {0.5, 3.0, 0.651447964848151040},
        {3.5, 7.0, 0.009993040881885544},
        {10.0, 4.0, 0.000562003622715991},
        {0.1, 100.0, 0.920544531095851215},
        {1.96, 1000.0, 0.050273184955748722},
    };
    for (const Case& c : cases) {
        const double p = tTestPValue(c.t, c.nu);
        // The ratio makes the tolerance relative, so small p-values are held to as many digits as
        // large ones.
        EXPECT_NEAR(p / c.p, 1.0, 1e-6) << "t = " << c.t << ", nu = " << c.nu;
    }
    EXPECT_EQ(tTestPValue(0.0, 1.0), 1.0);
    EXPECT_EQ(tTestPValue(0.0, 17.0), 1.0);
    // With 5 degrees of freedom the tail shrinks like t^-5, to roughly 2e-29 here; it may round to
    // 0 but must not turn negative.
    EXPECT_LT(tTestPValue(1e6, 5.0), 1e-25);
    EXPECT_GE(tTestPValue(1e6, 5.0), 0.0);
}

TEST(PValues, FUpperTail) {
    // References: R's pf(F, nu1, nu2, lower.tail = FALSE).
    struct Case {
        double F, nu1, nu2, p;
    };
    const Case cases[] = {
        {1.0, 2.0, 2.0, 0.5},
        {4.0, 1.0, 10.0, 0.073388034770740393},  // the same as t = 2 with 10 degrees of freedom
        {2.5, 3.0, 12.0, 0.109154712395006},
        {10.0, 5.0, 20.0, 6.55218314159551e-05},
        {0.3, 4.0, 6.0, 0.868055555555556},
        {7.7, 2.0, 60.0, 1.05535150890184e-03},
    };
    for (const Case& c : cases) {
        const double p = fTestPValue(c.F, c.nu1, c.nu2);
        EXPECT_NEAR(p / c.p, 1.0, 1e-6) << "F = " << c.F << ", nu = " << c.nu1 << ", " << c.nu2;
    }
    // The square of a t statistic is an F with 1 numerator degree of freedom, so t = 2 and F = 4
    // must agree.
    EXPECT_NEAR(fTestPValue(4.0, 1.0, 10.0), tTestPValue(2.0, 10.0), 1e-7);
    EXPECT_EQ(fTestPValue(0.0, 3.0, 8.0), 1.0);
}

}  // namespace
}  // namespace virelda
