#include "results/top_tables.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <ostream>
#include <string_view>
#include <vector>

#include "console/cells.hpp"
#include "console/console.hpp"
#include "console/output_file.hpp"
#include "numeric/parallel.hpp"
#include "results/cannot_write.hpp"

namespace virelda {

namespace {

// The first three cells of a row and their tabs: gene number, its spot range ("4-6", or the
// spot number when every gene has one spot) and the name of its last spot, as the merge files
// name it.
void putGene(OutSink& out, int g, const Dimensions& dims, const CharMatrix& GeneName) {
    putInt(out, g);
    out.put('\t');
    putInt(out, spotOf(dims, g, 1));
    if (dims.NumReplicates > 1) {
        out.put('-');
        putInt(out, spotOf(dims, g, dims.NumReplicates));
    }
    out.put('\t');
    putTidyText(out, GeneName[spotOf(dims, g, dims.NumReplicates)]);
    out.put('\t');
}

// The length of a row's gene cells, for the size of the blocks of rows formatted apart: the
// number, the spot range and a name of a few dozen characters.
constexpr std::size_t kGeneCellsBytes = 64;

// As the merge files say it.
const CannotWriteDataFile cannotWrite{": <"};

}  // namespace

std::string topTableName(int k) { return "top_case" + std::to_string(k) + ".tsv"; }
std::string foldChangeTableName(int model) { return "anova" + std::to_string(model) + "_foldchanges.tsv"; }

char* tidyNumberChars(char* first, double value) {
    if (std::isnan(value)) {
        std::memcpy(first, "NA", 2);
        return first + 2;
    }
    if (std::isinf(value)) {
        const std::string_view text = value > 0 ? "Inf" : "-Inf";
        std::memcpy(first, text.data(), text.size());
        return first + text.size();
    }
    return putShortest(first, value);
}

void putTidyNumber(OutSink& out, double value) {
    char buf[kTidyNumberRoom];
    out.put(std::string_view(buf, static_cast<std::size_t>(tidyNumberChars(buf, value) - buf)));
}

void putTidyText(OutSink& out, const std::string& text) {
    const std::string_view s(text.c_str());
    if (s.find('"') == std::string_view::npos) {
        putTextCell(out, s);
        return;
    }
    // R reads a cell holding a quote when the cell is quoted and its quotes doubled; the cell
    // inside the quotes is the text cell the other files would write.
    OutSink cell;
    putTextCell(cell, s);
    out.put('"');
    for (char ch : cell.text()) {
        if (ch == '"') out.put('"');
        out.put(ch);
    }
    out.put('"');
}

void writeTopTableBody(OutSink& out, const Dimensions& dims, const CharMatrix& GeneName, const GeneTests& tests) {
    // With a dye coefficient in the model its estimate follows, as one more column.
    const bool dye = tests.dyeColumn && !tests.dyeEffect.empty();
    out.put(dye ? "Gene\tSpots\tName\tArrays\tlogFC\tAveExpr\tt\tP.Value\tadj.P.Val\tDyeEffect\n"
                : "Gene\tSpots\tName\tArrays\tlogFC\tAveExpr\tt\tP.Value\tadj.P.Val\n");
    const ModeratedTests& m = tests.moderated;
    // Row j is the gene ranked j-th; blocks of rows are formatted in parallel and written in
    // order. A row: the gene's cells and five or six numbers of up to two dozen characters.
    putInParallel(out, tests.order.size(), kGeneCellsBytes + 24 * (dye ? 6 : 5),
                  [&](OutSink& sink, std::size_t first, std::size_t last) {
                      for (std::size_t j = first; j < last; ++j) {
                          const int g = tests.order[j];
                          const auto i = static_cast<std::size_t>(g - 1);
                          putGene(sink, g, dims, GeneName);
                          putInt(sink, tests.arrays[i]);
                          for (double v : {tests.logFC[i], tests.aveExpr[i], m.t[i], m.p[i], tests.adjP[i]}) {
                              sink.put('\t');
                              putTidyNumber(sink, v);
                          }
                          if (dye) {
                              sink.put('\t');
                              putTidyNumber(sink, tests.dyeEffect[i]);
                          }
                          sink.put('\n');
                      }
                  });
}

void writeFoldChangeBody(OutSink& out, const Dimensions& dims, const CharMatrix& GeneName, const DMatrix& FoldChange,
                         const DMatrix& P) {
    const int NG = dims.NumGenes, NK = dims.NumCases;
    out.put("Gene\tSpots\tName");
    for (int k = 1; k <= NK; ++k) {
        out.put("\tFC.Case" + std::to_string(k));
        out.put("\tP.Case" + std::to_string(k));
    }
    for (int k = 1; k <= NK; ++k) out.put("\tadj.P.Case" + std::to_string(k));
    out.put('\n');
    DMatrix adjusted = adjustPerCase(P, NG, NK);
    // Genes in order, blocks of rows formatted in parallel: three numbers per case.
    putInParallel(out, static_cast<std::size_t>(std::max(NG, 0)),
                  kGeneCellsBytes + 3 * 24 * static_cast<std::size_t>(std::max(NK, 0)),
                  [&](OutSink& sink, std::size_t first, std::size_t last) {
                      for (int g = static_cast<int>(first) + 1; g <= static_cast<int>(last); ++g) {
                          putGene(sink, g, dims, GeneName);
                          for (int k = 1; k <= NK; ++k) {
                              putTidyNumber(sink, FoldChange[g][k]);
                              sink.put('\t');
                              putTidyNumber(sink, P[g][k]);
                              sink.put('\t');
                          }
                          for (int k = 1; k <= NK; ++k) {
                              putTidyNumber(sink, adjusted[g][k]);
                              sink.put(k < NK ? '\t' : '\n');
                          }
                      }
                  });
    free_dmatrix(adjusted);
}

std::vector<GeneTests> computeAllGeneTests(const Dimensions& dims, const Design& design, const MaTables& ma,
                                           const GeneTestSettings& settings) {
    // One case per task: each case's tests read only its own M and A.
    std::vector<GeneTests> tests(static_cast<std::size_t>(std::max(dims.NumCases, 0)));
    parallelFor(tests.size(),
                [&](std::size_t i) { tests[i] = computeGeneTests(dims, design, ma, static_cast<int>(i) + 1, settings); });
    return tests;
}

std::vector<std::string> writeTopTables(Console& con, const std::string& dir, const Dimensions& dims,
                                        const CharMatrix& GeneName, const std::vector<GeneTests>& tests) {
    std::vector<std::string> written;
    for (int k = 1; k <= dims.NumCases; ++k) {
        const GeneTests& t = tests[static_cast<std::size_t>(k - 1)];
        written.push_back(inFolder(dir, topTableName(k)));
        writeOutputFile(
            con, written.back(), [&](OutSink& out) { writeTopTableBody(out, dims, GeneName, t); }, cannotWrite);
    }
    return written;
}

namespace {

// "\tID\tBlock\tRow\tColumn\tLine" of spot s; NA where a place fills up a gene.
void putPlace(OutSink& sink, const SpotPlaces& p, int s) {
    const auto u = static_cast<std::size_t>(s);
    sink.put('\t');
    putTidyText(sink, p.id[u]);
    if (p.line[u] == 0) {
        sink.put("\tNA\tNA\tNA\tNA");
        return;
    }
    for (int v : {p.block[u], p.row[u], p.column[u]}) {
        sink.put('\t');
        putInt(sink, v);
    }
    sink.put('\t');
    putInt(sink, static_cast<int>(std::min<long>(p.line[u], 2147483647L)));
}

}  // namespace

void writeNormalizedTableBody(OutSink& out, const Dimensions& dims, const NormalizedData& d) {
    const int NA = dims.NumArrays, NC = dims.NumChannels, NK = dims.NumCases, NR = dims.NumReplicates;
    out.put("Spot\tGene\tName");
    // Scanner files: every spot's probe ID and its place in array 1's scan.
    const SpotPlaces* places = d.places;
    if (places) out.put("\tID\tBlock\tRow\tColumn\tLine");
    for (int a = 1; a <= NA; ++a) {
        for (int c = 1; c <= NC; ++c) {
            out.put("\tArray");
            putInt(out, a);
            out.put(".Ch");
            putInt(out, c);
        }
        for (int k = 1; k <= NK; ++k) {
            out.put("\tArray");
            putInt(out, a);
            out.put(".Case");
            putInt(out, k);
            out.put(".Ratio");
        }
    }
    out.put('\n');
    const long lastWholeSpot = static_cast<long>(dims.NumGenes) * NR;
    const std::size_t bytesPerRow = 32 + 20 * static_cast<std::size_t>(NA) * static_cast<std::size_t>(NC + NK);
    putInParallel(out, static_cast<std::size_t>(std::max(dims.SpotNumber, 0)), bytesPerRow,
                  [&](OutSink& sink, std::size_t first, std::size_t last) {
                      char cells[4096];
                      for (std::size_t i = first; i < last; ++i) {
                          const int s = static_cast<int>(i) + 1;
                          putInt(sink, s);
                          sink.put('\t');
                          if (s <= lastWholeSpot)
                              putInt(sink, (s - 1) / NR + 1);  // the gene g of spotOf(g, r)
                          else
                              sink.put("NA");
                          sink.put('\t');
                          // An empty name field, held as a single tab, stays an empty cell.
                          const std::string& name = d.GeneName[s];
                          if (name != "\t") putTidyText(sink, name);
                          if (places) putPlace(sink, *places, s);
                          // The row's numbers gather in `cells` and go to the sink a few
                          // hundred at a time, not one by one.
                          char* at = cells;
                          const auto cell = [&](double v) {
                              if (at + 1 + kTidyNumberRoom > cells + sizeof cells) {
                                  sink.put(std::string_view(cells, static_cast<std::size_t>(at - cells)));
                                  at = cells;
                              }
                              *at++ = '\t';
                              at = tidyNumberChars(at, v);
                          };
                          for (int a = 1; a <= NA; ++a) {
                              for (int c = 1; c <= NC; ++c) cell(d.Intensity[a][c][s]);
                              for (int k = 1; k <= NK; ++k) {
                                  const double ratio = d.Ratio[a][k][s];
                                  cell(ratio > 0 && std::isfinite(ratio) ? ratio : std::numeric_limits<double>::quiet_NaN());
                              }
                          }
                          *at++ = '\n';
                          sink.put(std::string_view(cells, static_cast<std::size_t>(at - cells)));
                      }
                  });
}

std::string writeNormalizedTable(Console& con, const std::string& dir, const Dimensions& dims,
                                 const NormalizedData& data) {
    const std::string name = inFolder(dir, kNormalizedTableName);
    writeOutputFile(con, name, [&](OutSink& out) { writeNormalizedTableBody(out, dims, data); }, cannotWrite);
    return name;
}

std::string writeFoldChangeTable(Console& con, const std::string& dir, int model, const Dimensions& dims,
                                 const CharMatrix& GeneName, const DMatrix& FoldChange, const DMatrix& P) {
    const std::string name = inFolder(dir, foldChangeTableName(model));
    writeOutputFile(
        con, name, [&](OutSink& out) { writeFoldChangeBody(out, dims, GeneName, FoldChange, P); }, cannotWrite);
    return name;
}

}  // namespace virelda
