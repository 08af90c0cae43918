#include "results/gene_tests.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <variant>

#include "input/text.hpp"
#include "numeric/linear_models.hpp"
#include "numeric/order.hpp"
#include "numeric/parallel.hpp"

namespace virelda {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// limma's duplicateCorrelation: a gene's REML correlation is limited to [-0.99, 0.99] and the
// consensus is the mean of their atanh with 15 % cut from each end.
constexpr double kCorrelationLimit = 0.99;
constexpr double kConsensusTrim = 0.15;
// A block of genes of the standard analysis keeps its genes' values on every array: at most this
// many at once (256 KB).
constexpr std::size_t kBlockValues = std::size_t{1} << 15;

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

// By p-value, then gene number (the order is stable); genes without one last, as key 2.
void finish(GeneTests& out) {
    out.adjP = adjustBH(out.moderated.p);
    const std::size_t G = out.moderated.p.size();
    std::vector<double> key(G);
    for (std::size_t i = 0; i < G; ++i) key[i] = std::isnan(out.moderated.p[i]) ? 2.0 : out.moderated.p[i];
    out.order.resize(G);
    forder(key, out.order);
}

// One gene's values of ratio k in blocks, one block per array with a value: all its spots with
// a value (correlated spots) or their mean alone (averaged spots). rows[a - 1] points at spot 1
// of array a's log ratios.
struct GeneBlocks {
    std::vector<int> count;
    std::vector<double> mean, x;
    double within = 0.0;
    int values = 0;

    void gather(const std::vector<const double*>& rows, int replicates, int g, bool spots, const std::vector<double>& s) {
        count.clear();
        mean.clear();
        x.clear();
        double ss = 0.0;  // sums kept in registers, stored once at the end
        int n = 0;
        const std::size_t first = static_cast<std::size_t>(g - 1) * static_cast<std::size_t>(replicates);
        for (std::size_t a = 0; a < rows.size(); ++a) {
            const double* v = rows[a] + first;
            int m = 0;
            double sum = 0.0;
            for (int r = 0; r < replicates; ++r)
                if (!std::isnan(v[r])) {
                    sum += v[r];
                    ++m;
                }
            if (m == 0) continue;
            const double mu = sum / m;
            if (spots && m > 1)
                for (int r = 0; r < replicates; ++r)
                    if (!std::isnan(v[r])) ss += (v[r] - mu) * (v[r] - mu);
            count.push_back(spots ? m : 1);
            n += spots ? m : 1;
            mean.push_back(mu);
            if (!s.empty()) x.push_back(s[a]);
        }
        within = ss;
        values = n;
    }
    BlockData data() const { return BlockData{count, mean, x, within}; }
};

// Work on the genes in blocks shared among the threads, of at most `largest` genes: body(first,
// end) for the genes first..end - 1 of a block; each gene writes only its own entries.
template <class Body>
void forGeneBlocks(int genes, std::size_t largest, Body body) {
    Blocks blocks = blocksOf(static_cast<std::size_t>(std::max(genes, 0)), 512);
    blocks.size = std::max<std::size_t>(std::min(blocks.size, largest), 1);
    parallelFor(blocks.number(), [&](std::size_t b) {
        body(static_cast<int>(blocks.first(b)) + 1, static_cast<int>(blocks.first(b + 1)) + 1);
    });
}
// Gene by gene, with a Work of each block's own for what a gene needs in passing.
template <class Work, class Body>
void forGenes(int genes, Body body) {
    forGeneBlocks(genes, static_cast<std::size_t>(-1), [&](int first, int end) {
        Work work;
        for (int g = first; g < end; ++g) body(g, work);
    });
}
// The same for genes that need no work of their own.
template <class Body>
void forEachGene(int genes, Body body) {
    forGenes<std::monostate>(genes, [&](int g, std::monostate&) { body(g); });
}

}  // namespace

