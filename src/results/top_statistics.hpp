// The Benjamini-Hochberg adjustment of the ANOVA fold changes' p-values, per case.
#pragma once

#include "numeric/arrays.hpp"
#include "numeric/moderated.hpp"

namespace virelda {

// BH adjustment of a two-sided p-value per gene and case, as ANOVA fold changes have them:
// Adjusted[g][k] for P[g][k], g = 1..NumGenes, k = 1..cases, adjusted per case over the genes.
DMatrix adjustPerCase(const DMatrix& P, int genes, int cases);

}  // namespace virelda
