#include "numeric/linear_models.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <limits>

namespace virelda {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kEps = std::numeric_limits<double>::epsilon();
// How close to the edge where a block's covariance stops being positive definite the block
// sums are still trusted; beyond, the eigenvalues take over.
constexpr double kEdge = 1e-7;
// The tolerance of the root of the profile score in rho.
constexpr double kRootTolerance = 1e-13;

// Whether the second column of the design is estimable: some block's x differs from the first's.
bool secondColumn(const BlockData& d) {
    for (std::size_t b = 1; b < d.x.size(); ++b)
        if (d.x[b] != d.x[0]) return true;
    return false;
}

// The weighted least squares fit of the block means on (1, x): intercept and slope about the
// weighted mean of x, so that the fit and its inverse information come from sums of squares
// about means.
struct MeansFit {
    double s0 = 0.0;    // sum of the weights
    double xbar = 0.0;  // weighted mean of x
    double sxx = 0.0;   // weighted sum of squares of x about xbar
    double ybar = 0.0;  // weighted mean of the means
    double slope = 0.0;
    int rank = 1;
};

template <class Weight>
MeansFit fitMeans(const BlockData& d, bool two, Weight weight) {
    MeansFit f;
    double sy = 0.0, sx = 0.0;
    const std::size_t B = d.count.size();
    for (std::size_t b = 0; b < B; ++b) {
        const double w = weight(b);
        f.s0 += w;
        sy += w * d.mean[b];
        if (two) sx += w * d.x[b];
    }
    f.ybar = sy / f.s0;
    if (!two) return f;
    f.rank = 2;
    f.xbar = sx / f.s0;
    double sxy = 0.0;
    for (std::size_t b = 0; b < B; ++b) {
        const double w = weight(b), dx = d.x[b] - f.xbar;
        f.sxx += w * dx * dx;
        sxy += w * dx * (d.mean[b] - f.ybar);
    }
    f.slope = sxy / f.sxx;
    return f;
}

double residual(const BlockData& d, const MeansFit& f, std::size_t b) {
    const double e = d.mean[b] - f.ybar;
    return f.rank == 2 ? e - f.slope * (d.x[b] - f.xbar) : e;
}

// Brent's root finder (Brent 1973, "Algorithms for minimization without derivatives", ch. 4):
// bisection, secant and inverse quadratic interpolation on a bracket [a, b] with f(a), f(b) of
// opposite signs.
template <class F>
double brentRoot(F f, double a, double b, double fa, double fb, double tol) {
    double c = a, fc = fa, d = b - a, e = d;
    for (int iter = 0; iter < 200; ++iter) {
        if ((fb > 0.0) == (fc > 0.0)) {
            c = a;
            fc = fa;
            d = e = b - a;
        }
        if (std::fabs(fc) < std::fabs(fb)) {
            a = b;
            b = c;
            c = a;
            fa = fb;
            fb = fc;
            fc = fa;
        }
        const double tol1 = 2.0 * kEps * std::fabs(b) + 0.5 * tol;
        const double xm = 0.5 * (c - b);
        if (std::fabs(xm) <= tol1 || fb == 0.0) return b;
        if (std::fabs(e) >= tol1 && std::fabs(fa) > std::fabs(fb)) {
            const double s = fb / fa;
            double p, q;
            if (a == c) {
                p = 2.0 * xm * s;
                q = 1.0 - s;
            } else {
                const double qa = fa / fc, r = fb / fc;
                p = s * (2.0 * xm * qa * (qa - r) - (b - a) * (r - 1.0));
                q = (qa - 1.0) * (r - 1.0) * (s - 1.0);
            }
            if (p > 0.0)
                q = -q;
            else
                p = -p;
            if (2.0 * p < std::min(3.0 * xm * q - std::fabs(tol1 * q), std::fabs(e * q))) {
                e = d;
                d = p / q;
            } else {
                d = xm;
                e = d;
            }
        } else {
            d = xm;
            e = d;
        }
        a = b;
        fa = fb;
        b += std::fabs(d) > tol1 ? d : std::copysign(tol1, xm);
        fb = f(b);
    }
    return b;
}

double rhoOf(double gamma) { return gamma / (1.0 + gamma); }
double gammaOf(double rho) { return rho / (1.0 - rho); }

// The moment estimate of rho from the unbalanced one-way analysis of variance: F the ratio of
// the mean squares between the blocks (about the fit of their means with weights m) and within
// them, n0 = (n - sum m^2 / n) / (B - 1) the effective count; (F - 1) / (F - 1 + n0).
double anovaEstimate(const BlockData& d, bool two, int r, int n) {
    const std::size_t B = d.count.size();
    const MeansFit f = fitMeans(d, two, [&](std::size_t b) { return static_cast<double>(d.count[b]); });
    double rss = 0.0, m2 = 0.0;
    for (std::size_t b = 0; b < B; ++b) {
        rss += d.count[b] * residual(d, f, b) * residual(d, f, b);
        m2 += static_cast<double>(d.count[b]) * d.count[b];
    }
    const double F = (rss / (static_cast<int>(B) - r)) / (d.within / (n - static_cast<int>(B)));
    const double n0 = (n - m2 / n) / (static_cast<double>(B) - 1.0);
    return (F - 1.0) / (F - 1.0 + n0);
}

// The maximum of the profile restricted likelihood for rho between lo and hi = limit, from
// twice its derivative in gamma (score, decreasing through a maximum), limited to [-limit,
// limit]. Secant steps in rho from `start` find an inner maximum in a few steps. A step that
// leaves the bracket, no convergence, or a root where the score does not fall from positive to
// negative leaves the search to Brent's method on the whole bracket. (The likelihood can have
// more than one maximum; the one found is the one these steps reach, as statmod's fit reaches
// the one its start leads to.) lowClipped: lo is the lower limit itself rather than the edge
// of the parameter space; a maximum beyond that edge sets *beyondEdge.
template <class Score>
double maximize(Score score, double lo, double hi, bool lowClipped, double limit, double start, bool* beyondEdge) {
    auto f = [&](double rho) { return score(gammaOf(rho)); };
    auto inside = [&](double x) { return x > lo && x < hi; };
    const double margin = std::min(0.02, (hi - lo) / 4.0);
    double x0 = std::isfinite(start) ? std::clamp(start, lo + margin, hi - margin) : hi - margin;
    double x1 = x0 + (x0 < 0.5 * (lo + hi) ? 0.5 : -0.5) * margin;
    double f0 = f(x0), f1 = f(x1);
    for (int iter = 0; iter < 12 && std::isfinite(f0) && std::isfinite(f1) && f1 != f0; ++iter) {
        const double x2 = x1 - f1 * (x1 - x0) / (f1 - f0);
        if (!inside(x2)) break;
        x0 = x1;
        f0 = f1;
        x1 = x2;
        f1 = f(x1);
        if (std::fabs(x1 - x0) <= kRootTolerance + 4.0 * kEps * std::fabs(x1) || f1 == 0.0) {
            const double step = 1e-6;
            if (inside(x1 - step) && inside(x1 + step) && f(x1 - step) > 0.0 && f(x1 + step) < 0.0) return x1;
            break;
        }
    }
    const double fhi = f(hi);
    if (fhi >= 0.0) return limit;
    const double flo = f(lo);
    if (!(flo > 0.0)) {
        if (lowClipped) return -limit;
        if (beyondEdge) *beyondEdge = true;
        return lo;
    }
    return brentRoot(f, lo, hi, flo, fhi, kRootTolerance);
}

}  // namespace

