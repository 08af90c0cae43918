// The merge result files, one per case/control ratio: the merged data sets, the counts of
// unusable and outlier spots per array, and one row of merged statistics per gene.
#pragma once

#include <iosfwd>
#include <string>

#include "input/run_types.hpp"
#include "numeric/arrays.hpp"
#include "results/replicates.hpp"

namespace virelda {

struct Console;
class OutSink;

// Writes the whole merge result file of ratio k (1..NumCases) to `out`, in one pass.
void writeMergeBody(OutSink& out, const Dimensions& dims, int k, const CharMatrix& DataFileName,
                    const CharMatrix& GeneName, const Design& design, const ReplicateStats& stats);

// For every ratio in turn: asks for the file name (existence test, overwrite answer) and
// writes the file (retrying under the same name after the cannot-write message and a key
// press). Returns MergeFileName[1..NumCases], names held whole.
CharMatrix writeMergeFiles(Console& con, const Dimensions& dims, const CharMatrix& DataFileName,
                           const CharMatrix& GeneName, const Design& design, const ReplicateStats& stats);

// The closing "OK!" message naming the normalized-data file and every merge result file.
void printClosingMessage(std::ostream& out, const Dimensions& dims, const std::string& normalizedName,
                         const CharMatrix& MergeFileName);

}  // namespace virelda
