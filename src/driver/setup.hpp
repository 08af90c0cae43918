// The banner, the set-up dialogue and the credits.
#pragma once

#include <iosfwd>

#include "input/run_types.hpp"
#include "version.hpp"

namespace virelda {

struct Console;

void printBanner(std::ostream& out);
void printCredits(std::ostream& out);

// Asks for NumArrays, NumReplicates and NumChannels (sets NumCases) and the export file of
// every array; lists the chosen files. Returns DataFileName (1..NumArrays; names held whole).
// replicatesByName: the number of replicated spots is not asked (the reading of the scans sets
// it from their probe IDs); one line says so.
CharMatrix runSetupDialogue(Console& con, Dimensions& dims, bool replicatesByName = false);

}  // namespace virelda
