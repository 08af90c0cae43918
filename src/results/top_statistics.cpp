#include "results/top_statistics.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>
#include <utility>

#include "numeric/order.hpp"

namespace virelda {

namespace {
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
}

DMatrix computeAverageExpression(const Dimensions& dims, const Design& design, const DArray& Intensity) {
    const int NA = dims.NumArrays, NK = dims.NumCases, NG = dims.NumGenes, NR = dims.NumReplicates;
    // Sums and counts of log2 intensities per gene: of the control channel (shared by every
    // ratio) and of each case channel, so that every intensity is taken its logarithm once.
    std::vector<double> controlSum(static_cast<std::size_t>(NG) + 1, 0.0), caseSum(controlSum.size());
    std::vector<int> controlCount(controlSum.size(), 0), caseCount(controlSum.size());
    DMatrix sum = dmatrix(1, NK, 1, NG);
    IMatrix count = imatrix(1, NK, 1, NG);
    auto addChannel = [&](const DVector& channel, std::vector<double>& s, std::vector<int>& c) {
        for (int g = 1; g <= NG; ++g) {
            double gs = 0.0;
            int gc = 0;
            for (int r = 0, spot = spotOf(dims, g, 1); r < NR; ++r, ++spot) {
                const double v = channel[spot];
                if (v > 0.0) {
                    gs += std::log2(v);
                    ++gc;
                }
            }
            s[static_cast<std::size_t>(g)] += gs;
            c[static_cast<std::size_t>(g)] += gc;
        }
    };
    for (int a = 1; a <= NA; ++a) {
        addChannel(Intensity[a][design.ControlChannel[a]], controlSum, controlCount);
        for (int k = 1; k <= NK; ++k) {
            std::fill(caseSum.begin(), caseSum.end(), 0.0);
            std::fill(caseCount.begin(), caseCount.end(), 0);
            addChannel(Intensity[a][design.Case[a][k]], caseSum, caseCount);
            for (int g = 1; g <= NG; ++g) {
                sum[k][g] += caseSum[static_cast<std::size_t>(g)];
                count[k][g] += caseCount[static_cast<std::size_t>(g)];
            }
        }
    }
    for (int k = 1; k <= NK; ++k)
        for (int g = 1; g <= NG; ++g) {
            const double s = sum[k][g] + controlSum[static_cast<std::size_t>(g)];
            const int c = count[k][g] + controlCount[static_cast<std::size_t>(g)];
            sum[k][g] = c > 0 ? s / c : kNaN;
        }
    free_imatrix(count);
    return sum;
}

TopStatistics computeTopStatistics(const Dimensions& dims, const ReplicateStats& st, int k) {
    const int NG = dims.NumGenes;
    const std::size_t G = static_cast<std::size_t>(NG);
    TopStatistics out;
    std::vector<double> mean(G), sd(G);
    std::vector<int> n(G);
    out.mergeT.assign(G, kNaN);
    out.mergeP.assign(G, kNaN);
    for (int g = 1; g <= NG; ++g) {
        const std::size_t i = static_cast<std::size_t>(g - 1);
        n[i] = st.SpotsUsed[k][g];
        mean[i] = st.MeanLog2Ratio[k][g];
        sd[i] = st.StdevLog2Ratio[k][g];
        if (n[i] >= 2) {
            const double t = std::sqrt(static_cast<double>(n[i])) * mean[i] / sd[i];
            if (!std::isnan(t)) out.mergeT[i] = t;
        }
        if (st.PValue[k][g] >= 0.0) out.mergeP[i] = st.PValue[k][g];
    }
    out.mergeAdjP = adjustBH(out.mergeP);
    out.moderated = moderatedTTests(mean, sd, n);
    out.adjP = adjustBH(out.moderated.p);

    // By moderated p-value, then gene number (the order is stable); genes without one (NaN)
    // last, taking the key 2.
    std::vector<double> key(G);
    for (std::size_t i = 0; i < G; ++i) key[i] = std::isnan(out.moderated.p[i]) ? 2.0 : out.moderated.p[i];
    out.order.resize(G);
    forder(key, out.order);
    return out;
}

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