BlockFit fitBlocks(const BlockData& d, double rho) {
    BlockFit out{{kNaN, kNaN}, {kNaN, kNaN}, kNaN, 0, 0};
    const std::size_t B = d.count.size();
    if (B == 0) return out;
    const bool two = secondColumn(d);
    const MeansFit f = fitMeans(d, two, [&](std::size_t b) { return d.count[b] / (1.0 + (d.count[b] - 1) * rho); });
    int n = 0;
    double rss = 0.0;
    for (std::size_t b = 0; b < B; ++b) {
        const double w = d.count[b] / (1.0 + (d.count[b] - 1) * rho), e = residual(d, f, b);
        rss += w * e * e;
        n += d.count[b];
    }
    out.rank = f.rank;
    out.dfResidual = n - f.rank;
    if (two) {
        out.coef[0] = f.ybar - f.slope * f.xbar;
        out.coef[1] = f.slope;
        out.stdevUnscaled[0] = std::sqrt(1.0 / f.s0 + f.xbar * f.xbar / f.sxx);
        out.stdevUnscaled[1] = std::sqrt(1.0 / f.sxx);
    } else {
        out.coef[0] = f.ybar;
        out.stdevUnscaled[0] = std::sqrt(1.0 / f.s0);
    }
    if (out.dfResidual > 0) out.sigma = std::sqrt((d.within / (1.0 - rho) + rss) / out.dfResidual);
    return out;
}

