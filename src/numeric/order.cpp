#include "numeric/order.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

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

// Stable sort of positions by value. A not-a-number value cannot be compared with anything;
// it is ordered after every number, and such values keep their positions' order among
// themselves, so the result is still a permutation of 1..n.
void forder(std::span<const double> x, std::span<int> order) {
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
