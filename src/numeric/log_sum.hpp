// Sum of the natural logarithms of the positive values among a few, for averages of log
// intensities.
#pragma once

#include <cmath>

namespace virelda {

struct LogSum {
    double sum = 0.0;    // sum of ln v over the positive values v (0 when there are none)
    int positives = 0;   // how many values were positive
};

// Over value(0), ..., value(count - 1). The logarithm is taken once, of the product of the
// positive values; should the product overflow or underflow, the logarithms are summed one by one
// instead, which keeps the result finite. Values are read in index order by both ways.
template <class Value>
LogSum logSumOfPositive(int count, Value value) {
    LogSum r;
    double product = 1.0;
    for (int i = 0; i < count; ++i) {
        const double v = value(i);
        if (v > 0) {
            product *= v;
            ++r.positives;
        }
    }
    if (std::isnormal(product)) {
        r.sum = std::log(product);
        return r;
    }
    for (int i = 0; i < count; ++i) {
        const double v = value(i);
        if (v > 0) r.sum += std::log(v);
    }
    return r;
}

}  // namespace virelda
