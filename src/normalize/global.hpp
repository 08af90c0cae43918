// Global intensity normalization: every channel of every array is divided by its own mean or
// median, as the user chooses once for the run.
#pragma once

#include "console/console.hpp"
#include "input/run_types.hpp"
#include "numeric/arrays.hpp"

namespace virelda {

inline constexpr int kNormToMean = 1;
inline constexpr int kNormToMedian = 2;

struct GlobalNormalization {
    int NormMethod = 0;     // kNormToMean or kNormToMedian
    DMatrix ChannelMean;    // [a][c]; filled only for kNormToMean
    DMatrix ChannelMedian;  // [a][c]; filled only for kNormToMedian
};

// Asks for the method ("1" mean, "2" median, anything else asked again) and confirms it.
int askNormMethod(Console& con);

// Mean of the intensities 1..n of one channel that are 0 or greater; not-a-number when none is.
double channelMean(const DVector& intensity, int n);
// Median of all intensities 1..n of one channel, those held as missing (not a number) left
// out; not-a-number when none is left.
double channelMedian(const DVector& intensity, int n);

// The whole step: dialogue, channel summaries (taken before scaling), the console report and the
// scaling of Intensity[a][c][1..SpotNumber] in place.
//
// A summary that is not a positive finite number cannot serve as a divisor: dividing by zero
// would fill the channel with infinities, and dividing by a negative median would flip the sign
// of every value, so that the channel's ratios silently drop out of every later table. The run
// then ends after the report through ErrorMessage, naming the array, the channel, the method and
// the value, and Intensity is left unscaled.
GlobalNormalization normalizeGlobally(Console& con, const Dimensions& dims, DArray& Intensity);

}  // namespace virelda
