#include "normalize/lowess.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace virelda {

namespace {

// Cut-offs of both weight functions, relative to the bandwidth h and to the robustness scale.
constexpr double kNearCut = 0.001;   // at or below: weight 1
constexpr double kFarCut = 0.999;    // above: weight 0
// A local slope is fitted only when the weighted spread of x exceeds this share of its range.
constexpr double kSlopeSpread = 0.001;
// Keeps f * n from falling just below a whole number.
constexpr double kSpanRounding = 0.0000001;
// Six times the median absolute residual scales the bisquare weights.
constexpr double kMadScale = 6.0;

// Four lanes of doubles. Every lane does exactly the scalar arithmetic, and selections are made
// with bit masks, so the loop has no branches. On x86-64 the loop is compiled twice, for AVX2
// (one register per four lanes) and for the baseline (two SSE2 registers), and the processor
// picks at load time; both give the same bits, since the lanes' operations and the order of
// the final additions are the same (define VIRELDA_NO_LANE_CLONES to build the baseline only).
typedef double Lanes __attribute__((vector_size(4 * sizeof(double))));
typedef long long LaneMask __attribute__((vector_size(4 * sizeof(double))));

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) && !defined(VIRELDA_NO_LANE_CLONES)
#define VIRELDA_LANE_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define VIRELDA_LANE_CLONES
#endif

struct NeighbourhoodSums {
    double a = 0, sd = 0, sdd = 0, sy = 0, sdy = 0;
};

// Weights and weighted moments of the neighbourhood j = first..last in one pass. The moments
// are taken about xs (d = x[j] - xs), which keeps them well conditioned whatever the offset of x.
// w[j] receives each point's weight; rw is read only when userw. Four partial sums run side by
// side (points j = 0, 1, 2, 3 modulo 4), then the remainder is added one point at a time.
VIRELDA_LANE_CLONES
NeighbourhoodSums weighNeighbourhood(const double* x, const double* y, const double* rw, double* w,
                                     int first, int last, double xs, double h, bool userw) {
    const double h1 = kNearCut * h, h9 = kFarCut * h;
    const double hinv = h > 0 ? 1.0 / h : 0.0;

    const Lanes vxs = {xs, xs, xs, xs}, vh1 = {h1, h1, h1, h1}, vh9 = {h9, h9, h9, h9};
    const Lanes vhinv = {hinv, hinv, hinv, hinv}, one = {1, 1, 1, 1}, zero = {0, 0, 0, 0};
    const long long noSign = 0x7fffffffffffffffLL;
    const LaneMask absMask = {noSign, noSign, noSign, noSign};
    Lanes a = zero, sd = zero, sdd = zero, sy = zero, sdy = zero;
    int j = first;
    for (; j + 3 <= last; j += 4) {
        Lanes xj, yj, wj;
        std::memcpy(&xj, x + j, sizeof xj);
        std::memcpy(&yj, y + j, sizeof yj);
        const Lanes d = xj - vxs;
        const Lanes r = (Lanes)((LaneMask)d & absMask);
        const Lanes t = r * vhinv;
        const Lanes u = one - t * (t * t);
        const LaneMask near = (LaneMask)(r <= vh1), within = (LaneMask)(r <= vh9);
        wj = (Lanes)((((LaneMask)one & near) | ((LaneMask)(u * (u * u)) & ~near)) & within);
        if (userw) {
            Lanes rwj;
            std::memcpy(&rwj, rw + j, sizeof rwj);
            wj *= rwj;
        }
        std::memcpy(w + j, &wj, sizeof wj);
        const Lanes wd = wj * d;
        a += wj;
        sd += wd;
        sdd += wd * d;
        sy += wj * yj;
        sdy += wd * yj;
    }
    NeighbourhoodSums s;
    s.a = (a[0] + a[1]) + (a[2] + a[3]);
    s.sd = (sd[0] + sd[1]) + (sd[2] + sd[3]);
    s.sdd = (sdd[0] + sdd[1]) + (sdd[2] + sdd[3]);
    s.sy = (sy[0] + sy[1]) + (sy[2] + sy[3]);
    s.sdy = (sdy[0] + sdy[1]) + (sdy[2] + sdy[3]);
    for (; j <= last; ++j) {
        const double d = x[j] - xs;
        const double r = std::fabs(d);
        double wj = 0;
        if (r <= h9) wj = r <= h1 ? 1.0 : fcube(1 - fcube(r * hinv));
        if (userw) wj *= rw[j];
        w[j] = wj;
        const double wd = wj * d;
        s.a += wj;
        s.sd += wd;
        s.sdd += wd * d;
        s.sy += wj * y[j];
        s.sdy += wd * y[j];
    }
    return s;
}

}  // namespace