std::string dyeOrientation(const Dimensions& dims, const Design& design, int k, std::vector<double>& s) {
    s.assign(static_cast<std::size_t>(std::max(dims.NumArrays, 0)), 1.0);
    const std::string caseDye = design.Dye[1][design.Case[1][k]], controlDye = design.Dye[1][design.ControlChannel[1]];
    if (stricmp(caseDye, controlDye) == 0)
        return "array 1 carries case " + std::to_string(k) + " and the control in one dye (" + caseDye + ")";
    bool swapped = false;
    for (int a = 2; a <= dims.NumArrays; ++a) {
        const std::string& c = design.Dye[a][design.Case[a][k]];
        const std::string& r = design.Dye[a][design.ControlChannel[a]];
        if (stricmp(c, caseDye) == 0 && stricmp(r, controlDye) == 0) continue;
        if (stricmp(c, controlDye) == 0 && stricmp(r, caseDye) == 0) {
            s[static_cast<std::size_t>(a - 1)] = -1.0;
            swapped = true;
            continue;
        }
        return "array " + std::to_string(a) + " carries case " + std::to_string(k) + " in " + c + " and the control in " +
               r + ", not in array 1's " + caseDye + " and " + controlDye;
    }
    if (!swapped) return "every array carries case " + std::to_string(k) + " in " + caseDye + ": no dye swap";
    return "";
}

GeneTests computeGeneTests(const Dimensions& dims, const MaTables& ma, int k) {
    const auto G = static_cast<std::size_t>(std::max(dims.NumGenes, 0));
    GeneTests out;
    out.arrays.assign(G, 0);
    out.logFC.assign(G, kNaN);
    out.aveExpr.assign(G, kNaN);
    std::vector<double> sd(G, kNaN);
    // The genes in blocks, each block array by array: an array's spots of the block are read in
    // one sweep, and every gene's values and sums are kept apart, its sums running in array order
    // as gene by gene. A gene's value on an array is the mean of its spots (replicates averaged
    // first).
    const auto NA = static_cast<std::size_t>(std::max(dims.NumArrays, 1));
    forGeneBlocks(dims.NumGenes, std::max<std::size_t>(kBlockValues / NA, 16), [&](int first, int end) {
        const auto B = static_cast<std::size_t>(end - first);
        std::vector<double> values(B * NA), sumM(B, 0.0), sumA(B, 0.0);
        std::vector<int> n(B, 0), withA(B, 0);
        for (int a = 1; a <= dims.NumArrays; ++a) {
            const DVector& M = ma.M[a][k];
            const DVector& A = ma.A[a][k];
            for (std::size_t j = 0; j < B; ++j) {
                const int g = first + static_cast<int>(j);
                const double mean = spotMean(M, dims, g), meanA = spotMean(A, dims, g);
                if (!std::isnan(meanA)) {
                    sumA[j] += meanA;
                    ++withA[j];
                }
                if (std::isnan(mean)) continue;
                values[j * NA + static_cast<std::size_t>(n[j]++)] = mean;
                sumM[j] += mean;
            }
        }
        for (std::size_t j = 0; j < B; ++j) {
            const auto i = static_cast<std::size_t>(first - 1) + j;
            out.arrays[i] = n[j];
            if (withA[j] > 0) out.aveExpr[i] = sumA[j] / withA[j];
            if (n[j] == 0) continue;
            const double mean = sumM[j] / n[j];
            out.logFC[i] = mean;
            if (n[j] < 2) continue;
            const double* m = &values[j * NA];
            double ss = 0;
            for (int v = 0; v < n[j]; ++v) ss += (m[v] - mean) * (m[v] - mean);
            sd[i] = std::sqrt(ss / (n[j] - 1));
        }
    });
    out.moderated = moderatedTTests(out.logFC, sd, out.arrays, true);
    finish(out);
    return out;
}

