#include "results/replicates.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <span>
#include <utility>
#include <vector>

#include "numeric/beta.hpp"
#include "numeric/stats.hpp"

namespace virelda {
namespace {

// Median of an ascending list: the middle value, or the mean of the two middle values. The
// usable ratios are kept in ascending order, so this is what rMedian gives without its copy.
double sortedMedian(std::span<const double> u) {
    const std::size_t n = u.size();
    return (n % 2 == 1) ? u[(n - 1) / 2] : (u[n / 2 - 1] + u[n / 2]) * 0.5;
}

// Sorts positive doubles (+inf included) ascending. Their bit patterns, read as unsigned
// integers, are in the same order as their values, so a long list is sorted by the bytes of
// its keys, least significant first, a byte that all keys share being skipped; a short one by
// comparison. Every sort gives the same list.
void sortPositive(std::span<double> v, std::vector<std::uint64_t>& keys, std::vector<std::uint64_t>& spare) {
    constexpr std::size_t kByKeyBytesFrom = 96;
    const std::size_t n = v.size();
    if (n < kByKeyBytesFrom) {
        std::sort(v.begin(), v.end());
        return;
    }
    keys.resize(n);
    spare.resize(n);
    std::memcpy(keys.data(), v.data(), n * sizeof(double));
    std::uint64_t differing = 0;
    for (std::size_t i = 1; i < n; ++i) differing |= keys[i] ^ keys[0];
    for (int shift = 0; shift < 64; shift += 8) {
        if (((differing >> shift) & 0xFF) == 0) continue;
        std::size_t start[257] = {};
        for (std::uint64_t k : keys) ++start[((k >> shift) & 0xFF) + 1];
        for (int d = 0; d < 256; ++d) start[d + 1] += start[d];
        for (std::uint64_t k : keys) spare[start[(k >> shift) & 0xFF]++] = k;
        keys.swap(spare);
    }
    std::memcpy(v.data(), keys.data(), n * sizeof(double));
}

// Work arrays for one gene and ratio, reused for the next; M = NumReplicates * NumArrays.
struct Work {
    DVector usable;   // [1..N]: the positive ratios, ascending
    DVector log2s;    // [1..N]
    DVector prefix;   // [0..N]: prefix[i] = usable[1] + ... + usable[i], summed in that order
    IVector counted;  // [1..M]: 1 once the spot has been counted as an outlier
    std::vector<std::pair<double, int>> bySize;  // (ratio, spot j) of the positive ratios, ascending
    std::vector<std::uint64_t> keys, spare;       // for sortPositive
};

// Screens and merges the ratios x[1..M] of gene g for case k, and takes the gene's mean ratio on
// every array on the way. Everything but the sort is linear in M, however many ratios the
// screening drops.
void mergeGene(const Dimensions& dims, const IndexVector<double>& x, int k, int g, Work& w,
               ReplicateStats& st) {
    const int NA = dims.NumArrays, NR = dims.NumReplicates, M = NR * NA;
    auto arrayOf = [&](int j) { return (j - 1) / NR + 1; };

    // A ratio of 0 marks a spot whose case or control intensity was not positive; anything that
    // is not a positive number is treated the same way. The per-array means are taken here,
    // before and apart from the screening.
    int N = 0;
    for (int a = 1, j = 1; a <= NA; ++a) {
        double sum = 0.0;
        int count = 0;
        for (int r = 1; r <= NR; ++r, ++j) {
            const double v = x[j];
            if (v > 0.0) {
                w.usable[++N] = v;
                sum += v;
                ++count;
            } else {
                ++st.ZeroSpots[k][a];
            }
        }
        st.ArrayRatio[a][k][g] = count > 0 ? sum / count : 0.0;
    }
    if (N == 0) return;
    std::span<double> all = w.usable.span(1, static_cast<std::size_t>(N));
    sortPositive(all, w.keys, w.spare);
    auto u = [&] { return std::span<const double>(all.data(), static_cast<std::size_t>(N)); };

    if (N == 1) {
        st.MeanRatio[k][g] = all[0];
        st.MedianRatio[k][g] = all[0];
        st.MeanLog2Ratio[k][g] = std::log(all[0]) / std::log(2.0);
        st.StdevRatio[k][g] = 0.0;
        st.StdevLog2Ratio[k][g] = 0.0;
        st.SpotsUsed[k][g] = 1;
        return;
    }

    // Every spot holding a dropped value counts as an outlier of its array, but each spot only
    // once per gene and ratio: when the same value is dropped a second time (two spots with the
    // very same ratio), its spots were already counted at the first drop. The first few drops
    // look for the value's spots among all M; a long screening instead sets up the positive
    // ratios in ascending order with their spot numbers once, where the spots of a value
    // dropped from the top form the run of equal values that ends at its place.
    constexpr int kDropsByScan = 4;
    int drops = 0;
    auto count = [&](int j) {
        if (!w.counted[j]) {
            w.counted[j] = 1;
            ++st.OutlierSpots[k][arrayOf(j)];
        }
    };
    auto countSpots = [&](std::size_t place) {
        if (++drops == 1)
            for (int j = 1; j <= M; ++j) w.counted[j] = 0;
        if (drops <= kDropsByScan) {
            const double value = all[place];
            for (int j = 1; j <= M; ++j)
                if (x[j] == value) count(j);
            return;
        }
        if (drops == kDropsByScan + 1) {
            w.bySize.clear();
            for (int j = 1; j <= M; ++j)
                if (x[j] > 0.0) w.bySize.emplace_back(x[j], j);
            std::sort(w.bySize.begin(), w.bySize.end());
        }
        const double value = w.bySize[place].first;
        for (std::size_t q = place + 1; q-- > 0 && w.bySize[q].first == value;) count(w.bySize[q].second);
        for (std::size_t q = place + 1; q < w.bySize.size() && w.bySize[q].first == value; ++q)
            count(w.bySize[q].second);
    };

    // The mean of u1..uN is the prefix sum over N: the same additions in the same order as
    // rMean makes, so dropping from the top never needs the list summed again.
    w.prefix[0] = 0.0;
    for (int i = 1; i <= N; ++i) w.prefix[i] = w.prefix[i - 1] + w.usable[i];
    auto mean = [&] { return w.prefix[N] / static_cast<double>(N); };

    // A list whose mean lies far above its median is pulled up by its largest ratio: drop it.
    while (N >= 3 && mean() / sortedMedian(u()) > kMeanMedianBound) {
        ++st.OutliersFound[k][g];
        countSpots(static_cast<std::size_t>(N - 1));
        --N;
    }
    // Two ratios too far apart to say which one is right: neither is used.
    if (N == 2 && all[1] / all[0] > kTwoValueBound) {
        countSpots(0);
        countSpots(1);
        st.OutliersFound[k][g] += 2;
        return;
    }

    const std::span<const double> used = u();
    st.MeanRatio[k][g] = mean();
    st.MedianRatio[k][g] = sortedMedian(used);
    st.StdevRatio[k][g] = stdev(used);
    for (int i = 1; i <= N; ++i) w.log2s[i] = std::log(w.usable[i]) / std::log(2.0);
    const std::span<const double> logs = w.log2s.span(1, static_cast<std::size_t>(N));
    const double meanLog = rMean(logs);
    const double sdLog = stdev(logs);
    st.MeanLog2Ratio[k][g] = meanLog;
    st.StdevLog2Ratio[k][g] = sdLog;
    st.SpotsUsed[k][g] = N;

    // When every ratio used is exactly 1, t is 0/0 and there is nothing to test: no p-value.
    // Ratios that are all equal but not 1 give an infinite (or huge) t and a p-value of 0.
    const double t = std::sqrt(static_cast<double>(N)) * meanLog / sdLog;
    st.PValue[k][g] = std::isnan(t) ? kNoPValue : tTestPValue(t, static_cast<double>(N - 1));
}

}  // namespace

ReplicateStats computeReplicateStats(const Dimensions& dims, const DArray& GeneRatio) {
    const int NA = dims.NumArrays, NK = dims.NumCases, NG = dims.NumGenes, NR = dims.NumReplicates;
    const int M = NR * NA;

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
            st.PValue[k][g] = kNoPValue;
            st.SpotsUsed[k][g] = st.OutliersFound[k][g] = 0;
        }
        for (int a = 1; a <= NA; ++a) st.ZeroSpots[k][a] = st.OutlierSpots[k][a] = 0;
    }

    Work w{dvector(1, M), dvector(1, M), dvector(0, M), ivector(1, M), {}, {}, {}};
    for (int g = 1; g <= NG; ++g)
        for (int k = 1; k <= NK; ++k) mergeGene(dims, GeneRatio[g][k], k, g, w, st);
    free_dvector(w.usable);
    free_dvector(w.log2s);
    free_dvector(w.prefix);
    free_ivector(w.counted);
    return st;
}

void free_replicate_stats(ReplicateStats& st) {
    free_darray(st.ArrayRatio);
    free_dmatrix(st.MeanRatio);
    free_dmatrix(st.StdevRatio);
    free_dmatrix(st.MedianRatio);
    free_dmatrix(st.MeanLog2Ratio);
    free_dmatrix(st.StdevLog2Ratio);
    free_dmatrix(st.PValue);
    free_imatrix(st.SpotsUsed);
    free_imatrix(st.OutliersFound);
    free_imatrix(st.ZeroSpots);
    free_imatrix(st.OutlierSpots);
}

}  // namespace virelda
