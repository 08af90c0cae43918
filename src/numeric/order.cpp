#include "numeric/order.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <utility>
#include <vector>

namespace virelda {

namespace {
template <class T, class Less>
void orderOf(std::span<const T> x, std::span<int> order, Less less) {
    // One entry per value; a shorter output is a caller's mistake (caught by checked builds).
    order = order.first(x.size());
    std::iota(order.begin(), order.end(), 1);
    std::stable_sort(order.begin(), order.end(),
                     [&](int i, int j) { return less(x[static_cast<std::size_t>(i - 1)], x[static_cast<std::size_t>(j - 1)]); });
}
}  // namespace

namespace {

// The bit pattern of v turned into an unsigned key whose order is the order of the values:
// negative numbers have all their bits flipped, the others only the sign bit. -0 counts as 0;
// every not-a-number gets the largest key, after +inf.
std::uint64_t orderKey(double v) {
    if (std::isnan(v)) return ~std::uint64_t{0};
    if (v == 0.0) v = 0.0;
    const auto bits = std::bit_cast<std::uint64_t>(v);
    return (bits >> 63) != 0 ? ~bits : bits | (std::uint64_t{1} << 63);
}

// Stable order of many values: a radix sort of their keys, least significant digit first, that
// carries the positions along (each pass keeps the order of equal digits, so equal values keep
// their positions' order). A digit that all keys share is skipped.
void forderByKeys(std::span<const double> x, std::span<int> order) {
    const std::size_t n = x.size();
    std::vector<std::uint64_t> keys(n), keys2(n);
    std::vector<int> at(n), at2(n);
    // Eleven bits at a time: six passes at most. The counts of every digit come from one pass.
    constexpr int kBits = 11, kDigits = 6;
    constexpr std::size_t kBuckets = std::size_t{1} << kBits;
    std::vector<std::size_t> count(kDigits * kBuckets, 0);
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint64_t k = orderKey(x[i]);
        keys[i] = k;
        at[i] = static_cast<int>(i + 1);
        for (int d = 0; d < kDigits; ++d) ++count[static_cast<std::size_t>(d) * kBuckets + ((k >> (d * kBits)) & (kBuckets - 1))];
    }
    for (int d = 0; d < kDigits; ++d) {
        std::size_t* start = count.data() + static_cast<std::size_t>(d) * kBuckets;
        const int shift = d * kBits;
        if (start[(keys[0] >> shift) & (kBuckets - 1)] == n) continue;  // every key has this digit
        std::size_t sum = 0;
        for (std::size_t b = 0; b < kBuckets; ++b) sum += std::exchange(start[b], sum);
        for (std::size_t i = 0; i < n; ++i) {
            const std::size_t to = start[(keys[i] >> shift) & (kBuckets - 1)]++;
            keys2[to] = keys[i];
            at2[to] = at[i];
        }
        keys.swap(keys2);
        at.swap(at2);
    }
    std::copy(at.begin(), at.end(), order.begin());
}

}  // namespace

// Stable sort of positions by value. A not-a-number value cannot be compared with anything;
// it is ordered after every number, and such values keep their positions' order among
// themselves, so the result is still a permutation of 1..n. Long arrays (the average log
// intensities of every spot) are ordered through their keys, with the same result.
void forder(std::span<const double> x, std::span<int> order) {
    constexpr std::size_t kByKeysFrom = 512;
    if (x.size() >= kByKeysFrom) {
        forderByKeys(x, order.first(x.size()));
        return;
    }
    orderOf<double>(x, order, [](double a, double b) {
        const bool na = std::isnan(a), nb = std::isnan(b);
        if (na || nb) return !na && nb;
        return a < b;
    });
}

void iorder(std::span<const int> x, std::span<int> order) {
    orderOf<int>(x, order, [](int a, int b) { return a < b; });
}

int compare(const void* a, const void* b) {
    const int x = *static_cast<const int*>(a);
    const int y = *static_cast<const int*>(b);
    return (x > y) - (x < y);
}

}  // namespace virelda
