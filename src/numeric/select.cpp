#include "numeric/select.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace virelda {

namespace {

constexpr int kBucketBits = 12;  // 4,096 buckets: their counts stay in the first-level cache

// The bit pattern of v turned so that unsigned order is the order of the numbers.
// Negative numbers have all their bits flipped, the others only the sign bit (without a branch,
// so that loops over many values run several at once).
std::uint64_t orderKey(double v) {
    const auto bits = std::bit_cast<std::uint64_t>(v);
    return bits ^ (static_cast<std::uint64_t>(static_cast<std::int64_t>(bits) >> 63) | (std::uint64_t{1} << 63));
}

double fromKey(std::uint64_t key) {
    return std::bit_cast<double>((key >> 63) != 0 ? key & ~(std::uint64_t{1} << 63) : ~key);
}

}  // namespace

void orderStatistics(std::span<const double> x, std::span<const std::size_t> ranks, std::span<double> out) {
    // The smallest and largest key, without a branch (so the loop runs several values at once):
    // a not-a-number value stands in as the largest key for the smallest and the other way round.
    std::uint64_t lo = std::numeric_limits<std::uint64_t>::max(), hi = 0;
    for (double v : x) {
        const std::uint64_t k = orderKey(v);
        const bool number = !std::isnan(v);
        lo = std::min(lo, number ? k : std::numeric_limits<std::uint64_t>::max());
        hi = std::max(hi, number ? k : 0);
    }
    if (lo > hi) return;  // no number, so no rank to give
    if (lo == hi) {       // one number, however often
        std::fill(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(ranks.size()), fromKey(lo));
        return;
    }
    const int shift = std::max(0, static_cast<int>(std::bit_width(hi - lo)) - kBucketBits);
    std::vector<std::size_t> count((std::size_t{1} << kBucketBits) + 1, 0);
    for (double v : x)
        if (!std::isnan(v)) ++count[(orderKey(v) - lo) >> shift];

    // The bucket of every rank and the rank within it.
    std::vector<std::size_t> bucketOf(ranks.size()), within(ranks.size());
    for (std::size_t i = 0; i < ranks.size(); ++i) {
        std::size_t below = 0, b = 0;
        while (below + count[b] <= ranks[i]) below += count[b++];
        bucketOf[i] = b;
        within[i] = ranks[i] - below;
    }
    // The wanted buckets' values, gathered in one more pass; slot[b] is bucket b's list or -1.
    std::vector<int> slot(count.size(), -1);
    std::vector<std::vector<double>> gathered;
    for (std::size_t b : bucketOf)
        if (slot[b] < 0) {
            slot[b] = static_cast<int>(gathered.size());
            gathered.emplace_back().reserve(count[b]);
        }
    for (double v : x) {
        if (std::isnan(v)) continue;
        const int to = slot[(orderKey(v) - lo) >> shift];
        if (to >= 0) gathered[static_cast<std::size_t>(to)].push_back(v);
    }
    for (std::size_t i = 0; i < ranks.size(); ++i) {
        std::vector<double>& g = gathered[static_cast<std::size_t>(slot[bucketOf[i]])];
        const auto nth = g.begin() + static_cast<std::ptrdiff_t>(within[i]);
        // Equal keys are equal numbers, so ordering by key puts -0 before +0 as promised.
        std::nth_element(g.begin(), nth, g.end(), [](double a, double b) { return orderKey(a) < orderKey(b); });
        out[i] = *nth;
    }
}

}  // namespace virelda
