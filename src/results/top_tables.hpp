// The tidy tables: the normalized data of every spot, per case/control ratio a top table of
// the field's moderated t-tests, and per saved ANOVA model a table of its fold changes. Tab-separated, the header on line 1, one row per gene, NA
// for a missing value and every number in the shortest form that reads back to the same double,
// so that R (read.delim), spreadsheets and scripts read them without help.
#pragma once

#include <string>
#include <vector>

#include "console/cells.hpp"
#include "input/run_types.hpp"
#include "numeric/arrays.hpp"
#include "results/normalized_file.hpp"
#include "results/gene_tests.hpp"
#include "results/top_statistics.hpp"

namespace virelda {

struct Console;
class OutSink;

// File names inside the tables folder: normalized.tsv, top_case<k>.tsv and
// anova<model>_foldchanges.tsv.
inline constexpr const char* kNormalizedTableName = "normalized.tsv";
std::string topTableName(int k);
std::string foldChangeTableName(int model);

// A number cell: the shortest round-trip form, NA for NaN, Inf and -Inf for the infinities.
void putTidyNumber(OutSink& out, double value);
// The same cell written at first, which has room for kTidyNumberRoom characters; returns its end.
inline constexpr std::size_t kTidyNumberRoom = kShortestRoom;
char* tidyNumberChars(char* first, double value);
// A text cell, as putTextCell writes it (control bytes as blanks, a leading ' where a spreadsheet
// would see a formula); a text holding a double quote is quoted, its quotes doubled, so that a
// reader that honours quotes takes it as one cell.
void putTidyText(OutSink& out, const std::string& text);

// The top table of ratio k, rows in the order of tests.order:
//   Gene  Spots  Name  Arrays  logFC  AveExpr  t  P.Value  adj.P.Val
// Arrays: the arrays with a value for the gene; logFC: its mean log2 ratio of case to control;
// AveExpr: its mean log2 intensity; t and P.Value: the moderated t-test; adj.P.Val: its
// Benjamini-Hochberg adjustment (gene_tests.hpp).
void writeTopTableBody(OutSink& out, const Dimensions& dims, const CharMatrix& GeneName, const GeneTests& tests);

// The fold changes of one ANOVA model, genes in order: Gene  Spots  Name, then FC.Case<k> and
// P.Case<k> for every case, then adj.P.Case<k> for every case. FoldChange[g][k], P[g][k].
void writeFoldChangeBody(OutSink& out, const Dimensions& dims, const CharMatrix& GeneName, const DMatrix& FoldChange,
                         const DMatrix& P);

// The normalized-data file as a table, one row per spot:
//   Spot  Gene  Name  Array<a>.Ch<c> ...  Array<a>.Case<k>.Ratio ...
// (every channel's normalized intensity, then every case's ratio to the control, for array 1,
// then array 2, ...). Gene is the spot's gene number (NA for the spots past the last whole gene);
// a ratio that could not be formed (a channel not above 0) is NA, an empty name an empty cell.
void writeNormalizedTableBody(OutSink& out, const Dimensions& dims, const NormalizedData& data);
// Writes normalized.tsv into `dir` (which exists) likewise; returns its path.
std::string writeNormalizedTable(Console& con, const std::string& dir, const Dimensions& dims,
                                 const NormalizedData& data);

// The gene tests of every ratio, tests[k - 1] for case k, from the loess-normalized M and A.
std::vector<GeneTests> computeAllGeneTests(const Dimensions& dims, const Design& design, const MaTables& ma,
                                           const GeneTestSettings& settings = {});

// Writes top_case<k>.tsv of every ratio into the folder `dir` (which exists), replacing a file
// of that name; a file that cannot be written is reported as the other writers do. Returns the
// paths written.
std::vector<std::string> writeTopTables(Console& con, const std::string& dir, const Dimensions& dims,
                                        const CharMatrix& GeneName, const std::vector<GeneTests>& tests);
// Writes anova<model>_foldchanges.tsv into `dir` likewise; returns its path.
std::string writeFoldChangeTable(Console& con, const std::string& dir, int model, const Dimensions& dims,
                                 const CharMatrix& GeneName, const DMatrix& FoldChange, const DMatrix& P);

}  // namespace virelda
