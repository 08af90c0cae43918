#include "normalize/lowess.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "normalize/lowess_detail.hpp"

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
// The robustness iterations stop when that scale is below this share of the mean absolute
// residual, or of the mean absolute value of y.
constexpr double kExactFit = 1e-7;

inline double fsquare(double d) { return d * d; }
inline double fcube(double d) { return d * (d * d); }
inline double fmax2(double a, double b) { return a < b ? b : a; }

// Four lanes of doubles. Every lane does exactly the scalar arithmetic, and selections are made
// with bit masks, so the loop has no branches. On x86-64 the loop is built twice, for AVX2 (one
// register per four lanes) and for the baseline (two SSE2 registers), and the processor's build
// is picked on first use; both give the same bits, since the lanes' operations and the order of
// the final additions are the same.
typedef double Lanes __attribute__((vector_size(4 * sizeof(double))));
typedef long long LaneMask __attribute__((vector_size(4 * sizeof(double))));

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define VIRELDA_AVX2_LANES 1
#endif

using lowess_detail::NeighbourhoodSums;

// Weights and weighted moments of the neighbourhood j = first..end-1 in one pass. The moments
// are taken about xs (d = x[j] - xs), which keeps them well conditioned whatever the offset of x.
// w[j] receives each point's weight; rw is read only when userw. Four partial sums run side by
// side (points j = 0, 1, 2, 3 modulo 4), then the remainder is added one point at a time.
[[gnu::always_inline]] inline NeighbourhoodSums weighLanes(const double* x, const double* y,
                                                           const double* rw, double* w,
                                                           std::size_t first, std::size_t end,
                                                           double xs, double h, bool userw) {
    const double h1 = kNearCut * h, h9 = kFarCut * h;
    const double hinv = h > 0 ? 1.0 / h : 0.0;

    const Lanes vxs = {xs, xs, xs, xs}, vh1 = {h1, h1, h1, h1}, vh9 = {h9, h9, h9, h9};
    const Lanes vhinv = {hinv, hinv, hinv, hinv}, one = {1, 1, 1, 1}, zero = {0, 0, 0, 0};
    const long long noSign = 0x7fffffffffffffffLL;
    const LaneMask absMask = {noSign, noSign, noSign, noSign};
    Lanes a = zero, sd = zero, sdd = zero, sy = zero, sdy = zero;
    // The end of the whole groups of four, counted up front: a loop on j + 4 <= end keeps an
    // extra copy of j per group.
    const std::size_t groupsEnd = end > first ? first + (end - first) / 4 * 4 : first;
    std::size_t j = first;
    for (; j < groupsEnd; j += 4) {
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
    for (; j < end; ++j) {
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

// The baseline build over plain pointers: with spans in its frame the compiler spills more of
// the loop's registers (3 % more instructions).
[[gnu::noinline]] NeighbourhoodSums weighBaselineBuild(const double* x, const double* y,
                                                       const double* rw, double* w,
                                                       std::size_t first, std::size_t end,
                                                       double xs, double h, bool userw) {
    return weighLanes(x, y, rw, w, first, end, xs, h, userw);
}

#ifdef VIRELDA_AVX2_LANES
[[gnu::target("avx2")]] NeighbourhoodSums weighNeighbourhoodAvx2Build(
    std::span<const double> x, std::span<const double> y, std::span<const double> rw,
    std::span<double> w, std::size_t first, std::size_t end, double xs, double h, bool userw) {
    return weighLanes(x.data(), y.data(), rw.data(), w.data(), first, end, xs, h, userw);
}
#endif

// The build the smoother runs, chosen on first use.
lowess_detail::WeighNeighbourhood weighNeighbourhood() {
    static const lowess_detail::WeighNeighbourhood chosen = [] {
        const lowess_detail::WeighNeighbourhood avx2 = lowess_detail::weighNeighbourhoodAvx2();
        return avx2 ? avx2 : &lowess_detail::weighNeighbourhoodBaseline;
    }();
    return chosen;
}

// Neighbourhood size: floor(f n + 1e-7), at least two points, at most all of them.
std::size_t neighbourhoodSize(double f, std::size_t n) {
    const double count = static_cast<double>(n);
    const double span = f * count + kSpanRounding;
    if (!(span < count)) return n;
    return span < 2 ? 2 : static_cast<std::size_t>(span);
}

// One pass over the points: a local fit at every point not skipped, linear interpolation for
// the points skipped in between. res serves as the scratch of the neighbourhood weights.
void fitPass(std::span<const double> x, std::span<const double> y, std::size_t ns, double delta,
             bool userw, std::span<double> ys, std::span<const double> rw, std::span<double> res) {
    const std::size_t n = x.size();
    std::size_t nleft = 0, nright = ns - 1;
    std::size_t last = 0;  // the last point fitted; none is yet, and 0 interpolates nothing
    std::size_t i = 0;
    for (;;) {
        // Move the neighbourhood right while that makes its larger distance smaller.
        while (nright < n - 1 && x[i] - x[nleft] > x[nright + 1] - x[i]) {
            ++nleft;
            ++nright;
        }

        if (!lowess_detail::lowest(x, y, x[i], ys[i], nleft, nright, res, userw, rw)) ys[i] = y[i];

        // Points skipped since the last fit lie on the line between the two fits.
        if (i > last + 1) {
            const double denom = x[i] - x[last];
            const double dinv = 1.0 / denom;
            const double ylast = ys[last], yi = ys[i];
            for (std::size_t j = last + 1; j < i; ++j) {
                const double alpha = (x[j] - x[last]) * dinv;
                ys[j] = alpha * yi + (1 - alpha) * ylast;
            }
        }

        // Walk over the points within delta of this fit; ties take its value at once.
        last = i;
        const double cut = x[last] + delta;
        for (i = last + 1; i < n; ++i) {
            if (x[i] > cut) break;
            if (x[i] == x[last]) {
                ys[i] = ys[last];
                last = i;
            }
        }
        // Next fit at the last point within delta, but at least one point on.
        i = std::max(last + 1, i - 1);
        if (last >= n - 1) break;
    }
}

// Robustness weights: bisquare of the residual over six times the median absolute residual.
// Returns false, computing no weights, when the fit is exact as far as the arithmetic can tell,
// and weights from such a scale would throw out points by chance:
// - the scale is below 1e-7 of the mean absolute residual, as when more than half the residuals
//   are exactly 0 and the others are not;
// - the scale is below 1e-7 of yScale, the mean absolute value of y: the residuals are rounding
//   noise of the values themselves (every local fit passing through its own point, as in an
//   array of five spots, leaves residuals of about 1e-17 rather than 0).
// Measured data, whose residuals are a sizeable share of their values, never meet either test.
bool robustnessWeights(std::span<const double> res, std::span<double> rw, double yScale) {
    const std::size_t n = res.size();
    double meanAbs = 0;
    for (std::size_t k = 0; k < n; ++k) {
        rw[k] = std::fabs(res[k]);
        meanAbs += rw[k];
    }
    meanAbs /= static_cast<double>(n);

    const auto mid = rw.begin() + static_cast<std::ptrdiff_t>(n / 2);
    std::nth_element(rw.begin(), mid, rw.end());
    double cmad;
    if (n % 2 == 1) {
        cmad = kMadScale * *mid;
    } else {
        const double below = *std::max_element(rw.begin(), mid);  // the other middle value
        cmad = (kMadScale / 2) * (*mid + below);
    }
    if (cmad < kExactFit * meanAbs || cmad < kExactFit * yScale) return false;

    const double c9 = kFarCut * cmad, c1 = kNearCut * cmad;
    const double cinv = cmad > 0 ? 1.0 / cmad : 0.0;
    for (std::size_t k = 0; k < n; ++k) {
        const double r = std::fabs(res[k]);
        const double bisquare = fsquare(1 - fsquare(r * cinv));
        rw[k] = r <= c1 ? 1.0 : (r <= c9 ? bisquare : 0.0);
    }
    return true;
}

}  // namespace

namespace lowess_detail {

NeighbourhoodSums weighNeighbourhoodBaseline(std::span<const double> x, std::span<const double> y,
                                             std::span<const double> rw, std::span<double> w,
                                             std::size_t first, std::size_t end, double xs, double h,
                                             bool userw) {
    return weighBaselineBuild(x.data(), y.data(), rw.data(), w.data(), first, end, xs, h, userw);
}

WeighNeighbourhood weighNeighbourhoodAvx2() {
#ifdef VIRELDA_AVX2_LANES
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) return &weighNeighbourhoodAvx2Build;
#endif
    return nullptr;
}

bool lowest(std::span<const double> x, std::span<const double> y, double xs, double& ys,
            std::size_t nleft, std::size_t nright, std::span<double> w, bool userw,
            std::span<const double> rw) {
    const std::size_t n = x.size();
    const double range = x[n - 1] - x[0];
    const double h = fmax2(xs - x[nleft], x[nright] - xs);
    const double h9 = kFarCut * h;

    // The points taken run from nleft up to the first point to the right of xs that lies
    // farther than h9 from it (x is sorted, so that point is found by a short walk from
    // nright); points beyond nright but within h9, ties at the right end, are included.
    std::size_t end = nright;
    if (x[end] - xs > h9) {
        while (end > nleft && x[end - 1] - xs > h9) --end;
    } else {
        ++end;
        while (end < n && !(x[end] - xs > h9)) ++end;
    }

    const NeighbourhoodSums s = weighNeighbourhood()(x, y, rw, w, nleft, end, xs, h, userw);
    if (!(s.a > 0)) return false;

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
    return true;
}

}  // namespace lowess_detail

void clowess(std::span<const double> x, std::span<const double> y, double f, int nsteps,
             double delta, std::span<double> ys, std::span<double> rw, std::span<double> res) {
    const std::size_t n = x.size();
    if (n < 2) {
        if (n == 1) ys[0] = y[0];
        return;
    }
    const std::size_t ns = neighbourhoodSize(f, n);
    double yScale = 0;
    if (nsteps > 0) {
        for (double v : y) yScale += std::fabs(v);
        yScale /= static_cast<double>(n);
    }
    for (int iter = 1; iter <= nsteps + 1; ++iter) {
        fitPass(x, y, ns, delta, iter > 1, ys, rw, res);
        for (std::size_t k = 0; k < n; ++k) res[k] = y[k] - ys[k];
        if (iter > nsteps) break;  // the last pass computes no new weights
        if (!robustnessWeights(res, rw, yScale)) break;
    }
}

}  // namespace virelda
