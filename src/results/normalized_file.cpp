#include "results/normalized_file.hpp"

#include <ostream>

#include "console/console.hpp"
#include "console/format.hpp"
#include "console/output_file.hpp"
#include "console/cells.hpp"

namespace virelda {

void writeNormalizedBody(OutSink& out, const Dimensions& dims, const NormalizedData& d) {
    const int NA = dims.NumArrays, NC = dims.NumChannels, NK = dims.NumCases, S = dims.SpotNumber;
    const Design& design = d.design;
    const bool byMean = d.NormMethod == 1;

    out.put("\nNormalized Data Files:\t\t\t");
    for (int a = 1; a <= NA; ++a) {
        out.put(' ');
        putText(out, d.DataFileName[a]);
        out.put('\t');
    }
    out.put("\nNormalization Information:\n");
    if (byMean)
        out.put("Method: Normalization to Mean \n\nMean Intensities(Backgound Subtracted): \n\n");
    else
        out.put("Method: Normalization to Median \n\nMedian Intensities(Backgound Subtracted): \n\n");
    for (int c = 1; c <= NC; ++c) out.put(sformat(" \t Channel %d ", c));
    out.put('\n');
    // The channel summaries taken before the scaling.
    const DMatrix& summary = byMean ? d.ChannelMean : d.ChannelMedian;
    for (int a = 1; a <= NA; ++a) {
        out.put(' ');
        putText(out, d.DataFileName[a]);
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

    out.put(sformat("Dyes (Fluorophors) Used the for the %d Arrays are\n", NA));
    for (int c = 1; c <= NC; ++c) out.put(sformat("\tChannel %d", c));
    out.put('\n');
    if (design.SameDyes == 1) {
        out.put(sformat("Arrays %d - %d", 1, NA));
        for (int c = 1; c <= NC; ++c) {
            out.put('\t');
            putText(out, design.Dye[1][c]);
        }
        out.put('\n');
    } else {
        for (int a = 1; a <= NA; ++a) {
            out.put(sformat("Array %d", a));
            for (int c = 1; c <= NC; ++c) {
                out.put('\t');
                putText(out, design.Dye[a][c]);
            }
            out.put('\n');
        }
    }
    out.put("Begin data\n");

    // Each file name stands above the first column of its array's block.
    out.put("\t\t");
    for (int a = 1; a <= NA; ++a) {
        putText(out, d.DataFileName[a]);
        for (int i = 0; i < NC + NK; ++i) out.put('\t');
    }
    out.put('\n');
    out.put("Number\t Gene Name\t");
    for (int a = 1; a <= NA; ++a) {
        for (int c = 1; c <= NC; ++c) out.put(sformat("Ch.%d Intensity \t", c));
        for (int k = 1; k <= NK; ++k)
            out.put(sformat("Case%d(Ch%d)/Control(Ch%d) Ratio\t", k, design.Case[a][k], design.ControlChannel[a]));
    }
    out.put('\n');

    for (int s = 1; s <= S; ++s) {
        putInt(out, s);
        out.put('\t');
        putNameCell(out, d.GeneName[s]);
        for (int a = 1; a <= NA; ++a) {
            const DMatrix& intensity = d.Intensity[a];
            for (int c = 1; c <= NC; ++c) {
                putFixed(out, intensity[c][s]);
                out.put("\t ");
            }
            const DMatrix& ratio = d.Ratio[a];
            for (int k = 1; k <= NK; ++k) {
                putNumber(out, ratio[k][s]);
                out.put('\t');
            }
        }
        out.put('\n');
    }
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
    const std::string name = chooseOutputName(con, dialogue);

    const NormalizedData data{DataFileName, GeneName, design, NormMethod, ChannelMean, ChannelMedian,
                              Intensity, Ratio, lowessNote};
    writeOutputFile(
        con, name, [&](OutSink& out) { writeNormalizedBody(out, dims, data); },
        [](std::ostream& out, const std::string& failed) {
            out << "\aCannot write to the data file <" << failed << ">.\n"
                << "Close the Excel or other application which opens this file.\n"
                << "Then press any key to continue.\n";
        });
    // Blank lines after the file is written (once, also after a retry).
    con.out << "\n\n";
    return name;
}

}  // namespace virelda
