#include "normalize/ma_loess.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "normalize/lowess.hpp"
#include "numeric/order.hpp"
#include "numeric/parallel.hpp"

namespace virelda {

namespace {

constexpr double kMissing = std::numeric_limits<double>::quiet_NaN();
constexpr double kDeltaFraction = 0.01;  // interpolation within this share of the range of A

// M and A of one array and case, then M less its loess fit on A over the spots that have both.
void normalizeRatio(const DVector& caseI, const DVector& controlI, int n, int fitted, double span, int fits,
                    DVector& M, DVector& A) {
    std::vector<int> used;
    for (int s = 1; s <= n; ++s) {
        const double c = caseI[s], r = controlI[s];
        if (c > 0 && r > 0 && std::isfinite(c) && std::isfinite(r)) {
            const double lc = std::log2(c), lr = std::log2(r);
            M[s] = lc - lr;
            A[s] = (lc + lr) / 2;
            if (s <= fitted) used.push_back(s);
        } else {
            M[s] = A[s] = kMissing;
        }
    }
    for (int s = fitted + 1; s <= n; ++s) M[s] = kMissing;
    const std::size_t m = used.size();
    if (m == 0) return;
    // The fit runs over the spots in A order (equal values keep spot order).
    std::vector<double> a(m), sortedA(m), sortedM(m), fit(m), rw(m), res(m);
    for (std::size_t i = 0; i < m; ++i) a[i] = A[used[i]];
    std::vector<int> order(m);
    forder(a, order);
    for (std::size_t i = 0; i < m; ++i) {
        const int s = used[static_cast<std::size_t>(order[i] - 1)];
        sortedA[i] = A[s];
        sortedM[i] = M[s];
    }
    const double delta = kDeltaFraction * (sortedA.back() - sortedA.front());
    clowess(sortedA, sortedM, span, fits - 1, delta, fit, rw, res);
    for (std::size_t i = 0; i < m; ++i) M[used[static_cast<std::size_t>(order[i] - 1)]] -= fit[i];
}

}  // namespace

MaTables loessNormalizeMA(const Dimensions& dims, const Design& design, const DArray& Intensity, double span,
                          int fits) {
    const int NA = dims.NumArrays, NK = dims.NumCases, NS = dims.SpotNumber;
    MaTables t;
    t.M = darray(1, NA, 1, NK, 1, std::max(NS, 1));
    t.A = darray(1, NA, 1, NK, 1, std::max(NS, 1));
    parallelFor(static_cast<std::size_t>(std::max(NA, 0)), [&](std::size_t task) {
        const int a = static_cast<int>(task) + 1;
        for (int k = 1; k <= NK; ++k)
            normalizeRatio(Intensity[a][design.Case[a][k]], Intensity[a][design.ControlChannel[a]], NS, fitSpots(dims),
                           span, fits, t.M[a][k], t.A[a][k]);
    });
    return t;
}

}  // namespace virelda
