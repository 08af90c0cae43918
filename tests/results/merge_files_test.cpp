/*
 * Checks the merge result files, one per ratio of a case to the control, from the layout of their
 * text to the dialogue that names them. The statistics are filled in by hand, so no test depends
 * on how they are calculated. The layout tests render writeMergeBody into a string and compare it
 * with a literal text; the dialogue tests feed writeMergeFiles typed answers through a Console on
 * string streams, then compare prompts and written files. The names that writeMergeFiles returns
 * go on to printClosingMessage, which therefore has to run after it.
 */
#include "console/format.hpp"
#include "results/merge_files.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "console/console.hpp"
#include "numeric/fatal.hpp"
#include "file_fixture.hpp"

namespace virelda {
namespace {

using testing::readFile;
using testing::render;
using testing::ScratchDir;

// Statistics tables of the given size, all zero.
ReplicateStats emptyStats(const Dimensions& d) {
    ReplicateStats st;
    // Ratios are indexed by array, case and gene; the statistics below by case and gene, and the
    // last two counts by case and array. All indices start at 1.
    st.ArrayRatio = darray(1, d.NumArrays, 1, d.NumCases, 1, d.NumGenes);
    for (DMatrix* m : {&st.MeanRatio, &st.StdevRatio, &st.MedianRatio, &st.MeanLog2Ratio, &st.StdevLog2Ratio,
                       &st.PValue})
        *m = dmatrix(1, d.NumCases, 1, d.NumGenes);
    st.SpotsUsed = imatrix(1, d.NumCases, 1, d.NumGenes);
    st.OutliersFound = imatrix(1, d.NumCases, 1, d.NumGenes);
    st.ZeroSpots = imatrix(1, d.NumCases, 1, d.NumArrays);
    st.OutlierSpots = imatrix(1, d.NumCases, 1, d.NumArrays);
    return st;
}

// Reserves the tables only: the caller fills in names, dyes and channels and sets SameDyes. One
// channel of an array is the control, so three channels leave two columns of cases.
void setDesign(Design& design, int arrays, int channels) {
    design.ChannelName = carray(1, arrays, 1, channels, 10);
    design.Dye = carray(1, arrays, 1, channels, 10);
    design.ImageFile = carray(1, arrays, 1, channels, 100);
    design.ControlChannel = ivector(1, arrays);
    design.Case = imatrix(1, arrays, 1, channels - 1);
}

// Two arrays of three channels, two genes of three replicates; the file of ratio 2 is written.
struct ThreeReplicates {
    Dimensions dims;
    CharMatrix DataFileName = cmatrix(1, 2, 50);
    CharMatrix GeneName = cmatrix(1, 6, 500);
    Design design;
    ReplicateStats st;

