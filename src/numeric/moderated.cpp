#include "numeric/moderated.hpp"

#include <math.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <numeric>
#include <utility>

#include "numeric/order.hpp"
#include "numeric/parallel.hpp"
#include "numeric/select.hpp"

namespace virelda {

namespace {
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// Genes per task where every gene's terms or tests are taken on the run's threads: each gene's
// numbers are its own, whatever the blocks.
constexpr std::size_t kGenesPerBlock = 2048;
// Below this the recurrences carry the argument up before the asymptotic series is used.
constexpr double kSeriesFrom = 10.0;
}  // namespace

double digamma(double x) {
    if (!(x > 0.0)) return kNaN;
    double shift = 0.0;
    while (x < kSeriesFrom) {
        shift -= 1.0 / x;
        x += 1.0;
    }
    const double r = 1.0 / (x * x);
    // ln x - 1/(2x) - sum of B_2k / (2k x^2k), k = 1..7
    const double series =
        r * (1.0 / 12 - r * (1.0 / 120 - r * (1.0 / 252 - r * (1.0 / 240 - r * (1.0 / 132 - r * (691.0 / 32760 - r / 12))))));
    return shift + std::log(x) - 0.5 / x - series;
}

double trigamma(double x) {
    if (!(x > 0.0)) return kNaN;
    double shift = 0.0;
    while (x < kSeriesFrom) {
        shift += 1.0 / (x * x);
        x += 1.0;
    }
    const double r = 1.0 / (x * x);
    // 1/x + 1/(2x^2) + sum of B_2k / x^(2k+1), k = 1..7
    const double series =
        (1.0 / 6 - r * (1.0 / 30 - r * (1.0 / 42 - r * (1.0 / 30 - r * (5.0 / 66 - r * (691.0 / 2730 - r * 7.0 / 6)))))) / (x * x * x);
    return shift + 1.0 / x + 0.5 * r + series;
}

double tetragamma(double x) {
    if (!(x > 0.0)) return kNaN;
    double shift = 0.0;
    while (x < kSeriesFrom) {
        shift -= 2.0 / (x * x * x);
        x += 1.0;
    }
    const double r = 1.0 / (x * x);
    // the derivative of trigamma's series, term by term
    const double series =
        r * r * (0.5 - r * (1.0 / 6 - r * (1.0 / 6 - r * (3.0 / 10 - r * (5.0 / 6 - r * (691.0 / 210 - r * 35.0 / 2))))));
    return shift - r - r / x - series;
}

double trigammaInverse(double x) {
    if (!(x > 0.0)) return kNaN;
    // Far out the first terms of the series decide: trigamma(y) ~ 1/y + 1/(2y^2) near 0 in x,
    // and ~ 1/y^2 for small y.
    if (x > 1e7) return 1.0 / std::sqrt(x);
    if (x < 1e-6) return 1.0 / x;
    double y = 0.5 + 1.0 / x;
    for (int iter = 0; iter < 100; ++iter) {
        const double tri = trigamma(y);
        const double step = tri * (1.0 - tri / x) / tetragamma(y);
        y += step;
        if (-step / y < 1e-15) break;
    }
    return y;
}

namespace {
// Continued fraction of the regularized incomplete beta function (modified Lentz), iterated
// until a step changes it by less than the rounding of doubles.
double betaFraction(double a, double b, double x) {
    constexpr double kTiny = 1e-300;
    constexpr double kEps = 1e-16;
    auto floorAway = [](double v) { return std::fabs(v) < kTiny ? kTiny : v; };
    const double qab = a + b, qap = a + 1.0, qam = a - 1.0;
    double c = 1.0;
    double d = 1.0 / floorAway(1.0 - qab * x / qap);
    double h = d;
    for (int m = 1; m <= 100000; ++m) {
        const double m2 = 2.0 * m;
        double aa = m * (b - m) * x / ((qam + m2) * (a + m2));
        d = 1.0 / floorAway(1.0 + aa * d);
        c = floorAway(1.0 + aa / c);
        h *= d * c;
        aa = -(a + m) * (qab + m) * x / ((a + m2) * (qap + m2));
        d = 1.0 / floorAway(1.0 + aa * d);
        c = floorAway(1.0 + aa / c);
        const double del = d * c;
        h *= del;
        if (std::fabs(del - 1.0) < kEps) break;
    }
    return h;
}
}  // namespace

namespace {
// ln Beta(df/2, 1/2), the part of the t tail that depends on df alone.
// ln Gamma(x) without the sign that std::lgamma leaves in a global variable (a race when the
// top tables of several cases are computed at once); the same value.
double logGamma(double x) {
    int sign = 0;
    return ::lgamma_r(x, &sign);
}
double logBetaOfDf(double df) { return logGamma(df / 2.0) + logGamma(0.5) - logGamma(df / 2.0 + 0.5); }

// The genes share a few values of the total degrees of freedom (one per number of values): the
// log-gamma part of their p-values, ln Beta(df/2, 1/2), is taken once for each (for the first
// 64 values met; 0 for an infinite df).
class LogBetaCache {
public:
    double operator()(double dft) {
        for (const auto& [d, lb] : seen_)
            if (d == dft) return lb;
        const double lb = std::isfinite(dft) ? logBetaOfDf(dft) : 0.0;
        if (seen_.size() < 64) seen_.emplace_back(dft, lb);
        return lb;
    }

private:
    std::vector<std::pair<double, double>> seen_;  // (df, ln Beta(df/2, 1/2))
};

// The two-sided t tail with ln Beta(df/2, 1/2) given.
double tTail(double t, double df, double logBeta) {
    if (std::isnan(t) || !(df > 0.0)) return kNaN;
    const double at = std::fabs(t);
    if (at == kInf) return 0.0;
    if (at == 0.0) return 1.0;
    if (df == kInf) return std::erfc(at / std::sqrt(2.0));
    // P(|T| >= |t|) = I_x(df/2, 1/2) with x = df / (df + t^2); 1 - x = t^2 / (df + t^2).
    const double t2 = at * at;
    const double a = df / 2.0, b = 0.5;
    const double x = df / (df + t2), y = t2 / (df + t2);
    const double front = std::exp(a * -std::log1p(t2 / df) + b * std::log(y) - logBeta);
    if (x < (a + 1.0) / (a + b + 2.0)) return front * betaFraction(a, b, x) / a;
    return 1.0 - front * betaFraction(b, a, y) / b;
}
}  // namespace

double tTwoSidedP(double t, double df) {
    return tTail(t, df, df > 0.0 && std::isfinite(df) ? logBetaOfDf(df) : 0.0);
}

VariancePrior estimateVariancePrior(std::span<const double> s2, std::span<const double> df) {
    VariancePrior prior;
    std::vector<double> v, d;
    for (std::size_t i = 0; i < s2.size(); ++i)
        if (df[i] > 0.0 && std::isfinite(df[i]) && std::isfinite(s2[i]) && s2[i] >= 0.0) {
            v.push_back(s2[i]);
            d.push_back(df[i]);
        }
    const std::size_t n = v.size();
    prior.genes = static_cast<int>(n);
    if (n == 0) {
        prior.s2prior = kNaN;
        return prior;
    }
    if (n == 1) {
        prior.s2prior = v[0];
        return prior;
    }

    // The middle value or values, by selection.
    const std::size_t middle[2] = {n / 2, n / 2 - 1};
    double mid[2] = {0.0, 0.0};
    orderStatistics(v, std::span<const std::size_t>(middle, n % 2 == 1 ? 1 : 2), mid);
    double median = (n % 2 == 1) ? mid[0] : (mid[1] + mid[0]) / 2.0;
    if (median == 0.0) median = 1.0;
    const double lowest = 1e-5 * median;
    for (double& s : v) s = std::max(s, lowest);

    // Every gene's terms by blocks of genes on the run's threads, then added up in gene order.
    std::vector<double> e(n), tg(n);
    const Blocks blocks = blocksOf(n, kGenesPerBlock);
    parallelFor(blocks.number(), [&](std::size_t b) {
        for (std::size_t i = blocks.first(b); i < blocks.first(b + 1); ++i) {
            e[i] = std::log(v[i]) - digamma(d[i] / 2.0) + std::log(d[i] / 2.0);
            tg[i] = trigamma(d[i] / 2.0);
        }
    });
    double meanTrigamma = 0.0;
    for (std::size_t i = 0; i < n; ++i) meanTrigamma += tg[i];
    meanTrigamma /= static_cast<double>(n);
    const double meanE = std::accumulate(e.begin(), e.end(), 0.0) / static_cast<double>(n);
    double ss = 0.0;
    for (double ei : e) ss += (ei - meanE) * (ei - meanE);
    const double excess = ss / static_cast<double>(n - 1) - meanTrigamma;
    if (excess > 0.0) {
        prior.df0 = 2.0 * trigammaInverse(excess);
        prior.s2prior = std::exp(meanE + digamma(prior.df0 / 2.0) - std::log(prior.df0 / 2.0));
    } else {
        prior.df0 = kInf;
        prior.s2prior = std::accumulate(v.begin(), v.end(), 0.0) / static_cast<double>(n);
    }
    return prior;
}

ModeratedTests moderatedTTests(std::span<const double> mean, std::span<const double> sd, std::span<const int> n,
                               bool singleValues) {
    const std::size_t G = mean.size();
    ModeratedTests out;
    std::vector<double> s2(G), df(G);
    for (std::size_t g = 0; g < G; ++g) {
        df[g] = n[g] >= 2 ? n[g] - 1.0 : 0.0;
        s2[g] = n[g] >= 2 ? sd[g] * sd[g] : kNaN;
        out.dfPooled += df[g];
    }
    out.prior = estimateVariancePrior(s2, df);
    const double d0 = out.prior.df0, s0 = out.prior.s2prior;
    out.s2post.assign(G, kNaN);
    out.t.assign(G, kNaN);
    out.dfTotal.assign(G, kNaN);
    out.p.assign(G, kNaN);
    const Blocks blocks = blocksOf(G, kGenesPerBlock);
    parallelFor(blocks.number(), [&](std::size_t b) {
        LogBetaCache logBetaOf;
        for (std::size_t g = blocks.first(b); g < blocks.first(b + 1); ++g) {
            // A gene of one value has no variance of its own: tested, when asked, on the prior's.
            if (n[g] < 2 && !(singleValues && n[g] == 1 && d0 > 0)) continue;
            out.s2post[g] = d0 == kInf || n[g] < 2 ? s0 : (df[g] * s2[g] + d0 * s0) / (df[g] + d0);
            out.t[g] = mean[g] * std::sqrt(static_cast<double>(n[g])) / std::sqrt(out.s2post[g]);
            out.dfTotal[g] = std::min(df[g] + d0, out.dfPooled);
            out.p[g] = tTail(out.t[g], out.dfTotal[g], logBetaOf(out.dfTotal[g]));
        }
    });
    return out;
}

namespace {

// R's quantile of type 7 of the values (reordered): the two order statistics around it, each
// found by selection.
double quantile7(std::vector<double>& values, double prob) {
    const double h = (static_cast<double>(values.size()) - 1.0) * prob;
    const auto lo = static_cast<std::size_t>(std::floor(h));
    std::nth_element(values.begin(), values.begin() + static_cast<long>(lo), values.end());
    const double below = values[lo];
    if (lo + 1 >= values.size()) return below;
    const double above = *std::min_element(values.begin() + static_cast<long>(lo) + 1, values.end());
    return below + (h - static_cast<double>(lo)) * (above - below);
}

// The median, as R takes it, of the values (reordered).
double medianOf(std::vector<double>& v) {
    const std::size_t n = v.size(), half = n / 2;
    std::nth_element(v.begin(), v.begin() + static_cast<long>(half), v.end());
    if (n % 2 == 1) return v[half];
    return (*std::max_element(v.begin(), v.begin() + static_cast<long>(half)) + v[half]) / 2.0;
}

// A basis of the natural cubic splines with the given knots (ascending, the outer two the
// boundary): 1, x and, for every knot k but the last two, d_k(x) - d_{K-1}(x) with
// d_k(x) = ((x - t_k)^3_+ - (x - t_K)^3_+) / (t_K - t_k) (Hastie, Tibshirani and Friedman,
// "The Elements of Statistical Learning", 2nd ed., eq. 5.4-5.5): cubic between knots, twice
// continuously differentiable, linear beyond the boundary. The same space as R's ns() with
// these knots and an intercept, so a least squares fit gives the same fitted values. x and the
// knots are taken relative to the boundary (0 to 1) to keep the cubes of a size.
struct NaturalSpline {
    std::vector<double> knots;  // relative
    double from = 0.0, scale = 1.0;

