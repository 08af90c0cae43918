// Statistics over the replicated spots of every gene on every array: which ratios are usable,
// the mean/median outlier screening, the merged statistics and the t-test of the log2 ratios.
#pragma once

#include "input/run_types.hpp"
#include "numeric/arrays.hpp"

namespace virelda {

// Screening bounds and the marker of a missing p-value.
inline constexpr double kMeanMedianBound = 2.0;  // mean / median above this drops the largest ratio
inline constexpr double kTwoValueBound = 8.0;    // larger / smaller above this rejects both of two
inline constexpr double kNoPValue = -1.0;

// The tables of the merged statistics, every index from 1. The five statistics of [k][g] mean
// something only when SpotsUsed[k][g] > 0.
struct ReplicateStats {
    DArray ArrayRatio;      // [a][k][g]: mean of the gene's positive ratios on array a, or 0
    DMatrix MeanRatio;      // [k][g]
    DMatrix StdevRatio;     // [k][g]
    DMatrix MedianRatio;    // [k][g]
    DMatrix MeanLog2Ratio;  // [k][g]
    DMatrix StdevLog2Ratio; // [k][g]
    DMatrix PValue;         // [k][g]: two-sided t-test of the log2 ratios; kNoPValue when none
    IMatrix SpotsUsed;      // [k][g]: ratios that entered the statistics
    IMatrix OutliersFound;  // [k][g]: ratios dropped as outliers
    IMatrix ZeroSpots;      // [k][a]: spots of array a without a ratio, over all genes
    IMatrix OutlierSpots;   // [k][a]: spots of array a counted as outliers, over all genes
};

// Merges GeneRatio[g][k][j] (j = (a - 1) * NumReplicates + r) gene by gene. Prints nothing.
ReplicateStats computeReplicateStats(const Dimensions& dims, const DArray& GeneRatio);

// Releases every table of the statistics.
void free_replicate_stats(ReplicateStats& stats);

}  // namespace virelda
