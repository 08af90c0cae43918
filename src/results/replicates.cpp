/*
 * Reduces the replicated ratios of every gene and case to one set of statistics, setting outliers
 * aside on the way. Each gene and case passes through fixed steps: collect the positive ratios,
 * sort them, screen the largest away, then take mean, median, deviations and a t-test of what is
 * left. The screening and the median need the ascending order, while the outlier count per array
 * goes back to the unsorted ratios, because sorting loses the array a ratio came from. Genes are
 * processed in parallel blocks, and the totals over genes are added once all blocks are done.
 */
#include "results/replicates.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <vector>

#include "numeric/beta.hpp"
#include "numeric/order.hpp"
#include "numeric/parallel.hpp"
#include "numeric/stats.hpp"

namespace virelda {
namespace {

double log2Of(double v) { return std::log(v) / std::log(2.0); }

// The tables of the statistics, every statistic 0, every p-value missing, every count 0.
ReplicateStats emptyStats(const Dimensions& dims) {
    const int NA = dims.NumArrays, NK = dims.NumCases, NG = dims.NumGenes;
    ReplicateStats st;
    st.ArrayRatio = darray(1, NA, 1, NK, 1, NG);
    st.MeanRatio = dmatrix(1, NK, 1, NG);
    st.StdevRatio = dmatrix(1, NK, 1, NG);
    st.MedianRatio = dmatrix(1, NK, 1, NG);
    st.MeanLog2Ratio = dmatrix(1, NK, 1, NG);
    st.StdevLog2Ratio = dmatrix(1, NK, 1, NG);
    st.PValue = dmatrix(1, NK, 1, NG);
    st.SpotsUsed = imatrix(1, NK, 1, NG);
    st.OutliersFound = imatrix(1, NK, 1, NG);
    st.ZeroSpots = imatrix(1, NK, 1, NA);
    st.OutlierSpots = imatrix(1, NK, 1, NA);
    for (int k = 1; k <= NK; ++k) {
        for (int g = 1; g <= NG; ++g) {
            st.MeanRatio[k][g] = st.StdevRatio[k][g] = st.MedianRatio[k][g] = 0.0;
            st.MeanLog2Ratio[k][g] = st.StdevLog2Ratio[k][g] = 0.0;
            // The marker is negative, so it cannot be mistaken for a p-value, which lies between 0
            // and 1.
            st.PValue[k][g] = kNoPValue;
            st.SpotsUsed[k][g] = st.OutliersFound[k][g] = 0;
        }
        // The block counts are later added onto these zeros.
        for (int a = 1; a <= NA; ++a) st.ZeroSpots[k][a] = st.OutlierSpots[k][a] = 0;
    }
    return st;
}

}  // namespace

// The number of arrays follows from the length of x, so NumReplicates must be positive. With two
// replicates, x = {2, 0, 4, 8} gives usable {2, 4, 8}, arrayMean {2, 6}, unusable {1, 0} and
// returns 3.
std::size_t usableRatios(std::span<const double> x, int NumReplicates, std::span<double> usable,
                         std::span<double> arrayMean, std::span<int> unusable) {
    const std::size_t NR = static_cast<std::size_t>(NumReplicates), NA = x.size() / NR;
    std::size_t n = 0;
    for (std::size_t a = 0; a < NA; ++a) {
        double sum = 0.0;
        int count = 0;
        for (const double v : x.subspan(a * NR, NR)) {
            // A NaN fails this comparison too and counts as unusable; +inf passes.
            if (v > 0.0) {
                usable[n++] = v;
                sum += v;
                ++count;
            }
        }
        arrayMean[a] = count > 0 ? sum / count : 0.0;
        unusable[a] = NumReplicates - count;
    }
    return n;
}

// Positive doubles (+inf included), read as unsigned integers, are in the same order as their
// values: a long list is sorted through those keys, a short one by comparison. Every sort gives
// the same list.
void sortRatios(std::span<double> ratios, std::span<std::uint64_t> keys, std::span<std::uint64_t> spare) {
    constexpr std::size_t kByKeysFrom = 96;
    const std::size_t n = ratios.size();
    if (n < kByKeysFrom) {
        std::sort(ratios.begin(), ratios.end());
        return;
    }
    keys = keys.first(n);
    // A negative value has its sign bit set and as a key would sort after all positive ones, so
    // this path relies on the ratios being positive.
    std::transform(ratios.begin(), ratios.end(), keys.begin(), [](double v) { return std::bit_cast<std::uint64_t>(v); });
    radixSort(keys, spare.first(n));
    std::transform(keys.begin(), keys.end(), ratios.begin(), [](std::uint64_t k) { return std::bit_cast<double>(k); });
}

// For {1, 1, 10} the mean 4 is over twice the median 1, so 10 is dropped; {1, 1} then passes the
// factor test, leaving kept = 2.
Screening screenRatios(std::span<const double> u, std::span<double> prefix) {
    std::size_t n = u.size();
    // The mean of u[0..n) is the prefix sum over n: the same additions in the same order as
    // rMean makes, so dropping from the top never needs the list summed again.
    prefix[0] = 0.0;
    for (std::size_t i = 0; i < n; ++i) prefix[i + 1] = prefix[i] + u[i];
    while (n >= 3 && (prefix[n] / static_cast<double>(n)) / sortedMedian(u.first(n)) > kMeanMedianBound) --n;
    // Mean and median of two values coincide, so a pair needs its own test: {1, 9} has ratio 9 and
    // loses both values. The pair may be the whole list or what the loop left.
    if (n == 2 && u[1] / u[0] > kTwoValueBound) n = 0;
    // dropped is a view into the caller's list and holds only while that list is unchanged.
    return {n, u.subspan(n)};
}

// Counts can exceed the number dropped: {1, 1, 1, 4, 4} has mean 2.2 and loses one 4, then stops
// at mean 1.75, yet both spots holding 4 are counted.
void countOutlierSpots(std::span<const double> x, int NumReplicates, double smallestDropped,
                       std::span<int> outlierSpots) {
    const std::size_t NR = static_cast<std::size_t>(NumReplicates);
    for (std::size_t j = 0; j < x.size(); ++j)
        if (x[j] >= smallestDropped) ++outlierSpots[j / NR];
}

MergedStats mergedStatistics(std::span<const double> used, std::span<double> log2s) {
    const std::size_t n = used.size();
    if (n == 1) return {used[0], 0.0, used[0], log2Of(used[0]), 0.0, kNoPValue};

    MergedStats m;
    m.mean = rMean(used);
    m.sd = stdev(used);
    m.median = sortedMedian(used);
    // The work array may be longer than the list; cutting it keeps leftover values out of the mean
    // and deviation.
    log2s = log2s.first(n);
    std::transform(used.begin(), used.end(), log2s.begin(), log2Of);
    m.meanLog2 = rMean(log2s);
    m.sdLog2 = stdev(log2s);
    // Nine ratios with a log2 mean of 1 and deviation of 1.5 give t = 3 * 1 / 1.5 = 2, tested with
    // 8 degrees of freedom.
    const double t = std::sqrt(static_cast<double>(n)) * m.meanLog2 / m.sdLog2;
    m.pValue = std::isnan(t) ? kNoPValue : tTestPValue(t, static_cast<double>(n - 1));
    return m;
}

ReplicateStats computeReplicateStats(const Dimensions& dims, const DArray& GeneRatio) {
    const int NA = dims.NumArrays, NK = dims.NumCases, NG = dims.NumGenes, NR = dims.NumReplicates;
    const std::size_t M = static_cast<std::size_t>(NR) * static_cast<std::size_t>(NA);
    ReplicateStats st = emptyStats(dims);

    // Blocks of genes in parallel, each with its own work arrays. Every cell of a gene is written
    // by the task of its block; the counts over all genes (ZeroSpots, OutlierSpots) are kept per
    // block and added up afterwards (sums of integers: the same in any order).
    constexpr std::size_t kGenesPerTask = 256;
    const Blocks blocks = blocksOf(static_cast<std::size_t>(std::max(NG, 0)), kGenesPerTask);
    const std::size_t counts = static_cast<std::size_t>(NK) * static_cast<std::size_t>(NA);
    std::vector<std::vector<int>> zeroSpots(blocks.number()), outlierSpots(blocks.number());
    parallelFor(blocks.number(), [&](std::size_t b) {
        // Allocated once per block and reused for each gene and case, so entries past the current
        // count are stale.
        std::vector<double> usable(M), prefix(M + 1), log2s(M), arrayMean(static_cast<std::size_t>(NA));
        std::vector<std::uint64_t> keys(M), spare(M);
        std::vector<int> unusable(static_cast<std::size_t>(NA));
        std::vector<int>& zeros = zeroSpots[b];
        std::vector<int>& outliers = outlierSpots[b];
        zeros.assign(counts, 0);
        outliers.assign(counts, 0);
        // Block bounds count from 0 and exclude the end, genes count from 1: bounds 256 and 512
        // mean genes 257 to 512.
        for (int g = static_cast<int>(blocks.first(b)) + 1; g <= static_cast<int>(blocks.first(b + 1)); ++g) {
            for (int k = 1; k <= NK; ++k) {
                // Start of case k in the flat count tables: with four arrays, case 2 starts at 4
                // and its array 3 is at 6.
                const std::size_t row = static_cast<std::size_t>(k - 1) * static_cast<std::size_t>(NA);
                const std::span<const double> x = GeneRatio[g][k].span(1, M);
                const std::size_t n = usableRatios(x, NR, usable, arrayMean, unusable);
                for (int a = 1; a <= NA; ++a) {
                    // Stored before the screening, so the per-array means still include ratios
                    // later dropped as outliers.
                    st.ArrayRatio[a][k][g] = arrayMean[static_cast<std::size_t>(a - 1)];
                    zeros[row + static_cast<std::size_t>(a - 1)] += unusable[static_cast<std::size_t>(a - 1)];
                }
                // The gene keeps the values set by emptyStats.
                if (n == 0) continue;

                const std::span<double> u = std::span(usable).first(n);
                sortRatios(u, keys, spare);
                const Screening screening = screenRatios(u, prefix);
                if (!screening.dropped.empty()) {
                    st.OutliersFound[k][g] = static_cast<int>(screening.dropped.size());
                    countOutlierSpots(x, NR, screening.dropped.front(),
                                      std::span(outliers).subspan(row, static_cast<std::size_t>(NA)));
                }
                // A rejected pair ends here with two outliers recorded and SpotsUsed 0;
                // mergedStatistics needs at least one ratio.
                if (screening.kept == 0) continue;

                const MergedStats m = mergedStatistics(u.first(screening.kept), log2s);
                st.MeanRatio[k][g] = m.mean;
                st.StdevRatio[k][g] = m.sd;
                st.MedianRatio[k][g] = m.median;
                st.MeanLog2Ratio[k][g] = m.meanLog2;
                st.StdevLog2Ratio[k][g] = m.sdLog2;
                st.PValue[k][g] = m.pValue;
                st.SpotsUsed[k][g] = static_cast<int>(screening.kept);
            }
        }
    });
    for (std::size_t b = 0; b < blocks.number(); ++b)
        for (int k = 1; k <= NK; ++k)
            for (int a = 1; a <= NA; ++a) {
                const std::size_t i = static_cast<std::size_t>(k - 1) * static_cast<std::size_t>(NA) +
                                      static_cast<std::size_t>(a - 1);
                st.ZeroSpots[k][a] += zeroSpots[b][i];
                st.OutlierSpots[k][a] += outlierSpots[b][i];
            }
    return st;
}

}  // namespace virelda
