// Statistics over the replicated spots of every gene on every array: which ratios are usable,
// the mean/median outlier screening, the merged statistics and the t-test of the log2 ratios.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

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

// Merges GeneRatio[g][k][j] (j = (a - 1) * NumReplicates + r) gene by gene, through the steps
// below. Prints nothing.
ReplicateStats computeReplicateStats(const Dimensions& dims, const DArray& GeneRatio);

// The steps of one gene's merge for one ratio. `x` holds the gene's ratios array by array,
// replicate by replicate (x[j - 1] for the j above); per-array results are indexed from 0
// (array a at a - 1). Each step allocates nothing: the caller passes the work arrays.

// The usable ratios: the positive ones, in the order of x, into `usable` (room for x.size()).
// A ratio of 0 marks a spot whose case or control intensity was not positive; anything that is
// not a positive number is treated the same way. For every array, arrayMean gets the mean of
// its usable ratios (0 when it has none) and unusable the number of the others. Returns the
// number of usable ratios.
std::size_t usableRatios(std::span<const double> x, int NumReplicates, std::span<double> usable,
                         std::span<double> arrayMean, std::span<int> unusable);

// Sorts usable ratios ascending. keys and spare are work arrays with room for ratios.size().
void sortRatios(std::span<double> ratios, std::span<std::uint64_t> keys, std::span<std::uint64_t> spare);

// The outcome of the screening of an ascending list: its first `kept` ratios stay in use; the
// others, the largest ones, are `dropped` (the positions kept..size-1 of the list).
struct Screening {
    std::size_t kept;
    std::span<const double> dropped;
};

// The outlier screening of usable ratios in ascending order. While at least three remain and
// their mean is more than twice their median, the largest is dropped (a list whose mean lies far
// above its median is pulled up by its largest ratio); then two that remain more than a factor
// of 8 apart are both dropped (too far apart to say which one is right). prefix is a work array
// with room for ascending.size() + 1 values.
Screening screenRatios(std::span<const double> ascending, std::span<double> prefix);

// Counts the outlier spots of each array: every spot holding one of the dropped values, each
// spot once however many of its equal values were dropped. The screening drops the largest
// usable ratios, so these are the spots whose ratio is at least the smallest value dropped,
// `smallestDropped`. Adds the counts to outlierSpots.
void countOutlierSpots(std::span<const double> x, int NumReplicates, double smallestDropped,
                       std::span<int> outlierSpots);

// The merged statistics of the ratios kept.
struct MergedStats {
    double mean, sd, median;   // of the ratios
    double meanLog2, sdLog2;   // of their log2
    double pValue;             // two-sided t-test of the log2 ratios against 0, or kNoPValue
};

// The statistics of the ascending ratios `used` (at least one). A single ratio has standard
// deviations of 0 and no p-value; so have ratios that are all exactly 1, where t is 0/0 (ratios
// all equal but not 1 give an infinite or huge t and a p-value of 0). log2s is a work array with
// room for used.size() values.
MergedStats mergedStatistics(std::span<const double> used, std::span<double> log2s);

}  // namespace virelda
