// The run's dimensions for result tests: arrays, replicated spots per gene, genes and cases.
#pragma once

#include "input/run_types.hpp"

namespace virelda::testing {

inline Dimensions dimensionsOf(int arrays, int replicates, int genes, int cases = 1) {
    Dimensions d;
    d.NumArrays = arrays;
    d.NumReplicates = replicates;
    d.NumChannels = cases + 1;
    d.NumCases = cases;
    d.NumGenes = genes;
    d.SpotNumber = genes * replicates;
    return d;
}

}  // namespace virelda::testing
