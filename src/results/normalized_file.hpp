// The normalized-data file: the normalization summary, the dyes, and every spot's normalized
// intensities and case/control ratios for all arrays side by side.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>

#include "input/run_types.hpp"
#include "numeric/arrays.hpp"

namespace virelda {

struct Console;
class OutSink;

// The tables the file is written from, all read only.
struct NormalizedData {
    const CharMatrix& DataFileName;  // [a], names held whole
    const CharMatrix& GeneName;      // [s]; an empty name is held as a single tab
    const Design& design;
    int NormMethod;                  // 1 = mean, 2 = median
    const DMatrix& ChannelMean;      // [a][c], read when NormMethod is 1
    const DMatrix& ChannelMedian;    // [a][c], read when NormMethod is 2
    const DArray& Intensity;         // [a][c][s], normalized
    const DArray& Ratio;             // [a][k][s]
    std::string_view lowessNote = {};  // a line on lowess settings other than the defaults, or empty
    const SpotPlaces* places = nullptr;  // scanner files: where every spot lies (tidy table only)
};

// Writes the whole file to `out`, in one pass.
void writeNormalizedBody(OutSink& out, const Dimensions& dims, const NormalizedData& data);

// Asks for the file name (existence test, overwrite answer), writes the file (retrying under
// the same name after the cannot-write message and a key press) and returns the name.
std::string writeNormalizedDataFile(Console& con, const Dimensions& dims, const CharMatrix& DataFileName,
                                    const CharMatrix& GeneName, const Design& design, int NormMethod,
                                    const DMatrix& ChannelMean, const DMatrix& ChannelMedian,
                                    const DArray& Intensity, const DArray& Ratio,
                                    std::string_view lowessNote = {});

}  // namespace virelda