double blockCorrelationReml(const BlockData& d, double limit) {
    const std::size_t B = d.count.size();
    const bool two = secondColumn(d);
    const int r = two ? 2 : 1;
    int n = 0, mmin = d.count.empty() ? 0 : d.count[0], mmax = mmin;
    for (int m : d.count) {
        n += m;
        mmin = std::min(mmin, m);
        mmax = std::max(mmax, m);
    }
    if (n - static_cast<int>(B) <= 0) return kNaN;
    // As many blocks as coefficients: the restricted likelihood does not depend on the block
    // variance, which statmod's fit (and so limma) then takes as unbounded: the limit.
    if (static_cast<int>(B) - r <= 0) return limit;

    if (mmin == mmax) {
        // Every block alike: the profile likelihood is maximal where 1 + gamma m is the ratio F
        // of the mean squares between the blocks' means (about their fit) and within the blocks.
        const MeansFit f = fitMeans(d, two, [](std::size_t) { return 1.0; });
        double rss = 0.0;
        for (std::size_t b = 0; b < B; ++b) rss += residual(d, f, b) * residual(d, f, b);
        const double between = mmax * rss / (static_cast<int>(B) - r), within = d.within / (n - static_cast<int>(B));
        if (!(within > 0.0)) return limit;
        const double F = between / within;
        return std::clamp((F - 1.0) / (F - 1.0 + mmax), -limit, limit);
    }

    // Twice the derivative of the profile restricted log-likelihood in gamma:
    //   -sum w + sum w^2 h + N sum w^2 e^2 / (within + sum w e^2),
    // w = m / (1 + gamma m), h the leverage of a block's mean over w, e its residual, N = n - r.
    // Blocks of one count share their weight, so the sums come from each count's sums of the
    // means and x (taken about their plain means, against cancellation): a few operations per
    // distinct count at each step of the search.
    struct Group {
        int m = 0;
        double c = 0, sx = 0, sxx = 0, sy = 0, syy = 0, sxy = 0;
    };
    constexpr std::size_t kGroups = 16;
    std::array<Group, kGroups> groups;
    std::size_t used = 0;
    double cy = 0.0, cx = 0.0;
    for (std::size_t b = 0; b < B; ++b) {
        cy += d.mean[b];
        if (two) cx += d.x[b];
    }
    cy /= static_cast<double>(B);
    cx /= static_cast<double>(B);
    for (std::size_t b = 0; b < B; ++b) {
        auto it = std::find_if(groups.begin(), groups.begin() + static_cast<long>(used),
                               [&](const Group& g) { return g.m == d.count[b]; });
        if (it == groups.begin() + static_cast<long>(used)) {
            if (used == kGroups) return blockCorrelationRemlEigen(d, limit);  // many distinct counts
            *it = Group{d.count[b]};
            ++used;
        }
        const double dy = d.mean[b] - cy, dx = two ? d.x[b] - cx : 0.0;
        it->c += 1.0;
        it->sx += dx;
        it->sxx += dx * dx;
        it->sy += dy;
        it->syy += dy * dy;
        it->sxy += dx * dy;
    }
    const double N = n - r;
    auto score = [&](double gamma) {
        double s0 = 0, sx = 0, sy = 0, sxx = 0, sxy = 0, syy = 0;
        for (std::size_t j = 0; j < used; ++j) {
            const Group& g = groups[j];
            const double w = g.m / (1.0 + gamma * g.m);
            s0 += w * g.c;
            sx += w * g.sx;
            sy += w * g.sy;
            sxx += w * g.sxx;
            sxy += w * g.sxy;
            syy += w * g.syy;
        }
        const double xbar = sx / s0, ybar = sy / s0;
        const double cxx = sxx - s0 * xbar * xbar, cxy = sxy - s0 * xbar * ybar, cyy = syy - s0 * ybar * ybar;
        const double slope = two ? cxy / cxx : 0.0;
        const double rss = cyy - slope * cxy;
        double w2h = 0.0, w2e2 = 0.0;
        for (std::size_t j = 0; j < used; ++j) {
            const Group& g = groups[j];
            const double w = g.m / (1.0 + gamma * g.m), w2 = w * w;
            const double ssy = g.syy - 2.0 * ybar * g.sy + ybar * ybar * g.c;
            w2h += w2 * g.c / s0;
            if (two) {
                const double ssx = g.sxx - 2.0 * xbar * g.sx + xbar * xbar * g.c;
                const double spxy = g.sxy - xbar * g.sy - ybar * g.sx + xbar * ybar * g.c;
                w2h += w2 * ssx / cxx;
                w2e2 += w2 * (ssy - 2.0 * slope * spxy + slope * slope * ssx);
            } else {
                w2e2 += w2 * ssy;
            }
        }
        return -s0 + w2h + N * w2e2 / (d.within + rss);
    };
    // The block sums hold while every block's covariance 1 + gamma m stays positive.
    const double clipLo = gammaOf(-limit), edge = -(1.0 - kEdge) / mmax;
    const bool clipped = clipLo >= edge;

    bool beyond = false;
    const double rho = maximize(score, rhoOf(clipped ? clipLo : edge), limit, clipped, limit, anovaEstimate(d, two, r, n), &beyond);
    return beyond ? blockCorrelationRemlEigen(d, limit) : rho;
}

