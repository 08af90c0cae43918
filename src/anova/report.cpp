/*
 * Turns a fitted ANOVA model into text, for the screen or as a tab-separated report file. Both
 * outputs build their table rows with formatAnovaRow, so the same fit shows the same figures in
 * both. A fit that is not testable carries no rows and no fold changes, and printUntestableModel
 * gives the reason instead of a table. The report goes on after the table with one row per gene,
 * formatted in parallel blocks.
 */
#include "anova/report.hpp"

#include <algorithm>
#include <ostream>

#include "console/cells.hpp"
#include "console/format.hpp"
#include "console/output_file.hpp"

namespace virelda {

// All three formats hold five tabs, so an empty cell still keeps its column: the total row ends in
// three tabs, where MS, F and P would stand.
std::string formatAnovaRow(const AnovaRow& row) {
    const char* name = Source[row.source];
    if (row.source == kSourceTotal) return sformat("%s\t%d\t%f\t\t\t\n", name, row.df, row.SS);
    if (row.source == kSourceResidual) return sformat("%s\t%d\t%f\t%f\t\t\n", name, row.df, row.SS, row.MS);
    return sformat("%s\t%d\t%f\t%f\t%f\t%f\n", name, row.df, row.SS, row.MS, row.F, row.P);
}

void printAnovaTable(std::ostream& out, const AnovaFit& fit) {
    out << sformat("ANOVA Table for Model %d:\n\n", fit.model);
    out << "         " << kModelFormula[fit.model] << "\n";
    out << "\n\n"
        << "Source     \tDF      \tSS      \tMS       \tF-value       \tP-value\n";
    for (const AnovaRow& row : fit.rows) out << formatAnovaRow(row);
    out << "\n\n" << sformat("R-square=\t%f\n", fit.RSquare);
}

namespace {

const char* untestableReason(AnovaVerdict verdict) {
    // There is no default case, so a compiler that warns about unhandled enumerators can point out
    // a newly added verdict.
    switch (verdict) {
    case AnovaVerdict::kOneGene:
        return "only 1 gene: no degrees of freedom are left for the gene effects, so no F test can be made";
    case AnovaVerdict::kConstantData:
        return "the data are the same for every gene in every channel of every array: there is no variation, "
               "so no F test can be made";
    case AnovaVerdict::kExactFit:
        return "the model fits the data exactly (its residual sum of squares is zero up to rounding), "
               "so no F test can be made";
    case AnovaVerdict::kNotFinite:
        return "the sums of squares are too large to be represented, so no F test can be made";
    case AnovaVerdict::kTestable:
        break;
    }
    return "";
}

}  // namespace

void printUntestableModel(std::ostream& out, const AnovaFit& fit) {
    out << sformat("ANOVA for Model %d cannot be tested:\n", fit.model) << untestableReason(fit.verdict) << ".\n"
        << "No ANOVA table is given and no report can be saved for this model.\n";
}

// Needs a testable fit whose fold changes cover genes 1..NumGenes and cases 1..NumCases, since the
// loops below index them directly.
void writeAnovaReport(OutSink& file, const AnovaFit& fit, int NumReplicates, const CharMatrix& GeneName,
                      int NumGenes, int NumCases, const IVector& ControlChannel, const IMatrix& Case) {
    file.put("\n\n");
    file.put("       ANOVA Table for Model:\n\n");
    file.put("         ");
    file.put(kModelFormula[fit.model]);
    file.put("\n\n");
    file.put("Source\tDF\tSS\tMS\tF-value\tP-value\n");
    for (const AnovaRow& row : fit.rows) file.put(formatAnovaRow(row));
    file.put("\n\n");
    file.put(sformat("R-square=\t%f\n", fit.RSquare));

    file.put("\n\n     The Estimated Fold Changes and P-values\n\n");
    file.put("Number\t Gene Name\t");
    // Each pass heads two columns, ratio then p-value, in the order the gene rows fill them.
    for (int k = 1; k <= NumCases; ++k)
        file.put(sformat("Case%d(Ch%d)/Control(Ch%d) Ratio\tP-value\t", k, Case[1][k], ControlChannel[1]));
    file.put("\n");

    // One row per gene, blocks of rows formatted in parallel and written in order: the gene's
    // cells and two numbers of about a dozen characters per case.
    const std::size_t bytesPerRow = 64 + 2 * 12 * static_cast<std::size_t>(std::max(NumCases, 0));
    // A negative count is raised to 0 before the cast, which would otherwise turn it into a huge
    // size.
    putInParallel(file, static_cast<std::size_t>(std::max(NumGenes, 0)), bytesPerRow,
                  [&](OutSink& sink, std::size_t first, std::size_t last) {
                      // Blocks count rows from 0 and genes count from 1: first = 0 and last = 10
                      // covers genes 1 to 10.
                      for (int g = static_cast<int>(first) + 1; g <= static_cast<int>(last); ++g) {
                          putGeneCells(sink, g, NumReplicates, GeneName);
                          for (int k = 1; k <= NumCases; ++k) {
                              putFixed(sink, fit.FoldChange[g][k]);
                              sink.put('\t');
                              putFixed(sink, fit.FoldChangeP[g][k]);
                              sink.put('\t');
                          }
                          sink.put('\n');
                      }
                  });
}

}  // namespace virelda
