// The statistics of the top tables, beyond those of the merge files: the mean log2 intensity of
// every gene in every ratio, and per ratio the moderated t-tests of the screened log2 ratios with
// the Benjamini-Hochberg adjustment of both tests. Prints nothing.
#pragma once

#include <vector>

#include "input/run_types.hpp"
#include "numeric/arrays.hpp"
#include "numeric/moderated.hpp"
#include "results/replicates.hpp"

namespace virelda {

// AveExpr[k][g]: the mean log2 intensity of gene g's spots in case k's channel and in the
// control channel, over every array, counting only positive intensities; NaN when none is.
// Reads the normalized intensities, so it is taken before they are released.
DMatrix computeAverageExpression(const Dimensions& dims, const Design& design, const DArray& Intensity);

// The statistics of ratio k, every vector indexed by gene - 1; NaN where a statistic is missing.
struct TopStatistics {
    std::vector<double> mergeT;    // the merge file's t: sqrt(n) * mean / sd of the log2 ratios (n >= 2)
    std::vector<double> mergeP;    // the merge file's p-value
    std::vector<double> mergeAdjP; // its BH adjustment over the genes that have one
    ModeratedTests moderated;      // moderated t, p-value, prior of the ratio
    std::vector<double> adjP;      // BH adjustment of the moderated p-values
    std::vector<int> order;        // genes 1..G by moderated p-value, then gene number; NaN last
};

// From the replicate statistics of ratio k: the screened log2 ratios enter through their mean,
// standard deviation and number (MeanLog2Ratio, StdevLog2Ratio, SpotsUsed).
TopStatistics computeTopStatistics(const Dimensions& dims, const ReplicateStats& stats, int k);

// BH adjustment of a two-sided p-value per gene and case, as ANOVA fold changes have them:
// Adjusted[g][k] for P[g][k], g = 1..NumGenes, k = 1..cases, adjusted per case over the genes.
DMatrix adjustPerCase(const DMatrix& P, int genes, int cases);

}  // namespace virelda
