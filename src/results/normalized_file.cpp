#include "results/normalized_file.hpp"

#include <algorithm>
#include <cmath>
#include <ostream>

#include "console/console.hpp"
#include "console/format.hpp"
#include "console/output_file.hpp"
#include "console/cells.hpp"
#include "results/cannot_write.hpp"

namespace virelda {

namespace {

// The file names, the channel summaries taken before the scaling, and the methods used.
void putNormalizationSummary(OutSink& out, const Dimensions& dims, const NormalizedData& d) {
    const int NA = dims.NumArrays, NC = dims.NumChannels;
    const bool byMean = d.NormMethod == 1;
    out.put("\nNormalized Data Files:\t\t\t");
    for (int a = 1; a <= NA; ++a) {
        out.put(' ');
        putTextCell(out, d.DataFileName[a]);
        out.put('\t');
    }
    out.put("\nNormalization Information:\n");
    if (byMean)
        out.put("Method: Normalization to Mean \n\nMean Intensities(Backgound Subtracted): \n\n");
    else
        out.put("Method: Normalization to Median \n\nMedian Intensities(Backgound Subtracted): \n\n");
    for (int c = 1; c <= NC; ++c) out.put(sformat(" \t Channel %d ", c));
    out.put('\n');
    const DMatrix& summary = byMean ? d.ChannelMean : d.ChannelMedian;
    for (int a = 1; a <= NA; ++a) {
        out.put(' ');
        putTextCell(out, d.DataFileName[a]);
        out.put('\t');
        for (int c = 1; c <= NC; ++c) {
            out.put(' ');
            putFixed(out, summary[a][c]);
            out.put('\t');
        }
        out.put("\n\n");
    }
    out.put("Lowess Fit Normalization Was Used After the Above Normalization.\n");
    if (!d.lowessNote.empty()) {
        out.put(d.lowessNote);
        out.put('\n');
    }
    out.put("\n\n");
}

// The dyes of every channel: one line for all arrays when they carry the same dyes, else one
// line per array.
void putDyes(OutSink& out, const Dimensions& dims, const Design& design) {
    const int NA = dims.NumArrays, NC = dims.NumChannels;
    out.put(sformat("Dyes (Fluorophors) Used the for the %d Arrays are\n", NA));
    for (int c = 1; c <= NC; ++c) out.put(sformat("\tChannel %d", c));
    out.put('\n');
    const bool same = design.SameDyes == 1;
    for (int a = 1; a <= (same ? 1 : NA); ++a) {
        out.put(same ? sformat("Arrays %d - %d", 1, NA) : sformat("Array %d", a));
        for (int c = 1; c <= NC; ++c) {
            out.put('\t');
            putTextCell(out, design.Dye[a][c]);
        }
        out.put('\n');
    }
}

// The two header lines of the data: each file name stands above the first column of its
// array's block, then the column names.
void putDataHeader(OutSink& out, const Dimensions& dims, const NormalizedData& d) {
    const int NA = dims.NumArrays, NC = dims.NumChannels, NK = dims.NumCases;
    out.put("Begin data\n");
    out.put("\t\t");
    for (int a = 1; a <= NA; ++a) {
        putTextCell(out, d.DataFileName[a]);
        for (int i = 0; i < NC + NK; ++i) out.put('\t');
    }
    out.put('\n');
    out.put("Number\t Gene Name\t");
    for (int a = 1; a <= NA; ++a) {
        for (int c = 1; c <= NC; ++c) out.put(sformat("Ch.%d Intensity \t", c));
        for (int k = 1; k <= NK; ++k)
            out.put(sformat("Case%d(Ch%d)/Control(Ch%d) Ratio\t", k, d.design.Case[a][k], d.design.ControlChannel[a]));
    }
    out.put('\n');
}

// One row per spot: its number and gene name, then every array's intensities and ratios. The
// cells are formatted in line (flatten): this loop writes most of the file.
[[gnu::flatten]] void putSpotRows(OutSink& out, const Dimensions& dims, const NormalizedData& d, int first,
                                  int last) {
    const int NA = dims.NumArrays, NC = dims.NumChannels, NK = dims.NumCases;
    // A row's number cells gather in `cells` and go to the sink a few hundred at a time.
    char cells[8192];
    char* const full = cells + sizeof cells - (kCellRoom + 3);  // room for a cell, its tab and blank, the line end
    for (int s = first; s <= last; ++s) {
        putInt(out, s);
        out.put('\t');
        putNameCell(out, d.GeneName[s]);
        char* at = cells;
        for (int a = 1; a <= NA; ++a) {
            const DMatrix& intensity = d.Intensity[a];
            for (int c = 1; c <= NC; ++c) {
                if (at > full) {
                    out.put(std::string_view(cells, static_cast<std::size_t>(at - cells)));
                    at = cells;
                }
                // A spot held as missing (a flagged spot of a scanner file) is written "-".
                if (std::isnan(intensity[c][s]))
                    *at++ = '-';
                else
                    at = fixedChars(at, intensity[c][s]);
                *at++ = '\t';
                *at++ = ' ';
            }
            const DMatrix& ratio = d.Ratio[a];
            for (int k = 1; k <= NK; ++k) {
                if (at > full) {
                    out.put(std::string_view(cells, static_cast<std::size_t>(at - cells)));
                    at = cells;
                }
                at = numberChars(at, ratio[k][s]);
                *at++ = '\t';
            }
        }
        *at++ = '\n';
        out.put(std::string_view(cells, static_cast<std::size_t>(at - cells)));
    }
}

}  // namespace

void writeNormalizedBody(OutSink& out, const Dimensions& dims, const NormalizedData& d) {
    putNormalizationSummary(out, dims, d);
    putDyes(out, dims, d.design);
    putDataHeader(out, dims, d);
    // A row: the spot's number and name, then a cell of about a dozen characters for every
    // intensity and ratio.
    const std::size_t bytesPerRow =
        32 + 12 * static_cast<std::size_t>(dims.NumArrays) * static_cast<std::size_t>(dims.NumChannels + dims.NumCases);
    putInParallel(out, static_cast<std::size_t>(std::max(dims.SpotNumber, 0)), bytesPerRow,
                  [&](OutSink& sink, std::size_t first, std::size_t last) {
                      putSpotRows(sink, dims, d, static_cast<int>(first) + 1, static_cast<int>(last));
                  });
}

std::string writeNormalizedDataFile(Console& con, const Dimensions& dims, const CharMatrix& DataFileName,
                                    const CharMatrix& GeneName, const Design& design, int NormMethod,
                                    const DMatrix& ChannelMean, const DMatrix& ChannelMedian,
                                    const DArray& Intensity, const DArray& Ratio, std::string_view lowessNote) {
    NameDialogue dialogue;
    dialogue.name = Ask{Question::NormalizedFile};
    dialogue.ask = [](std::ostream& out, int attempt) {
        if (attempt == 0) out << "\n\nType in the file name you want save your normalized data:\n\n";
    };
    dialogue.afterName = [](std::ostream& out) { out << "\n\n"; };
    dialogue.existsQuestion = [](std::ostream& out, const std::string& name) {
        out << "\aFile <" << name << "> exists! Do you want to overwrite the file: " << name << "?\n"
            << "Y----YES  or N----NO? Please choose Y or N.\n";
    };
    dialogue.refused = [](std::ostream& out) {
        out << "Type in another file name you want save your normalized data:\n";
    };
    // The typed name is kept whole, however long: nothing is cut or overrun.
    std::string name = chooseOutputName(con, dialogue);

    const NormalizedData data{DataFileName, GeneName, design, NormMethod, ChannelMean, ChannelMedian,
                              Intensity, Ratio, lowessNote, nullptr};
    writeOutputFile(con, name, dialogue, [&](OutSink& out) { writeNormalizedBody(out, dims, data); },
                    CannotWriteDataFile{" <"});
    // Blank lines after the file is written (once, also after a retry).
    con.out << "\n\n";
    return name;
}

}  // namespace virelda
