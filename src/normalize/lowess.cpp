#include "normalize/lowess.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#endif

#include "normalize/lowess_detail.hpp"
#include "numeric/select.hpp"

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

// The constants of one local fit's weights, in every lane.
struct FitLanes {
    Lanes xs, h1, h9, hinv;
};

FitLanes fitLanes(double xs, double h) {
    const double h1 = kNearCut * h, h9 = kFarCut * h;
    const double hinv = h > 0 ? 1.0 / h : 0.0;
    FitLanes c;
    c.xs = Lanes{xs, xs, xs, xs};
    c.h1 = Lanes{h1, h1, h1, h1};
    c.h9 = Lanes{h9, h9, h9, h9};
    c.hinv = Lanes{hinv, hinv, hinv, hinv};
    return c;
}

// Where a neighbourhood's weights are the tricube of the distance alone. Its points lie within
// 0.999 h of xs on a run of them (the distance grows away from xs on both sides), and within
// 0.001 h, where the weight is 1, on a shorter run inside it. The groups of four (counted from
// first) that lie wholly inside the first run and wholly outside the second need neither test:
// those from plainFrom to plainTo, except those from nearFrom to nearTo.
struct PlainGroups {
    std::size_t plainFrom = 0, plainTo = 0, nearFrom = 0, nearTo = 0;
    bool plain(std::size_t k) const { return k >= plainFrom && k + 4 <= plainTo && (k >= nearTo || k + 4 <= nearFrom); }
};

PlainGroups plainGroups(const double* x, std::size_t first, std::size_t end, double xs, double h) {
    const double h1 = kNearCut * h, h9 = kFarCut * h;
    const double* const from = x + first;
    const double* const to = x + end;
    // The distance as the lanes reckon it.
    const auto r = [xs](double v) { return std::fabs(v - xs); };
    const double* const mid = std::lower_bound(from, to, xs);
    const double* const inLo = std::partition_point(from, mid, [&](double v) { return !(r(v) <= h9); });
    const double* const inHi = std::partition_point(mid, to, [&](double v) { return r(v) <= h9; });
    const double* const nearLo = std::partition_point(from, mid, [&](double v) { return !(r(v) <= h1); });
    const double* const nearHi = std::partition_point(mid, to, [&](double v) { return r(v) <= h1; });
    PlainGroups g;
    g.plainFrom = (static_cast<std::size_t>(inLo - from) + 3) / 4 * 4;
    g.plainTo = static_cast<std::size_t>(inHi - from) / 4 * 4;
    if (nearHi > nearLo) {
        g.nearFrom = static_cast<std::size_t>(nearLo - from) / 4 * 4;
        g.nearTo = (static_cast<std::size_t>(nearHi - from) + 3) / 4 * 4;
    }
    return g;
}

// The four lanes' partial sums of a neighbourhood's weights and moments.
struct LaneSums {
    Lanes a = {0, 0, 0, 0}, sd = {0, 0, 0, 0}, sdd = {0, 0, 0, 0}, sy = {0, 0, 0, 0}, sdy = {0, 0, 0, 0};
};

