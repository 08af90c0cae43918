#include "numeric/stats.hpp"

#include <cmath>
#include <cstdint>
#include <utility>

#include "numeric/fatal.hpp"

namespace virelda {

double rMean(std::span<const double> values) {
    double sum = 0.0;
    for (double v : values) sum += v;
    return sum / static_cast<double>(values.size());
}

double rMean(const DVector& values, long n) { return rMean(values.span(1, static_cast<std::size_t>(n))); }

double rMedian(std::span<const double> values) {
    const std::size_t n = values.size();
    DVector scratch = dvector(0, static_cast<long>(n));
    std::span<double> s = scratch.span(0, n);
    std::copy(values.begin(), values.end(), s.begin());
    quicksort(s);
    double median = (n % 2 == 1) ? s[(n - 1) / 2] : (s[n / 2 - 1] + s[n / 2]) * 0.5;
    free_dvector(scratch);
    return median;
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
    if (n <= 1) ErrorMessage("Sample size must be greater that 1 when calculating Stdev!");
    return stdev(values.span(1, static_cast<std::size_t>(n)));
}

// Randomized quicksort with pivots drawn from rand1(). The partition is three-way (smaller,
// equal, greater), so runs of equal values, common in integer exports, cost one pass instead
// of one level each; the recursion goes into the smaller side and loops on the larger, so its
// depth stays logarithmic. The sorted result is the same as that of any other sort.
void quicksort(std::span<double> values) {
    double* v = values.data();
    std::size_t n = values.size();
    while (n > 2) {
        const std::size_t p = static_cast<std::size_t>(rand1() * static_cast<double>(n));
        const double pivot = v[p];
        // Dutch national flag: [0, lt) < pivot, [lt, i) == pivot, (gt, n) > pivot.
        std::size_t lt = 0, i = 0, gt = n;
        while (i < gt) {
            if (v[i] < pivot) {
                std::swap(v[lt++], v[i++]);
            } else if (pivot < v[i]) {
                std::swap(v[i], v[--gt]);
            } else {
                ++i;
            }
        }
        const std::size_t lower = lt, upper = n - gt;
        if (lower < upper) {
            quicksort(std::span<double>(v, lower));
            v += gt;
            n = upper;
        } else {
            quicksort(std::span<double>(v + gt, upper));
            n = lower;
        }
    }
    if (n == 2 && v[0] > v[1]) std::swap(v[0], v[1]);
}

namespace {
// Wichmann-Hill generator state; every run starts from 1, 1, 1. Each thread draws its own
// sequence: the generator only picks quicksort's pivots, and a sort's result does not depend on
// them, so the threads that sort at once need not share (and race on) one state.
thread_local std::int32_t RX = 1, RY = 1, RZ = 1;
constexpr std::int32_t kModX = 30269, kModY = 30309, kModZ = 30323;
constexpr std::int32_t kMulX = 171, kMulY = 172, kMulZ = 170;
}  // namespace

// Wichmann-Hill: the fractional part of the sum of three multiplicative congruential
// generators (the second modulus is 30309 in this program).
double rand1() {
    RX = (kMulX * RX) % kModX;
    RY = (kMulY * RY) % kModY;
    RZ = (kMulZ * RZ) % kModZ;
    double x = RX / static_cast<double>(kModX) + RY / static_cast<double>(kModY) + RZ / static_cast<double>(kModZ);
    return x - std::trunc(x);
}

void resetRand1() { RX = RY = RZ = 1; }

}  // namespace virelda