void lowest(std::span<const double> x, std::span<const double> y, int n, double xs, double& ys,
            int nleft, int nright, std::span<double> w, bool userw, std::span<const double> rw,
            bool& ok) {
    const double range = x[static_cast<std::size_t>(n - 1)] - x[0];
    const double h = fmax2(xs - x[static_cast<std::size_t>(nleft)], x[static_cast<std::size_t>(nright)] - xs);
    const double h9 = kFarCut * h;

    // The points taken run from nleft up to the first point to the right of xs that lies
    // farther than h9 from it (x is sorted, so that point is found by a short walk from
    // nright); points beyond nright but within h9, ties at the right end, are included.
    int stop = nright;
    if (x[static_cast<std::size_t>(stop)] - xs > h9) {
        while (stop > nleft && x[static_cast<std::size_t>(stop - 1)] - xs > h9) --stop;
    } else {
        ++stop;
        while (stop < n && !(x[static_cast<std::size_t>(stop)] - xs > h9)) ++stop;
    }
    const int nrt = stop - 1;

    const NeighbourhoodSums s = weighNeighbourhood(x.data(), y.data(), rw.data(), w.data(), nleft, nrt, xs, h, userw);
    if (!(s.a > 0)) {
        ok = false;
        return;
    }
    ok = true;

    // Weighted mean of y, plus, when the points are spread out enough, the slope through the
    // weighted centre evaluated at xs.
    const double ainv = 1.0 / s.a;
    const double centre = s.sd * ainv;  // weighted centre of x, minus xs
    const double ybar = s.sy * ainv;
    double fit = ybar;
    if (h > 0) {
        const double c = s.sdd * ainv - centre * centre;
        if (std::sqrt(c) > kSlopeSpread * range) {
            const double covariance = s.sdy * ainv - centre * ybar;
            fit = ybar - centre / c * covariance;
        }
    }
    ys = fit;
}

void clowess(std::span<const double> x, std::span<const double> y, double f, int nsteps,
             double delta, std::span<double> ys, std::span<double> rw, std::span<double> res) {
    const int n = static_cast<int>(x.size());
    if (n < 2) {
        if (n == 1) ys[0] = y[0];
        return;
    }

    // Neighbourhood size: at least two points, at most all of them.
    const double span = f * n + kSpanRounding;
    const int ns = !(span < n) ? n : imax2(2, span < 2 ? 2 : static_cast<int>(span));

    for (int iter = 1; iter <= nsteps + 1; ++iter) {
        int nleft = 0, nright = ns - 1;
        int last = -1;  // no point fitted yet
        int i = 0;
        for (;;) {
            // Move the neighbourhood right while that makes its larger distance smaller.
            while (nright < n - 1 && x[static_cast<std::size_t>(i)] - x[static_cast<std::size_t>(nleft)] >
                                         x[static_cast<std::size_t>(nright + 1)] - x[static_cast<std::size_t>(i)]) {
                ++nleft;
                ++nright;
            }

            bool ok = false;
            const auto iu = static_cast<std::size_t>(i);
            lowest(x, y, n, x[iu], ys[iu], nleft, nright, res, iter > 1, rw, ok);
            if (!ok) ys[iu] = y[iu];

            // Points skipped since the last fit lie on the line between the two fits.
            if (last < i - 1) {
                const auto lu = static_cast<std::size_t>(last);
                const double denom = x[iu] - x[lu];
                const double dinv = 1.0 / denom;
                const double ylast = ys[lu], yi = ys[iu];
                for (int j = last + 1; j < i; ++j) {
                    const auto ju = static_cast<std::size_t>(j);
                    const double alpha = (x[ju] - x[lu]) * dinv;
                    ys[ju] = alpha * yi + (1 - alpha) * ylast;
                }
            }

            // Walk over the points within delta of this fit; ties take its value at once.
            last = i;
            const double cut = x[iu] + delta;
            for (i = last + 1; i < n; ++i) {
                const auto ju = static_cast<std::size_t>(i);
                if (x[ju] > cut) break;
                if (x[ju] == x[static_cast<std::size_t>(last)]) {
                    ys[ju] = ys[static_cast<std::size_t>(last)];
                    last = i;
                }
            }
            // Next fit at the last point within delta, but at least one point on.
            i = imax2(last + 1, i - 1);
            if (last >= n - 1) break;
        }

        for (int k = 0; k < n; ++k) {
            const auto ku = static_cast<std::size_t>(k);
            res[ku] = y[ku] - ys[ku];
        }
        if (iter > nsteps) break;  // the last pass computes no new weights

        // Robustness weights: bisquare of the residual over six times the median absolute
        // residual. A zero scale does not stop the iterations: then only points with a zero
        // residual keep a weight.
        for (int k = 0; k < n; ++k) {
            const auto ku = static_cast<std::size_t>(k);
            rw[ku] = std::fabs(res[ku]);
        }
        const int m1 = n / 2;
        const auto mid = rw.begin() + m1;
        std::nth_element(rw.begin(), mid, rw.end());
        double cmad;
        if (n % 2 == 1) {
            cmad = kMadScale * *mid;
        } else {
            const double below = *std::max_element(rw.begin(), mid);  // rw[m2], m2 = n - m1 - 1
            cmad = (kMadScale / 2) * (*mid + below);
        }
        const double c9 = kFarCut * cmad, c1 = kNearCut * cmad;
        const double cinv = cmad > 0 ? 1.0 / cmad : 0.0;
        for (int k = 0; k < n; ++k) {
            const auto ku = static_cast<std::size_t>(k);
            const double r = std::fabs(res[ku]);
            const double bisquare = fsquare(1 - fsquare(r * cinv));
            rw[ku] = r <= c1 ? 1.0 : (r <= c9 ? bisquare : 0.0);
        }
    }
}

void lowess(std::span<const double> x, std::span<const double> y, const int& n, const double& f,
            const int& nsteps, const double& delta, std::span<double> ys, std::span<double> rw,
            std::span<double> res) {
    const auto m = static_cast<std::size_t>(n < 0 ? 0 : n);
    clowess(x.first(m), y.first(m), f, nsteps, delta, ys.first(m), rw.first(m), res.first(m));
}

}  // namespace virelda
