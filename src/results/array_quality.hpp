// The quality of every array of a run: metrics that tell a bad array from the others, each with
// its outlier rule, computed from the normalized M and A of the field's loess normalization
// (normalize/ma_loess.hpp) and the intensities as read, and the table quality.tsv that lists
// them. Prints nothing but the table.
//
// Every metric is computed per array over the spots that enter the fits (1..fitSpots(dims): the
// control features of a scanner file are left out), skipping missing values. Where an array has
// several cases (three to five channels) or channels, its value is the largest over them: a
// defect usually sits in one channel, and the worst of them is the array's.
//
//   Distance       the array's mean absolute difference of M to every other array (spots with
//                  M on both; for several cases the mean over the cases), summed over the other
//                  arrays; pairs without a common spot count as the mean of the others. From at
//                  most 32,768 spots evenly taken (every k-th), M to 1/1024.
//   KS.M           the Kolmogorov-Smirnov statistic of the array's M (case k) against the M of
//                  case k of all arrays pooled (the array's own included, as R's
//                  ks.test(x, pooled)$statistic; see ksAgainstPool for large pools).
//   KS.logI        the same of each channel's log2 intensity (background-corrected as read;
//                  positive values only) against every channel of every array pooled.
//   HoeffdingD     Hoeffding's D of M on A (Hmisc::hoeffd's scale, 30 times the published D:
//                  from -0.5 to 1, about 0 without dependence), ties by average ranks: what the
//                  loess left of M's dependence on intensity, its trend or its spread. From at
//                  most 32,768 spots evenly taken (an estimate of the same D).
//   Spatial.M      how much of M's variation a coarse tiling of the slide image carries (below).
//   Spatial.Bg     the same of each channel's log2 background as read.
//   Flagged.spots  spots the scanner flagged (NA when the files do not say).
//   Missing        spots without M (the largest over the cases).
//   Saturated      spots the scanner marked saturated (NA when the files do not say).
//   Below.bg       spots whose intensity is not above its background in some channel.
//
// The spatial score. The image (SpotGrid, width x height cells) is cut into t x t tiles,
// t = min(8, floor(sqrt(n / 20))) for the n spots with a place (so about 20 spots a tile at
// least); each tile takes at most 256 of its spots, evenly in spot order, and a tile with fewer
// than 3 values is left out. Each tile is summed up by its median, the noise by the within-tile
// spread s (1.4826 times the median absolute deviation of the values from their tile's median).
// The between-tile variance B = sum n_t (median_t - m)^2 / n (m the spot-weighted mean of the
// tile medians), less what noise alone gives it ((pi / 2) s^2 (T - 1) / n for T tiles), is set
// against s^2:
//   score = max(0, B - (pi / 2) s^2 (T - 1) / n) / (max(0, ...) + s^2),
// a share from 0 (no large-scale structure) towards 1 (a smear, a gradient). Medians make it
// blind to single outlier spots. NaN without places (SpotGrid empty), with fewer than 2 x 2
// tiles, or when every value is equal.
//
// The outlier rule. A metric flags an array when its value lies beyond Q3 + 1.5 IQR of all
// arrays' finite values (quartiles as R's quantile, type 7) AND beyond the metric's floor
// (kQualityFloors below): the floor keeps a tight spread of good arrays from flagging the
// least good of them. Counts are flagged only when they are also a large share of the array's
// fit spots. With fewer than 3 arrays with a value a metric flags none; a NaN value is never
// flagged.
//
// Cost: each array's metrics take O(n log n) or less for n spots, the pooled KS statistics one
// pass over all values, the distances O(arrays^2) times at most 32,768 spots; arrays, samples
// and spot blocks are shared among the run's threads (numeric/parallel.hpp), and the result is
// the same for any thread count. 100 arrays of 100,000 spots and two channels take about 0.6 s
// of processor time.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "input/run_types.hpp"
#include "normalize/ma_loess.hpp"
#include "numeric/arrays.hpp"

