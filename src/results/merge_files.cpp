#include "results/merge_files.hpp"

#include <algorithm>
#include <limits>
#include <ostream>

#include "console/console.hpp"
#include "console/format.hpp"
#include "console/output_file.hpp"
#include "console/cells.hpp"
#include "results/cannot_write.hpp"

namespace virelda {

namespace {

// The ratio the file is for, and the sizes of the experiment. Ratio k is named by the channels
// of array 1.
void putMergeHeading(OutSink& out, const Dimensions& dims, int k, const Design& design) {
    out.put("\n\n");
    out.put(sformat("\t\t\t\tResults for Ratio: Case%d(Ch%d)/Control(Ch%d).\n\n", k, design.Case[1][k],
                    design.ControlChannel[1]));
    out.put(sformat("The number of data sets merged:\t\t\t\t\t %d\n", dims.NumArrays));
    out.put(sformat("The number of genes in each file:\t\t\t\t\t %d\n", dims.NumGenes));
    out.put(sformat("The nummber of replicated spots in each file:\t\t\t\t\t %d\n\n", dims.NumReplicates));
}

// Each data set's file, channels, dyes and image files; only the first when all the designs
// are the same.
void putImageInformation(OutSink& out, const Dimensions& dims, const CharMatrix& DataFileName, const Design& design) {
    out.put("Image Information:\n");
    const bool same = design.SameDyes == 1;
    if (same)
        out.put("Since the experimental designs of all the data sets are the same,\n"
                "the following information is listed only for the first data set.\n\n\n");
    for (int a = 1; a <= (same ? 1 : dims.NumArrays); ++a) {
        out.put(sformat("  Data Set %d:\t\t ", a));
        putTextCell(out, DataFileName[a]);
        out.put("\nChannel (Fluor.)\t\tImage Files:\n");
        for (int c = 1; c <= dims.NumChannels; ++c) {
            putTextCell(out, sformat("%2.3s(%2.3s)", design.ChannelName[a][c].c_str(), design.Dye[a][c].c_str()));
            out.put('\t');
            putTextCell(out, design.ImageFile[a][c]);
            out.put('\n');
        }
        out.put('\n');
    }
}

// A line of the file names, then a line of count(a) for every data set a.
template <class Count>
void putCountsPerDataSet(OutSink& out, const CharMatrix& DataFileName, int NumArrays, Count count) {
    for (int a = 1; a <= NumArrays; ++a) {
        putTextCell(out, DataFileName[a]);
        out.put('\t');
    }
    out.put('\n');
    for (int a = 1; a <= NumArrays; ++a) {
        putInt(out, count(a));
        out.put('\t');
    }
}

// The spots of each data set left out of the statistics (unusable or outliers), and the
// outliers alone.
void putSpotCounts(OutSink& out, const Dimensions& dims, int k, const CharMatrix& DataFileName,
                   const ReplicateStats& st) {
    out.put("\nThe number of spots not used in ratio calculation in each data set:\n");
    putCountsPerDataSet(out, DataFileName, dims.NumArrays, [&](int a) { return st.ZeroSpots[k][a] + st.OutlierSpots[k][a]; });
    out.put("\n\nThe number of outliers found in each data set:\n");
    putCountsPerDataSet(out, DataFileName, dims.NumArrays, [&](int a) { return st.OutlierSpots[k][a]; });
    out.put("\n\n");
}

void putGeneTableHeader(OutSink& out, const Dimensions& dims, const CharMatrix& DataFileName) {
    out.put("Number\t Name\t");
    for (int a = 1; a <= dims.NumArrays; ++a) {
        // The cell is the name with its suffix: "-2-Ratio" reads as a formula where "-2" would not.
        putTextCell(out, std::string(DataFileName[a].c_str()) + "-Ratio");
        out.put('\t');
    }
    out.put("Mean of Ratio\tStDev of Ratio\tMedian of Ratio\tMean of Log2-Ratio\tStDev of Log2-Ratio\t"
            "P-Value(T-Test)\tSpots used\tOutliers Found\n");
}

// One row per gene: its spots and name, its mean ratio on every array, the merged statistics
// ("-" where no ratio was used, or no p-value), the counts of ratios used and dropped. The
// cells are formatted in line (flatten): this loop writes most of the file.
[[gnu::flatten]] void putGeneRows(OutSink& out, const Dimensions& dims, int k, const CharMatrix& GeneName,
                                  const ReplicateStats& st, int first, int last) {
    auto cell = [&](double value) {
        putNumber(out, value);
        out.put('\t');
    };
    for (int g = first; g <= last; ++g) {
        putGeneCells(out, g, dims.NumReplicates, GeneName);
        for (int a = 1; a <= dims.NumArrays; ++a) cell(st.ArrayRatio[a][k][g]);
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

}  // namespace

void writeMergeBody(OutSink& out, const Dimensions& dims, int k, const CharMatrix& DataFileName,
                    const CharMatrix& GeneName, const Design& design, const ReplicateStats& st) {
    putMergeHeading(out, dims, k, design);
    putImageInformation(out, dims, DataFileName, design);
    putSpotCounts(out, dims, k, DataFileName, st);
    putGeneTableHeader(out, dims, DataFileName);
    // A row: spots and name, a ratio cell per array, the statistics and counts.
    const std::size_t bytesPerRow = 100 + 12 * static_cast<std::size_t>(dims.NumArrays);
    putInParallel(out, static_cast<std::size_t>(std::max(dims.NumGenes, 0)), bytesPerRow,
                  [&](OutSink& sink, std::size_t first, std::size_t last) {
                      putGeneRows(sink, dims, k, GeneName, st, static_cast<int>(first) + 1, static_cast<int>(last));
                  });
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
        std::string name = chooseOutputName(con, dialogue);
        writeOutputFile(
            con, name, dialogue,
            [&](OutSink& out) { writeMergeBody(out, dims, k, DataFileName, GeneName, design, stats); },
            CannotWriteDataFile{": <"});
        MergeFileName.set(k, name);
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