GeneTests computeGeneTests(const Dimensions& dims, const Design& design, const MaTables& ma, int k,
                           const GeneTestSettings& settings) {
    if (!settings.duplicateCorrelation && !settings.dyeColumn && !settings.trend) return computeGeneTests(dims, ma, k);
    const auto G = static_cast<std::size_t>(std::max(dims.NumGenes, 0));
    const bool spots = settings.duplicateCorrelation;
    GeneTests out;
    std::vector<double> s;
    if (settings.dyeColumn) {
        out.dyeColumnNote = dyeOrientation(dims, design, k, s);
        // Averaged spots leave two arrays no residual degrees of freedom beside two coefficients.
        if (out.dyeColumnNote.empty() && !spots && dims.NumArrays < 3)
            out.dyeColumnNote = "two arrays leave no residual degrees of freedom beside a dye coefficient";
        out.dyeColumn = out.dyeColumnNote.empty();
        if (!out.dyeColumn) s.clear();
    }
    if (!spots && !out.dyeColumn && !settings.trend) {
        // The dye column left out and nothing else asked: the standard analysis, with the note.
        std::string note = std::move(out.dyeColumnNote);
        out = computeGeneTests(dims, ma, k);
        out.dyeColumnNote = std::move(note);
        return out;
    }
    const int columns = out.dyeColumn ? 2 : 1;

    out.arrays.assign(G, 0);
    out.logFC.assign(G, kNaN);
    out.aveExpr.assign(G, kNaN);
    if (out.dyeColumn) out.dyeEffect.assign(G, kNaN);
    // The average log intensity: limma's Amean, the mean over the spots of each spot's mean over
    // the arrays (correlated spots), or the mean over the arrays of the gene's mean A on each
    // (averaged spots).
    forEachGene(dims.NumGenes, [&](int g) {
        double sum = 0.0;
        int n = 0;
        if (spots) {
            for (int r = 1; r <= dims.NumReplicates; ++r) {
                double spotSum = 0.0;
                int arrays = 0;
                for (int a = 1; a <= dims.NumArrays; ++a) {
                    const double v = ma.A[a][k][spotOf(dims, g, r)];
                    if (std::isnan(v)) continue;
                    spotSum += v;
                    ++arrays;
                }
                if (arrays == 0) continue;
                sum += spotSum / arrays;
                ++n;
            }
        } else {
            for (int a = 1; a <= dims.NumArrays; ++a) {
                const double v = spotMean(ma.A[a][k], dims, g);
                if (std::isnan(v)) continue;
                sum += v;
                ++n;
            }
        }
        if (n > 0) out.aveExpr[static_cast<std::size_t>(g - 1)] = sum / n;
    });

    std::vector<const double*> rows;
    for (int a = 1; a <= dims.NumArrays; ++a) rows.push_back(&ma.M[a][k][1]);
    double rho = 0.0;
    if (spots) {
        // Each gene's REML correlation where limma fits one: more values than coefficients + 2,
        // at least two arrays, and at least two values more than arrays.
        std::vector<double> z(G, kNaN);
        out.geneCorrelation.assign(G, kNaN);
        forGenes<GeneBlocks>(dims.NumGenes, [&](int g, GeneBlocks& b) {
            b.gather(rows, dims.NumReplicates, g, true, s);
            const int B = static_cast<int>(b.count.size());
            if (!(b.values > columns + 2 && B > 1 && B < b.values - 1)) return;
            out.geneCorrelation[static_cast<std::size_t>(g - 1)] = blockCorrelationReml(b.data(), kCorrelationLimit);
        });
        for (std::size_t i = 0; i < G; ++i) z[i] = std::atanh(out.geneCorrelation[i]);
        out.correlationGenes = static_cast<int>(std::count_if(z.begin(), z.end(), [](double v) { return !std::isnan(v); }));
        out.correlation = std::tanh(trimmedMean(std::move(z), kConsensusTrim));
        rho = out.correlationGenes > 0 ? out.correlation : 0.0;
    }

    std::vector<double> u(G, kNaN), sigma(G, kNaN), df(G, 0.0);
    forGenes<GeneBlocks>(dims.NumGenes, [&](int g, GeneBlocks& b) {
        const auto i = static_cast<std::size_t>(g - 1);
        b.gather(rows, dims.NumReplicates, g, spots, s);
        out.arrays[i] = static_cast<int>(b.count.size());
        if (b.count.empty()) return;
        const BlockFit fit = fitBlocks(b.data(), rho);
        out.logFC[i] = fit.coef[0];
        u[i] = fit.stdevUnscaled[0];
        sigma[i] = fit.sigma;
        df[i] = fit.dfResidual;
        if (out.dyeColumn) out.dyeEffect[i] = fit.coef[1];
    });
    out.moderated = moderatedLinearTests(out.logFC, u, sigma, df, settings.trend ? std::span<const double>(out.aveExpr)
                                                                                   : std::span<const double>());
    finish(out);
    return out;
}

}  // namespace virelda
