#include "normalize/tables.hpp"

#include <algorithm>

#include "numeric/log_sum.hpp"
#include "numeric/parallel.hpp"

namespace virelda {

namespace {

// Mean of the natural logarithms of the positive values among v[first..first+count-1]; 0 when
// no value is positive.
double logMeanOfPositive(const DVector& v, int first, int count) {
    const LogSum l = logSumOfPositive(count, [&](int i) { return v[first + i]; });
    return l.positives == 0 ? 0.0 : l.sum / l.positives;
}

}  // namespace

RatioTables buildRatioTables(const Dimensions& dims, const Design& design, const DArray& Intensity) {
    const int NA = dims.NumArrays, NK = dims.NumCases, NC = dims.NumChannels;
    const int NR = dims.NumReplicates, NG = dims.NumGenes, NS = dims.SpotNumber;
    RatioTables t;

    // The tables are allocated here; their rows are filled in parallel, an array or a block of
    // genes per task, each cell by exactly one task.
    t.Ratio = darray(1, NA, 1, NK, 1, NS);
    parallelFor(static_cast<std::size_t>(std::max(NA, 0)), [&](std::size_t task) {
        const int a = static_cast<int>(task) + 1;
        const DVector& control = Intensity[a][design.ControlChannel[a]];
        for (int k = 1; k <= NK; ++k) {
            const DVector& cases = Intensity[a][design.Case[a][k]];
            DVector& ratio = t.Ratio[a][k];
            for (int s = 1; s <= NS; ++s) {
                const double ctl = control[s], cas = cases[s];
                // A missing intensity (not a number) is no more usable than a non-positive one.
                ratio[s] = (ctl > 0 && cas > 0) ? cas / ctl : 0.0;
            }
        }
    });

    t.GeneRatio = darray(1, NG, 1, NK, 1, NR * NA);
    t.GeneLogMean = darray(1, NA, 1, NC, 1, NG);
    constexpr std::size_t kGenesPerTask = 512;
    const Blocks genes = blocksOf(static_cast<std::size_t>(std::max(NG, 0)), kGenesPerTask);
    parallelFor(genes.number(), [&](std::size_t b) {
      for (int g = static_cast<int>(genes.first(b)) + 1; g <= static_cast<int>(genes.first(b + 1)); ++g) {
        const int firstSpot = spotOf(dims, g, 1);
        for (int a = 1; a <= NA; ++a) {
            for (int v = 1; v <= NC; ++v) {
                const int channel = v < NC ? design.Case[a][v] : design.ControlChannel[a];
                t.GeneLogMean[a][v][g] = logMeanOfPositive(Intensity[a][channel], firstSpot, NR);
            }
            for (int r = 1; r <= NR; ++r)
                for (int k = 1; k <= NK; ++k)
                    t.GeneRatio[g][k][(a - 1) * NR + r] = t.Ratio[a][k][firstSpot + r - 1];
        }
      }
    });
    return t;
}

}  // namespace virelda
