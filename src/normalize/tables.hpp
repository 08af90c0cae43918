// Ratio and gene tables, built from the normalized intensities.
#pragma once

#include "input/run_types.hpp"
#include "numeric/arrays.hpp"

namespace virelda {

struct RatioTables {
    // [a][k][s]: case k of array a over its control at spot s; 0 where either is 0 or negative.
    DArray Ratio;
    // [g][k][j], j = (a - 1) * NumReplicates + r: Ratio of replicate r of gene g in array a.
    DArray GeneRatio;
    // [a][v][g]: mean ln of gene g's positive replicate intensities in sample position v of array a
    // (v = 1..NumCases: channel Case[a][v]; v = NumChannels: ControlChannel[a]); 0 when no
    // replicate is positive.
    DArray GeneLogMean;
};

// Builds the three tables (each released on its own by the driver). ControlChannel[a] and
// Case[a][k] must name channels 1..NumChannels of every array.
RatioTables buildRatioTables(const Dimensions& dims, const Design& design, const DArray& Intensity);

}  // namespace virelda
