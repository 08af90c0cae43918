#include "numeric/order.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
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

// The bit pattern of v turned into an unsigned key whose order is the order of the values:
// negative numbers have all their bits flipped, the others only the sign bit. -0 counts as 0;
// every not-a-number gets the largest key, after +inf.
std::uint64_t orderKey(double v) {
    if (std::isnan(v)) return ~std::uint64_t{0};
    if (v == 0.0) v = 0.0;
    const auto bits = std::bit_cast<std::uint64_t>(v);
    return (bits >> 63) != 0 ? ~bits : bits | (std::uint64_t{1} << 63);
}

// The radix sort with digits of kBits bits. The counts of every digit come from one pass over
// the keys; each further pass moves the keys (and their entries) by one digit, in the order
// they stand, so equal digits keep their order. A digit that every key shares moves nothing
// and is skipped. The counts are 32-bit: a list has fewer than 2^31 entries (they are ints).
template <int kBits>
void radixSortBy(std::span<std::uint64_t> keys, std::span<std::uint64_t> spare, std::span<int> at,
                 std::span<int> atSpare) {
    constexpr int kDigits = (64 + kBits - 1) / kBits;
    constexpr std::size_t kBuckets = std::size_t{1} << kBits;
    constexpr std::uint64_t kMask = kBuckets - 1;
    const std::size_t n = keys.size();
    std::array<std::array<std::uint32_t, kBuckets>, kDigits> count{};
    for (const std::uint64_t k : keys)
        for (int d = 0; d < kDigits; ++d) ++count[static_cast<std::size_t>(d)][(k >> (d * kBits)) & kMask];

    const bool carry = !at.empty();
    std::uint64_t *from = keys.data(), *to = spare.data();
    int *atFrom = at.data(), *atTo = atSpare.data();
    for (int d = 0; d < kDigits; ++d) {
        std::array<std::uint32_t, kBuckets>& start = count[static_cast<std::size_t>(d)];
        const int shift = d * kBits;
        if (start[(from[0] >> shift) & kMask] == n) continue;
        std::uint32_t sum = 0;
        for (std::uint32_t& c : start) sum += std::exchange(c, sum);
        if (carry) {
            for (std::size_t i = 0; i < n; ++i) {
                const std::uint32_t place = start[(from[i] >> shift) & kMask]++;
                to[place] = from[i];
                atTo[place] = atFrom[i];
            }
        } else {
            for (std::size_t i = 0; i < n; ++i) to[start[(from[i] >> shift) & kMask]++] = from[i];
        }
        std::swap(from, to);
        std::swap(atFrom, atTo);
    }
    if (from != keys.data()) {
        std::copy(from, from + n, keys.data());
        if (carry) std::copy(atFrom, atFrom + n, at.data());
    }
}

}  // namespace

// Eight-bit digits keep the count tables small (8 KB) for short lists such as a gene's ratios;
// from about two thousand keys on, eleven-bit digits (48 KB of counts) are faster: they save two
// passes over the list.
void radixSort(std::span<std::uint64_t> keys, std::span<std::uint64_t> spare, std::span<int> at,
               std::span<int> atSpare) {
    constexpr std::size_t kElevenBitsFrom = 2048;
    if (keys.size() < 2) return;
    if (keys.size() < kElevenBitsFrom)
        radixSortBy<8>(keys, spare, at, atSpare);
    else
        radixSortBy<11>(keys, spare, at, atSpare);
}

// Stable sort of positions by value. A not-a-number value cannot be compared with anything;
// it is ordered after every number, and such values keep their positions' order among
// themselves, so the result is still a permutation of 1..n. Long arrays (the average log
// intensities of every spot) are ordered through their keys, with the same result.
void forder(std::span<const double> x, std::span<int> order) {
    constexpr std::size_t kByKeysFrom = 512;
    const std::size_t n = x.size();
    if (n >= kByKeysFrom) {
        std::vector<std::uint64_t> keys(n), spare(n);
        std::vector<int> atSpare(n);
        for (std::size_t i = 0; i < n; ++i) {
            keys[i] = orderKey(x[i]);
            order[i] = static_cast<int>(i + 1);
        }
        radixSort(keys, spare, order.first(n), atSpare);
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

}  // namespace virelda
