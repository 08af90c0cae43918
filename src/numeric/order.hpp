// Ordering permutations: order[k] (k = 0..n-1) is the 1-based position in x of the value that
// comes (k + 1)-th in ascending order; ties keep their positions' order (stable). order must
// have room for x.size() entries; only those are written.
#pragma once

#include <span>

namespace virelda {

void forder(std::span<const double> x, std::span<int> order);
void iorder(std::span<const int> x, std::span<int> order);
// qsort comparison of two ints: *a - *b in sign.
int compare(const void* a, const void* b);

}  // namespace virelda
