// Ordering: the permutations forder and iorder, and the radix sort of unsigned 64-bit keys that
// long lists are sorted with.
#pragma once

#include <cstdint>
#include <span>

namespace virelda {

// Ordering permutations: order[k] (k = 0..n-1) is the 1-based position in x of the value that
// comes (k + 1)-th in ascending order; ties keep their positions' order (stable). order must
// have room for x.size() entries; only those are written.
void forder(std::span<const double> x, std::span<int> order);
void iorder(std::span<const int> x, std::span<int> order);

// Sorts keys ascending: a least-significant-digit radix sort, stable, so that when `at` is not
// empty each at[i] moves with keys[i] and equal keys keep the order of their `at` entries.
// spare (and atSpare when `at` is given) are work arrays of the same size as keys. The sorted
// keys and entries end in keys and at. Allocates nothing.
void radixSort(std::span<std::uint64_t> keys, std::span<std::uint64_t> spare, std::span<int> at = {},
               std::span<int> atSpare = {});

}  // namespace virelda