// Adds the points j = from..to-1 (a whole number of groups of four) of the neighbourhood that
// starts at `first` to the lanes: point j to lane (j - from) mod 4. The groups of `plain` (counted
// from first) take the tricube weight without the tests. w[j] receives each point's weight unless
// w is null; rw is read only when userw.
[[gnu::always_inline]] inline void addGroups(const double* x, const double* y, const double* rw, double* w,
                                             std::size_t first, std::size_t from, std::size_t to,
                                             const PlainGroups& plain, const FitLanes& c, bool userw, LaneSums& s) {
    const Lanes one = {1, 1, 1, 1};
    const long long noSign = 0x7fffffffffffffffLL;
    const LaneMask absMask = {noSign, noSign, noSign, noSign};
    for (std::size_t j = from; j < to; j += 4) {
        Lanes xj, yj, wj;
        std::memcpy(&xj, x + j, sizeof xj);
        std::memcpy(&yj, y + j, sizeof yj);
        const Lanes d = xj - c.xs;
        const Lanes r = (Lanes)((LaneMask)d & absMask);
        const Lanes t = r * c.hinv;
        const Lanes u = one - t * (t * t);
        const Lanes cube = u * (u * u);
        if (plain.plain(j - first)) {
            wj = cube;
        } else {
            const LaneMask near = (LaneMask)(r <= c.h1), within = (LaneMask)(r <= c.h9);
            wj = (Lanes)((((LaneMask)one & near) | ((LaneMask)cube & ~near)) & within);
        }
        if (userw) {
            Lanes rwj;
            std::memcpy(&rwj, rw + j, sizeof rwj);
            wj *= rwj;
        }
        if (w) std::memcpy(w + j, &wj, sizeof wj);
        const Lanes wd = wj * d;
        s.a += wj;
        s.sd += wd;
        s.sdd += wd * d;
        s.sy += wj * yj;
        s.sdy += wd * yj;
    }
}

// The lanes added up, (0 + 1) + (2 + 3), then the points j = from..end-1 one at a time.
[[gnu::always_inline]] inline NeighbourhoodSums finishSums(const LaneSums& l, const double* x, const double* y,
                                                           const double* rw, double* w, std::size_t from,
                                                           std::size_t end, double xs, double h, bool userw) {
    const double h1 = kNearCut * h, h9 = kFarCut * h;
    const double hinv = h > 0 ? 1.0 / h : 0.0;
    NeighbourhoodSums s;
    s.a = (l.a[0] + l.a[1]) + (l.a[2] + l.a[3]);
    s.sd = (l.sd[0] + l.sd[1]) + (l.sd[2] + l.sd[3]);
    s.sdd = (l.sdd[0] + l.sdd[1]) + (l.sdd[2] + l.sdd[3]);
    s.sy = (l.sy[0] + l.sy[1]) + (l.sy[2] + l.sy[3]);
    s.sdy = (l.sdy[0] + l.sdy[1]) + (l.sdy[2] + l.sdy[3]);
    for (std::size_t j = from; j < end; ++j) {
        const double d = x[j] - xs;
        const double r = std::fabs(d);
        double wj = 0;
        if (r <= h9) wj = r <= h1 ? 1.0 : fcube(1 - fcube(r * hinv));
        if (userw) wj *= rw[j];
        if (w) w[j] = wj;
        const double wd = wj * d;
        s.a += wj;
        s.sd += wd;
        s.sdd += wd * d;
        s.sy += wj * y[j];
        s.sdy += wd * y[j];
    }
    return s;
}

// The end of the whole groups of four of first..end-1.
inline std::size_t groupsEnd(std::size_t first, std::size_t end) {
    return end > first ? first + (end - first) / 4 * 4 : first;
}

