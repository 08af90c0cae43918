// Lowess normalization: removes the intensity-dependent dye effect of every array. The log ratio
// of each channel to the reference channel (the one with the dye of channel 1 of array 1) is
// fitted against the spot's average log intensity with the LOWESS smoother, and the channel is
// divided by the exponential of the fitted curve.
#pragma once

#include <functional>
#include <iosfwd>

#include "input/run_types.hpp"
#include "numeric/arrays.hpp"

namespace virelda {

// The run's fixed smoothing parameters.
inline constexpr double kLowessSpan = 2.0 / 3.0;      // span fraction f
inline constexpr int kLowessIterations = 3;           // robustness iterations
inline constexpr double kLowessDeltaFraction = 0.01;  // delta as a share of the range of A

// The explanation printed before the step runs, up to and including the blank line after the
// closing row of asterisks.
extern const char* const kLowessIntroduction;

// The loops of lowess_normalization that report their end to the caller; each runs over the n
// spots. A once, then for every corrected row its log ratios, the same in A order (both formed
// in one loop, reported one after the other) and the correction.
enum class LowessStep { AverageLogIntensity, LogRatios, LogRatiosInOrder, Corrected };
using LowessProgress = std::function<void(LowessStep step, int n)>;

// Normalizes rows 2..nc of x (rows 1..nc, columns 1..n) against row 1, which is left unchanged.
//   A[s] = ln(product of the positive x[c][s], c = 1..nc) / nc, once, from the uncorrected rows;
//   M[s] = ln(x[j][s] / x[1][s]), a non-positive value counting as 1;
//   x[j][s] /= exp(lowess fit of M against A at spot s).
// f and iter go to the smoother unchanged; delta is the delta fraction (times the range of A).
// progress is called at the end of every loop over the spots; it prints nothing here.
//
// Only spots 1..fitCount whose values are all numbers enter the fit (fitCount < 0: all n).
// Spots held as missing (not a number) stay so; the other spots left out of the fit (the
// control features after fitCount) are corrected by the fit interpolated at their A. With every
// spot in the fit, this is the plain computation above.
void lowess_normalization(DMatrix& x, int n, int nc, double f, int iter, double delta,
                          const LowessProgress& progress, int fitCount = -1);

// The console's progress for lowess_normalization, written to out: one dot per spot whose
// 0-based position is a multiple of 1000 for every loop, and in the loop that forms A a line
// break after the dot of every such position from 100000 on that is a multiple of 100000.
LowessProgress progressDots(std::ostream& out);

// Called for every array just before its channels are normalized and just after they are
// written back, with Intensity[array] as it then stands; lets the quality report look at every
// array before and after without keeping a copy of the intensities. The arrays are normalized
// in parallel (numeric/parallel.hpp): the observer is called from the thread that normalizes the
// array, so calls for different arrays may come at the same time and in any order (for one
// array, Before always comes before After); it must be safe for that, and it prints nothing.
enum class LowessMoment { Before, After };
using LowessObserver = std::function<void(int array, LowessMoment moment)>;

// The whole step for the run: the explanation, the running line, and for every array its
// channels put in the order of their dye numbers (DyeCode), normalized with the span and
// robustness iterations given (the run's defaults unless the command line sets them), and
// written back to Intensity[a][c][1..SpotNumber]. The arrays share the run's threads, one array
// per task; each array's progress dots are printed in array order as soon as it and the arrays
// before it are done, the same dots as one thread prints.
void normalizeLowess(const Dimensions& dims, const Design& design, DArray& Intensity, std::ostream& out,
                     double span = kLowessSpan, int iterations = kLowessIterations,
                     const LowessObserver& observe = {});

}  // namespace virelda
