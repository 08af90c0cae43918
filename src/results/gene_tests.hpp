// The field's tests of a two-colour experiment, gene by gene: the loess-normalized log ratios
// (normalize/ma_loess.hpp) of a gene's replicate spots averaged within each array, then, over
// the arrays, the mean log ratio tested with the empirical-Bayes moderated t (one coefficient
// per ratio, the log ratio of case to control: what limma's avedups, lmFit and eBayes give
// with a design that takes each array's dye orientation into account). Prints nothing.
#pragma once

#include <vector>

#include "input/run_types.hpp"
#include "normalize/ma_loess.hpp"
#include "numeric/moderated.hpp"

namespace virelda {

// Ratio k's tests, every vector indexed by gene - 1; NaN where a value is missing.
struct GeneTests {
    std::vector<int> arrays;       // arrays with a value for the gene
    std::vector<double> logFC;     // mean over the arrays of the gene's mean M in each
    std::vector<double> aveExpr;   // mean over the arrays of the gene's mean A (log2 intensity)
    ModeratedTests moderated;      // moderated t, p-value, prior
    std::vector<double> adjP;      // Benjamini-Hochberg adjustment of the p-values
    std::vector<int> order;        // genes 1..G by p-value, then gene number; NaN last
};

GeneTests computeGeneTests(const Dimensions& dims, const MaTables& ma, int k);

}  // namespace virelda
