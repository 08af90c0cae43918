#include "results/gene_tests.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "numeric/order.hpp"

namespace virelda {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The mean of the gene's values that are numbers among its replicate spots of one array.
double spotMean(const DVector& values, const Dimensions& dims, int g) {
    double sum = 0;
    int n = 0;
    for (int r = 1; r <= dims.NumReplicates; ++r) {
        const double v = values[spotOf(dims, g, r)];
        if (std::isnan(v)) continue;
        sum += v;
        ++n;
    }
    return n > 0 ? sum / n : kNaN;
}

}  // namespace

GeneTests computeGeneTests(const Dimensions& dims, const MaTables& ma, int k) {
    const auto G = static_cast<std::size_t>(std::max(dims.NumGenes, 0));
    GeneTests out;
    out.arrays.assign(G, 0);
    out.logFC.assign(G, kNaN);
    out.aveExpr.assign(G, kNaN);
    std::vector<double> sd(G, kNaN), m(static_cast<std::size_t>(dims.NumArrays));
    for (int g = 1; g <= dims.NumGenes; ++g) {
        const auto i = static_cast<std::size_t>(g - 1);
        // The gene's value on every array: the mean of its spots (replicates averaged first).
        int n = 0, withA = 0;
        double sumM = 0, sumA = 0;
        for (int a = 1; a <= dims.NumArrays; ++a) {
            const double mean = spotMean(ma.M[a][k], dims, g), meanA = spotMean(ma.A[a][k], dims, g);
            if (!std::isnan(meanA)) {
                sumA += meanA;
                ++withA;
            }
            if (std::isnan(mean)) continue;
            m[static_cast<std::size_t>(n++)] = mean;
            sumM += mean;
        }
        out.arrays[i] = n;
        if (withA > 0) out.aveExpr[i] = sumA / withA;
        if (n == 0) continue;
        const double mean = sumM / n;
        out.logFC[i] = mean;
        if (n < 2) continue;
        double ss = 0;
        for (int j = 0; j < n; ++j) ss += (m[static_cast<std::size_t>(j)] - mean) * (m[static_cast<std::size_t>(j)] - mean);
        sd[i] = std::sqrt(ss / (n - 1));
    }
    out.moderated = moderatedTTests(out.logFC, sd, out.arrays, true);
    out.adjP = adjustBH(out.moderated.p);
    // By p-value, then gene number (the order is stable); genes without one last, as key 2.
    std::vector<double> key(G);
    for (std::size_t i = 0; i < G; ++i) key[i] = std::isnan(out.moderated.p[i]) ? 2.0 : out.moderated.p[i];
    out.order.resize(G);
    forder(key, out.order);
    return out;
}

}  // namespace virelda
