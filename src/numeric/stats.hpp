// Descriptive statistics and sorting over arrays of doubles.
#pragma once

#include <span>

#include "numeric/arrays.hpp"

namespace virelda {

// Mean of values[1..n] (summed in index order).
double rMean(const DVector& values, long n);
double rMean(std::span<const double> values);

// Median of values[1..n] (mean of the two middle values for even n); values are not changed.
double rMedian(const DVector& values, long n);
double rMedian(std::span<const double> values);

// Sample standard deviation (divisor n - 1) of values[1..n]; n <= 1 is a fatal error.
double stdev(const DVector& values, long n);
double stdev(std::span<const double> values);

// Sorts values ascending in place; randomized quicksort with pivots from rand1().
void quicksort(std::span<double> values);

// Wichmann-Hill uniform generator on [0, 1); the same sequence in every run, each thread its
// own from the same start.
double rand1();
// Puts the calling thread's generator back to its state at program start (for tests).
void resetRand1();

}  // namespace virelda
