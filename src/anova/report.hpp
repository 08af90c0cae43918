// The ANOVA table on the screen and the ANOVA report file (table, R-square and the estimated
// fold changes with their p-values, tab-separated).
#pragma once

#include <iosfwd>
#include <string>

#include "anova/fit.hpp"
#include "numeric/arrays.hpp"

namespace virelda {

class OutSink;

// The right-hand side of each model, as the menu, the screen and the report show it.
inline constexpr const char* kModelFormula[3] = {
    "", "log(y)=mu+Ai+Vk+Gg+(AG)ig+(VG)kg+Eikg", "log(y)=mu+Ai+Vk+Gg+(VG)kg+Eikg"};

// One table row as both the screen and the report write it: an effect row with F and P, the
// residual row with its mean square, the total row with its sum of squares only.
std::string formatAnovaRow(const AnovaRow& row);

// "ANOVA Table for Model %d:", the model line, the header, the rows and R-square.
void printAnovaTable(std::ostream& out, const AnovaFit& fit);

// In place of the table of a fit that cannot be tested: which model, why, in the user's terms,
// and that no table or report follows.
void printUntestableModel(std::ostream& out, const AnovaFit& fit);

// The report file of one fit. Gene g is named by its last spot, GeneName[g * NumReplicates];
// the fold-change columns are labelled with array 1's channel numbers.
void writeAnovaReport(OutSink& file, const AnovaFit& fit, int NumReplicates, const CharMatrix& GeneName,
                      int NumGenes, int NumCases, const IVector& ControlChannel, const IMatrix& Case);

}  // namespace virelda