    ThreeReplicates() {
        dims.NumArrays = 2, dims.NumReplicates = 3, dims.NumChannels = 3, dims.NumCases = 2;
        dims.SpotNumber = 6, dims.NumGenes = 2;
        DataFileName.set(1, "a1.txt"), DataFileName.set(2, "a2.txt");
        // Spots 1 to 3 belong to gene 1 and 4 to 6 to gene 2, and a row takes the name of its last
        // spot, 3 or 6; "wrong" in the output means that another spot was read. The name made of
        // one tab has to come out as an empty cell, or it would add a column.
        for (int s = 1; s <= 6; ++s) GeneName.set(s, "wrong");
        GeneName.set(3, "geneOne");
        GeneName.set(6, "\t");
        setDesign(design, 2, 3);
        // The lengths exercise a field of two to three characters: Cy5-ch is cut to Cy5, R gets a
        // leading blank, and the dye Alexa becomes Ale.
        const char* channel[2][3] = {{"Cy5-ch", "R", "abc"}, {"ch1", "ch2", "ch3"}};
        const char* dye[2][3] = {{"Cy5", "G", "Alexa"}, {"Cy3", "Cy5", "Cy2"}};
        for (int a = 1; a <= 2; ++a)
            for (int c = 1; c <= 3; ++c) {
                design.ChannelName[a].set(c, channel[a - 1][c - 1]);
                design.Dye[a].set(c, dye[a - 1][c - 1]);
                design.ImageFile[a].set(c, "i" + std::to_string(a) + std::to_string(c) + ".tif");
            }
        design.SameDyes = 0;
        // The arrays assign their channels differently, which shows that the heading follows array
        // 1: ratio 2 is Ch3 over Ch2 there, but Ch2 over Ch3 on array 2.
        design.ControlChannel[1] = 2, design.Case[1][1] = 1, design.Case[1][2] = 3;
        design.ControlChannel[2] = 3, design.Case[2][1] = 1, design.Case[2][2] = 2;

        st = emptyStats(dims);
        // Ratio 1 holds values that must not show in the file of ratio 2.
        st.ZeroSpots[1][1] = st.ZeroSpots[1][2] = 7;
        st.OutlierSpots[1][1] = st.OutlierSpots[1][2] = 9;
        // Spots not used are the zero spots plus the outliers: 1 + 2 = 3 for array 1 and 0 + 3 = 3
        // for array 2. The outlier line shows 2 and 3 alone.
        st.ZeroSpots[2][1] = 1, st.ZeroSpots[2][2] = 0;
        st.OutlierSpots[2][1] = 2, st.OutlierSpots[2][2] = 3;
        // The indices are array, ratio, gene. 250000 is large enough to switch its cell to
        // 2.50e+05, while 1.5 keeps six decimals.
        st.ArrayRatio[1][2][1] = 1.5, st.ArrayRatio[2][2][1] = 250000;
        st.MeanRatio[2][1] = 2.25, st.StdevRatio[2][1] = 0.5, st.MedianRatio[2][1] = 2;
        st.MeanLog2Ratio[2][1] = 1.1, st.StdevLog2Ratio[2][1] = 0.3, st.PValue[2][1] = 0.0123456;
        st.SpotsUsed[2][1] = 4, st.OutliersFound[2][1] = 2;
        // Gene 2 has ratios per array but no spot used: the ratios are still written, 0 as
        // 0.000000, the six statistics become dashes, and both counts stay numbers.
        st.ArrayRatio[1][2][2] = 0, st.ArrayRatio[2][2][2] = 3;
        st.MeanRatio[2][2] = 8;  // not shown: no spot used
        st.PValue[2][2] = -1, st.SpotsUsed[2][2] = 0, st.OutliersFound[2][2] = 3;
    }
    // Gives the text of ratio k without touching a file, so the dialogue tests can take it as the
    // expected content of what was written to disk.
    std::string body(int k) const {
        return render([&](OutSink& out) { writeMergeBody(out, dims, k, DataFileName, GeneName, design, st); });
    }
};

// Compared byte for byte, here and for a file written by the dialogue, so a change in the writer's
// layout has to be made in this text too. A row starts with the gene's spots: gene 2 with three
// replicates covers 4 to 6.
const char* const kRatio2File =
    "\n\n"
    "\t\t\t\tResults for Ratio: Case2(Ch3)/Control(Ch2).\n\n"
    "The number of data sets merged:\t\t\t\t\t 2\n"
    "The number of genes in each file:\t\t\t\t\t 2\n"
    "The nummber of replicated spots in each file:\t\t\t\t\t 3\n\n"
    "Image Information:\n"
    "  Data Set 1:\t\t a1.txt\n"
    "Channel (Fluor.)\t\tImage Files:\n"
    "Cy5(Cy5)\ti11.tif\n"
    " R( G)\ti12.tif\n"
    "abc(Ale)\ti13.tif\n"
    "\n"
    "  Data Set 2:\t\t a2.txt\n"
    "Channel (Fluor.)\t\tImage Files:\n"
    "ch1(Cy3)\ti21.tif\n"
    "ch2(Cy5)\ti22.tif\n"
    "ch3(Cy2)\ti23.tif\n"
    "\n"
    "\n"
    "The number of spots not used in ratio calculation in each data set:\n"
    "a1.txt\ta2.txt\t\n"
    "3\t3\t\n"
    "\n"
    "The number of outliers found in each data set:\n"
    "a1.txt\ta2.txt\t\n"
    "2\t3\t\n"
    "\n"
    "Number\t Name\ta1.txt-Ratio\ta2.txt-Ratio\tMean of Ratio\tStDev of Ratio\tMedian of Ratio\t"
    "Mean of Log2-Ratio\tStDev of Log2-Ratio\tP-Value(T-Test)\tSpots used\tOutliers Found\n"
    "  1-  3\tgeneOne\t1.500000\t2.50e+05\t2.250000\t0.500000\t2.000000\t1.100000\t0.300000\t0.012346\t4\t2\n"
    "  4-  6\t\t0.000000\t3.000000\t-\t-\t-\t-\t-\t-\t0\t3\n";

// Ratio 2 is the one rendered because its case number, channel and table index differ from those
// of a first ratio, so a mixed-up index shows in the text.
TEST(MergeFile, LayoutWithReplicatedSpotsAndADataSetBlockPerArray) {
    EXPECT_EQ(ThreeReplicates().body(2), kRatio2File);
}

// Every text from the input (file, channel, dye, image and gene names) is written so that a
// spreadsheet shows it as text and no row is split: the formula guard looks at the whole cell
// ("-2" alone is a number, "-2-Ratio" is not), and control bytes become spaces.
TEST(MergeFile, NamesAreWrittenAsTextOnOneLine) {
    ThreeReplicates t;
    t.DataFileName.set(1, "=a1");
    t.DataFileName.set(2, "-2");
    // Padding comes before the guard: the single minus gets a leading blank, and the cell still
    // receives its apostrophe. The escape byte of the dye turns into a blank and is padded to two.
    t.design.ChannelName[1].set(1, "-");
    t.design.Dye[1].set(1, "\x1b");
    t.design.ImageFile[1].set(1, "+i\r\n.tif");
    // Not guarded, as the cell starts with ch1 and the equals sign stands inside it.
    t.design.Dye[2].set(1, "=x");
    t.design.ImageFile[2].set(2, "@img");
    t.GeneName.set(3, "=cmd|' /C calc'!A0");
    t.GeneName.set(6, "cr\rlf\ninside");
    EXPECT_EQ(t.body(2),
              "\n\n"
              "\t\t\t\tResults for Ratio: Case2(Ch3)/Control(Ch2).\n\n"
              "The number of data sets merged:\t\t\t\t\t 2\n"
              "The number of genes in each file:\t\t\t\t\t 2\n"
              "The nummber of replicated spots in each file:\t\t\t\t\t 3\n\n"
              "Image Information:\n"
              "  Data Set 1:\t\t '=a1\n"
              "Channel (Fluor.)\t\tImage Files:\n"
              "' -(  )\t'+i  .tif\n"
              " R( G)\ti12.tif\n"
              "abc(Ale)\ti13.tif\n"
              "\n"
              "  Data Set 2:\t\t -2\n"
              "Channel (Fluor.)\t\tImage Files:\n"
              "ch1(=x)\ti21.tif\n"
              "ch2(Cy5)\t'@img\n"
              "ch3(Cy2)\ti23.tif\n"
              "\n"
              "\n"
              "The number of spots not used in ratio calculation in each data set:\n"
              "'=a1\t-2\t\n"
              "3\t3\t\n"
              "\n"
              "The number of outliers found in each data set:\n"
              "'=a1\t-2\t\n"
              "2\t3\t\n"
              "\n"
              "Number\t Name\t'=a1-Ratio\t'-2-Ratio\tMean of Ratio\tStDev of Ratio\tMedian of Ratio\t"
              "Mean of Log2-Ratio\tStDev of Log2-Ratio\tP-Value(T-Test)\tSpots used\tOutliers Found\n"
              "  1-  3\t'=cmd|' /C calc'!A0\t1.500000\t2.50e+05\t2.250000\t0.500000\t2.000000\t1.100000\t"
              "0.300000\t0.012346\t4\t2\n"
              "  4-  6\tcr lf inside\t0.000000\t3.000000\t-\t-\t-\t-\t-\t-\t0\t3\n");
}

// Takes the other side of two choices in the layout: the image block is listed once instead of per
// array, and a row starts with one spot number instead of a range.
TEST(MergeFile, LayoutWithOneSpotPerGeneAndTheSameDyesOnEveryArray) {
    Dimensions dims;
    dims.NumArrays = 2, dims.NumReplicates = 1, dims.NumChannels = 2, dims.NumCases = 1;
    dims.SpotNumber = 2, dims.NumGenes = 2;
    CharMatrix names = cmatrix(1, 2, 50), genes = cmatrix(1, 2, 500);
    names.set(1, "b1"), names.set(2, "b2");
    genes.set(1, "g1"), genes.set(2, "g2");
    Design design;
    setDesign(design, 2, 2);
    for (int a = 1; a <= 2; ++a) {
        // The name "no" on array 2 must not appear, since with SameDyes set the block lists the
        // first array only.
        design.ChannelName[a].set(1, a == 1 ? "Ch1" : "no"), design.ChannelName[a].set(2, "Ch2");
        design.Dye[a].set(1, "Cy5"), design.Dye[a].set(2, "Cy3");
        design.ImageFile[a].set(1, "x.tif"), design.ImageFile[a].set(2, "y.tif");
        design.ControlChannel[a] = 1, design.Case[a][1] = 2;
    }
    design.SameDyes = 1;
    ReplicateStats st = emptyStats(dims);
    // 100000 itself still prints with six decimals and 123456 as 1.23e+05, so the exponent form
    // starts past 100000. It goes by magnitude: -150000 prints as -1.50e+05.
    st.ArrayRatio[1][1][1] = 100000, st.ArrayRatio[2][1][1] = 123456;
    st.MeanRatio[1][1] = 111728, st.StdevRatio[1][1] = 16235.5, st.MedianRatio[1][1] = 111728;
    st.MeanLog2Ratio[1][1] = -150000, st.StdevLog2Ratio[1][1] = 0.25, st.PValue[1][1] = 0.5;
    st.SpotsUsed[1][1] = 2;
    // One usable ratio: statistics shown, no p-value.
    st.ArrayRatio[1][1][2] = 4;
    // The two standard deviations keep their 0 and are printed as 0.000000, not as dashes.
    st.MeanRatio[1][2] = 4, st.MedianRatio[1][2] = 4, st.MeanLog2Ratio[1][2] = 2;
    // A p-value of -1 stands for none and gives a dash even though a spot was used.
    st.PValue[1][2] = -1, st.SpotsUsed[1][2] = 1;
    st.ZeroSpots[1][2] = 1;
    const std::string body =
        render([&](OutSink& out) { writeMergeBody(out, dims, 1, names, genes, design, st); });
    EXPECT_EQ(body,
              "\n\n"
              "\t\t\t\tResults for Ratio: Case1(Ch2)/Control(Ch1).\n\n"
              "The number of data sets merged:\t\t\t\t\t 2\n"
              "The number of genes in each file:\t\t\t\t\t 2\n"
              "The nummber of replicated spots in each file:\t\t\t\t\t 1\n\n"
              "Image Information:\n"
              "Since the experimental designs of all the data sets are the same,\n"
              "the following information is listed only for the first data set.\n\n\n"
              "  Data Set 1:\t\t b1\n"
              "Channel (Fluor.)\t\tImage Files:\n"
              "Ch1(Cy5)\tx.tif\n"
              "Ch2(Cy3)\ty.tif\n"
              "\n"
              "\n"
              "The number of spots not used in ratio calculation in each data set:\n"
              "b1\tb2\t\n"
              "0\t1\t\n\n"
              "The number of outliers found in each data set:\n"
              "b1\tb2\t\n"
              "0\t0\t\n\n"
              "Number\t Name\tb1-Ratio\tb2-Ratio\tMean of Ratio\tStDev of Ratio\tMedian of Ratio\t"
              "Mean of Log2-Ratio\tStDev of Log2-Ratio\tP-Value(T-Test)\tSpots used\tOutliers Found\n"
              "  1\tg1\t100000.000000\t1.23e+05\t1.12e+05\t16235.500000\t1.12e+05\t-1.50e+05\t0.250000\t0.500000\t2\t0\n"
              "  2\tg2\t4.000000\t0.000000\t4.000000\t0.000000\t4.000000\t2.000000\t0.000000\t-\t1\t0\n");
}

// The channel numbers are those of array 1, as in the heading of the file.
std::string askFor(int k, int caseChannel, int control) {
    return "Type in the file names you want save your merge results for ratio Case" + std::to_string(k) + "(Ch" +
           std::to_string(caseChannel) + ")/Control(Ch" + std::to_string(control) + ").\n";
}
std::string existsQuestion(const std::string& name) {
    return "\aFile " + name + " exists! Do you want to overwrite the file: <" + name +
           ">?\nY----YES  or N----NO? Please choose Y or N.\n";
}
std::string cannotWrite(const std::string& name) {
    return "\aCannot write to the data file: <" + name +
           ">.\nClose the Excel or other application which opens this file.\nThen press any key to continue.\n";
}

TEST(MergeFile, EachRatioIsNamedAndWrittenInTurn) {
    ScratchDir dir("merge_dialogue");
    const std::string old = dir.file("old.txt"), r1 = dir.file("r1.txt"), r2 = dir.file("r2.txt");
    // Each temporary stream closes at the end of its statement, so the text is on disk before the
    // dialogue starts.
    std::ofstream(old) << "keep me";
    std::ofstream(r2) << "to be replaced";
    ThreeReplicates t;
    // The answers in order: old.txt exists and the capital Y brings the first question back,
    // r1.txt is new and taken at once, r2.txt exists and the small y overwrites it.
    std::istringstream in(old + " Y " + r1 + " " + r2 + " y");
    std::ostringstream out;
    Console con(in, out);
    // The returned names are the ones finally written, one per ratio from index 1; old.txt is not
    // among them.
    CharMatrix names = writeMergeFiles(con, t.dims, t.DataFileName, t.GeneName, t.design, t.st);
    EXPECT_EQ(names[1], r1);
    EXPECT_EQ(names[2], r2);
    EXPECT_EQ(out.str(), askFor(1, 1, 2) + existsQuestion(old) + askFor(1, 1, 2) + askFor(2, 3, 2) +
                             existsQuestion(r2));
    EXPECT_EQ(readFile(old), "keep me");
    EXPECT_EQ(readFile(r1), t.body(1));
    EXPECT_EQ(readFile(r2), kRatio2File);
}

TEST(MergeFile, LongNamesAreKeptWhole) {
    ScratchDir dir("merge_long");
    // The file name has 120 + 4 = 124 characters, and the directory comes on top.
    const std::string name = dir.file(std::string(120, 'm') + ".txt");
    ThreeReplicates t;
    t.dims.NumCases = 1;
    std::istringstream in(name);
    std::ostringstream out;
    Console con(in, out);
    CharMatrix names = writeMergeFiles(con, t.dims, t.DataFileName, t.GeneName, t.design, t.st);
    EXPECT_EQ(names[1], name);
    EXPECT_EQ(readFile(name), t.body(1));
}

// The driver prints the closing message only after the files are written. A file that opens
// but takes no byte (a full disk) must never end in "OK!": the user is told, presses a key, and
// the file is written again; when the answers end there, so does the run.
TEST(MergeFile, AFailedWriteIsReportedAndNeverEndsInOk) {
    ThreeReplicates t;
    t.dims.NumCases = 1;
    // /dev/full is a Linux device that opens normally but refuses writes for lack of space. It
    // exists, hence the y; the word key counts as one key press, and the second failure finds no
    // answer left, which throws EndOfInput.
    std::istringstream in("/dev/full y key");
    std::ostringstream out;
    Console con(in, out);
    // Both calls share one block so that the exception from the first skips the closing message,
    // which the output below confirms.
    EXPECT_THROW(
        {
            CharMatrix names = writeMergeFiles(con, t.dims, t.DataFileName, t.GeneName, t.design, t.st);
            printClosingMessage(out, t.dims, "norm.txt", names);
        },
        EndOfInput);
    EXPECT_EQ(out.str(), askFor(1, 1, 2) + existsQuestion("/dev/full") + cannotWrite("/dev/full") +
                             cannotWrite("/dev/full"));
    EXPECT_EQ(out.str().find("OK!"), std::string::npos);
}

// The text depends on the number of cases: with one, the result file comes before norm and both
// stand in angle brackets; with two or more, norm leads a comma-separated list whose last name is
// joined by "and".
TEST(MergeFile, ClosingMessageNamesEveryOutputFile) {
    struct Case {
        int cases;
        const char* text;
    } cases[] = {
        {1, "\n\n\nOK!\n Check output files <m1> and <norm> for results.\n\n"},
        {2, "\n\n\n\t\t\tOK!\n\n\n Check output files  norm, m1  and m2  for results.\n\n"},
        {3, "\n\n\n\t\t\tOK!\n\n\n Check output files  norm, m1, m2  and m3  for results.\n\n"},
        {4, "\n\n\n\t\t\tOK!\n\n\n Check output files  norm, m1, m2, m3  and m4  for results.\n\n"},
    };
    for (const Case& c : cases) {
        Dimensions dims;
        dims.NumCases = c.cases;
        dims.NumChannels = c.cases + 1;
        CharMatrix names = cmatrix(1, c.cases, 50);
        for (int k = 1; k <= c.cases; ++k) names.set(k, sformat("m%d", k));
        std::ostringstream out;
        printClosingMessage(out, dims, "norm", names);
        EXPECT_EQ(out.str(), c.text) << c.cases;
    }
}

}  // namespace
}  // namespace virelda
