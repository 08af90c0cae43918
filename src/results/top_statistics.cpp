#include "results/top_statistics.hpp"

#include <vector>

namespace virelda {

DMatrix adjustPerCase(const DMatrix& P, int genes, int cases) {
    DMatrix adjusted = dmatrix(1, genes, 1, cases);
    std::vector<double> column(static_cast<std::size_t>(genes));
    for (int k = 1; k <= cases; ++k) {
        for (int g = 1; g <= genes; ++g) column[static_cast<std::size_t>(g - 1)] = P[g][k];
        const std::vector<double> adj = adjustBH(column);
        for (int g = 1; g <= genes; ++g) adjusted[g][k] = adj[static_cast<std::size_t>(g - 1)];
    }
    return adjusted;
}

}  // namespace virelda
