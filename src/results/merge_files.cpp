#include "results/merge_files.hpp"

#include <limits>
#include <ostream>

#include "console/console.hpp"
#include "console/format.hpp"
#include "console/output_file.hpp"
#include "console/cells.hpp"

namespace virelda {

void writeMergeBody(OutSink& out, const Dimensions& dims, int k, const CharMatrix& DataFileName,
                    const CharMatrix& GeneName, const Design& design, const ReplicateStats& st) {
    const int NA = dims.NumArrays, NC = dims.NumChannels, NR = dims.NumReplicates, NG = dims.NumGenes;
    // Ratio k is named by the channels of array 1.
    const int caseChannel = design.Case[1][k], controlChannel = design.ControlChannel[1];

    out.put("\n\n");
    out.put(sformat("\t\t\t\tResults for Ratio: Case%d(Ch%d)/Control(Ch%d).\n\n", k, caseChannel, controlChannel));
    out.put(sformat("The number of data sets merged:\t\t\t\t\t %d\n", NA));
    out.put(sformat("The number of genes in each file:\t\t\t\t\t %d\n", NG));
    out.put(sformat("The nummber of replicated spots in each file:\t\t\t\t\t %d\n\n", NR));

    out.put("Image Information:\n");
    const bool same = design.SameDyes == 1;
    if (same)
        out.put("Since the experimental designs of all the data sets are the same,\n"
                "the following information is listed only for the first data set.\n\n\n");
    for (int a = 1; a <= (same ? 1 : NA); ++a) {
        out.put(sformat("  Data Set %d:\t\t ", a));
        putText(out, DataFileName[a]);
        out.put("\nChannel (Fluor.)\t\tImage Files:\n");
        for (int c = 1; c <= NC; ++c) {
            out.put(sformat("%2.3s(%2.3s)\t", design.ChannelName[a][c].c_str(), design.Dye[a][c].c_str()));
            putText(out, design.ImageFile[a][c]);
            out.put('\n');
        }
        out.put('\n');
    }

    auto putNames = [&] {
        for (int a = 1; a <= NA; ++a) {
            putText(out, DataFileName[a]);
            out.put('\t');
        }
        out.put('\n');
    };
    out.put("\nThe number of spots not used in ratio calculation in each data set:\n");
    putNames();
    for (int a = 1; a <= NA; ++a) {
        putInt(out, st.ZeroSpots[k][a] + st.OutlierSpots[k][a]);
        out.put('\t');
    }
    out.put("\n\nThe number of outliers found in each data set:\n");
    putNames();
    for (int a = 1; a <= NA; ++a) {
        putInt(out, st.OutlierSpots[k][a]);
        out.put('\t');
    }
    out.put("\n\n");

    out.put("Number\t Name\t");
    for (int a = 1; a <= NA; ++a) {
        putText(out, DataFileName[a]);
        out.put("-Ratio\t");
    }
    out.put("Mean of Ratio\tStDev of Ratio\tMedian of Ratio\tMean of Log2-Ratio\tStDev of Log2-Ratio\t"
            "P-Value(T-Test)\tSpots used\tOutliers Found\n");

    auto cell = [&](double value) {
        putNumber(out, value);
        out.put('\t');
    };
    for (int g = 1; g <= NG; ++g) {
        putGeneCells(out, g, NR, GeneName);
        for (int a = 1; a <= NA; ++a) cell(st.ArrayRatio[a][k][g]);
        if (st.SpotsUsed[k][g] != 0) {
            cell(st.MeanRatio[k][g]);
            cell(st.StdevRatio[k][g]);
            cell(st.MedianRatio[k][g]);
            cell(st.MeanLog2Ratio[k][g]);
            cell(st.StdevLog2Ratio[k][g]);
        } else {
            out.put("-\t-\t-\t-\t-\t");
        }
        if (st.PValue[k][g] < 0.0) {
            out.put("-\t");
        } else {
            putFixed(out, st.PValue[k][g]);
            out.put('\t');
        }
        putInt(out, st.SpotsUsed[k][g]);
        out.put('\t');
        putInt(out, st.OutliersFound[k][g]);
        out.put('\n');
    }
}

CharMatrix writeMergeFiles(Console& con, const Dimensions& dims, const CharMatrix& DataFileName,
                           const CharMatrix& GeneName, const Design& design, const ReplicateStats& stats) {
    // A typed name is one token of any length and is kept whole: there is no fixed buffer to
    // overrun, and cutting the name would write a file under a name the user never typed.
    CharMatrix MergeFileName = cmatrix(1, dims.NumCases, std::numeric_limits<long>::max());
    for (int k = 1; k <= dims.NumCases; ++k) {
        NameDialogue dialogue;
        dialogue.name = Ask{Question::MergeFile, k};
        dialogue.ask = [&](std::ostream& out, int) {
            out << "Type in the file names you want save your merge results for ratio Case" << k << "(Ch"
                << design.Case[1][k] << ")/Control(Ch" << design.ControlChannel[1] << ").\n";
        };
        dialogue.existsQuestion = [](std::ostream& out, const std::string& name) {
            out << "\aFile " << name << " exists! Do you want to overwrite the file: <" << name << ">?\n"
                << "Y----YES  or N----NO? Please choose Y or N.\n";
        };
        MergeFileName.set(k, chooseOutputName(con, dialogue));
        writeOutputFile(
            con, MergeFileName[k],
            [&](OutSink& out) { writeMergeBody(out, dims, k, DataFileName, GeneName, design, stats); },
            [](std::ostream& out, const std::string& failed) {
                out << "\aCannot write to the data file: <" << failed << ">.\n"
                    << "Close the Excel or other application which opens this file.\n"
                    << "Then press any key to continue.\n";
            });
    }
    return MergeFileName;
}

void printClosingMessage(std::ostream& out, const Dimensions& dims, const std::string& normalizedName,
                         const CharMatrix& MergeFileName) {
    const int NK = dims.NumCases;
    if (NK == 1) {
        out << "\n\n\nOK!\n Check output files <" << MergeFileName[1] << "> and <" << normalizedName
            << "> for results.\n\n";
        return;
    }
    out << "\n\n\n\t\t\tOK!\n\n\n Check output files  " << normalizedName << ", ";
    for (int k = 1; k <= NK - 1; ++k) {
        out << MergeFileName[k];
        if (k < NK - 1) out << ", ";
    }
    out << "  and " << MergeFileName[NK] << "  for results.\n\n";
}

}  // namespace virelda
