// What the user sees of the analysis of variance: the design display with the Latin-square
// notice, the offer, and the ANOVA stage (model menu, table, report files, other model).
#pragma once

#include <vector>

#include "anova/fit.hpp"
#include "console/console.hpp"
#include "input/run_types.hpp"
#include "numeric/arrays.hpp"

namespace virelda {

// Shows the design matrix (dye number and dye of every channel of every array), says whether
// the design looks like a Latin square, prints the note on the ANOVA method and asks whether
// to run it; on "y" runs ANOVA4Microarray. With a single array it prints and reads nothing.
// With keepFits, returns every fit made, in the order made, each saved one naming its report
// file (none when ANOVA is not run); without it returns none, and each fit is released before
// the next.
std::vector<AnovaFit> OfferAnova(Console& con, const Dimensions& dims, const Design& design,
                                 const CharMatrix& GeneName, const DArray& GeneLogMean, bool keepFits = false);

// The ANOVA stage: model menu, fit, table on the screen, optional report file, optional fit
// of the other model (at most two fits and two report files), closing message naming the
// report files. Changes no table of the run.
//
// A report name under which a file exists is used only after "y" to the overwrite question;
// otherwise another name is asked for. A model that cannot be tested (one gene, constant
// data, an exact fit) is reported in place of its table, with no save question; the question
// for the other model is asked as after any first fit, so the answers that follow are the
// same kind of answers whatever the data. With keepFits, returns every fit made, the saved
// ones naming their report files.
std::vector<AnovaFit> ANOVA4Microarray(Console& con, const Dimensions& dims, const Design& design,
                                       const CharMatrix& GeneName, const DArray& GeneLogMean,
                                       bool keepFits = false);

}  // namespace virelda
