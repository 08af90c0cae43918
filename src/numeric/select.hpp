// Order statistics of a long list without sorting it or copying it whole: the values are
// counted into a few thousand buckets of their order-preserving bit patterns, and only the
// buckets that hold the ranks asked for are gathered and searched.
#pragma once

#include <cstddef>
#include <span>

namespace virelda {

// out[i] = the value of 0-based rank ranks[i] among the values of x that are not NaN, in
// ascending order (-0 before +0, infinities at the ends). Every rank must be below the number of
// such values; ranks need not be sorted or distinct.
void orderStatistics(std::span<const double> x, std::span<const std::size_t> ranks, std::span<double> out);

}  // namespace virelda