    std::size_t columns() const { return knots.size(); }
    void row(double x, double* out) const {
        const double u = (x - from) * scale;
        const std::size_t K = knots.size();
        out[0] = 1.0;
        out[1] = u;
        auto cube = [](double v) { return v > 0.0 ? v * v * v : 0.0; };
        auto dk = [&](std::size_t k) { return (cube(u - knots[k]) - cube(u - knots[K - 1])) / (knots[K - 1] - knots[k]); };
        if (K < 3) return;
        const double last = dk(K - 2);
        for (std::size_t k = 0; k + 2 < K; ++k) out[k + 2] = dk(k) - last;
    }
};

// Least squares of y on the columns of x (n rows, p columns, column-major) by modified
// Gram-Schmidt on [x y]: the coefficients (NaN past a column the earlier ones span) and the
// residual sum of squares.
std::vector<double> leastSquares(std::vector<double> x, std::vector<double> y, std::size_t p, double& rss, int& rank) {
    const std::size_t n = y.size();
    std::vector<double> r(p * p, 0.0), ry(p, 0.0);
    std::vector<bool> kept(p, false);
    rank = 0;
    for (std::size_t j = 0; j < p; ++j) {
        double* xj = x.data() + j * n;
        double norm = 0.0;
        for (std::size_t i = 0; i < n; ++i) norm += xj[i] * xj[i];
        norm = std::sqrt(norm);
        // A column that the earlier ones span (within lm.fit's tolerance) is left out.
        double original = 0.0;
        for (std::size_t k = 0; k < j; ++k) original += r[k * p + j] * r[k * p + j];
        original = std::sqrt(original + norm * norm);
        if (!(norm > 1e-7 * original)) continue;
        kept[j] = true;
        ++rank;
        r[j * p + j] = norm;
        for (std::size_t i = 0; i < n; ++i) xj[i] /= norm;
        for (std::size_t k = j + 1; k < p; ++k) {
            double* xk = x.data() + k * n;
            double dot = 0.0;
            for (std::size_t i = 0; i < n; ++i) dot += xj[i] * xk[i];
            r[j * p + k] = dot;
            for (std::size_t i = 0; i < n; ++i) xk[i] -= dot * xj[i];
        }
        double dot = 0.0;
        for (std::size_t i = 0; i < n; ++i) dot += xj[i] * y[i];
        ry[j] = dot;
        for (std::size_t i = 0; i < n; ++i) y[i] -= dot * xj[i];
    }
    rss = 0.0;
    for (double v : y) rss += v * v;
    std::vector<double> beta(p, kNaN);
    for (std::size_t jj = p; jj-- > 0;) {
        if (!kept[jj]) continue;
        double v = ry[jj];
        for (std::size_t k = jj + 1; k < p; ++k)
            if (kept[k]) v -= r[jj * p + k] * beta[k];
        beta[jj] = v / r[jj * p + jj];
    }
    return beta;
}

}  // namespace

VarianceTrend estimateVarianceTrend(std::span<const double> s2, std::span<const double> df,
                                    std::span<const double> covariate) {
    const std::size_t G = s2.size();
    VarianceTrend out;
    out.s2prior.assign(G, kNaN);
    std::vector<std::size_t> ok;
    for (std::size_t i = 0; i < G; ++i)
        if (df[i] > 0.0 && std::isfinite(df[i]) && std::isfinite(s2[i]) && s2[i] >= 0.0 && std::isfinite(covariate[i]))
            ok.push_back(i);
    const std::size_t n = ok.size();
    out.genes = static_cast<int>(n);
    std::vector<double> cov(n);
    for (std::size_t j = 0; j < n; ++j) cov[j] = covariate[ok[j]];
    // Distinct covariates matter only up to the most spline columns, 4.
    std::vector<double> seen;
    for (std::size_t j = 0; j < n && seen.size() < 4; ++j)
        if (std::find(seen.begin(), seen.end(), cov[j]) == seen.end()) seen.push_back(cov[j]);
    const std::size_t distinct = seen.size();
    const std::size_t columns =
        std::min<std::size_t>(1 + (n >= 3) + (n >= 6) + (n >= 30), distinct);
    if (columns < 2) {
        // No trend: one prior for every gene with a covariate.
        std::vector<double> v(n), d(n);
        for (std::size_t j = 0; j < n; ++j) {
            v[j] = s2[ok[j]];
            d[j] = df[ok[j]];
        }
        const VariancePrior prior = estimateVariancePrior(v, d);
        out.df0 = prior.df0;
        out.splineColumns = 1;
        for (std::size_t i = 0; i < G; ++i)
            if (std::isfinite(covariate[i])) out.s2prior[i] = prior.s2prior;
        return out;
    }
    out.splineColumns = static_cast<int>(columns);

    // The log variances, lifted as in estimateVariancePrior.
    std::vector<double> v(n);
    for (std::size_t j = 0; j < n; ++j) v[j] = s2[ok[j]];
    std::vector<double> work = v;
    double median = medianOf(work);
    if (median == 0.0) median = 1.0;
    const double lowest = 1e-5 * median;
    std::vector<double> e(n);
    double meanTrigamma = 0.0;
    for (std::size_t j = 0; j < n; ++j) {
        const double d = df[ok[j]];
        e[j] = std::log(std::max(v[j], lowest)) - digamma(d / 2.0) + std::log(d / 2.0);
        meanTrigamma += trigamma(d / 2.0);
    }
    meanTrigamma /= static_cast<double>(n);

    NaturalSpline spline;
    const auto [lowest1, highest] = std::minmax_element(cov.begin(), cov.end());
    const double lo = *lowest1, hi = *highest;
    spline.from = lo;
    spline.scale = 1.0 / (hi - lo);
    spline.knots.push_back(0.0);
    for (std::size_t k = 1; k + 1 < columns; ++k)
        spline.knots.push_back((quantile7(cov, static_cast<double>(k) / static_cast<double>(columns - 1)) - lo) *
                               spline.scale);
    spline.knots.push_back(1.0);
    std::vector<double> x(n * columns), row(columns);
    for (std::size_t j = 0; j < n; ++j) {
        spline.row(covariate[ok[j]], row.data());
        for (std::size_t c = 0; c < columns; ++c) x[c * n + j] = row[c];
    }
    double rss = 0.0;
    int rank = 0;
    const std::vector<double> beta = leastSquares(std::move(x), e, columns, rss, rank);
    const double evar = rss / static_cast<double>(static_cast<int>(n) - rank) - meanTrigamma;
    double shift = 0.0;
    if (evar > 0.0) {
        out.df0 = 2.0 * trigammaInverse(evar);
        shift = digamma(out.df0 / 2.0) - std::log(out.df0 / 2.0);
    } else {
        out.df0 = kInf;
    }
    for (std::size_t i = 0; i < G; ++i) {
        if (!std::isfinite(covariate[i])) continue;
        spline.row(covariate[i], row.data());
        double trend = 0.0;
        for (std::size_t c = 0; c < columns; ++c)
            if (!std::isnan(beta[c])) trend += row[c] * beta[c];
        out.s2prior[i] = std::exp(trend + shift);
    }
    return out;
}

ModeratedTests moderatedLinearTests(std::span<const double> coef, std::span<const double> stdevUnscaled,
                                    std::span<const double> sigma, std::span<const double> dfResidual,
                                    std::span<const double> covariate) {
    const std::size_t G = coef.size();
    ModeratedTests out;
    std::vector<double> s2(G), df(G);
    for (std::size_t g = 0; g < G; ++g) {
        df[g] = dfResidual[g] > 0.0 && std::isfinite(sigma[g]) ? dfResidual[g] : 0.0;
        s2[g] = df[g] > 0.0 ? sigma[g] * sigma[g] : kNaN;
        out.dfPooled += df[g];
    }
    std::vector<double> s2prior;
    if (covariate.empty()) {
        out.prior = estimateVariancePrior(s2, df);
        s2prior.assign(G, out.prior.s2prior);
    } else {
        VarianceTrend trend = estimateVarianceTrend(s2, df, covariate);
        out.prior.df0 = trend.df0;
        out.prior.s2prior = kNaN;
        out.prior.genes = trend.genes;
        s2prior = trend.s2prior;
        out.trendPrior = std::move(trend.s2prior);
    }
    const double d0 = out.prior.df0;
    out.s2post.assign(G, kNaN);
    out.t.assign(G, kNaN);
    out.dfTotal.assign(G, kNaN);
    out.p.assign(G, kNaN);
    const Blocks blocks = blocksOf(G, kGenesPerBlock);
    parallelFor(blocks.number(), [&](std::size_t b) {
        LogBetaCache logBetaOf;
        for (std::size_t g = blocks.first(b); g < blocks.first(b + 1); ++g) {
            if (!std::isfinite(coef[g]) || !(stdevUnscaled[g] > 0.0) || !std::isfinite(stdevUnscaled[g])) continue;
            if (df[g] == 0.0 && !(d0 > 0.0)) continue;
            const double s0 = s2prior[g];
            out.s2post[g] = d0 == kInf || df[g] == 0.0 ? s0 : (df[g] * s2[g] + d0 * s0) / (df[g] + d0);
            out.t[g] = coef[g] / (stdevUnscaled[g] * std::sqrt(out.s2post[g]));
            out.dfTotal[g] = std::min(df[g] + d0, out.dfPooled);
            out.p[g] = tTail(out.t[g], out.dfTotal[g], logBetaOf(out.dfTotal[g]));
        }
    });
    return out;
}

std::vector<double> adjustBH(std::span<const double> p) {
    std::vector<double> present;
    std::vector<std::size_t> at;
    present.reserve(p.size());
    at.reserve(p.size());
    for (std::size_t i = 0; i < p.size(); ++i)
        if (!std::isnan(p[i])) {
            present.push_back(p[i]);
            at.push_back(i);
        }
    std::vector<int> ascending(present.size());
    forder(present, ascending);
    // From the largest p down: the running minimum of m / rank * p.
    std::vector<double> adjusted(p.size(), kNaN);
    const double m = static_cast<double>(present.size());
    double running = 1.0;
    for (std::size_t rank = present.size(); rank >= 1; --rank) {
        const std::size_t j = static_cast<std::size_t>(ascending[rank - 1] - 1);
        running = std::min(running, m / static_cast<double>(rank) * present[j]);
        adjusted[at[j]] = running;
    }
    return adjusted;
}

}  // namespace virelda
