// The LOWESS smoother: Cleveland's locally weighted scatterplot smoothing (1979) in its
// classic form. Tricube weights over a neighbourhood of the ns nearest points, local straight-
// line fits, points closer than delta to a fitted point interpolated instead of fitted, and
// robustness iterations with bisquare weights scaled by six times the median absolute residual.
//
// Points are numbered from 0 here: point i is x[i], y[i]. x must be sorted ascending (ties
// allowed); the smoother does not sort.
#pragma once

#include <span>

namespace virelda {

// The smoother. n = x.size(); y, ys, rw and res have n elements each. Allocates only the list of
// its local fits (where they lie, which depends on x alone, and their sums in the pass at hand).
//   f      : span fraction; the neighbourhood holds max(2, min(n, floor(f n + 1e-7))) points.
//   nsteps : robustness iterations; at most nsteps + 1 passes are made. The iterations stop
//            early when six times the median absolute residual falls below 1e-7 of the mean
//            absolute residual: the fit is then exact up to rounding, and weights drawn from
//            rounding noise would only spoil it.
//   delta  : points within delta of a fitted point are interpolated linearly (units of x).
//   ys     : the fitted value at every point.
//   rw     : work; after all nsteps + 1 passes, the robustness weights the last one used.
//   res    : the residuals y - ys of the last pass.
void clowess(std::span<const double> x, std::span<const double> y, double f, int nsteps,
             double delta, std::span<double> ys, std::span<double> rw, std::span<double> res);

}  // namespace virelda
