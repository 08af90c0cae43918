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

inline double fsquare(double d) { return d * d; }
inline double fcube(double d) { return d * (d * d); }
inline double fmax2(double a, double b) { return a < b ? b : a; }
inline int imin2(int a, int b) { return a < b ? a : b; }
inline int imax2(int a, int b) { return a < b ? b : a; }

// One local fit at the abscissa xs over the neighbourhood nleft..nright (0-based, inclusive),
// extended to the right over the points that lie within 0.999 h of xs (ties at the right end).
//   x, y   : the n points, x sorted ascending.
//   ys     : receives the fitted value; left untouched when ok comes back false.
//   w      : scratch of n elements; on return w[nleft..nrt] holds the tricube weights (times
//            rw when userw) of the points that took part, nrt being the last point examined.
//   userw  : multiply the tricube weights by the robustness weights rw.
//   ok     : false when every weight is zero (no fit possible).
void lowest(std::span<const double> x, std::span<const double> y, int n, double xs, double& ys,
            int nleft, int nright, std::span<double> w, bool userw, std::span<const double> rw,
            bool& ok);

// The smoother. n = x.size(); y, ys, rw and res have n elements each. Allocates nothing.
//   f      : span fraction; the neighbourhood holds max(2, min(n, floor(f n + 1e-7))) points.
//   nsteps : robustness iterations; nsteps + 1 passes are made.
//   delta  : points within delta of a fitted point are interpolated linearly (units of x).
//   ys     : the fitted value at every point.
//   rw     : the robustness weights of the last iteration that computed them (work).
//   res    : the residuals y - ys of the last pass (also the neighbourhood weights' scratch).
void clowess(std::span<const double> x, std::span<const double> y, double f, int nsteps,
             double delta, std::span<double> ys, std::span<double> rw, std::span<double> res);

// Entry point of the lowess normalization: reads the scalars and smooths the first n points of
// x and y with clowess. Every span must hold at least n elements.
void lowess(std::span<const double> x, std::span<const double> y, const int& n, const double& f,
            const int& nsteps, const double& delta, std::span<double> ys, std::span<double> rw,
            std::span<double> res);

}  // namespace virelda
