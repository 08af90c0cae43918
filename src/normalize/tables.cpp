#include "normalize/tables.hpp"

#include <cmath>

namespace virelda {

namespace {

// Mean of the natural logarithms of the positive values among v[first..first+count-1]: ln of
// their product over their number, the logarithm taken once; should the product overflow or
// underflow, the logarithms are summed instead. 0 when no value is positive.
double logMeanOfPositive(const DVector& v, int first, int count) {
    double product = 1.0;
    int positives = 0;
    for (int s = first; s < first + count; ++s) {
        if (v[s] > 0) {
            product *= v[s];
            ++positives;
        }
    }
    if (positives == 0) return 0.0;
    if (std::isnormal(product)) return std::log(product) / positives;
    double sum = 0.0;
    for (int s = first; s < first + count; ++s)
        if (v[s] > 0) sum += std::log(v[s]);
    return sum / positives;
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
