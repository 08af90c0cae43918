// The LOWESS smoother: reference fits of R's stats::lowess, the local fit, the delta skip, ties,
// the neighbourhood size and the robustness weights.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "normalize/lowess.hpp"
#include "normalize/lowess_detail.hpp"

#include "normalize/lowess_reference.hpp"

namespace virelda {
namespace {

using lowess_detail::lowest;

struct Fit {
    std::vector<double> ys, rw, res;
};

Fit smooth(const std::vector<double>& x, const std::vector<double>& y, double f, int nsteps, double delta) {
    Fit r{std::vector<double>(x.size()), std::vector<double>(x.size()), std::vector<double>(x.size())};
    clowess(x, y, f, nsteps, delta, r.ys, r.rw, r.res);
    return r;
}

double maxAbs(const std::vector<double>& v) {
    double m = 0;
    for (double e : v) m = std::max(m, std::fabs(e));
    return m;
}

// Agreement with R: relative 1e-12 at every point. Near a zero crossing of the curve, where a
// relative figure means nothing, the bound is 1e-12 of a hundredth of the curve's largest value.
void expectAgreesWithR(const std::vector<double>& ours, const std::vector<double>& theirs, const std::string& what) {
    ASSERT_EQ(ours.size(), theirs.size()) << what;
    const double floor = 0.01 * maxAbs(theirs);
    for (std::size_t i = 0; i < ours.size(); ++i)
        EXPECT_LE(std::fabs(ours[i] - theirs[i]), 1e-12 * std::max(std::fabs(theirs[i]), floor))
            << what << ", point " << i << ": " << ours[i] << " vs R " << theirs[i];
}

TEST(Smoother, AgreesWithRsLowess) {
    for (const LowessReference& c : kLowessReference) {
        SCOPED_TRACE(c.name);
        const Fit r = smooth(c.x, c.y, c.f, c.nsteps, c.delta);
        expectAgreesWithR(r.ys, c.fit, c.name);
        for (std::size_t i = 0; i < c.x.size(); ++i) EXPECT_EQ(r.res[i], c.y[i] - r.ys[i]);
    }
}

TEST(Smoother, ReproducesAStraightLineWithAnyParameters) {
    std::vector<double> x, y;
    for (int i = 0; i < 25; ++i) {
        x.push_back(0.5 * i - 3);
        y.push_back(-1.75 * x.back() + 4);
    }
    for (double f : {0.1, 2.0 / 3.0, 1.5})
        for (int nsteps : {0, 3})
            for (double delta : {0.0, 1.2, 100.0}) {
                const Fit r = smooth(x, y, f, nsteps, delta);
                for (std::size_t i = 0; i < x.size(); ++i)
                    EXPECT_NEAR(r.ys[i], y[i], 1e-12) << "f " << f << " nsteps " << nsteps << " delta " << delta;
            }
}

TEST(Smoother, DeltaAtLeastTheRangeFitsOnlyTheEndsAndInterpolates) {
    std::vector<double> x = {0.0, 0.3, 0.3, 1.1, 2.0, 2.2, 4.0, 4.1, 6.5, 7.0};
    std::vector<double> y = {1.0, -2.0, 0.5, 3.0, 2.5, -1.0, 4.0, 0.0, 1.5, 2.0};
    const Fit all = smooth(x, y, 0.5, 2, 0.0);
    const Fit ends = smooth(x, y, 0.5, 0, 7.0);
    const Fit endsNoSteps = smooth(x, y, 0.5, 0, 0.0);
    // Without robustness steps the two end fits are those of an ordinary pass.
    EXPECT_DOUBLE_EQ(ends.ys.front(), endsNoSteps.ys.front());
    EXPECT_DOUBLE_EQ(ends.ys.back(), endsNoSteps.ys.back());
    const double x0 = x.front(), x1 = x.back();
    for (std::size_t i = 1; i + 1 < x.size(); ++i) {
        const double alpha = (x[i] - x0) / (x1 - x0);
        EXPECT_NEAR(ends.ys[i], alpha * ends.ys.back() + (1 - alpha) * ends.ys.front(), 1e-14) << i;
    }
    EXPECT_NE(all.ys[4], ends.ys[4]);
}

TEST(Smoother, EqualAbscissaeGetTheSameFit) {
    const LowessReference* ties = nullptr;
    for (const LowessReference& c : kLowessReference)
        if (std::string(c.name) == "ties_delta02") ties = &c;
    ASSERT_NE(ties, nullptr);
    for (double f : {0.05, 0.2, 2.0 / 3.0})
        for (double delta : {0.0, 0.5, 3.0}) {
            const Fit r = smooth(ties->x, ties->y, f, 3, delta);
            for (std::size_t i = 1; i < ties->x.size(); ++i) {
                if (ties->x[i] == ties->x[i - 1]) {
                    EXPECT_EQ(r.ys[i], r.ys[i - 1]) << "f " << f << " delta " << delta << " point " << i;
                }
            }
        }
}

// The neighbourhood holds floor(f n + 1e-7) points, at least 2 and at most n. Two span fractions
// that give the same count give the same fits; the small addend keeps a product that falls just
// below a whole number (0.57 * 100 = 56.99999999999999) from losing a point.
TEST(Smoother, NeighbourhoodSizeFromTheSpanFraction) {
    std::vector<double> x, y;
    for (int i = 0; i < 100; ++i) {
        x.push_back(i * 0.37 + std::sin(i) * 0.1);
        y.push_back(std::sin(0.2 * i) + 0.3 * std::cos(1.7 * i * i));
    }
    ASSERT_LT(0.57 * 100, 57.0);
    auto fits = [&](double f) { return smooth(x, y, f, 2, 0.0).ys; };
    EXPECT_EQ(fits(0.57), fits(0.575));
    EXPECT_NE(fits(0.57), fits(0.565));
    EXPECT_EQ(fits(0.001), fits(0.02));  // 0.1 and 2 points: both 2
    EXPECT_EQ(fits(1.0), fits(3.5));     // n points
    std::vector<double> x10(x.begin(), x.begin() + 10), y10(y.begin(), y.begin() + 10);
    EXPECT_EQ(smooth(x10, y10, 2.0 / 3.0, 1, 0).ys, smooth(x10, y10, 0.6, 1, 0).ys);  // 6 points
    EXPECT_NE(smooth(x10, y10, 2.0 / 3.0, 1, 0).ys, smooth(x10, y10, 0.7, 1, 0).ys);
}

TEST(Smoother, TooFewPoints) {
    std::vector<double> x = {2.0}, y = {-3.5}, ys = {0.0}, rw = {0.0}, res = {0.0};
    clowess(x, y, 2.0 / 3.0, 3, 0.0, ys, rw, res);
    EXPECT_EQ(ys[0], -3.5);
    std::vector<double> none;
    clowess(none, none, 2.0 / 3.0, 3, 0.0, none, none, none);
}

// The robustness weights after a run with one step come from the residuals of the first pass:
// bisquare of r / (6 median |r|), 1 up to 0.001 of that scale, 0 above 0.999 of it.
TEST(Smoother, RobustnessWeightsFromSixTimesTheMedianAbsoluteResidual) {
    const LowessReference* curve = nullptr;
    for (const LowessReference& c : kLowessReference)
        if (std::string(c.name) == "curve_f23_iter3") curve = &c;
    ASSERT_NE(curve, nullptr);
    for (std::size_t n : {curve->x.size(), curve->x.size() - 1}) {  // even and odd counts
        SCOPED_TRACE(n);
        std::vector<double> x(curve->x.begin(), curve->x.begin() + static_cast<long>(n));
        std::vector<double> y(curve->y.begin(), curve->y.begin() + static_cast<long>(n));
        const Fit first = smooth(x, y, 0.3, 0, 0.0);
        const Fit oneStep = smooth(x, y, 0.3, 1, 0.0);

        std::vector<double> r(n);
        for (std::size_t i = 0; i < n; ++i) r[i] = std::fabs(first.res[i]);
        std::vector<double> sorted = r;
        std::sort(sorted.begin(), sorted.end());
        const double median = n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
        const double cmad = 6 * median;
        int zero = 0;
        for (std::size_t i = 0; i < n; ++i) {
            double expected = 0;
            if (r[i] <= 0.001 * cmad) expected = 1;
            else if (r[i] <= 0.999 * cmad) expected = std::pow(1 - std::pow(r[i] / cmad, 2), 2);
            else ++zero;
            EXPECT_NEAR(oneStep.rw[i], expected, 1e-14) << i;
        }
        EXPECT_GE(zero, 3);  // the three outliers at least
    }
}

// With five points and f = 2/3 every local fit passes through its own point: the neighbourhood
// holds three points, the farthest gets no weight, and the line through the other two is exact.
// Here most residuals come out exactly 0 and the others are rounding noise: six times their
// median is 0, below 1e-7 of their mean absolute value, and the robustness iterations stop after
// the first pass. Weights drawn from the noise would throw out points by chance and bend the
// fits away from them.
TEST(Smoother, ExactFitStopsTheRobustnessIterations) {
    const std::vector<std::vector<double>> xs = {{-1.64, -1.36, -0.87, -0.17, 0.43},
                                                 {-1.81, -1.40, -0.45, 0.20, 1.15},
                                                 {-1.43, -0.84, 0.25, 0.32, 1.04}};
    const std::vector<std::vector<double>> ys = {{-1.12, 0.26, -0.73, -1.39, -0.32},
                                                 {-0.80, 1.79, -1.25, -1.67, -0.43},
                                                 {-0.49, -1.73, -1.96, -0.57, -0.45}};
    for (std::size_t c = 0; c < xs.size(); ++c) {
        const Fit firstPass = smooth(xs[c], ys[c], 2.0 / 3.0, 0, 0.0);
        const Fit r = smooth(xs[c], ys[c], 2.0 / 3.0, 3, 0.0);
        EXPECT_EQ(r.ys, firstPass.ys) << "case " << c;
        for (std::size_t i = 0; i < 5; ++i) EXPECT_NEAR(r.ys[i], ys[c][i], 1e-14) << "case " << c << " point " << i;
    }
}

// Five points drawn at random, as the smoother meets them in an array of five spots (delta 1% of
// the range). Wherever the first pass is exact up to rounding (every local fit through its own
// point), the robustness passes leave it as it is: its residuals are rounding noise, about 1e-17
// and not exactly 0 at most points, and must not become weights.
TEST(Smoother, RoundingNoiseOfAnExactFitIsNoReasonForWeights) {
    std::mt19937_64 gen(20261214);
    std::uniform_real_distribution<double> value(-3.0, 3.0);
    int exact = 0;
    for (int trial = 0; trial < 2000; ++trial) {
        std::vector<double> x(5), y(5);
        for (double& v : x) v = value(gen);
        for (double& v : y) v = value(gen);
        std::sort(x.begin(), x.end());
        const double delta = 0.01 * (x[4] - x[0]);
        const Fit first = smooth(x, y, 2.0 / 3.0, 0, delta);
        bool throughEveryPoint = true;
        for (std::size_t i = 0; i < 5; ++i)
            throughEveryPoint = throughEveryPoint && std::fabs(first.ys[i] - y[i]) <= 1e-12 * std::fabs(y[i]);
        if (!throughEveryPoint) continue;
        ++exact;
        const Fit robust = smooth(x, y, 2.0 / 3.0, 3, delta);
        ASSERT_EQ(robust.ys, first.ys) << "trial " << trial;
    }
    EXPECT_GT(exact, 1000);  // most draws give an exact first pass
}

// More than half the residuals zero while the others are not: a zero scale, below 1e-7 of the
// mean absolute residual, so the iterations stop as well. Here y is 0 except for one outlier
// (x = 10), whose first-pass fit reaches its two neighbours; they stay pulled towards it.
// (Weights from the zero scale would keep only the points with a zero residual and fit the
// neighbours from the clean points alone, at 0.)
TEST(Smoother, ZeroScaleStopsTheIterations) {
    std::vector<double> x, y;
    for (int i = 1; i <= 20; ++i) {
        x.push_back(i);
        y.push_back(i == 10 ? 10.0 : 0.0);
    }
    const Fit first = smooth(x, y, 0.25, 0, 0.0);
    EXPECT_GT(first.ys[8], 1.0);
    EXPECT_GT(first.ys[10], 1.0);
    EXPECT_EQ(smooth(x, y, 0.25, 1, 0.0).ys, first.ys);
    EXPECT_EQ(smooth(x, y, 0.25, 3, 0.0).ys, first.ys);
}

// The local fit: points before nleft are never looked at, ties beyond nright within 0.999 h are
// taken, the walk stops at the first point to the right beyond that.
TEST(LocalFit, TakesTiesBeyondTheNeighbourhoodAndFitsWeightedLine) {
    const std::vector<double> x = {-5, 0, 1, 2, 3, 3, 9};
    const std::vector<double> y = {-100, 50, 1, 3, 5, 11, 1000};
    std::vector<double> w(x.size(), -1.0);
    const std::vector<double> rw(x.size(), 1.0);
    double ys = 0;
    // Neighbourhood 1..4 around xs = 2: h = max(2 - 0, 3 - 2) = 2.
    ASSERT_TRUE(lowest(x, y, 2.0, ys, 1, 4, w, false, rw));
    const double tri = 0.669921875;  // (1 - 0.5^3)^3 at distance 1
    EXPECT_EQ(w[0], -1.0);           // before nleft: untouched
    EXPECT_EQ(w[1], 0.0);            // at distance h: beyond 0.999 h
    EXPECT_EQ(w[2], tri);
    EXPECT_EQ(w[3], 1.0);
    EXPECT_EQ(w[4], tri);
    EXPECT_EQ(w[5], tri);  // tie beyond nright
    EXPECT_EQ(w[6], -1.0); // the walk stopped before it

    // Weighted least squares line through (1, 1), (2, 3), (3, 5), (3, 11), evaluated at 2.
    const double px[] = {1, 2, 3, 3}, py[] = {1, 3, 5, 11}, pw[] = {tri, 1, tri, tri};
    double sw = 0, swx = 0, swy = 0;
    for (int i = 0; i < 4; ++i) sw += pw[i], swx += pw[i] * px[i], swy += pw[i] * py[i];
    const double mx = swx / sw, my = swy / sw;
    double sxx = 0, sxy = 0;
    for (int i = 0; i < 4; ++i) sxx += pw[i] * (px[i] - mx) * (px[i] - mx), sxy += pw[i] * (px[i] - mx) * (py[i] - my);
    EXPECT_NEAR(ys, my + sxy / sxx * (2 - mx), 1e-13);

    // Robustness weights multiply in; with all of them zero there is no fit and ys stays.
    std::vector<double> rwZero(x.size(), 0.0);
    ys = 123.0;
    EXPECT_FALSE(lowest(x, y, 2.0, ys, 1, 4, w, true, rwZero));
    EXPECT_EQ(ys, 123.0);
}

TEST(LocalFit, NarrowSpreadGivesTheWeightedMean) {
    // The weighted points spread over far less than 0.001 of the range of x: no slope is fitted,
    // the fit is the weighted mean of y (a line through the two points would give 2 at xs).
    const std::vector<double> x = {0, 10, 10.0000003, 10.000001, 1000};
    const std::vector<double> y = {0, 2, 4, 100, 0};
    std::vector<double> w(5);
    const std::vector<double> rw(5, 1.0);
    double ys = 0;
    ASSERT_TRUE(lowest(x, y, 10.0, ys, 1, 3, w, false, rw));
    EXPECT_EQ(w[3], 0.0);
    EXPECT_NEAR(ys, (2 + 4 * w[2]) / (1 + w[2]), 1e-14);
    EXPECT_GT(ys, 2.5);
}

// Sorted x from N(8, 2), y = 0.3 sin(x) + N(0, 0.3), and robustness weights of every kind (0, 1
// and between), for the builds of the neighbourhood loop.
struct WeightedScatter {
    std::vector<double> x, y, rw;
};

WeightedScatter weightedScatter(std::size_t n, unsigned seed) {
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> level(8.0, 2.0), noise(0.0, 0.3);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    WeightedScatter p{std::vector<double>(n), std::vector<double>(n), std::vector<double>(n)};
    for (double& v : p.x) v = level(rng);
    std::sort(p.x.begin(), p.x.end());
    for (std::size_t j = 0; j < n; ++j) {
        p.y[j] = 0.3 * std::sin(p.x[j]) + noise(rng);
        p.rw[j] = j % 7 == 0 ? 0.0 : (j % 5 == 0 ? 1.0 : unit(rng));
    }
    return p;
}

std::vector<std::uint64_t> sumBits(const lowess_detail::NeighbourhoodSums& s) {
    return {std::bit_cast<std::uint64_t>(s.a), std::bit_cast<std::uint64_t>(s.sd), std::bit_cast<std::uint64_t>(s.sdd),
            std::bit_cast<std::uint64_t>(s.sy), std::bit_cast<std::uint64_t>(s.sdy)};
}

// The neighbourhood loop is built twice on x86-64, and the smoother runs the AVX2 build where
// the processor has it. Both builds must give the same bits, weights and moments alike, for
// every length of neighbourhood (whole groups of four and each remainder), with and without
// robustness weights, and with points on both sides of the cut-offs.
TEST(Smoother, BaselineAndAvx2BuildsGiveTheSameBits) {
    const lowess_detail::WeighNeighbourhood avx2 = lowess_detail::weighNeighbourhoodAvx2();
    if (avx2 == nullptr) GTEST_SKIP() << "no AVX2 build of the neighbourhood loop on this machine";
    const std::size_t n = 160;
    const WeightedScatter p = weightedScatter(n, 3);
    const std::vector<double>& x = p.x;
    const std::vector<double>& y = p.y;
    const std::vector<double>& rw = p.rw;
    auto bitsOf = [](const std::vector<double>& v) {
        std::vector<std::uint64_t> b;
        for (double d : v) b.push_back(std::bit_cast<std::uint64_t>(d));
        return b;
    };
    int withWeight = 0;
    for (std::size_t first : {0, 1, 2, 3, 50})
        for (std::size_t length = 1; length <= 70; ++length)
            for (double narrow : {1.0, 0.6})
                for (bool userw : {false, true}) {
                    const std::size_t end = first + length;
                    const double xs = x[first + length / 2];
                    const double h = narrow * std::max(xs - x[first], x[end - 1] - xs);
                    std::vector<double> w1(n, -1.0), w2(n, -1.0);
                    const auto s1 = lowess_detail::weighNeighbourhoodBaseline(x, y, rw, w1, first, end, xs, h, userw);
                    const auto s2 = avx2(x, y, rw, w2, first, end, xs, h, userw);
                    ASSERT_EQ(sumBits(s1), sumBits(s2)) << "first " << first << " length " << length;
                    ASSERT_EQ(bitsOf(w1), bitsOf(w2)) << "first " << first << " length " << length;
                    if (s1.a > 1) ++withWeight;
                }
    EXPECT_GT(withWeight, 1000);
}

// Where the processor has AVX-512, the smoother makes two local fits at once. Each fit's sums
// must have the bits of the one-fit builds whatever the two neighbourhoods' lengths (either the
// longer, equal, shorter than a group of four, each remainder), offsets and bandwidths.
TEST(Smoother, TwoFitBuildGivesEachFitTheBitsOfTheOneFitBuild) {
    const lowess_detail::WeighPair pair = lowess_detail::weighPairAvx512();
    if (pair == nullptr) GTEST_SKIP() << "no AVX-512 build of the neighbourhood loop on this machine";
    const std::size_t n = 200;
    const WeightedScatter points = weightedScatter(n, 5);
    const std::vector<double>& x = points.x;
    const std::vector<double>& y = points.y;
    const std::vector<double>& rw = points.rw;
    auto neighbourhood = [&](std::size_t first, std::size_t length, double narrow) {
        const std::size_t end = first + length;
        const double xs = x[first + length / 2];
        return lowess_detail::Neighbourhood{first, end, xs, narrow * std::max(xs - x[first], x[end - 1] - xs)};
    };
    std::vector<double> w(n);
    auto single = [&](const lowess_detail::Neighbourhood& f, bool userw) {
        return sumBits(lowess_detail::weighNeighbourhoodBaseline(x, y, rw, w, f.first, f.end, f.xs, f.h, userw));
    };
    int pairs = 0;
    for (std::size_t pFirst : {0, 3, 41})
        for (std::size_t pLength = 1; pLength <= 40; pLength += 3)
            for (std::size_t qFirst : {1, 2, 60})
                for (std::size_t qLength : {1, 3, 4, 9, 16, 38, 70})
                    for (bool userw : {false, true}) {
                        const auto p = neighbourhood(pFirst, pLength, 1.0);
                        const auto q = neighbourhood(qFirst, qLength, userw ? 0.6 : 1.0);
                        lowess_detail::NeighbourhoodSums out[2];
                        pair(x.data(), y.data(), rw.data(), p, q, userw, out);
                        ASSERT_EQ(sumBits(out[0]), single(p, userw)) << pFirst << "+" << pLength << ", " << qFirst << "+" << qLength;
                        ASSERT_EQ(sumBits(out[1]), single(q, userw)) << pFirst << "+" << pLength << ", " << qFirst << "+" << qLength;
                        ++pairs;
                    }
    EXPECT_EQ(pairs, 3 * 14 * 3 * 7 * 2);
}

}  // namespace
}  // namespace virelda
