// The field's tests of a two-colour experiment, gene by gene: the loess-normalized log ratios
// (normalize/ma_loess.hpp) of a gene's replicate spots averaged within each array, then, over
// the arrays, the mean log ratio tested with the empirical-Bayes moderated t (one coefficient
// per ratio, the log ratio of case to control: what limma's avedups, lmFit and eBayes give
// with a design that takes each array's dye orientation into account). On request, as limma
// does it: the spots kept as correlated values with one consensus correlation
// (duplicateCorrelation, then lmFit with ndups and that correlation), a dye coefficient beside
// the log ratio in a dye swap, and a prior variance that follows the average log intensity
// (eBayes with trend = TRUE). Prints nothing.
#pragma once

#include <limits>
#include <string>
#include <vector>

#include "input/run_types.hpp"
#include "normalize/ma_loess.hpp"
#include "numeric/moderated.hpp"

namespace virelda {

// Choices of the analysis beyond the standard one (all off: replicate spots averaged within
// each array, one coefficient, one prior variance for all genes).
struct GeneTestSettings {
    // The spots of a gene as correlated values instead of their mean per array: one consensus
    // correlation of a gene's spots on one array (limma's duplicateCorrelation with ndups =
    // NumReplicates, spacing 1), then per gene the generalized least squares fit with it
    // (lmFit with ndups, spacing and that correlation).
    bool duplicateCorrelation = false;
    // A dye column beside the log ratio: M_a = logFC + s_a * dye, s_a = +1 on the arrays that
    // carry case and control in array 1's dyes and -1 on those that swap them. Used only when
    // both orientations occur and every array carries array 1's two dyes in case and control.
    bool dyeColumn = false;
    // A prior variance that follows the gene's average log intensity (eBayes with trend = TRUE).
    bool trend = false;
};

// Ratio k's tests, every vector indexed by gene - 1; NaN where a value is missing.
struct GeneTests {
    std::vector<int> arrays;       // arrays with a value for the gene
    std::vector<double> logFC;     // the log ratio coefficient: with the settings off, the mean
                                   // over the arrays of the gene's mean M in each
    std::vector<double> aveExpr;   // mean log2 intensity: over the arrays of the gene's mean A in
                                   // each, or over all its spots when they are correlated values
    ModeratedTests moderated;      // moderated t, p-value, prior
    std::vector<double> adjP;      // Benjamini-Hochberg adjustment of the p-values
    std::vector<int> order;        // genes 1..G by p-value, then gene number; NaN last

    // Consensus correlation of a gene's spots on one array; NaN when they are averaged.
    double correlation = std::numeric_limits<double>::quiet_NaN();
    int correlationGenes = 0;      // genes whose own correlation entered the consensus
    // Each gene's own REML correlation, NaN where none is fitted; empty when spots are averaged.
    std::vector<double> geneCorrelation;
    bool dyeColumn = false;        // the dye column is in the model
    std::string dyeColumnNote;     // why the dye column asked for is not; empty otherwise
    // With the dye column, the gene's dye coefficient: half the difference of its log ratio on
    // the arrays in array 1's orientation and on the swapped ones, i.e. its log2 ratio of array
    // 1's case dye to its control dye; empty without.
    std::vector<double> dyeEffect;
};

// The standard analysis (the settings all off), from the loess-normalized M and A.
GeneTests computeGeneTests(const Dimensions& dims, const MaTables& ma, int k);
// With the settings; the design gives each array's dyes. With the settings all off the same
// numbers as the standard analysis, bit for bit.
GeneTests computeGeneTests(const Dimensions& dims, const Design& design, const MaTables& ma, int k,
                           const GeneTestSettings& settings = {});

// The orientation of ratio k on every array for the dye column, s[a - 1] = +1 where case k and
// the control are in array 1's dyes, -1 where swapped. Returns why no dye column can be fitted
// (empty when it can): an array with other dyes than array 1's in case k and the control, or
// no array swapped.
std::string dyeOrientation(const Dimensions& dims, const Design& design, int k, std::vector<double>& s);

}  // namespace virelda
