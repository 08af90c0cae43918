// Descriptive statistics over arrays of doubles.
#pragma once

#include <span>

#include "numeric/arrays.hpp"

namespace virelda {

// Mean of values[1..n] (summed in index order).
double rMean(const DVector& values, long n);
double rMean(std::span<const double> values);

// Median of values[1..n] (mean of the two middle values for even n); values are not changed,
// nor copied (the two middle values are found by selection, numeric/select.hpp). Not-a-number
// when there are no values or one of them is not a number.
double rMedian(const DVector& values, long n);
double rMedian(std::span<const double> values);
// The same of a list already in ascending order, which only its middle needs to be read of.
double sortedMedian(std::span<const double> sorted);

// Sample standard deviation (divisor n - 1) of values[1..n]; n <= 1 is a fatal error.
double stdev(const DVector& values, long n);
double stdev(std::span<const double> values);

}  // namespace virelda
