/*
 * Checks the normalized data report byte for byte, first as rendered text and then as a file saved
 * through a console dialogue. A two-array fixture supplies the input for most tests, and a single
 * expected text serves both paths, so the saved file must hold the rendered body and nothing else.
 * The layout tests call the body writer directly. The dialogue tests feed scripted answers to a
 * console and compare the chosen name, the whole transcript and, where one is saved, the file on
 * disk.
 */
#include "results/normalized_file.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "console/console.hpp"
#include "numeric/fatal.hpp"
#include "file_fixture.hpp"

namespace virelda {
namespace {

using testing::readFile;
using testing::render;
using testing::ScratchDir;

// Two arrays of three channels (two cases each), three spots; the arrays name their control
// and cases differently and carry different dyes.
struct TwoArrays {
    Dimensions dims;
    CharMatrix DataFileName = cmatrix(1, 2, 50);
    CharMatrix GeneName = cmatrix(1, 3, 500);
    Design design;
    // Rows are arrays 1 to 2 and columns are channels 1 to 3. The ranges are inclusive and start
    // at 1, so the constructor subtracts 1 whenever it reads its zero-based literal tables.
    DMatrix ChannelMean = dmatrix(1, 2, 1, 3);
    DMatrix ChannelMedian = dmatrix(1, 2, 1, 3);
    DArray Intensity = darray(1, 2, 1, 3, 1, 3);
    DArray Ratio = darray(1, 2, 1, 2, 1, 3);