// Weights and weighted moments of the neighbourhood j = first..end-1 in one pass. The moments
// are taken about xs (d = x[j] - xs), which keeps them well conditioned whatever the offset of x.
// w[j] receives each point's weight unless w is null; rw is read only when userw. Four partial
// sums run side by side (points j = 0, 1, 2, 3 modulo 4), then the remainder is added one point
// at a time.
[[gnu::always_inline]] inline NeighbourhoodSums weighLanes(const double* x, const double* y,
                                                           const double* rw, double* w,
                                                           std::size_t first, std::size_t end,
                                                           double xs, double h, bool userw) {
    LaneSums lanes;
    const std::size_t groups = groupsEnd(first, end);
    addGroups(x, y, rw, w, first, first, groups, plainGroups(x, first, end, xs, h), fitLanes(xs, h), userw, lanes);
    return finishSums(lanes, x, y, rw, w, groups, end, xs, h, userw);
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

// Two local fits at once where the processor has AVX-512: one register of eight lanes holds the
// four lanes of each fit, and every lane does what it does in the four-lane loop, so each fit's
// sums have the same bits as there. The groups of four that both neighbourhoods have are taken
// side by side; the longer one's further groups, the lanes' additions and the remainders go as
// in the four-lane loop.
[[gnu::target("avx2,avx512f"), gnu::always_inline]] inline __m512d joined(const Lanes& lo, const Lanes& hi) {
    return (__m512d)__builtin_shufflevector(lo, hi, 0, 1, 2, 3, 4, 5, 6, 7);
}

[[gnu::target("avx2,avx512f"), gnu::always_inline]] inline __m512d joined(const double* lo, const double* hi) {
    Lanes l, h;
    std::memcpy(&l, lo, sizeof l);
    std::memcpy(&h, hi, sizeof h);
    return joined(l, h);
}

[[gnu::target("avx2,avx512f")]] void weighPairAvx512Build(const double* x, const double* y, const double* rw,
                                                          const lowess_detail::Neighbourhood& p,
                                                          const lowess_detail::Neighbourhood& q, bool userw,
                                                          NeighbourhoodSums* out) {
    const std::size_t pGroups = groupsEnd(p.first, p.end), qGroups = groupsEnd(q.first, q.end);
    const std::size_t joint = std::min(pGroups - p.first, qGroups - q.first);
    const FitLanes cp = fitLanes(p.xs, p.h), cq = fitLanes(q.xs, q.h);
    const __m512d xs = joined(cp.xs, cq.xs), h1 = joined(cp.h1, cq.h1), h9 = joined(cp.h9, cq.h9);
    const __m512d hinv = joined(cp.hinv, cq.hinv), one = _mm512_set1_pd(1.0);
    __m512d a = _mm512_setzero_pd(), sd = a, sdd = a, sy = a, sdy = a;
    const double *xp = x + p.first, *xq = x + q.first, *yp = y + p.first, *yq = y + q.first;
    const double *rp = rw + p.first, *rq = rw + q.first;
    const PlainGroups gp = plainGroups(x, p.first, p.end, p.xs, p.h), gq = plainGroups(x, q.first, q.end, q.xs, q.h);
    for (std::size_t k = 0; k < joint; k += 4) {
        const __m512d xj = joined(xp + k, xq + k), yj = joined(yp + k, yq + k);
        const __m512d d = _mm512_sub_pd(xj, xs);
        const __m512d r = _mm512_abs_pd(d);
        const __m512d t = _mm512_mul_pd(r, hinv);
        const __m512d u = _mm512_sub_pd(one, _mm512_mul_pd(t, _mm512_mul_pd(t, t)));
        const __m512d cube = _mm512_mul_pd(u, _mm512_mul_pd(u, u));
        __m512d wj = cube;
        if (!(gp.plain(k) && gq.plain(k))) {
            const __mmask8 near = _mm512_cmp_pd_mask(r, h1, _CMP_LE_OQ), within = _mm512_cmp_pd_mask(r, h9, _CMP_LE_OQ);
            wj = _mm512_maskz_mov_pd(within, _mm512_mask_blend_pd(near, cube, one));
        }
        if (userw) wj = _mm512_mul_pd(wj, joined(rp + k, rq + k));
        const __m512d wd = _mm512_mul_pd(wj, d);
        a = _mm512_add_pd(a, wj);
        sd = _mm512_add_pd(sd, wd);
        sdd = _mm512_add_pd(sdd, _mm512_mul_pd(wd, d));
        sy = _mm512_add_pd(sy, _mm512_mul_pd(wj, yj));
        sdy = _mm512_add_pd(sdy, _mm512_mul_pd(wd, yj));
    }
    LaneSums lp, lq;
    lp.a = __builtin_shufflevector(a, a, 0, 1, 2, 3);
    lp.sd = __builtin_shufflevector(sd, sd, 0, 1, 2, 3);
    lp.sdd = __builtin_shufflevector(sdd, sdd, 0, 1, 2, 3);
    lp.sy = __builtin_shufflevector(sy, sy, 0, 1, 2, 3);
    lp.sdy = __builtin_shufflevector(sdy, sdy, 0, 1, 2, 3);
    lq.a = __builtin_shufflevector(a, a, 4, 5, 6, 7);
    lq.sd = __builtin_shufflevector(sd, sd, 4, 5, 6, 7);
    lq.sdd = __builtin_shufflevector(sdd, sdd, 4, 5, 6, 7);
    lq.sy = __builtin_shufflevector(sy, sy, 4, 5, 6, 7);
    lq.sdy = __builtin_shufflevector(sdy, sdy, 4, 5, 6, 7);
    addGroups(x, y, rw, nullptr, p.first, p.first + joint, pGroups, gp, cp, userw, lp);
    addGroups(x, y, rw, nullptr, q.first, q.first + joint, qGroups, gq, cq, userw, lq);
    out[0] = finishSums(lp, x, y, rw, nullptr, pGroups, p.end, p.xs, p.h, userw);
    out[1] = finishSums(lq, x, y, rw, nullptr, qGroups, q.end, q.xs, q.h, userw);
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

// The two-fit build, or null where the processor has none.
lowess_detail::WeighPair weighPair() {
    static const lowess_detail::WeighPair chosen = lowess_detail::weighPairAvx512();
    return chosen;
}

// Neighbourhood size: floor(f n + 1e-7), at least two points, at most all of them.
std::size_t neighbourhoodSize(double f, std::size_t n) {
    const double count = static_cast<double>(n);
    const double span = f * count + kSpanRounding;
    if (!(span < count)) return n;
    return span < 2 ? 2 : static_cast<std::size_t>(span);
}

// Where the local fits of a pass are made: they depend on x alone, so every pass makes the same.
// fits[k] is the k-th fit, at point at[k], and the points at[k] + 1 .. tiesEnd[k] - 1 take its
// value as ties.
struct FitPlan {
    std::vector<lowess_detail::Neighbourhood> fits;
    std::vector<std::size_t> at, tiesEnd;
    std::vector<NeighbourhoodSums> sums;  // the current pass's sums of every fit
};

// The neighbourhood of the fit at x[i] over nleft..nright: the bandwidth h is its larger
// distance, and the points taken run from nleft up to the first point to the right of x[i] that
// lies farther than 0.999 h from it (x is sorted, so that point is found by a short walk from
// nright); points beyond nright but within that distance, ties at the right end, are included.
lowess_detail::Neighbourhood neighbourhoodAt(std::span<const double> x, double xs, std::size_t nleft,
                                             std::size_t nright) {
    const std::size_t n = x.size();
    const double h = fmax2(xs - x[nleft], x[nright] - xs);
    const double h9 = kFarCut * h;
    std::size_t end = nright;
    if (x[end] - xs > h9) {
        while (end > nleft && x[end - 1] - xs > h9) --end;
    } else {
        ++end;
        while (end < n && !(x[end] - xs > h9)) ++end;
    }
    return {nleft, end, xs, h};
}

// The local fit from the neighbourhood's sums: the weighted mean of y, plus, when the points are
// spread out enough, the slope through the weighted centre evaluated at xs. False when every
// weight is zero.
bool fitFromSums(const NeighbourhoodSums& s, double h, double range, double& ys) {
    if (!(s.a > 0)) return false;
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

// The fits of a pass: at the first point, then at the last point within delta of the previous
// fit but at least one point on, until the last point is fitted. Each fit's neighbourhood holds
// the ns points nearest to it: it moves right while that makes its larger distance smaller.
void planFits(std::span<const double> x, std::size_t ns, double delta, FitPlan& plan) {
    const std::size_t n = x.size();
    std::size_t nleft = 0, nright = ns - 1;
    std::size_t i = 0;
    for (;;) {
        while (nright < n - 1 && x[i] - x[nleft] > x[nright + 1] - x[i]) {
            ++nleft;
            ++nright;
        }
        plan.fits.push_back(neighbourhoodAt(x, x[i], nleft, nright));
        plan.at.push_back(i);

        // Walk over the points within delta of this fit; ties take its value at once.
        std::size_t last = i;
        const double cut = x[last] + delta;
        for (i = last + 1; i < n; ++i) {
            if (x[i] > cut) break;
            if (x[i] == x[last]) last = i;
        }
        plan.tiesEnd.push_back(last + 1);
        // Next fit at the last point within delta, but at least one point on.
        i = std::max(last + 1, i - 1);
        if (last >= n - 1) break;
    }
    plan.sums.resize(plan.fits.size());
}

// One pass over the points: every local fit of the plan, then linear interpolation for the
// points skipped in between. The fits are independent of each other, so where the processor
// can make two at once it does.
void fitPass(std::span<const double> x, std::span<const double> y, FitPlan& plan, bool userw,
             std::span<double> ys, std::span<const double> rw) {
    const std::size_t n = x.size(), fits = plan.fits.size();
    const double range = x[n - 1] - x[0];
    std::size_t k = 0;
    if (const lowess_detail::WeighPair pair = weighPair())
        for (; k + 2 <= fits; k += 2)
            pair(x.data(), y.data(), rw.data(), plan.fits[k], plan.fits[k + 1], userw, &plan.sums[k]);
    const lowess_detail::WeighNeighbourhood weigh = weighNeighbourhood();
    for (; k < fits; ++k) {
        const lowess_detail::Neighbourhood& f = plan.fits[k];
        plan.sums[k] = weigh(x, y, rw, {}, f.first, f.end, f.xs, f.h, userw);
    }

    std::size_t last = 0;  // the last point fitted; none is yet, and 0 interpolates nothing
    for (k = 0; k < fits; ++k) {
        const std::size_t i = plan.at[k];
        if (!fitFromSums(plan.sums[k], plan.fits[k].h, range, ys[i])) ys[i] = y[i];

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
        for (std::size_t j = i + 1; j < plan.tiesEnd[k]; ++j) ys[j] = ys[i];
        last = plan.tiesEnd[k] - 1;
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
    bool numbers = true;
    for (std::size_t k = 0; k < n; ++k) {
        rw[k] = std::fabs(res[k]);
        meanAbs += rw[k];
        numbers &= !std::isnan(rw[k]);
    }
    meanAbs /= static_cast<double>(n);

    // The middle value (n odd) or the two middle values of the absolute residuals, by counting
    // buckets of their bit patterns; a residual that is not a number leaves it to a partition.
    double middle, below = 0;  // below: the other middle value when n is even
    if (numbers) {
        const std::size_t ranks[2] = {n / 2, n / 2 - 1};
        double values[2];
        orderStatistics(rw, std::span<const std::size_t>(ranks, n % 2 == 1 ? 1 : 2), values);
        middle = values[0];
        below = values[1];
    } else {
        const auto mid = rw.begin() + static_cast<std::ptrdiff_t>(n / 2);
        std::nth_element(rw.begin(), mid, rw.end());
        middle = *mid;
        if (n % 2 == 0) below = *std::max_element(rw.begin(), mid);
    }
    const double cmad = n % 2 == 1 ? kMadScale * middle : (kMadScale / 2) * (middle + below);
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
    const Neighbourhood f = neighbourhoodAt(x, xs, nleft, nright);
    const NeighbourhoodSums s = weighNeighbourhood()(x, y, rw, w, f.first, f.end, f.xs, f.h, userw);
    return fitFromSums(s, f.h, x[n - 1] - x[0], ys);
}

WeighPair weighPairAvx512() {
#ifdef VIRELDA_AVX2_LANES
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("avx512f")) return &weighPairAvx512Build;
#endif
    return nullptr;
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
    FitPlan plan;
    planFits(x, ns, delta, plan);
    for (int iter = 1; iter <= nsteps + 1; ++iter) {
        fitPass(x, y, plan, iter > 1, ys, rw);
        for (std::size_t k = 0; k < n; ++k) res[k] = y[k] - ys[k];
        if (iter > nsteps) break;  // the last pass computes no new weights
        if (!robustnessWeights(res, rw, yScale)) break;
    }
}

}  // namespace virelda
