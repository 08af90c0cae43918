// Analysis of variance of the per-gene log means as a complete, balanced three-way layout
// (array x variety x gene, one observation per cell), after Kerr, Martin and Churchill's
// ANOVA models for two-colour microarrays:
//
//   model 1: log(y) = mu + Ai + Vk + Gg + (AG)ig + (VG)kg + Eikg
//   model 2: log(y) = mu + Ai + Vk + Gg + (VG)kg + Eikg
//
// Because the layout is balanced, every effect is a difference of marginal means and every
// sum of squares a scaled sum of squared effects; no linear system is solved.
#pragma once

#include <string>
#include <vector>

#include "numeric/arrays.hpp"

namespace virelda {

// Sources of variation: indices into Source.
enum AnovaSource {
    kSourceArray = 0,
    kSourceVariety = 1,
    kSourceGene = 2,
    kSourceVarietyGene = 3,
    kSourceArrayGene = 4,
    kSourceResidual = 5,
    kSourceTotal = 6,
};
// Their names, right-aligned to 15 characters as the tables print them.
inline constexpr const char* Source[7] = {
    "          Array", "        Variety", "           Gene", " Variety x Gene",
    "   Array x Gene", "       Residual", "Corrected Total",
};

// One row of an ANOVA table. Effect rows carry every field; the residual row has no F and P
// (left 0); the total row only its degrees of freedom and sum of squares (MS, F, P left 0).
struct AnovaRow {
    int source;  // index into Source
    int df;
    double SS, MS, F, P;
};

// Whether the F tests and the fold-change t tests of a fit can be made, and if not, why.
enum class AnovaVerdict {
    kTestable,
    kOneGene,       // a single gene: the gene terms have 0 degrees of freedom
    kConstantData,  // every cell holds the same value: there is no variation at all
    kExactFit,      // the residual sum of squares is at most 1e-12 of the total: zero up to rounding
    kNotFinite,     // a sum of squares is not a finite number
};

struct AnovaFit {
    int model = 0;               // 1 or 2
    AnovaVerdict verdict = AnovaVerdict::kTestable;
    // The rest is filled only when the fit is testable.
    std::vector<AnovaRow> rows;  // in print order: effects, residual, total
    double RSquare = 0;
    DMatrix FoldChange;          // [g][k], g = 1..G, k = 1..V-1: case k over the control
    DMatrix FoldChangeP;         // two-sided t-test p-value of each fold change
    std::string savedAs;         // the report file the user saved it to; empty when not saved
};

// Fits `model` (1 or 2) to y[i][k][g] = GeneLogMean[i][k][g], i = 1..A arrays, k = 1..V
// varieties (cases 1..V-1, the control at V), g = 1..G genes. Prints nothing and keeps no
// state: a fit gives the same result whatever was fitted before it.
//
// @param  A >= 2, V >= 2, G >= 1
// @return the table rows (7 for model 1, 6 for model 2), R-square and, for every gene and
//         case, exp of the variety-by-gene contrast against the control with its p-value.
//         When the model cannot be tested (one gene, constant data, a residual that is zero
//         up to rounding), only the model and the verdict saying why: no F value, t value or
//         p-value is computed, so none is ever taken from a statistic that is not a number.
AnovaFit FitAnovaModel(const DArray& GeneLogMean, int A, int V, int G, int model);

}  // namespace virelda
