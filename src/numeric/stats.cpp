/*
 * Computes means, medians and the sample standard deviation in double precision; each DVector form
 * passes its elements 1..n to the span form, which does the work.
 */
#include "numeric/stats.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "numeric/fatal.hpp"
#include "numeric/select.hpp"

namespace virelda {

double rMean(std::span<const double> values) {
    double sum = 0.0;
    for (double v : values) sum += v;
    // An empty list gives 0.0 / 0.0, a not-a-number, without an error.
    return sum / static_cast<double>(values.size());
}

double rMean(const DVector& values, long n) { return rMean(values.span(1, static_cast<std::size_t>(n))); }

double rMedian(std::span<const double> values) {
    const std::size_t n = values.size();
    // Must come before the selection: orderStatistics skips not-a-number values, so ranks taken
    // from n could exceed what it counted, and n - 1 would wrap at 0.
    if (n == 0 || std::any_of(values.begin(), values.end(), [](double v) { return std::isnan(v); }))
        return std::numeric_limits<double>::quiet_NaN();
    // 0-based: n = 5 gives 2 and 2, n = 4 gives 1 and 2.
    const std::size_t ranks[2] = {(n - 1) / 2, n / 2};
    double middle[2];
    orderStatistics(values, ranks, middle);
    return n % 2 == 1 ? middle[0] : (middle[0] + middle[1]) * 0.5;
}

double sortedMedian(std::span<const double> sorted) {
    const std::size_t n = sorted.size();
    if (n == 0) return std::numeric_limits<double>::quiet_NaN();
    return (n % 2 == 1) ? sorted[(n - 1) / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) * 0.5;
}

double rMedian(const DVector& values, long n) { return rMedian(values.span(1, static_cast<std::size_t>(n))); }

double stdev(std::span<const double> values) {
    const std::size_t n = values.size();
    if (n <= 1) ErrorMessage("Sample size must be greater that 1 when calculating Stdev!");
    double sum = 0.0;
    for (double v : values) sum += v;
    const double mean = sum / static_cast<double>(n);
    double squares = 0.0;
    for (double v : values) squares += (v - mean) * (v - mean);
    return std::sqrt(squares / static_cast<double>(n - 1));
}

double stdev(const DVector& values, long n) {
    // Tested while n is signed, since the cast below would turn a negative n into a huge length.
    if (n <= 1) ErrorMessage("Sample size must be greater that 1 when calculating Stdev!");
    return stdev(values.span(1, static_cast<std::size_t>(n)));
}

}  // namespace virelda