    TwoArrays() {
        // These counts have to agree with the ranges allocated above and with the fill loops
        // below; changing one means resizing and refilling the matrices and rewriting the expected
        // text.
        dims.NumArrays = 2, dims.NumReplicates = 1, dims.NumChannels = 3, dims.NumCases = 2;
        dims.SpotNumber = 3, dims.NumGenes = 3;
        DataFileName.set(1, "a1.txt");
        DataFileName.set(2, "a2.txt");
        GeneName.set(1, "geneA");
        GeneName.set(2, "\t");  // empty name field
        GeneName.set(3, "g3");
        design.Dye = carray(1, 2, 1, 3, 10);
        const char* dyes[2][3] = {{"Cy3", "Cy5", "Cy2"}, {"Cy5", "Cy3", "Cy2"}};
        for (int a = 1; a <= 2; ++a)
            for (int c = 1; c <= 3; ++c) design.Dye[a].set(c, dyes[a - 1][c - 1]);
        // With 0 the dye table gets one row per array, "Array 1" and "Array 2"; the median test
        // sets 1 and gets a single "Arrays 1 - 3" row.
        design.SameDyes = 0;
        design.ControlChannel = ivector(1, 2);
        design.Case = imatrix(1, 2, 1, 2);
        // The ratio headings are built from these channel numbers. Array 1 has control 2 and cases
        // 1 and 3, which gives "Case1(Ch1)/Control(Ch2)" and "Case2(Ch3)/Control(Ch2)"; array 2
        // has control 1, so its headings differ and a writer that reused array 1's numbers would
        // fail.
        design.ControlChannel[1] = 2, design.Case[1][1] = 1, design.Case[1][2] = 3;
        design.ControlChannel[2] = 1, design.Case[2][1] = 2, design.Case[2][2] = 3;
        const double means[2][3] = {{1234.5, 2000, 0.25}, {10, 20, 30}};
        for (int a = 1; a <= 2; ++a)
            for (int c = 1; c <= 3; ++c) {
                ChannelMean[a][c] = means[a - 1][c - 1];
                // 99 appears in no mean, so a report for method 1 that took the medians by mistake
                // would show it at once.
                ChannelMedian[a][c] = 99;
            }
        // Indexed by array, channel and spot, so each inner triple runs down one column of the
        // report. The values cover zero, a negative number, the smallest step that six decimals
        // can show, and 1e6, which stays in fixed notation as an intensity.
        const double intensity[2][3][3] = {{{1.5, 2, 0}, {0.5, 1, -0.25}, {3, 0.000001, 1e6}},
                                           {{1, 1, 1}, {2, 2, 2}, {0, 0, 0}}};
        // Indexed by array, case and spot. The large values sit around the switch of notation for
        // ratios: 100000 is still written as 100000.000000, while 123456.7 becomes 1.23e+05 and
        // 250000 becomes 2.50e+05.
        const double ratio[2][2][3] = {{{250000, 100000, 0}, {6, 1.23456789, 0}},
                                       {{2, 2, 2}, {0, 0, 123456.7}}};
        for (int a = 1; a <= 2; ++a)
            for (int s = 1; s <= 3; ++s) {
                for (int c = 1; c <= 3; ++c) Intensity[a][c][s] = intensity[a - 1][c - 1][s - 1];
                for (int k = 1; k <= 2; ++k) Ratio[a][k][s] = ratio[a - 1][k - 1][s - 1];
            }
    }
    // The initializers follow the field order of NormalizedData. The two name matrices share a
    // type, and so do the means and medians, so swapping either pair would still compile and only
    // show up in the output.
    NormalizedData data(int method) const {
        return {DataFileName, GeneName, design, method, ChannelMean, ChannelMedian, Intensity, Ratio};
    }
    // Renders the body to a string without a console or a file. Method 1 selects the means, which
    // is what the shared expected text assumes.
    std::string body(int method = 1) const {
        return render([&](OutSink& out) { writeNormalizedBody(out, dims, data(method)); });
    }
};

// Compared exactly, so spaces and trailing tabs matter. Each array name is followed by five tabs,
// one for each of its three intensity and two ratio columns. In a data row a space precedes
// channels 2 and 3 and the first ratio, but not the second ratio.
const char* const kTwoArraysFile =
    "\nNormalized Data Files:\t\t\t a1.txt\t a2.txt\t\n"
    "Normalization Information:\n"
    "Method: Normalization to Mean \n\n"
    "Mean Intensities(Backgound Subtracted): \n\n"
    " \t Channel 1  \t Channel 2  \t Channel 3 \n"
    " a1.txt\t 1234.500000\t 2000.000000\t 0.250000\t\n\n"
    " a2.txt\t 10.000000\t 20.000000\t 30.000000\t\n\n"
    "Lowess Fit Normalization Was Used After the Above Normalization.\n\n"
    "\n"
    "Dyes (Fluorophors) Used the for the 2 Arrays are\n"
    "\tChannel 1\tChannel 2\tChannel 3\n"
    "Array 1\tCy3\tCy5\tCy2\n"
    "Array 2\tCy5\tCy3\tCy2\n"
    "Begin data\n"
    "\t\ta1.txt\t\t\t\t\ta2.txt\t\t\t\t\t\n"
    "Number\t Gene Name\t"
    "Ch.1 Intensity \tCh.2 Intensity \tCh.3 Intensity \t"
    "Case1(Ch1)/Control(Ch2) Ratio\tCase2(Ch3)/Control(Ch2) Ratio\t"
    "Ch.1 Intensity \tCh.2 Intensity \tCh.3 Intensity \t"
    "Case1(Ch2)/Control(Ch1) Ratio\tCase2(Ch3)/Control(Ch1) Ratio\t\n"
    "1\tgeneA\t1.500000\t 0.500000\t 3.000000\t 2.50e+05\t6.000000\t"
    "1.000000\t 2.000000\t 0.000000\t 2.000000\t0.000000\t\n"
    "2\t\t2.000000\t 1.000000\t 0.000001\t 100000.000000\t1.234568\t"
    "1.000000\t 2.000000\t 0.000000\t 2.000000\t0.000000\t\n"
    "3\tg3\t0.000000\t -0.250000\t 1000000.000000\t 0.000000\t0.000000\t"
    "1.000000\t 2.000000\t 0.000000\t 2.000000\t1.23e+05\t\n";

TEST(NormalizedDataFile, LayoutWithADyeRowPerArray) { EXPECT_EQ(TwoArrays().body(), kTwoArraysFile); }

// Lowess settings other than the defaults add one line to the information block, nothing else.
TEST(NormalizedDataFile, ALowessNoteIsOneLineAfterTheLowessLine) {
    const TwoArrays t;
    NormalizedData data = t.data(1);
    data.lowessNote = "Lowess note.";
    const std::string body = render([&](OutSink& out) { writeNormalizedBody(out, t.dims, data); });
    std::string expected = kTwoArraysFile;
    const std::string lowessLine = "Lowess Fit Normalization Was Used After the Above Normalization.\n";
    // The position just past the line's own newline puts the note ahead of the blank lines that
    // follow it.
    expected.insert(expected.find(lowessLine) + lowessLine.size(), "Lowess note.\n");
    EXPECT_EQ(body, expected);
}

// Names from the input that a spreadsheet would evaluate get a leading quote; control bytes
// become spaces, so the rows and columns stay as they are.
TEST(NormalizedDataFile, NamesAreWrittenAsTextOnOneLine) {
    TwoArrays t;
    t.DataFileName.set(1, "=a1");
    // A leading minus alone does not bring a quote: -2 is a plain number and is written unchanged,
    // unlike "=a1" above and "@x" below.
    t.DataFileName.set(2, "-2");
    t.design.Dye[1].set(1, "@x");
    // The escape byte comes out as one space, so the dye still fills its column.
    t.design.Dye[2].set(2, "\x1b");
    t.GeneName.set(1, "=cmd|' /C calc'!A0");
    // Written raw, the newline would split row 3 in two; the expected field is "cr lf inside".
    t.GeneName.set(3, "cr\rlf\ninside");
    EXPECT_EQ(t.body(),
              "\nNormalized Data Files:\t\t\t '=a1\t -2\t\n"
              "Normalization Information:\n"
              "Method: Normalization to Mean \n\n"
              "Mean Intensities(Backgound Subtracted): \n\n"
              " \t Channel 1  \t Channel 2  \t Channel 3 \n"
              " '=a1\t 1234.500000\t 2000.000000\t 0.250000\t\n\n"
              " -2\t 10.000000\t 20.000000\t 30.000000\t\n\n"
              "Lowess Fit Normalization Was Used After the Above Normalization.\n\n"
              "\n"
              "Dyes (Fluorophors) Used the for the 2 Arrays are\n"
              "\tChannel 1\tChannel 2\tChannel 3\n"
              "Array 1\t'@x\tCy5\tCy2\n"
              "Array 2\tCy5\t \tCy2\n"
              "Begin data\n"
              "\t\t'=a1\t\t\t\t\t-2\t\t\t\t\t\n"
              "Number\t Gene Name\t"
              "Ch.1 Intensity \tCh.2 Intensity \tCh.3 Intensity \t"
              "Case1(Ch1)/Control(Ch2) Ratio\tCase2(Ch3)/Control(Ch2) Ratio\t"
              "Ch.1 Intensity \tCh.2 Intensity \tCh.3 Intensity \t"
              "Case1(Ch2)/Control(Ch1) Ratio\tCase2(Ch3)/Control(Ch1) Ratio\t\n"
              "1\t'=cmd|' /C calc'!A0\t1.500000\t 0.500000\t 3.000000\t 2.50e+05\t6.000000\t"
              "1.000000\t 2.000000\t 0.000000\t 2.000000\t0.000000\t\n"
              "2\t\t2.000000\t 1.000000\t 0.000001\t 100000.000000\t1.234568\t"
              "1.000000\t 2.000000\t 0.000000\t 2.000000\t0.000000\t\n"
              "3\tcr lf inside\t0.000000\t -0.250000\t 1000000.000000\t 0.000000\t0.000000\t"
              "1.000000\t 2.000000\t 0.000000\t 2.000000\t1.23e+05\t\n");
}

// Covers the other branch of each choice the fixture makes: method 2 and a shared dye row, with a
// single case per array, so each array name is followed by three tabs.
TEST(NormalizedDataFile, LayoutWithTheSameDyesOnEveryArrayAndMedianScaling) {
    Dimensions dims;
    dims.NumArrays = 3, dims.NumReplicates = 1, dims.NumChannels = 2, dims.NumCases = 1;
    dims.SpotNumber = 1, dims.NumGenes = 1;
    CharMatrix names = cmatrix(1, 3, 50), genes = cmatrix(1, 1, 500);
    names.set(1, "x"), names.set(2, "y"), names.set(3, "z");
    genes.set(1, "gene");
    Design design;
    design.Dye = carray(1, 3, 1, 2, 10);
    for (int a = 1; a <= 3; ++a) design.Dye[a].set(1, "Cy5"), design.Dye[a].set(2, "Cy3");
    design.SameDyes = 1;
    design.ControlChannel = ivector(1, 3);
    design.Case = imatrix(1, 3, 1, 1);
    DMatrix mean = dmatrix(1, 3, 1, 2), median = dmatrix(1, 3, 1, 2);
    DArray intensity = darray(1, 3, 1, 2, 1, 1), ratio = darray(1, 3, 1, 1, 1, 1);
    for (int a = 1; a <= 3; ++a) {
        design.ControlChannel[a] = 1, design.Case[a][1] = 2;
        // The means are all -1 and must not appear, because method 2 prints the medians: for array
        // 3 these are 3 and 30.
        mean[a][1] = mean[a][2] = -1;
        median[a][1] = a, median[a][2] = 10 * a;
        intensity[a][1][1] = a, intensity[a][2][1] = 2 * a;
        ratio[a][1][1] = 2;
    }
    const std::string body = render([&](OutSink& out) {
        writeNormalizedBody(out, dims, {names, genes, design, 2, mean, median, intensity, ratio});
    });
    EXPECT_EQ(body,
              "\nNormalized Data Files:\t\t\t x\t y\t z\t\n"
              "Normalization Information:\n"
              "Method: Normalization to Median \n\n"
              "Median Intensities(Backgound Subtracted): \n\n"
              " \t Channel 1  \t Channel 2 \n"
              " x\t 1.000000\t 10.000000\t\n\n"
              " y\t 2.000000\t 20.000000\t\n\n"
              " z\t 3.000000\t 30.000000\t\n\n"
              "Lowess Fit Normalization Was Used After the Above Normalization.\n\n\n"
              "Dyes (Fluorophors) Used the for the 3 Arrays are\n"
              "\tChannel 1\tChannel 2\n"
              "Arrays 1 - 3\tCy5\tCy3\n"
              "Begin data\n"
              "\t\tx\t\t\ty\t\t\tz\t\t\t\n"
              "Number\t Gene Name\t"
              "Ch.1 Intensity \tCh.2 Intensity \tCase1(Ch2)/Control(Ch1) Ratio\t"
              "Ch.1 Intensity \tCh.2 Intensity \tCase1(Ch2)/Control(Ch1) Ratio\t"
              "Ch.1 Intensity \tCh.2 Intensity \tCase1(Ch2)/Control(Ch1) Ratio\t\n"
              "1\tgene\t1.000000\t 2.000000\t 2.000000\t2.000000\t 4.000000\t 2.000000\t"
              "3.000000\t 6.000000\t 2.000000\t\n");
}

const std::string kAsk = "\n\nType in the file name you want save your normalized data:\n\n";
// Follows a refused overwrite. After a second failure to open a file, the dialogue goes back to
// the full first prompt instead.
const std::string kAnother = "Type in another file name you want save your normalized data:\n";

std::string existsQuestion(const std::string& name) {
    return "\aFile <" + name + "> exists! Do you want to overwrite the file: " + name +
           "?\nY----YES  or N----NO? Please choose Y or N.\n";
}
// Expected both when a file cannot be opened and when it opens but the write fails. The dialogue
// then waits for one more answer before it tries the same name again.
std::string cannotWrite(const std::string& name) {
    return "\aCannot write to the data file <" + name +
           ">.\nClose the Excel or other application which opens this file.\nThen press any key to continue.\n";
}

// Plays the user: the answers are words separated by spaces, and everything the console prints is
// collected in out. The streams are declared before con because members are constructed in
// declaration order and con is built from them.
struct Dialogue {
    std::istringstream in;
    std::ostringstream out;
    Console con;
    explicit Dialogue(const std::string& answers) : in(answers), con(in, out) {}
    // Passes method 1, so a saved file can be compared with kTwoArraysFile. The result is the name
    // finally used, which may not be the first one typed.
    std::string write(const TwoArrays& t) {
        return writeNormalizedDataFile(con, t.dims, t.DataFileName, t.GeneName, t.design, 1, t.ChannelMean,
                                       t.ChannelMedian, t.Intensity, t.Ratio);
    }
};

TEST(NormalizedDataFile, ANewNameIsUsedAtOnce) {
    ScratchDir dir("normalized_new");
    const std::string name = dir.file("norm.txt");
    TwoArrays t;
    Dialogue d(name + " rest");
    EXPECT_EQ(d.write(t), name);
    // The first pair of newlines follows the name; the second appears only in runs that end with a
    // file written.
    EXPECT_EQ(d.out.str(), kAsk + "\n\n" + "\n\n");
    EXPECT_EQ(readFile(name), kTwoArraysFile);
    EXPECT_EQ(d.con.token(), "rest");  // nothing else was read
}

TEST(NormalizedDataFile, AnExistingFileIsOverwrittenOnlyAfterLowercaseY) {
    ScratchDir dir("normalized_exists");
    const std::string kept = dir.file("kept.txt"), used = dir.file("used.txt");
    // The temporary stream closes at the end of the statement, so the contents are on disk before
    // the dialogue starts.
    std::ofstream(kept) << "keep me";
    std::ofstream(used) << "old contents that are longer than nothing";
    TwoArrays t;
    // Four pairs of name and answer: "Y", "yes" and "n" each refuse and lead to a new name, and
    // only the exact "y" overwrites.
    Dialogue d(kept + " Y " + kept + " yes " + kept + " n " + used + " y");
    EXPECT_EQ(d.write(t), used);
    const std::string refused = "\n\n" + existsQuestion(kept) + kAnother;
    EXPECT_EQ(d.out.str(), kAsk + refused + refused + refused + "\n\n" + existsQuestion(used) + "\n\n");
    EXPECT_EQ(readFile(kept), "keep me");
    EXPECT_EQ(readFile(used), kTwoArraysFile);
}

// A file that opens but takes no byte (a full disk) is not reported as written: the user is told
// and the file is written again after the key press; when the answers end, the run ends there.
TEST(NormalizedDataFile, AFailedWriteIsReportedAndRetriedUnderTheSameName) {
    TwoArrays t;
    // /dev/full is a Linux device that opens normally but fails every write for lack of space. It
    // already exists, hence the "y"; "key" then answers the first failure message. The retry fails
    // too, and with no answers left the next wait throws EndOfInput, which is why the message is
    // expected twice.
    Dialogue d("/dev/full y key");
    EXPECT_THROW(d.write(t), EndOfInput);
    EXPECT_EQ(d.out.str(), kAsk + "\n\n" + existsQuestion("/dev/full") + cannotWrite("/dev/full") +
                               cannotWrite("/dev/full"));
}

// A name in a folder that does not exist fails again after the key press: waiting cannot mend
// it, so the name is asked again, and the file goes under the new name.
TEST(NormalizedDataFile, ANameInAMissingFolderIsAskedAgainAfterTheSecondFailure) {
    ScratchDir dir("normalized_noopen");
    const std::string name = dir.file("missing/norm.txt"), other = dir.file("norm.txt");
    TwoArrays t;
    // "key1" answers the first failure message. The second failure needs no key press, so the next
    // word is already read as the new name.
    Dialogue d(name + " key1 " + other);
    EXPECT_EQ(d.write(t), other);
    EXPECT_EQ(d.out.str(), kAsk + "\n\n" + cannotWrite(name) + "\a<" + name +
                               ">: No such file or directory. Please choose another name.\n" + kAsk + "\n\n" +
                               "\n\n");
    EXPECT_FALSE(readFile(other).empty());
}

}  // namespace
}  // namespace virelda
