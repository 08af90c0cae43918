// Inside the LOWESS smoother, for its tests only: the local fit and the builds of the
// neighbourhood loop. Nothing else includes this header.
#pragma once

#include <cstddef>
#include <span>

namespace virelda::lowess_detail {

// One local fit at the abscissa xs over the neighbourhood nleft..nright (inclusive), extended
// to the right over the points that lie within 0.999 h of xs (ties at the right end).
//   x, y   : the n points, x sorted ascending.
//   ys     : receives the fitted value; left untouched when the result is false.
//   w      : scratch of n elements; on return w[nleft..] holds the tricube weights (times rw
//            when userw) of the points that took part.
//   userw  : multiply the tricube weights by the robustness weights rw.
// Returns false when every weight is zero (no fit possible).
bool lowest(std::span<const double> x, std::span<const double> y, double xs, double& ys,
            std::size_t nleft, std::size_t nright, std::span<double> w, bool userw,
            std::span<const double> rw);

// Weights and weighted moments of the points first..end-1 about xs (d = x[j] - xs).
struct NeighbourhoodSums {
    double a = 0, sd = 0, sdd = 0, sy = 0, sdy = 0;
};

// The two builds of the neighbourhood loop: the baseline one and, on x86-64, one for AVX2 (one
// register per four lanes). Each writes w[first..end-1] unless w is empty; rw is read only when
// userw. Both must give the same bits.
using WeighNeighbourhood = NeighbourhoodSums (*)(std::span<const double> x, std::span<const double> y,
                                                 std::span<const double> rw, std::span<double> w,
                                                 std::size_t first, std::size_t end, double xs,
                                                 double h, bool userw);
NeighbourhoodSums weighNeighbourhoodBaseline(std::span<const double> x, std::span<const double> y,
                                             std::span<const double> rw, std::span<double> w,
                                             std::size_t first, std::size_t end, double xs, double h,
                                             bool userw);
// The AVX2 build, or nullptr where there is none (another processor family or compiler) or the
// processor lacks AVX2.
WeighNeighbourhood weighNeighbourhoodAvx2();

// The points first..end-1 of one local fit, weighed about xs with bandwidth h.
struct Neighbourhood {
    std::size_t first = 0, end = 0;
    double xs = 0, h = 0;
};

// The sums of two neighbourhoods at once, out[0] of p and out[1] of q, each with the bits the
// one-fit builds give it (no weights are written). The AVX-512 build, or nullptr where there is
// none or the processor lacks AVX-512F.
using WeighPair = void (*)(const double* x, const double* y, const double* rw, const Neighbourhood& p,
                           const Neighbourhood& q, bool userw, NeighbourhoodSums* out);
WeighPair weighPairAvx512();

}  // namespace virelda::lowess_detail
