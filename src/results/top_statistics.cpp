#include "results/top_statistics.hpp"

#include <algorithm>
#include <vector>

#include "numeric/parallel.hpp"

namespace virelda {

DMatrix adjustPerCase(const DMatrix& P, int genes, int cases) {
    DMatrix adjusted = dmatrix(1, genes, 1, cases);
    // One case per task: each reads its own column of P and writes its own of the adjustment.
    parallelFor(static_cast<std::size_t>(std::max(cases, 0)), [&](std::size_t i) {
        const int k = static_cast<int>(i) + 1;
        std::vector<double> column(static_cast<std::size_t>(genes));
        for (int g = 1; g <= genes; ++g) column[static_cast<std::size_t>(g - 1)] = P[g][k];
        const std::vector<double> adj = adjustBH(column);
        for (int g = 1; g <= genes; ++g) adjusted[g][k] = adj[static_cast<std::size_t>(g - 1)];
    });
    return adjusted;
}

}  // namespace virelda