double blockCorrelationRemlEigen(const BlockData& d, double limit) {
    const std::size_t B = d.count.size();
    const bool two = secondColumn(d);
    const int r = two ? 2 : 1;
    int n = 0, mmax = 0;
    for (int m : d.count) {
        n += m;
        mmax = std::max(mmax, m);
    }
    if (n - static_cast<int>(B) <= 0) return kNaN;
    if (static_cast<int>(B) - r <= 0) return limit;

    // With the design constant in blocks, X = Z D and the nonzero eigenvalues of Q'ZZ'Q (Q an
    // orthonormal basis of the residual space) are those of C = M - M D (D'MD)^-1 D'M, M the
    // diagonal of the counts; Z'Q Q'y = M e with e the residuals of the means' fit with weights
    // m. Each eigenvector gives one independent component of Q'y of variance s2 (1 + gamma dj);
    // the rest of Q'y (variance s2) has sum of squares `within`.
    const MeansFit f = fitMeans(d, two, [&](std::size_t b) { return static_cast<double>(d.count[b]); });
    const int nb = static_cast<int>(B);
    std::vector<double> c(B * B), values, vectors, me(B);
    for (std::size_t b = 0; b < B; ++b) {
        me[b] = d.count[b] * residual(d, f, b);
        for (std::size_t k = 0; k < B; ++k) {
            double proj = 1.0 / f.s0;
            if (two) proj += (d.x[b] - f.xbar) * (d.x[k] - f.xbar) / f.sxx;
            c[b * B + k] = (b == k ? d.count[b] : 0.0) - d.count[b] * d.count[k] * proj;
        }
    }
    symmetricEigen(c, nb, values, vectors);
    std::vector<double> dj, qj;
    const double zero = 1e-10 * mmax;
    for (int j = 0; j < nb; ++j) {
        if (!(values[static_cast<std::size_t>(j)] > zero)) continue;
        double dot = 0.0;
        for (std::size_t b = 0; b < B; ++b) dot += vectors[static_cast<std::size_t>(j) * B + b] * me[b];
        dj.push_back(values[static_cast<std::size_t>(j)]);
        qj.push_back(dot * dot / values[static_cast<std::size_t>(j)]);
    }
    if (dj.empty()) return kNaN;
    const double N = n - r;
    auto score = [&](double gamma) {
        double sd = 0.0, sq = 0.0, sdq = 0.0;
        for (std::size_t j = 0; j < dj.size(); ++j) {
            const double v = 1.0 + gamma * dj[j];
            sd += dj[j] / v;
            sq += qj[j] / v;
            sdq += dj[j] * qj[j] / (v * v);
        }
        return -sd + N * sdq / (d.within + sq);
    };
    const double dmax = *std::max_element(dj.begin(), dj.end());
    const double clipLo = gammaOf(-limit), edge = -(1.0 - 1e-12) / dmax;
    const bool clipped = clipLo >= edge;
    return maximize(score, rhoOf(clipped ? clipLo : edge), limit, clipped, limit, anovaEstimate(d, two, r, n), nullptr);
}

