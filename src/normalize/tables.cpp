#include "normalize/tables.hpp"

#include "numeric/log_sum.hpp"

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

    t.Ratio = darray(1, NA, 1, NK, 1, NS);
    for (int a = 1; a <= NA; ++a) {
        const DVector& control = Intensity[a][design.ControlChannel[a]];
        for (int k = 1; k <= NK; ++k) {
            const DVector& cases = Intensity[a][design.Case[a][k]];
            DVector& ratio = t.Ratio[a][k];
            for (int s = 1; s <= NS; ++s) {
                const double ctl = control[s], cas = cases[s];
                ratio[s] = (ctl <= 0 || cas <= 0) ? 0.0 : cas / ctl;
            }
        }
    }

    t.GeneRatio = darray(1, NG, 1, NK, 1, NR * NA);
    t.GeneLogMean = darray(1, NA, 1, NC, 1, NG);
    for (int g = 1; g <= NG; ++g) {
        const int firstSpot = (g - 1) * NR + 1;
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
    return t;
}

}  // namespace virelda
