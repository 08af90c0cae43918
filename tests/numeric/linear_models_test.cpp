// Block GLS fits and REML block correlations against dense computations of the same models, the
// fast and the general REML against each other, and R's trimmed mean.
#include "numeric/linear_models.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace virelda {
namespace {

// A response in blocks with its values kept, so that dense computations can use them.
struct Grouped {
    // One entry per block, as in mean and x; add() appends to all three together, so an index
    // names the same block in each.
    std::vector<int> count;
    // mean and x go by block; values and xOfValue go by single value, in the order they were
    // added.
    std::vector<double> mean, x, values, xOfValue;
    // For each value, the index of its block in count, mean and x.
    std::vector<int> blockOfValue;
    // Squared deviations from the block's own mean, summed over all blocks.
    double within = 0.0;

    // v must not be empty, or the mean becomes 0 / 0. Adding {1.0, 1.5} stores count 2 and mean
    // 1.25 and raises within by 0.125.
    void add(const std::vector<double>& v, double xb) {
        double sum = 0.0;
        for (double y : v) sum += y;
        const double mu = sum / static_cast<double>(v.size());
        for (double y : v) {
            within += (y - mu) * (y - mu);
            values.push_back(y);
            xOfValue.push_back(xb);
            // count grows only after this loop, so its size is still the index of the block being
            // added.
            blockOfValue.push_back(static_cast<int>(count.size()));
        }
        count.push_back(static_cast<int>(v.size()));
        mean.push_back(mu);
        x.push_back(xb);
    }
    // An empty span for x asks for the model with the intercept alone. The span is a view into
    // this object, so call data() again after add() and keep the Grouped alive while the result is
    // in use.
    BlockData data(bool two) const { return BlockData{count, mean, two ? std::span<const double>(x) : std::span<const double>(), within}; }
};

// Solves a x = b for a small dense symmetric positive definite a (Gauss-Jordan).
std::vector<double> solve(std::vector<double> a, std::vector<double> b, std::size_t n) {
    for (std::size_t c = 0; c < n; ++c) {
        // There is no search for a larger pivot: positive definiteness keeps the diagonal above
        // zero. The value is copied because the next loop overwrites that cell with 1.
        const double pivot = a[c * n + c];
        for (std::size_t k = 0; k < n; ++k) a[c * n + k] /= pivot;
        b[c] /= pivot;
        for (std::size_t r = 0; r < n; ++r) {
            if (r == c) continue;
            // Saved first, since the loop below clears this very cell when k reaches c.
            const double f = a[r * n + c];
            for (std::size_t k = 0; k < n; ++k) a[r * n + k] -= f * a[c * n + k];
            b[r] -= f * b[c];
        }
    }
    // By now a has been reduced to the identity, so b holds the solution. Both were passed by
    // value, and the caller's matrix can be used again.
    return b;
}

// A seeded stream of uniform numbers in [0, 1) (xorshift64*).
struct Stream {
    // Must start nonzero: shifts and exclusive-ors of zero give zero for ever.
    std::uint64_t s;
    double next() {
        s ^= s >> 12;
        s ^= s << 25;
        s ^= s >> 27;
        // The shift keeps the top 53 bits and the divisor is 2^53, so the quotient is exact in a
        // double and stays below 1.
        return static_cast<double>((s * 2685821657736338717ULL) >> 11) / 9007199254740992.0;
    }
};

// Random unbalanced blocks: 3 to 9 blocks of 1 to 4 values, x = +-1 with both signs.
Grouped randomBlocks(Stream& r) {
    Grouped b;
    const int B = 3 + static_cast<int>(r.next() * 7);
    for (int k = 0; k < B; ++k) {
        const int m = 1 + static_cast<int>(r.next() * 4);
        const double level = r.next() - 0.5;
        std::vector<double> v;
        for (int i = 0; i < m; ++i) v.push_back(level + 2.0 * (r.next() - 0.5));
        // The signs alternate from +1, and with at least 3 blocks both occur. The second column is
        // therefore never a multiple of the first, which the rank check in the dense comparison
        // relies on.
        b.add(v, k % 2 == 0 ? 1.0 : -1.0);
    }
    return b;
}

TEST(BlockFits, AgreeWithDenseGeneralizedLeastSquares) {
    Stream r{42};
    for (int trial = 0; trial < 40; ++trial) {
        const Grouped b = randomBlocks(r);
        // The smallest rho used, -0.2, keeps V positive definite for the largest block: with 4
        // values, 1 + 3 * (-0.2) = 0.4 is still above zero. solve() needs that.
        for (bool two : {false, true})
            for (double rho : {0.0, 0.35, -0.2, 0.9}) {
                SCOPED_TRACE(testing::Message() << "trial " << trial << " two " << two << " rho " << rho);
                // V^-1 by solving V z = e_i, then X'V^-1X and X'V^-1y.
                const std::size_t n = b.values.size(), p = two ? 2 : 1;
                std::vector<double> V(n * n);
                // V has ones on the diagonal, rho between two values of the same block and zero
                // between blocks.
                for (std::size_t i = 0; i < n; ++i)
                    for (std::size_t j = 0; j < n; ++j)
                        V[i * n + j] = i == j ? 1.0 : b.blockOfValue[i] == b.blockOfValue[j] ? rho : 0.0;
                std::vector<double> Vinv(n * n);
                for (std::size_t j = 0; j < n; ++j) {
                    std::vector<double> e(n, 0.0);
                    e[j] = 1.0;
                    const std::vector<double> z = solve(V, e, n);
                    for (std::size_t i = 0; i < n; ++i) Vinv[i * n + j] = z[i];
                }
                // Column 0 is the intercept, column 1 the x of the value's block.
                auto X = [&](std::size_t i, std::size_t c) { return c == 0 ? 1.0 : b.xOfValue[i]; };
                std::vector<double> info(p * p, 0.0), score(p, 0.0);
                for (std::size_t i = 0; i < n; ++i)
                    for (std::size_t j = 0; j < n; ++j)
                        for (std::size_t c = 0; c < p; ++c) {
                            score[c] += X(i, c) * Vinv[i * n + j] * b.values[j];
                            for (std::size_t d = 0; d < p; ++d) info[c * p + d] += X(i, c) * Vinv[i * n + j] * X(j, d);
                        }
                const std::vector<double> beta = solve(info, score, p);
                // q becomes r' V^-1 r for the residuals r. Divided by n - p it is the squared
                // sigma; at least 3 blocks and at most 2 coefficients keep that divisor positive.
                double q = 0.0;
                for (std::size_t i = 0; i < n; ++i)
                    for (std::size_t j = 0; j < n; ++j) {
                        double ri = b.values[i], rj = b.values[j];
                        for (std::size_t c = 0; c < p; ++c) ri -= X(i, c) * beta[c], rj -= X(j, c) * beta[c];
                        q += ri * Vinv[i * n + j] * rj;
                    }
                const BlockFit fit = fitBlocks(b.data(two), rho);
                ASSERT_EQ(fit.rank, static_cast<int>(p));
                EXPECT_EQ(fit.dfResidual, static_cast<int>(n - p));
                for (std::size_t c = 0; c < p; ++c) {
                    // Solving against a unit vector gives one column of the inverse of info; its
                    // entry c is the variance of coefficient c before scaling by sigma.
                    std::vector<double> unit(p, 0.0);
                    unit[c] = 1.0;
                    EXPECT_NEAR(fit.coef[c], beta[c], 1e-12);
                    EXPECT_NEAR(fit.stdevUnscaled[c], std::sqrt(solve(info, unit, p)[c]), 1e-12);
                }
                EXPECT_NEAR(fit.sigma, std::sqrt(q / static_cast<double>(n - p)), 1e-12);
                if (!two) {
                    // A coefficient that is not in the model is reported as NaN, not as zero.
                    EXPECT_TRUE(std::isnan(fit.coef[1]) && std::isnan(fit.stdevUnscaled[1]));
                }
            }
    }
}

// With x = -1 throughout, the second column is just the intercept times -1. Rank drops to 1,
// leaving 6 - 1 = 5 residual degrees of freedom, and the fit must equal the one without x to the
// last bit.
TEST(BlockFits, SecondColumnLeftOutWhenEveryBlockHasTheSameX) {
    Grouped b;
    b.add({1.0, 1.5}, -1.0);
    b.add({0.5}, -1.0);
    b.add({2.0, 1.0, 1.5}, -1.0);
    const BlockFit with = fitBlocks(b.data(true), 0.3), without = fitBlocks(b.data(false), 0.3);
    EXPECT_EQ(with.rank, 1);
    EXPECT_EQ(with.dfResidual, 5);
    EXPECT_TRUE(std::isnan(with.coef[1]));
    EXPECT_EQ(with.coef[0], without.coef[0]);
    EXPECT_EQ(with.sigma, without.sigma);
    // One value: no residual degrees of freedom, no sigma.
    Grouped one;
    one.add({0.7}, 1.0);
    const BlockFit single = fitBlocks(one.data(false), 0.5);
    EXPECT_EQ(single.coef[0], 0.7);
    // The unscaled standard error of a mean of one value is 1 / sqrt(1).
    EXPECT_EQ(single.stdevUnscaled[0], 1.0);
    EXPECT_EQ(single.dfResidual, 0);
    EXPECT_TRUE(std::isnan(single.sigma));
}

TEST(BlockCorrelationReml, FastAndGeneralWaysFindTheSameMaximum) {
    Stream r{7};
    int unbalanced = 0;
    for (int trial = 0; trial < 300; ++trial) {
        const Grouped b = randomBlocks(r);
        int n = 0;
        for (int m : b.count) n += m;
        // Without a block of two or more values nothing varies within blocks and the estimate is
        // NaN, which would fail the comparison, so such a draw is skipped.
        if (n - static_cast<int>(b.count.size()) <= 0) continue;
        for (bool two : {false, true}) {
            const double fast = blockCorrelationReml(b.data(two), 0.99), general = blockCorrelationRemlEigen(b.data(two), 0.99);
            EXPECT_NEAR(fast, general, 1e-9) << "trial " << trial << " two " << two;
            EXPECT_TRUE(fast >= -0.99 && fast <= 0.99) << fast;
        }
        // Counts the trials actually compared, whatever their block sizes; the check after the
        // loop makes sure that skipping has not emptied the test.
        ++unbalanced;
    }
    EXPECT_GT(unbalanced, 200);

    // Equal blocks: the closed form (F - 1) / (F - 1 + m), F the ratio of the mean squares.
    Grouped eq;
    eq.add({1.0, 1.2, 0.9}, 1.0);
    eq.add({0.2, 0.1, 0.6}, -1.0);
    eq.add({0.8, 0.5, 0.7}, 1.0);
    eq.add({-0.3, 0.0, 0.1}, -1.0);
    // The block means written out as fractions. Averaging them gives the grand mean only because
    // the blocks are of equal size.
    const double means[] = {31.0 / 30, 0.3, 2.0 / 3, -0.2 / 3}, grand = (31.0 / 30 + 0.3 + 2.0 / 3 - 0.2 / 3) / 4;
    double between = 0.0;
    for (double m : means) between += 3.0 * (m - grand) * (m - grand);
    // Four blocks leave 3 degrees of freedom between and 12 - 4 = 8 within. The mean squares are
    // about 0.672 and 0.04, so F is near 16.8 and the correlation near 15.8 / 18.8 = 0.84.
    const double F = (between / 3.0) / (eq.within / 8.0);
    EXPECT_NEAR(blockCorrelationReml(eq.data(false), 0.99), (F - 1.0) / (F + 2.0), 1e-14);
    EXPECT_NEAR(blockCorrelationReml(eq.data(false), 0.99), blockCorrelationRemlEigen(eq.data(false), 0.99), 1e-9);
    EXPECT_NEAR(blockCorrelationReml(eq.data(true), 0.99), blockCorrelationRemlEigen(eq.data(true), 0.99), 1e-9);
}

TEST(BlockCorrelationReml, LimitsAndDegenerateCases) {
    // Pairs that move together, and pairs that move apart: the limit on either side.
    Grouped together, apart;
    // In together the levels run from -1.0 to 1.8 while partners differ by 0.001. In apart the
    // partners lie 0.4 to 1.2 from each other while the pair means stay near 0.1.
    for (int a = 0; a < 5; ++a) {
        const double level = a * 0.7 - 1.0, spread = 0.2 + 0.1 * a;
        together.add({level, level + 1e-3 * (a % 2 == 0 ? 1 : -1)}, 1.0);
        apart.add({0.1 - spread + 1e-3 * a, 0.1 + spread}, 1.0);
    }
    // Equality is intended: the estimate has to be the limit itself, not a point close to it.
    EXPECT_EQ(blockCorrelationReml(together.data(false), 0.99), 0.99);
    EXPECT_EQ(blockCorrelationReml(apart.data(false), 0.99), -0.99);
    // As many blocks as coefficients: the likelihood ignores the block variance; the limit.
    Grouped two;
    two.add({0.1, 0.5, 0.2}, 1.0);
    two.add({1.1, 0.8}, -1.0);
    EXPECT_EQ(blockCorrelationReml(two.data(true), 0.99), 0.99);
    EXPECT_EQ(blockCorrelationRemlEigen(two.data(true), 0.99), 0.99);
    // One value per block: nothing within the blocks.
    Grouped singles;
    for (double v : {0.1, 0.4, -0.3, 0.9}) singles.add({v}, 1.0);
    EXPECT_TRUE(std::isnan(blockCorrelationReml(singles.data(false), 0.99)));
    // A negative correlation beyond -1 / (largest count - 1): only the eigenvalues reach it.
    Grouped beyond;
    // The block of three is what sets the bound of -1/2, as 1 + 2 * rho must stay positive for it.
    // The seven pairs have almost equal means and pull the estimate below that.
    beyond.add({-0.5, 0.1, 0.7}, 1.0);
    for (double s : {0.4, 0.6, 0.35, 0.5, 0.45, 0.3, 0.55}) beyond.add({0.1 - s, 0.1 + s + 0.004 * s}, 1.0);
    const double rho = blockCorrelationReml(beyond.data(false), 0.99);
    EXPECT_LT(rho, -0.5);
    EXPECT_NEAR(rho, blockCorrelationRemlEigen(beyond.data(false), 0.99), 1e-12);
}

// Of 14 values, 0.15 * 14 = 2.1 means two go from each end. The ten left sum to 48, hence 4.8.
TEST(TrimmedMean, AsRComputesIt) {
    // mean(c(3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5, 8, 9, 7), trim = 0.15); with NA and na.rm = TRUE
    EXPECT_DOUBLE_EQ(trimmedMean({3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5, 8, 9, 7}, 0.15), 4.8);
    // The NaN is removed before counting: 0.15 * 6 = 0.9 trims nothing, and 3.45 / 6 = 0.575.
    // Counting it as a seventh value would have trimmed one from each end.
    EXPECT_DOUBLE_EQ(trimmedMean({0.3, -0.2, 2.5, 0.1, std::nan(""), 0.7, 0.05}, 0.15), 0.575);
    EXPECT_TRUE(std::isnan(trimmedMean({}, 0.15)));
}

TEST(SymmetricEigen, RebuildsTheMatrix) {
    const int n = 5;
    std::vector<double> a(n * n);
    Stream r{99};
    for (int i = 0; i < n; ++i)
        for (int j = 0; j <= i; ++j) a[static_cast<std::size_t>(i * n + j)] = a[static_cast<std::size_t>(j * n + i)] = r.next() - 0.5;
    // The rebuilt matrix is compared with this copy, so the check does not depend on what the call
    // leaves in a.
    const std::vector<double> original = a;
    std::vector<double> values, vectors;
    symmetricEigen(a, n, values, vectors);
    // Eigenvalues are expected in ascending order; equal neighbours are allowed.
    for (int j = 1; j < n; ++j) EXPECT_LE(values[static_cast<std::size_t>(j - 1)], values[static_cast<std::size_t>(j)]);
    for (int i = 0; i < n; ++i)
        for (int k = 0; k < n; ++k) {
            // Row j of vectors is the eigenvector for values[j], so entry (i, k) is the sum over j
            // of component i times the eigenvalue times component k.
            double sum = 0.0;
            for (int j = 0; j < n; ++j)
                sum += vectors[static_cast<std::size_t>(j * n + i)] * values[static_cast<std::size_t>(j)] *
                       vectors[static_cast<std::size_t>(j * n + k)];
            EXPECT_NEAR(sum, original[static_cast<std::size_t>(i * n + k)], 1e-14);
        }
}

}  // namespace
}  // namespace virelda