double trimmedMean(std::vector<double> values, double trim) {
    values.erase(std::remove_if(values.begin(), values.end(), [](double v) { return std::isnan(v); }), values.end());
    const std::size_t n = values.size();
    if (n == 0) return kNaN;
    const auto cut = static_cast<std::size_t>(std::floor(static_cast<double>(n) * trim));
    // The kept values are those between the cut order statistics (their order does not matter
    // to a long double sum).
    if (cut > 0) {
        std::nth_element(values.begin(), values.begin() + static_cast<long>(cut), values.end());
        std::nth_element(values.begin() + static_cast<long>(cut), values.begin() + static_cast<long>(n - cut - 1), values.end());
    }
    const std::size_t kept = n - 2 * cut;
    // Two passes in long double, as R takes a mean: the sum, then the mean of the remainders.
    long double sum = 0.0L;
    for (std::size_t i = cut; i < n - cut; ++i) sum += values[i];
    long double mean = sum / static_cast<long double>(kept);
    if (std::isfinite(static_cast<double>(mean))) {
        long double rest = 0.0L;
        for (std::size_t i = cut; i < n - cut; ++i) rest += values[i] - mean;
        mean += rest / static_cast<long double>(kept);
    }
    return static_cast<double>(mean);
}

void symmetricEigen(std::vector<double>& a, int n, std::vector<double>& values, std::vector<double>& vectors) {
    const auto N = static_cast<std::size_t>(n);
    std::vector<double> v(N * N, 0.0);  // v[i * N + j]: component i of vector j
    for (std::size_t i = 0; i < N; ++i) v[i * N + i] = 1.0;
    auto at = [&](std::size_t i, std::size_t j) -> double& { return a[i * N + j]; };
    for (int sweep = 0; sweep < 100; ++sweep) {
        double off = 0.0, diag = 0.0;
        for (std::size_t i = 0; i < N; ++i) {
            diag += at(i, i) * at(i, i);
            for (std::size_t j = i + 1; j < N; ++j) off += at(i, j) * at(i, j);
        }
        if (off <= 1e-32 * diag || off == 0.0) break;
        for (std::size_t p = 0; p + 1 < N; ++p)
            for (std::size_t q = p + 1; q < N; ++q) {
                const double apq = at(p, q);
                if (apq == 0.0) continue;
                // The rotation in the (p, q) plane that zeroes a_pq (the smaller angle).
                const double theta = (at(q, q) - at(p, p)) / (2.0 * apq);
                const double t = (theta >= 0.0 ? 1.0 : -1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1.0));
                const double cs = 1.0 / std::sqrt(t * t + 1.0), sn = t * cs;
                for (std::size_t k = 0; k < N; ++k) {  // A P
                    const double kp = at(k, p), kq = at(k, q);
                    at(k, p) = cs * kp - sn * kq;
                    at(k, q) = sn * kp + cs * kq;
                }
                for (std::size_t k = 0; k < N; ++k) {  // P' (A P)
                    const double pk = at(p, k), qk = at(q, k);
                    at(p, k) = cs * pk - sn * qk;
                    at(q, k) = sn * pk + cs * qk;
                }
                at(p, q) = at(q, p) = 0.0;
                for (std::size_t k = 0; k < N; ++k) {  // V P
                    const double kp = v[k * N + p], kq = v[k * N + q];
                    v[k * N + p] = cs * kp - sn * kq;
                    v[k * N + q] = sn * kp + cs * kq;
                }
            }
    }
    std::vector<std::size_t> order(N);
    for (std::size_t i = 0; i < N; ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::size_t i, std::size_t j) { return at(i, i) < at(j, j); });
    values.resize(N);
    vectors.resize(N * N);
    for (std::size_t j = 0; j < N; ++j) {
        values[j] = at(order[j], order[j]);
        for (std::size_t i = 0; i < N; ++i) vectors[j * N + i] = v[i * N + order[j]];
    }
}

}  // namespace virelda