namespace virelda {

struct Console;

// Where each run spot lies on the slide image, for spatial pictures and scores: x, y 0-based
// image cells, index s = 1..SpotNumber (index 0 unused), -1 where unknown. width/height 0: no
// places.
struct SpotGrid {
    std::vector<int> x, y;
    int width = 0, height = 0;
};

struct ArrayQualityInput {
    const Dimensions* dims = nullptr;
    const Design* design = nullptr;
    const MaTables* ma = nullptr;    // normalized M and A ([a][k][s], NaN missing; A on log2 intensity scale)
    const DArray* Intensity = nullptr;  // [a][c][s] background-corrected as read (before any scaling), NaN missing
    const std::vector<std::vector<float>>* background = nullptr;  // [(a-1)*NumChannels + (c-1)][s-1], as read; may be null
    const SpotGrid* grid = nullptr;  // may be null or empty: spatial metrics then NaN
    std::vector<int> flagged, saturated;  // per array (0-based), spots the scanner flagged / saturated; empty when unknown
};

// The floors of the outlier rule: a value must exceed Q3 + 1.5 IQR and this. Distance: a
// multiple of the median array's (the scale of M's noise differs between experiments). Counts: a
// share of the array's fit spots. Set so that on made-up experiments in the image of the example
// generator (tools/make_experiment.cpp) clean arrays stay below them with a margin while its
// planted defects pass them: a noisy hybridization (Distance about 1.4 times the median, KS.M
// about 0.14), a smear (Spatial.M about 0.5), a dim array (KS.logI about 0.5).
struct QualityFloors {
    double distanceOverMedian = 1.25;
    double ksM = 0.1;
    double ksLogI = 0.35;
    double hoeffdingD = 0.02;
    double spatialM = 0.1;
    double spatialBg = 0.5;  // backgrounds often carry a gradient across the slide
    double flaggedShare = 0.1;
    double missingShare = 0.1;
    double saturatedShare = 0.01;
    double belowBgShare = 0.1;
};
inline constexpr QualityFloors kQualityFloors{};

struct QualityMetric {
    std::string name;         // column name, usable in R: Distance, KS.M, ...
    std::string description;  // one sentence for the report
    std::string rule;         // the outlier rule in words
    std::vector<double> values;  // per array (0-based); NaN where it cannot be computed
    std::vector<char> flagged;   // per array: 1 when the rule flags it
    double limit = 0.0;          // arrays above it are flagged; NaN when the metric flags none
};

struct ArrayQuality {
    std::vector<QualityMetric> metrics;           // in the order of the table's columns
    std::vector<std::vector<double>> distance;    // [a][b] (0-based): mean absolute difference of M; 0 on the diagonal
    std::vector<std::vector<std::string>> flaggedBy;  // per array: the names of the metrics that flag it
};

ArrayQuality assessArrays(const ArrayQualityInput& input);

// Writes dir/quality.tsv (dir exists) through the output-file protocol, as the tidy tables:
//   Array  File  <sampleColumns...>  <metric names...>  Flagged
// one row per array; numbers with six significant digits (counts whole), NA for NaN, Flagged
// the names of the metrics that flag the array joined by "," (empty when none). files[a] and
// samples[a][j] (0-based) are the array's file and its sample in sampleColumns[j]; missing
// entries give empty cells. Returns the path written.
std::string writeQualityTable(Console& con, const std::string& dir, const ArrayQuality& quality,
                              const std::vector<std::string>& files, const std::vector<std::string>& sampleColumns,
                              const std::vector<std::vector<std::string>>& samples);
inline constexpr const char* kQualityTableName = "quality.tsv";

// ---- The statistics behind the metrics, on plain values.

// Upper outlier limit of the values: max(Q3 + 1.5 IQR, floor), quartiles of the finite values as
// R's quantile (type 7); NaN with fewer than 3 finite values.
double outlierLimit(std::span<const double> values, double floor);

// Two-sample Kolmogorov-Smirnov statistics of several samples, each against all of them pooled:
// result[i] = sup_t |F_i(t) - F_pool(t)| (R: ks.test(samples[i], unlist(samples))$statistic).
// Values that are not finite are left out; a sample without a value gets NaN. Pools of up to
// 65,536 values are read at every value: the statistic exactly. Larger pools are read at 4,096
// of their quantiles (from an even sample of the values), which can miss the largest distance by
// at most the pool's share between two of them: about 1 / 4,096.
std::vector<double> ksAgainstPool(const std::vector<std::span<const double>>& samples);

// Hoeffding's D of the pairs (x[i], y[i]) with both finite, on Hmisc::hoeffd's scale (30 times
// the published D), ties by average ranks and the bivariate ranks' halves and quarters; NaN with
// fewer than 5 pairs; for up to ten million pairs. O(n log n): ranks by sorting, the bivariate
// ranks by a Fenwick tree, the sums in exact whole numbers.
double hoeffdingD(std::span<const double> x, std::span<const double> y);

// The spatial score above of value[s - 1] at (grid.x[s], grid.y[s]), s = 1..value.size();
// NaN marks a missing value.
double spatialScore(std::span<const double> value, const SpotGrid& grid);

}  // namespace virelda
