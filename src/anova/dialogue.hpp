// What the user sees of the analysis of variance: the design display with the Latin-square
// notice, the offer, and the ANOVA stage (model menu, table, report files, other model).
#pragma once

#include "console/console.hpp"
#include "input/run_types.hpp"
#include "numeric/arrays.hpp"

namespace virelda {

// Shows the design matrix (dye number and dye of every channel of every array), says whether
// the design looks like a Latin square, prints the note on the ANOVA method and asks whether
// to run it; on "y" runs ANOVA4Microarray. With a single array it prints and reads nothing.
void OfferAnova(Console& con, const Dimensions& dims, const Design& design, const CharMatrix& GeneName,
                const DArray& GeneLogMean);

// The ANOVA stage: model menu, fit, table on the screen, optional report file, optional fit
// of the other model (at most two fits and two report files), closing message naming the
// report files. Changes no table of the run.
void ANOVA4Microarray(Console& con, const DArray& GeneLogMean, int NumReplicates, const CharMatrix& GeneName,
                      int NumGenes, int NumArrays, int NumChannels, const IVector& ControlChannel,
                      const IMatrix& Case);

}  // namespace virelda
