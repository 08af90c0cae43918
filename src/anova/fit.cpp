#include "anova/fit.hpp"

#include <algorithm>
#include <cmath>

#include "numeric/beta.hpp"
#include "numeric/fatal.hpp"

namespace virelda {

namespace {

double sumOfSquares(std::span<const double> v) {
    double s = 0.0;
    for (double x : v) s += x * x;
    return s;
}

}  // namespace

AnovaFit FitAnovaModel(const DArray& GeneLogMean, int A, int V, int G, int model) {
    if (model != 1 && model != 2) ErrorMessage("FitAnovaModel: the model must be 1 or 2");
    const auto n = static_cast<std::size_t>(G);
    const auto cells = [&](int i, int k) { return GeneLogMean[i][k].span(1, n); };

    // Marginal means. The array-gene and variety-gene tables are turned into their
    // interaction effects in place once the gene means have been taken from them.
    DVector arrMean = dvector(1, A), varMean = dvector(1, V), geneMean = dvector(1, G);
    DMatrix AG = dmatrix(1, A, 1, G), VG = dmatrix(1, V, 1, G);
    // Every sum starts at 0 in every fit.
    for (int i = 1; i <= A; ++i) std::ranges::fill(AG[i].span(), 0.0);
    for (int k = 1; k <= V; ++k) std::ranges::fill(VG[k].span(), 0.0);
    std::ranges::fill(geneMean.span(), 0.0);

    // One pass over the cells, array by array: the array-gene and variety-gene sums (each
    // summed in ascending order of its other index) and the raw sum of squares.
    double S2 = 0.0;
    for (int i = 1; i <= A; ++i) {
        std::span<double> ag = AG[i].span();
        for (int k = 1; k <= V; ++k) {
            std::span<const double> y = cells(i, k);
            std::span<double> vg = VG[k].span();
            for (std::size_t g = 0; g < n; ++g) {
                ag[g] += y[g];
                vg[g] += y[g];
                S2 += y[g] * y[g];
            }
        }
    }
    // Array-gene means and array means; the grand mean.
    for (int i = 1; i <= A; ++i) {
        double sum = 0.0;
        for (double& m : AG[i].span()) {
            m /= V;
            sum += m;
        }
        arrMean[i] = sum / G;
    }
    double grand = 0.0;
    for (int i = 1; i <= A; ++i) grand += arrMean[i];
    grand /= A;

    // Variety-gene means and variety means.
    for (int k = 1; k <= V; ++k) {
        double sum = 0.0;
        for (double& m : VG[k].span()) {
            m /= A;
            sum += m;
        }
        varMean[k] = sum / G;
    }

    // Gene means.
    std::span<double> gm = geneMean.span();
    for (int i = 1; i <= A; ++i) {
        std::span<const double> ag = AG[i].span();
        for (std::size_t g = 0; g < n; ++g) gm[g] += ag[g];
    }
    for (double& m : gm) m /= A;

    // Main effects, then the interactions: AG[i][g] - array mean - gene effect, and the same
    // for the varieties.
    DVector arrEff = dvector(1, A), varEff = dvector(1, V), geneEff = dvector(1, G);
    for (int i = 1; i <= A; ++i) arrEff[i] = arrMean[i] - grand;
    for (int k = 1; k <= V; ++k) varEff[k] = varMean[k] - grand;
    std::span<double> ge = geneEff.span();
    for (std::size_t g = 0; g < n; ++g) ge[g] = gm[g] - grand;
    for (int i = 1; i <= A; ++i) {
        std::span<double> ag = AG[i].span();
        for (std::size_t g = 0; g < n; ++g) ag[g] = ag[g] - arrMean[i] - ge[g];
    }
    for (int k = 1; k <= V; ++k) {
        std::span<double> vg = VG[k].span();
        for (std::size_t g = 0; g < n; ++g) vg[g] = vg[g] - varMean[k] - ge[g];
    }
    free_dvector(geneMean);

    const long N = static_cast<long>(A) * V * G;
    double SS[7] = {};
    SS[kSourceArray] = static_cast<double>(V) * G * sumOfSquares(arrEff.span());
    SS[kSourceVariety] = static_cast<double>(A) * G * sumOfSquares(varEff.span());
    SS[kSourceGene] = static_cast<double>(A) * V * sumOfSquares(ge);
    double vgSum = 0.0, agSum = 0.0;
    for (int k = 1; k <= V; ++k) vgSum += sumOfSquares(VG[k].span());
    for (int i = 1; i <= A; ++i) agSum += sumOfSquares(AG[i].span());
    SS[kSourceVarietyGene] = A * vgSum;
    SS[kSourceArrayGene] = V * agSum;
    SS[kSourceTotal] = S2 - static_cast<double>(N) * grand * grand;

    // Residuals, summed as they are formed, cell by cell in the order array, variety, gene.
    double SSres = 0.0;
    for (int i = 1; i <= A; ++i) {
        std::span<const double> ag = AG[i].span();
        for (int k = 1; k <= V; ++k) {
            std::span<const double> y = cells(i, k);
            std::span<const double> vg = VG[k].span();
            const double base = grand + arrEff[i] + varEff[k];
            for (std::size_t g = 0; g < n; ++g) {
                double fitted = base + ge[g];
                if (model == 1) fitted += ag[g];
                fitted += vg[g];
                const double r = y[g] - fitted;
                SSres += r * r;
            }
        }
    }
    SS[kSourceResidual] = SSres;

    // Degrees of freedom, from the dimensions alone.
    int df[7];
    df[kSourceArray] = A - 1;
    df[kSourceVariety] = V - 1;
    df[kSourceGene] = G - 1;
    df[kSourceVarietyGene] = (V - 1) * (G - 1);
    df[kSourceArrayGene] = (A - 1) * (G - 1);
    df[kSourceResidual] = (A - 1) * (V - 1) * G;
    if (model == 2) df[kSourceResidual] += df[kSourceArrayGene];
    df[kSourceTotal] = static_cast<int>(N - 1);
    const int DFres = df[kSourceResidual];
    const double MSres = SSres / DFres;

    AnovaFit fit;
    fit.model = model;
    const int effectRows[] = {kSourceArray, kSourceVariety, kSourceGene, kSourceVarietyGene, kSourceArrayGene};
    const int nEffects = model == 1 ? 5 : 4;
    for (int e = 0; e < nEffects; ++e) {
        const int s = effectRows[e];
        AnovaRow row{s, df[s], SS[s], SS[s] / df[s], 0.0, 0.0};
        row.F = DFres * row.MS / SSres;
        row.P = fTestPValue(row.F, df[s], DFres);
        fit.rows.push_back(row);
    }
    fit.rows.push_back({kSourceResidual, DFres, SSres, MSres, 0.0, 0.0});
    fit.rows.push_back({kSourceTotal, df[kSourceTotal], SS[kSourceTotal], 0.0, 0.0, 0.0});
    fit.RSquare = 1.0 - SSres / SS[kSourceTotal];

    // Fold changes of every case against the control (variety V) from the variety-by-gene
    // contrast; its standard error is sqrt(2 (G - 1) MSres / (A G)).
    const int NumCases = V - 1;
    fit.FoldChange = dmatrix(1, G, 1, NumCases);
    fit.FoldChangeP = dmatrix(1, G, 1, NumCases);
    const double root = std::sqrt(0.5 * A * G), se = std::sqrt((G - 1) * MSres);
    std::span<const double> control = VG[V].span();
    for (int k = 1; k <= NumCases; ++k) {
        std::span<const double> vg = VG[k].span();
        for (int g = 1; g <= G; ++g) {
            const double d = vg[static_cast<std::size_t>(g - 1)] - control[static_cast<std::size_t>(g - 1)];
            const double t = std::fabs(d) * root / se;
            fit.FoldChange[g][k] = std::exp(d);
            fit.FoldChangeP[g][k] = tTestPValue(t, DFres);
        }
    }
    return fit;
}

}  // namespace virelda
