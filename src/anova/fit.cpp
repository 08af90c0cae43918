#include "anova/fit.hpp"

#include <algorithm>
#include <cmath>

#include "numeric/beta.hpp"
#include "numeric/fatal.hpp"
#include "numeric/parallel.hpp"

namespace virelda {

namespace {

// A residual sum of squares at most this fraction of the total is zero up to rounding: the
// model then fits the data exactly and an F value would only measure rounding noise.
constexpr double kExactFitFraction = 1e-12;

double sumOfSquares(std::span<const double> v) {
    double s = 0.0;
    for (double x : v) s += x * x;
    return s;
}

std::span<const double> cells(const DArray& y, int i, int k, int G) {
    return y[i][k].span(1, static_cast<std::size_t>(G));
}

// The marginal means of the layout and then its effects. AG and VG first hold the array-gene
// and variety-gene means and are turned into their interaction effects in place.
struct Effects {
    double grand = 0.0;  // grand mean
    DVector arrMean, varMean;
    DVector arrEff, varEff, geneEff;
    DMatrix AG, VG;
};

// The work of a fit is shared among the run's threads by blocks of genes, every cell and effect
// of a gene computed by one task, and by rows of the tables for their sums. Each value is made
// by the same operations in the same order as on one thread, so a fit gives the same bits for
// any number of threads.
constexpr std::size_t kGenesPerBlock = 1024;

// [first, last) of block b of the genes, as 0-based offsets into a row's span.
struct GeneRange {
    std::size_t first, last;
};
GeneRange rangeOf(const Blocks& blocks, std::size_t b) { return {blocks.first(b), blocks.first(b + 1)}; }

// Array-gene, array, variety-gene and variety means and the grand mean. Every sum starts at 0
// in every fit and runs over its index in ascending order. The raw sum of squares of the cells
// is taken with the residuals (sumsOfSquares).
Effects marginalMeans(const DArray& y, int A, int V, int G) {
    Effects e;
    e.arrMean = dvector(1, A);
    e.varMean = dvector(1, V);
    e.AG = dmatrix(1, A, 1, G);
    e.VG = dmatrix(1, V, 1, G);

    // Gene block by gene block, array by array: the array-gene and variety-gene sums, each
    // summed in ascending order of its other index.
    const Blocks blocks = blocksOf(static_cast<std::size_t>(G), kGenesPerBlock);
    parallelFor(blocks.number(), [&](std::size_t b) {
        const auto [first, last] = rangeOf(blocks, b);
        for (int i = 1; i <= A; ++i) std::fill(&e.AG[i][1] + first, &e.AG[i][1] + last, 0.0);
        for (int k = 1; k <= V; ++k) std::fill(&e.VG[k][1] + first, &e.VG[k][1] + last, 0.0);
        for (int i = 1; i <= A; ++i) {
            double* ag = &e.AG[i][1];
            for (int k = 1; k <= V; ++k) {
                const double* yk = &y[i][k][1];
                double* vg = &e.VG[k][1];
                for (std::size_t g = first; g < last; ++g) {
                    ag[g] += yk[g];
                    vg[g] += yk[g];
                }
            }
        }
    });
    // Row by row: the means over the other index, then each row's mean over the genes.
    parallelFor(static_cast<std::size_t>(A + V), [&](std::size_t r) {
        const bool array = r < static_cast<std::size_t>(A);
        const int row = array ? static_cast<int>(r) + 1 : static_cast<int>(r) - A + 1;
        double sum = 0.0;
        for (double& m : (array ? e.AG : e.VG)[row].span()) {
            m /= array ? V : A;
            sum += m;
        }
        (array ? e.arrMean : e.varMean)[row] = sum / G;
    });
    double grand = 0.0;
    for (int i = 1; i <= A; ++i) grand += e.arrMean[i];
    e.grand = grand / A;
    return e;
}

// Main effects from the marginal means, then the interactions: AG[i][g] - array mean - gene
// effect, and the same for the varieties (gene block by gene block).
void turnMeansIntoEffects(Effects& e, int A, int V, int G) {
    e.arrEff = dvector(1, A);
    e.varEff = dvector(1, V);
    e.geneEff = dvector(1, G);
    for (int i = 1; i <= A; ++i) e.arrEff[i] = e.arrMean[i] - e.grand;
    for (int k = 1; k <= V; ++k) e.varEff[k] = e.varMean[k] - e.grand;
    DVector geneMean = dvector(1, G);
    double* gm = &geneMean[1];
    double* ge = &e.geneEff[1];
    const Blocks blocks = blocksOf(static_cast<std::size_t>(G), kGenesPerBlock);
    parallelFor(blocks.number(), [&](std::size_t b) {
        const auto [first, last] = rangeOf(blocks, b);
        std::fill(gm + first, gm + last, 0.0);
        for (int i = 1; i <= A; ++i) {
            const double* ag = &e.AG[i][1];
            for (std::size_t g = first; g < last; ++g) gm[g] += ag[g];
        }
        for (std::size_t g = first; g < last; ++g) gm[g] /= A;
        for (std::size_t g = first; g < last; ++g) ge[g] = gm[g] - e.grand;
        for (int i = 1; i <= A; ++i) {
            double* ag = &e.AG[i][1];
            for (std::size_t g = first; g < last; ++g) ag[g] = ag[g] - e.arrMean[i] - ge[g];
        }
        for (int k = 1; k <= V; ++k) {
            double* vg = &e.VG[k][1];
            for (std::size_t g = first; g < last; ++g) vg[g] = vg[g] - e.varMean[k] - ge[g];
        }
    });
}

// Sums of squares of every source (indexed by AnovaSource), the residual one summed as the
// residuals are formed and the corrected total from the raw sum of squares, each cell by cell
// in the order array, variety, gene.
struct SumsOfSquares {
    double SS[7] = {};
};

SumsOfSquares sumsOfSquares(const DArray& y, const Effects& e, int A, int V, int G, int model) {
    const auto n = static_cast<std::size_t>(G);
    const long N = static_cast<long>(A) * V * G;
    SumsOfSquares s;
    double* SS = s.SS;
    std::span<const double> ge = e.geneEff.span();
    // Task 0 runs through every cell, array by array, variety by variety: the residual sum of
    // squares as the residuals are formed and, beside it, the raw sum of squares of the cells.
    // The others take the interaction rows' sums of squares, one row each, added up in row
    // order afterwards.
    double S2 = 0.0, SSres = 0.0;
    std::vector<double> agRow(static_cast<std::size_t>(A)), vgRow(static_cast<std::size_t>(V));
    parallelFor(static_cast<std::size_t>(1 + A + V), [&](std::size_t task) {
        if (task > 0) {
            const std::size_t r = task - 1;
            if (r < agRow.size())
                agRow[r] = sumOfSquares(e.AG[static_cast<int>(r) + 1].span());
            else
                vgRow[r - agRow.size()] = sumOfSquares(e.VG[static_cast<int>(r - agRow.size()) + 1].span());
            return;
        }
        double raw = 0.0, res = 0.0;
        for (int i = 1; i <= A; ++i) {
            std::span<const double> ag = e.AG[i].span();
            for (int k = 1; k <= V; ++k) {
                std::span<const double> yk = cells(y, i, k, G);
                std::span<const double> vg = e.VG[k].span();
                const double base = e.grand + e.arrEff[i] + e.varEff[k];
                for (std::size_t g = 0; g < n; ++g) {
                    raw += yk[g] * yk[g];
                    double fitted = base + ge[g];
                    if (model == 1) fitted += ag[g];
                    fitted += vg[g];
                    const double r = yk[g] - fitted;
                    res += r * r;
                }
            }
        }
        S2 = raw;
        SSres = res;
    });
    SS[kSourceArray] = static_cast<double>(V) * G * sumOfSquares(e.arrEff.span());
    SS[kSourceVariety] = static_cast<double>(A) * G * sumOfSquares(e.varEff.span());
    SS[kSourceGene] = static_cast<double>(A) * V * sumOfSquares(ge);
    double vgSum = 0.0, agSum = 0.0;
    for (double v : vgRow) vgSum += v;
    for (double v : agRow) agSum += v;
    SS[kSourceVarietyGene] = A * vgSum;
    SS[kSourceArrayGene] = V * agSum;
    SS[kSourceTotal] = S2 - static_cast<double>(N) * e.grand * e.grand;
    SS[kSourceResidual] = SSres;
    return s;
}

// Degrees of freedom of every source, from the dimensions alone.
struct DegreesOfFreedom {
    int df[7];
};

DegreesOfFreedom degreesOfFreedom(int A, int V, int G, int model) {
    DegreesOfFreedom d;
    int* df = d.df;
    df[kSourceArray] = A - 1;
    df[kSourceVariety] = V - 1;
    df[kSourceGene] = G - 1;
    df[kSourceVarietyGene] = (V - 1) * (G - 1);
    df[kSourceArrayGene] = (A - 1) * (G - 1);
    df[kSourceResidual] = (A - 1) * (V - 1) * G;
    if (model == 2) df[kSourceResidual] += df[kSourceArrayGene];
    df[kSourceTotal] = static_cast<int>(static_cast<long>(A) * V * G - 1);
    return d;
}

// True when every cell holds the same value.
bool constantLayout(const DArray& y, int A, int V, int G) {
    const double first = y[1][1][1];
    for (int i = 1; i <= A; ++i)
        for (int k = 1; k <= V; ++k)
            for (double v : cells(y, i, k, G))
                if (v != first) return false;
    return true;
}

// Whether the F tests of a fit with these sums of squares mean anything. The total the
// residual is measured against is the sum of the partition (every term of the model and the
// residual), which equals the corrected total but is free of its cancellation.
AnovaVerdict verdictOfSums(const SumsOfSquares& s, int model) {
    const double* SS = s.SS;
    double partition = SS[kSourceArray] + SS[kSourceVariety] + SS[kSourceGene] + SS[kSourceVarietyGene];
    if (model == 1) partition += SS[kSourceArrayGene];
    partition += SS[kSourceResidual];
    if (!std::isfinite(partition)) return AnovaVerdict::kNotFinite;
    if (SS[kSourceResidual] <= kExactFitFraction * partition) return AnovaVerdict::kExactFit;
    return AnovaVerdict::kTestable;
}

// Effect rows with their F values and p-values, then the residual and total rows.
void tableRows(AnovaFit& fit, const SumsOfSquares& s, const DegreesOfFreedom& d) {
    const double* SS = s.SS;
    const int* df = d.df;
    const int DFres = df[kSourceResidual];
    const double SSres = SS[kSourceResidual];
    const double MSres = SSres / DFres;
    const int effectRows[] = {kSourceArray, kSourceVariety, kSourceGene, kSourceVarietyGene, kSourceArrayGene};
    const int nEffects = fit.model == 1 ? 5 : 4;
    for (int e = 0; e < nEffects; ++e) {
        const int src = effectRows[e];
        AnovaRow row{src, df[src], SS[src], SS[src] / df[src], 0.0, 0.0};
        row.F = DFres * row.MS / SSres;
        row.P = fTestPValue(row.F, df[src], DFres);
        fit.rows.push_back(row);
    }
    fit.rows.push_back({kSourceResidual, DFres, SSres, MSres, 0.0, 0.0});
    fit.rows.push_back({kSourceTotal, df[kSourceTotal], SS[kSourceTotal], 0.0, 0.0, 0.0});
    fit.RSquare = 1.0 - SSres / SS[kSourceTotal];
}

// Fold changes of every case against the control (variety V) from the variety-by-gene
// contrast; its standard error is sqrt(2 (G - 1) MSres / (A G)).
void foldChanges(AnovaFit& fit, const Effects& e, int A, int V, int G, int DFres, double MSres) {
    const int NumCases = V - 1;
    fit.FoldChange = dmatrix(1, G, 1, NumCases);
    fit.FoldChangeP = dmatrix(1, G, 1, NumCases);
    const double root = std::sqrt(0.5 * A * G), se = std::sqrt((G - 1) * MSres);
    const double* control = &e.VG[V][1];
    const Blocks blocks = blocksOf(static_cast<std::size_t>(G), kGenesPerBlock);
    parallelFor(blocks.number(), [&](std::size_t b) {
        const auto [first, last] = rangeOf(blocks, b);
        for (int k = 1; k <= NumCases; ++k) {
            const double* vg = &e.VG[k][1];
            for (std::size_t i = first; i < last; ++i) {
                const int g = static_cast<int>(i) + 1;
                const double d = vg[i] - control[i];
                const double t = std::fabs(d) * root / se;
                fit.FoldChange[g][k] = std::exp(d);
                fit.FoldChangeP[g][k] = tTestPValue(t, DFres);
            }
        }
    });
}

}  // namespace

AnovaFit FitAnovaModel(const DArray& GeneLogMean, int A, int V, int G, int model) {
    if (model != 1 && model != 2) ErrorMessage("FitAnovaModel: the model must be 1 or 2");
    if (A < 2 || V < 2 || G < 1) ErrorMessage("FitAnovaModel: at least 2 arrays, 2 varieties and 1 gene are needed");
    AnovaFit fit;
    fit.model = model;
    if (G == 1) {
        fit.verdict = AnovaVerdict::kOneGene;
        return fit;
    }
    if (constantLayout(GeneLogMean, A, V, G)) {
        fit.verdict = AnovaVerdict::kConstantData;
        return fit;
    }

    Effects e = marginalMeans(GeneLogMean, A, V, G);
    turnMeansIntoEffects(e, A, V, G);
    const SumsOfSquares s = sumsOfSquares(GeneLogMean, e, A, V, G, model);
    fit.verdict = verdictOfSums(s, model);
    if (fit.verdict != AnovaVerdict::kTestable) return fit;

    const DegreesOfFreedom d = degreesOfFreedom(A, V, G, model);
    tableRows(fit, s, d);
    const int DFres = d.df[kSourceResidual];
    foldChanges(fit, e, A, V, G, DFres, s.SS[kSourceResidual] / DFres);
    return fit;
}

}  // namespace virelda
