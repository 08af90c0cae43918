// The GenePix and Feature Extraction readers, the targets file, and how their spots become the
// run's spots.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "input/scanner.hpp"
#include "input/scanner_experiment.hpp"
#include "input/targets.hpp"
#include "numeric/fatal.hpp"
#include "numeric/parallel.hpp"

namespace virelda {
namespace {

// A GenePix file: the header records, the columns, the rows (cells joined by tabs), CR LF ends.
std::string genepix(const std::vector<std::string>& records, const std::string& columns,
                    const std::vector<std::string>& rows) {
    std::string text = "ATF\t1.0\r\n" + std::to_string(records.size()) + "\t7\r\n";
    // The quotes round a header record are added here, while columns and rows must bring their
    // own.
    for (const std::string& r : records) text += "\"" + r + "\"\r\n";
    text += columns + "\r\n";
    for (const std::string& r : rows) text += r + "\r\n";
    return text;
}

// The order matters to the tests: the 532 columns come before the 635 ones, B532 stands beside
// B532 Median while 635 has just B635 Median, and Flags is last, as cell 13, so a row cut short
// anywhere lacks it.
const std::string kColumns =
    "\"Block\"\t\"Column\"\t\"Row\"\t\"Name\"\t\"ID\"\t\"F532 Median\"\t\"F532 Mean\"\t\"B532\"\t\"B532 Median\"\t"
    "\"F635 Median\"\t\"F635 Mean\"\t\"B635 Median\"\t\"Flags\"";

// Three spots that differ in what the reader must handle: Flags of 0, -50 and 100, the ID P1 on
// two rows, and numbers written as 50.5 and 1.5e3. The plain B532 column holds 7 throughout, a
// value that must not turn up in any background.
std::string smallGpr() {
    return genepix({"Type=GenePix Results 3", "Wavelengths=635\t532", "Creator=x"}, kColumns,
                   {"1\t1\t1\t\"geneA\"\t\"P1\"\t90\t100\t7\t10\t190\t200\t20\t0",
                    "1\t2\t1\t\"\"\t\"P2\"\t40\t50.5\t7\t5\t60\t70\t6\t-50",
                    "2\t1\t3\t\"geneC\"\t\"P1\"\t1e3\t1.5e3\t7\t10\t2000\t2500\t30\t100"});
}

// Copies the list into plain strings so that EXPECT_EQ can compare it whole and print both sides.
std::vector<std::string> texts(const TextList& list) {
    std::vector<std::string> all;
    for (std::size_t i = 0; i < list.size(); ++i) all.emplace_back(list[i]);
    return all;
}

// The message of the run's end that `f` causes.
template <class F>
std::string fatalOf(F&& f) {
    // A Fatal is caught here, so one test can go through several failing inputs. An exception of
    // another type passes through and fails the test.
    try {
        f();
    } catch (const Fatal& e) {
        return e.message;
    }
    // Returned when `f` ends normally, so that a missing error shows up as a readable mismatch in
    // the comparison.
    return "(no error)";
}

// The ATF line alone does not make a file GenePix: the Type record must say so too, and an ATF
// file with another Type falls to QuantArray, as does a head with none of the known marks. Quotes
// round ATF, LF ends and a blank line before FEATURES do not disturb the choice.
TEST(ScanFormat, IsToldByContent) {
    struct Case {
        std::string head;
        ScanFormat format;
    } cases[] = {
        {smallGpr(), ScanFormat::GenePix},
        {"\"ATF\"\t1.0\n1\t2\n\"Type=GenePix Results 1.4\"\n", ScanFormat::GenePix},
        {"ATF\t1.0\n1\t2\n\"Type=Axon Something\"\n\"Block\"\t\"Name\"\n", ScanFormat::QuantArray},
        {"TYPE\ttext\tinteger\nFEPARAMS\tProtocol_Name\n", ScanFormat::FeatureExtraction},
        {"\r\nFEATURES\tFeatureNum\n", ScanFormat::FeatureExtraction},
        {"User\tlab\nWorkstation\tx\n", ScanFormat::QuantArray},
        {"", ScanFormat::QuantArray},
    };
    for (const Case& c : cases) EXPECT_EQ(detectFormat(c.head), c.format) << c.head;
}

TEST(GenePix, ReadsChannelsColumnsAndFlagsByName) {
    const ScannerArray a = readGenePix(smallGpr(), "s.gpr", Foreground::Mean);
    // The Wavelengths record orders the channels: 635 first although its columns come second.
    ASSERT_EQ(a.dyes, (std::vector<std::string>{"Cy5", "Cy3"}));
    // Gives the foreground column that each channel was read from, in channel order rather than
    // file order.
    EXPECT_EQ(a.columns, (std::vector<std::string>{"F635 Mean", "F532 Mean"}));
    ASSERT_EQ(a.spots(), 3);
    EXPECT_EQ(texts(a.names), (std::vector<std::string>{"geneA", "", "geneC"}));
    EXPECT_EQ(texts(a.ids), (std::vector<std::string>{"P1", "P2", "P1"}));
    // B<nm> Median is taken before the older B<nm>.
    EXPECT_EQ(a.foreground[0], (std::vector<double>{200, 70, 2500}));
    // For the first spot F635 Mean 200 goes with B635 Median 20, and F532 Mean 100 with B532
    // Median 10, not with the 7 under B532. Foreground and background are kept apart here; nothing
    // is subtracted yet.
    EXPECT_EQ(a.background[0], (std::vector<double>{20, 6, 30}));
    EXPECT_EQ(a.foreground[1], (std::vector<double>{100, 50.5, 1500}));
    EXPECT_EQ(a.background[1], (std::vector<double>{10, 5, 10}));
    // The -50 of the second spot sets the mark, and its values are still read: the reader marks
    // spots and leaves it to the run to drop them.
    EXPECT_EQ(a.marks, (std::vector<std::uint8_t>{0, kSpotFlagged, 0}));  // Flags 100 marks a good spot
    EXPECT_EQ(a.block, (std::vector<int>{1, 1, 2}));
    EXPECT_EQ(a.lines, (std::vector<long>{7, 8, 9}));

    // The same text read by medians: the first spot now gives 190 and 90 instead of 200 and 100,
    // and 1e3 is read as 1000.
    const ScannerArray m = readGenePix(smallGpr(), "s.gpr", Foreground::Median);
    EXPECT_EQ(m.foreground[0], (std::vector<double>{190, 60, 2000}));
    EXPECT_EQ(m.foreground[1], (std::vector<double>{90, 40, 1000}));
}

// Messages are compared in full, so their wording, the quoted cell and the line number are all
// part of what is kept. A change to a message in the reader needs the same change here.
TEST(GenePix, DamagedFilesNameTheFileAndWhereItFails) {
    // Both channels have a median and a background but no mean, so asking for Foreground::Mean
    // must fail rather than fall back to the median.
    const std::string noMean = genepix({"Type=GenePix Results 3"}, "\"Name\"\t\"ID\"\t\"F635 Median\"\t\"B635\"\t\"F532 Median\"\t\"B532\"",
                                       {"\"g\"\t\"p\"\t1\t2\t3\t4"});
    struct Case {
        std::string text, message;
    } cases[] = {
        {noMean, "x.gpr: no column \"F635 Mean\"; the file's columns are \"Name\", \"ID\", \"F635 Median\", \"B635\", "
                 "\"F532 Median\", \"B532\""},
        {genepix({"Type=GenePix Results 3", "Wavelengths=635\t532"}, kColumns, {"1\t1\t1\t\"g\"\t\"p\"\t1\t2\t3"}),
         "x.gpr, line 6: the row has 8 cells; its column \"Flags\" is cell 13"},
        {genepix({"Type=GenePix Results 3"}, kColumns, {"1\t1\t1\t\"g\"\t\"p\"\t1\tabc\t3\t4\t5\t6\t7\t0"}),
         "x.gpr, line 5: \"abc\" in column \"F532 Mean\" is not a finite number"},
        {"ATF\t1.0\n9\t3\n\"Type=GenePix Results 3\"\n", "x.gpr: the file ends at line 3, within the 9 header records that line 2 announces"},
        {genepix({"Type=GenePix Results 3"}, "\"Name\"\t\"ID\"\t\"F635 Mean\"\t\"B635\"", {"\"g\"\t\"p\"\t1\t2"}),
         "x.gpr: one channel only (F635): a two-colour analysis needs the F<wavelength> Mean or Median columns of two channels"},
        {genepix({"Type=GenePix Results 3"}, kColumns, {}), "x.gpr: no spot rows after the column names (line 4 is the last)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(fatalOf([&] { readGenePix(c.text, "x.gpr", Foreground::Mean); }), c.message);
}

std::string featureFile(const std::string& columns, const std::vector<std::string>& rows) {
    std::string text = "TYPE\ttext\ttext\nFEPARAMS\tProtocol_Name\tScan_ScannerName\nDATA\tGE2\tscanner\n*\n"
                       "TYPE\tfloat\nSTATS\tgDarkOffsetAverage\nDATA\t1.5\n*\nTYPE\tinteger\n";
    text += "FEATURES\t" + columns + "\n";
    // The leading DATA is a cell of its own, so cell numbers in messages are one higher than the
    // place in `columns`: the sixteenth column, rIsFeatNonUnifOL, is cell 17.
    for (const std::string& r : rows) text += "DATA\t" + r + "\n";
    return text;
}

// Red comes before green among the signals but after it among the saturation and outlier columns,
// so a reader that paired columns by position would mix up the channels.
const std::string kFeatureColumns =
    "FeatureNum\tRow\tCol\tProbeName\tGeneName\tControlType\trMeanSignal\tgMeanSignal\trMedianSignal\tgMedianSignal\t"
    "rBGMedianSignal\tgBGMedianSignal\tgIsSaturated\trIsSaturated\tgIsFeatNonUnifOL\trIsFeatNonUnifOL";

TEST(FeatureExtraction, ReadsTheFeaturesTableByName) {
    // The rows cover a plain spot, a control of type 1, a spot saturated in red alone, and a
    // control of type -1 that is an outlier in green alone.
    const std::string text = featureFile(kFeatureColumns, {"1\t1\t1\tP1\tNM_1\t0\t300\t100\t290\t95\t30\t10\t0\t0\t0\t0",
                                                           "2\t1\t2\t(+)E1A\t(+)E1A\t1\t9000\t8000\t1\t1\t30\t10\t0\t0\t0\t0",
                                                           "3\t1\t3\tP2\tNM_2\t0\t65000\t100\t1\t1\t30\t10\t0\t1\t0\t0",
                                                           "4\t2\t1\tP3\tNM_3\t-1\t50\t60\t1\t1\t30\t10\t0\t0\t1\t0"});
    const ScannerArray a = readFeatureExtraction(text, "f.txt", Foreground::Mean);
    // The red signal column comes first in this table, so red is channel 1.
    ASSERT_EQ(a.dyes, (std::vector<std::string>{"Cy5", "Cy3"}));
    EXPECT_EQ(texts(a.ids), (std::vector<std::string>{"P1", "(+)E1A", "P2", "P3"}));
    EXPECT_EQ(a.names[0], "NM_1");
    EXPECT_EQ(a.foreground[0], (std::vector<double>{300, 9000, 65000, 50}));
    EXPECT_EQ(a.background[1], (std::vector<double>{10, 10, 10, 10}));
    // A fault in one channel marks the whole spot, since the marks are kept per spot and not per
    // channel. Saturation sets the flagged bit along with its own, and ControlType 1 and -1 both
    // count as control.
    EXPECT_EQ(a.marks, (std::vector<std::uint8_t>{0, kSpotControl, kSpotFlagged | kSpotSaturated,
                                                   kSpotControl | kSpotFlagged}));
    EXPECT_EQ(a.lines[0], 11);
    // Index 1 is the second channel, green, whose median on the first row is 95 where its mean is
    // 100.
    EXPECT_EQ(readFeatureExtraction(text, "f.txt", Foreground::Median).foreground[1][0], 95);

    // The one-colour file must be named as such, instead of being reported as lacking some red
    // column.
    EXPECT_EQ(fatalOf([] { readFeatureExtraction(featureFile("FeatureNum\tProbeName\tgMeanSignal\tgBGMedianSignal", {"1\tP\t1\t2"}),
                                                  "one.txt", Foreground::Mean); }),
              "one.txt: a one-colour Feature Extraction file (it has gMeanSignal but no rMeanSignal column); a two-colour "
              "analysis needs the red and the green channel");
    EXPECT_EQ(fatalOf([] { readFeatureExtraction("TYPE\ttext\nFEPARAMS\tx\nDATA\t1\n*\n", "n.txt", Foreground::Mean); }),
              "n.txt: no FEATURES table (no line from line 1 to line 4 begins with FEATURES)");
    // Seven values and the leading DATA make the 8 cells of the message.
    EXPECT_EQ(fatalOf([&] { readFeatureExtraction(featureFile(kFeatureColumns, {"1\t1\t1\tP1\tNM_1\t0\t300"}), "s.txt",
                                                  Foreground::Mean); }),
              "s.txt, line 11: the row has 8 cells; its column \"rIsFeatNonUnifOL\" is cell 17");
}

TEST(Targets, DesignFromTheSamplesInEachDye) {
    // A dye swap: ref is in Cy3 on the first array and in Cy5 on the second. Both samples are on
    // both arrays, so the table alone cannot tell which one is the control. The Date column is
    // neither a dye nor a fault.
    const std::string swap = "FileName\tCy3\tCy5\tDate\na.gpr\tref\ttrt\t2024\nsub/b.gpr\ttrt\tref\t2024\n";
    struct Case {
        std::string text;
        std::optional<std::string> control;
        std::string fault;  // empty: read
    } cases[] = {
        {swap, "ref", ""},
        {"FileName\tCy5\tCy3\na.gpr\tA\tR\nb.gpr\tB\tR\n", std::nullopt,
         "dir/t.txt, line 2: the array does not carry \"B\"; every array must carry the control and every case (the run "
         "compares each case with the control on every array)"},
        {swap, std::nullopt,
         "dir/t.txt: the samples \"ref\", \"trt\" are all on every array; name the control with --control (the samples "
         "are \"ref\", \"trt\")"},
        {swap, "mock", "dir/t.txt: no sample \"mock\" (--control); the samples are \"ref\", \"trt\""},
        {"File\tCy3\tCy5\na\tb\tc\n", "b", "dir/t.txt: no column \"FileName\"; the columns are \"File\", \"Cy3\", \"Cy5\""},
        {"FileName\tCy3\tRed\na\tb\tc\n", "b", "dir/t.txt: 1 dye column (a two-colour experiment has two, such as Cy3 and Cy5); the columns are \"FileName\", \"Cy3\", \"Red\""},
        {"FileName\tCy3\tCy5\na.gpr\tR\tR\n", "R", "dir/t.txt: no sample besides the control \"R\""},
        {"FileName\tCy3\tCy5\n", "R", "dir/t.txt: no array: the header is not followed by any row"},
        {"FileName\tCy3\tCy5\na.gpr\tR\t\n", "R", "dir/t.txt, line 2: no sample in \"Cy5\""},
    };
    for (const Case& c : cases) {
        Targets t;
        // A fault comes back as the return value here, unlike in the scan readers, which end the
        // run by Fatal. The caller has to look at it before using `t`.
        const std::optional<std::string> fault = readTargets(c.text, "dir/t.txt", c.control, t);
        EXPECT_EQ(fault.value_or(""), c.fault) << c.text;
    }
    Targets t;
    ASSERT_FALSE(readTargets(swap, "dir/t.txt", "ref", t));
    // A relative FileName is taken from the folder of the targets file, here dir/, and not from
    // the working directory.
    EXPECT_EQ(t.fileNames, (std::vector<std::string>{"dir/a.gpr", "dir/sub/b.gpr"}));
    EXPECT_EQ(t.dyes, (std::vector<std::string>{"Cy3", "Cy5"}));
    EXPECT_EQ(t.cases, (std::vector<std::string>{"trt"}));
    EXPECT_EQ(t.samples[1], (std::vector<std::string>{"trt", "ref"}));
    // A FileName that is a whole path is taken as it is.
    ASSERT_FALSE(readTargets("FileName\tCy3\tCy5\n/abs/a.gpr\tR\tA\n", "t.txt", "A", t));
    // The same `t` is filled a second time and must hold nothing of the first reading: trt is gone
    // from the cases. The control A is in Cy5 here, so R becomes the case although it stands in
    // the first dye column.
    EXPECT_EQ(t.cases, (std::vector<std::string>{"R"}));
    EXPECT_EQ(t.fileNames[0], "/abs/a.gpr");
}

// Two arrays written to a scratch folder.
struct ScratchScans : ::testing::Test {
    std::filesystem::path dir;
    void SetUp() override {
        // mkdtemp writes the folder's real name over the X's, so this must be a writable array and
        // not a pointer to a literal.
        char name[] = "/tmp/virelda-scans-XXXXXX";
        ASSERT_NE(::mkdtemp(name), nullptr);
        dir = name;
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    // Writes the file, replacing one of the same name, and gives its full path. The stream is a
    // temporary that closes at the end of its statement, so the text is on disk before the path is
    // returned. Binary mode keeps the CR LF ends as they were built.
    std::string write(const std::string& name, const std::string& text) {
        std::ofstream(dir / name, std::ios::binary) << text;
        return (dir / name).string();
    }
};

TEST_F(ScratchScans, SpotsOfOneProbeMakeOneGeneWhereverTheyLie) {
    // Array 2 lists the probes in another order; P1 has three spots, P2 one, and the control
    // feature goes after every gene.
    const std::string one = featureFile(kFeatureColumns, {"1\t1\t1\tP1\tg1\t0\t200\t100\t1\t1\t0\t0\t0\t0\t0\t0",
                                                          "2\t1\t2\tC\tC\t1\t50\t50\t1\t1\t0\t0\t0\t0\t0\t0",
                                                          "3\t1\t3\tP2\tg2\t0\t400\t100\t1\t1\t0\t0\t0\t0\t0\t0",
                                                          "4\t1\t4\tP1\tg1\t0\t300\t100\t1\t1\t0\t0\t0\t0\t1\t0",
                                                          "5\t1\t5\tP1\tg1\t0\t600\t300\t1\t1\t0\t0\t0\t0\t0\t0"});
    // Array 2 has the same probes with the same number of spots each, P1 three times, P2 and C
    // once, but in another order. Its small values cannot be confused with those of array 1.
    const std::string two = featureFile(kFeatureColumns, {"1\t1\t1\tP2\tg2\t0\t4\t1\t1\t1\t0\t0\t0\t0\t0\t0",
                                                          "2\t1\t2\tP1\tg1\t0\t2\t1\t1\t1\t0\t0\t0\t0\t0\t0",
                                                          "3\t1\t3\tP1\tg1\t0\t3\t1\t1\t1\t0\t0\t0\t0\t0\t0",
                                                          "4\t1\t4\tC\tC\t1\t5\t5\t1\t1\t0\t0\t0\t0\t0\t0",
                                                          "5\t1\t5\tP1\tg1\t0\t6\t3\t1\t1\t0\t0\t0\t0\t0\t0"});
    CharMatrix names(1, 2, 100);
    names.set(1, write("one.txt", one));
    names.set(2, write("two.txt", two));
    Dimensions dims;
    // The reader both reads and changes `dims`: the counts of arrays, channels and cases go in,
    // while genes, replicates and spots are worked out from the files.
    dims.NumArrays = 2;
    dims.NumChannels = 2;
    dims.NumCases = 1;
    dims.NumReplicates = 1;
    std::ostringstream out;
    ScanSettings settings;
    // Spots with the same probe ID become replicates of one gene, so the 1 set above for
    // NumReplicates is replaced.
    settings.byName = true;
    const ScannerExperiment e = readScannerExperiment(names, dims, settings, out);
    // The probe with the most spots sets the number of places for each gene: P1 has three, so P2
    // gets three as well, two of them empty.
    EXPECT_EQ(dims.NumReplicates, 3);
    EXPECT_EQ(dims.NumGenes, 2);
    EXPECT_EQ(dims.SpotNumber, 7);  // two genes of three places, then the control
    // The control's place lies beyond FitSpots: 2 genes of 3 places are 6, and the control is the
    // seventh.
    EXPECT_EQ(dims.FitSpots, 6);
    EXPECT_EQ(e.controls, 1);
    // Channel 1 is red (Cy5): the case without a targets file; Cy3 is the control.
    EXPECT_EQ(e.design.ControlChannel[1], 2);
    EXPECT_EQ(e.design.Case[1][1], 1);
    const double red1[] = {200, NAN, 600, 400, NAN, NAN, 50};  // line 14 is flagged (gIsFeatNonUnifOL)
    // P1's spots keep the order of their own file, 2, 3, 6, and nothing is flagged on this array,
    // so place 2 has a value here.
    const double red2[] = {2, 3, 6, 4, NAN, NAN, 5};
    for (int s = 1; s <= 7; ++s) {
        const double want1 = red1[s - 1], want2 = red2[s - 1];
        // NaN is unequal to itself, so the missing places have to be tested with isnan.
        if (std::isnan(want1)) EXPECT_TRUE(std::isnan(e.Intensity[1][1][s])) << s;
        else EXPECT_EQ(e.Intensity[1][1][s], want1) << s;
        if (std::isnan(want2)) EXPECT_TRUE(std::isnan(e.Intensity[2][1][s])) << s;
        else EXPECT_EQ(e.Intensity[2][1][s], want2) << s;
    }
    EXPECT_EQ(e.GeneName[5], "g2");  // a place that fills up a gene carries its name and ID
    EXPECT_EQ(e.places.id[5], "P2");
    EXPECT_EQ(e.places.line[5], 0);
    EXPECT_EQ(e.places.id[7], "C");
    // One count per array, starting at index 0, unlike the tables above. The two filled places of
    // P2 do not count as flagged.
    EXPECT_EQ(e.flagged, (std::vector<int>{1, 0}));
    EXPECT_EQ(e.places.line[3], 15);  // P1's third spot: the last line of array 1's file
    EXPECT_NE(out.str().find("Feature Extraction: 5 spots; channels 1 Cy5 (rMeanSignal), 2 Cy3 (gMeanSignal); 1 spot flagged, left out\n"),
              std::string::npos) << out.str();

    // A probe with far more spots than the others would fill every gene up with empty places.
    std::string blanks = one.substr(0, one.rfind("DATA"));
    // P1, P2, EMPTY and the 400 single probes make 403 genes; with 1100 places each that would be
    // 443300 places for about 1500 spots.
    for (int i = 0; i < 1100; ++i) blanks += "DATA\t9\t1\t9\tEMPTY\tg\t0\t1\t1\t1\t1\t0\t0\t0\t0\t0\t0\n";
    for (int i = 0; i < 400; ++i)
        blanks += "DATA\t9\t1\t9\tQ" + std::to_string(i) + "\tg\t0\t1\t1\t1\t1\t0\t0\t0\t0\t0\t0\n";
    names.set(1, write("blanks.txt", blanks));
    // One array, so that the second file, which has none of these probes, plays no part in the
    // error.
    Dimensions many = dims;
    many.NumArrays = 1;
    // The message goes on with the path of the scratch folder, which differs from run to run, so
    // just the fixed part is looked for.
    EXPECT_NE(fatalOf([&] { readScannerExperiment(names, many, settings, out); })
                  .find("the probe \"EMPTY\" has 1100 spots in "),
              std::string::npos);
    // Puts array 1's proper file back for the next check.
    names.set(1, write("one.txt", one));

    // A probe array 2 does not have stops the run.
    std::string other = two;
    // Replaces the two characters of the ID and leaves the name g2, so the mismatch must be found
    // by ID.
    other.replace(other.find("P2\tg2"), 2, "P9");
    names.set(2, write("three.txt", other));
    Dimensions again = dims;
    // The first run left 3 here, so the copy is set back to what a caller passes in.
    again.NumReplicates = 1;
    EXPECT_NE(fatalOf([&] { readScannerExperiment(names, again, settings, out); }).find("has no spot of the probe \"P2\""),
              std::string::npos);
}

// A GenePix row of kColumns: the spot's name and ID, its 635 and 532 means and background
// medians, and its flags.
std::string gprRow(const std::string& name, const std::string& id, const std::string& red, int redBack, int green,
                   int greenBack, int flags = 0) {
    // The median columns and the plain B532 are 0, so a value taken from the wrong column would
    // show. All rows share block, column and row 1, which leaves the ID to tell the spots apart.
    // `red` is text so that a cell that is no number can be passed in.
    return "1\t1\t1\t\"" + name + "\"\t\"" + id + "\"\t0\t" + std::to_string(green) + "\t0\t" +
           std::to_string(greenBack) + "\t0\t" + red + "\t" + std::to_string(redBack) + "\t" + std::to_string(flags);
}

std::string gprFile(const std::vector<std::string>& rows) {
    return genepix({"Type=GenePix Results 3", "Wavelengths=635\t532"}, kColumns, rows);
}

// Array 2 is taken in by probe ID whatever its order: read row by row as it lies when it follows
// array 1's order, otherwise read whole and matched; either way the same tables, and where it is
// damaged or holds other probes the same message as the reading of the whole scan.
TEST_F(ScratchScans, LaterScansAreMatchedToArrayOneInAnyOrderWithTheWholeReadingsMessages) {
    // Red minus background is 100, 200, 300 and 400, that is 100 times the spot's number, which
    // the check of array 1 relies on.
    const std::vector<std::string> oneRows = {gprRow("gA", "P1", "110", 10, 60, 10), gprRow("gB", "P2", "220", 20, 70, 10),
                                              gprRow("gC", "P3", "330", 30, 80, 10), gprRow("gD", "P4", "440", 40, 90, 10)};
    // The IDs are those of array 1 but the names differ, so the test shows which array's names are
    // kept and that names take no part in the matching. P2 carries the flag -50.
    const std::vector<std::string> inOrder = {gprRow("a2", "P1", "15", 5, 6, 1), gprRow("b2", "P2", "25", 5, 7, 1, -50),
                                              gprRow("", "P3", "35", 5, 8, 1), gprRow("d2", "P4", "45", 5, 9, 1)};
    const std::vector<std::string> reversed(inOrder.rbegin(), inOrder.rend());
    // Takes the rows by value, so the shared lists stay as they are. An index past the end
    // appends: 4 on a list of four gives the extra row.
    auto with = [](std::vector<std::string> rows, std::size_t r, const std::string& row) {
        if (r < rows.size()) rows[r] = row;
        else rows.push_back(row);
        return rows;
    };
    auto without = [](std::vector<std::string> rows, std::size_t r) {
        rows.erase(rows.begin() + static_cast<long>(r));
        return rows;
    };
    const std::string threeChannels =
        genepix({"Type=GenePix Results 3", "Wavelengths=635\t532\t488"}, kColumns + "\t\"F488 Mean\"\t\"B488\"",
                {inOrder[0] + "\t1\t1", inOrder[1] + "\t1\t1", inOrder[2] + "\t1\t1", inOrder[3] + "\t1\t1"});
    // Used both in file order and after a row out of order, so the bad cell is met by the
    // row-by-row reading as well as once matching has begun.
    const std::string badNumber = gprRow("x", "P3", "abc", 5, 8, 1);
    // A `fault` other than "whole" is the start of the message after the folder, so it begins with
    // two.gpr.
    struct Case {
        const char* what;
        std::string two;
        bool keepFlagged;
        std::string fault;  // empty: the run is read; "whole": the whole reading's own message
    } cases[] = {
        {"in order", gprFile(inOrder), false, ""},
        {"in order, flagged kept", gprFile(inOrder), true, ""},
        {"reversed", gprFile(reversed), false, ""},
        {"LF ends", [&] {
             std::string t = gprFile(inOrder);
             // Dropping the carriage returns leaves LF ends, which must give the same tables.
             std::erase(t, '\r');
             return t;
         }(), false, ""},
        {"a row fewer", gprFile(without(inOrder, 3)), false, "two.gpr holds 3 spots and "},
        {"a row more", gprFile(with(inOrder, 4, gprRow("e2", "P5", "1", 0, 1, 0))), false, "two.gpr holds 5 spots and "},
        {"another probe", gprFile(with(inOrder, 2, gprRow("c2", "P9", "1", 0, 1, 0))), false,
         "two.gpr has no spot of the probe \"P3\" to match line 8 of "},
        {"a probe twice", gprFile(with(inOrder, 3, inOrder[0])), false, "two.gpr has no spot of the probe \"P4\""},
        {"damaged in order", gprFile(with(inOrder, 2, badNumber)), false, "whole"},
        {"damaged after a row out of order", gprFile(with(reversed, 2, badNumber)), false, "whole"},
        {"cut short in order", gprFile(with(inOrder, 3, "1\t1\t1\t\"d2\"\t\"P4\"\t0")), false, "whole"},
        {"no rows", gprFile({}), false, "whole"},
        {"three channels", threeChannels, false, "two.gpr holds 3 channels; the run has 2"},
    };
    CharMatrix names(1, 2, 200);
    names.set(1, write("one.gpr", gprFile(oneRows)));
    // On one thread array 2 is read after array 1 has laid out the run, so row by row where it
    // can be; on more it is mostly read whole meanwhile.
    for (int threads : {1, 3}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + ", threads " + std::to_string(threads));
            setThreadCount(threads);
            // The same path is written anew for each case, so `names` holds the right file when
            // the run reads it.
            names.set(2, write("two.gpr", c.two));
            // A fresh set for each case, since the reader writes its own counts into it.
            Dimensions dims;
            dims.NumArrays = 2;
            dims.NumChannels = 2;
            dims.NumCases = 1;
            dims.NumReplicates = 1;
            ScanSettings settings;
            settings.keepFlagged = c.keepFlagged;
            // Without this the check of e.background below would have nothing to count on.
            settings.keepBackground = true;
            std::ostringstream out;
            if (!c.fault.empty()) {
                // For "whole" the expected message comes from reading the same text with
                // readScannerFile, so the two ways of reading are held to the same words.
                // Otherwise the message must start with the folder, got by cutting the 7
                // characters of one.gpr from array 1's path, followed by the fault.
                const std::string message = fatalOf([&] { readScannerExperiment(names, dims, settings, out); });
                if (c.fault == "whole")
                    EXPECT_EQ(message, fatalOf([&] { readScannerFile(c.two, names[2], Foreground::Mean); }));
                else
                    EXPECT_EQ(message.find(names[1].substr(0, names[1].size() - 7) + c.fault), 0u) << message;
                continue;
            }
            const ScannerExperiment e = readScannerExperiment(names, dims, settings, out);
            ASSERT_EQ(dims.SpotNumber, 4);
            // Mean minus background: 15 - 5 = 10 in red and 6 - 1 = 5 in green for P1. P2 has 25 -
            // 5 = 20 and 7 - 1 = 6 when flagged spots are kept, and NaN in both channels when they
            // are left out.
            const double red[] = {10, c.keepFlagged ? 20 : NAN, 30, 40}, green[] = {5, c.keepFlagged ? 6 : NAN, 7, 8};
            for (int s = 1; s <= 4; ++s) {
                const double want[] = {red[s - 1], green[s - 1]};
                for (int ch = 1; ch <= 2; ++ch) {
                    // Intensity counts array, channel and spot from 1. The background counts from
                    // 0 with one row per array and channel, so array 2 begins at row 2, after the
                    // two channels of array 1.
                    const double got = e.Intensity[2][ch][s], back = e.background[2 + static_cast<std::size_t>(ch) - 1][static_cast<std::size_t>(s) - 1];
                    if (std::isnan(want[ch - 1])) {
                        EXPECT_TRUE(std::isnan(got) && std::isnan(back)) << s;
                    } else {
                        EXPECT_EQ(got, want[ch - 1]) << s;
                        EXPECT_EQ(back, ch == 1 ? 5 : 1) << s;
                    }
                }
                // Array 1 must come out the same however array 2 was read.
                EXPECT_EQ(e.Intensity[1][1][s], 100 * s) << s;
            }
            // The run keeps the last scan's names, a tab for an empty one.
            EXPECT_EQ(e.GeneName[1], "a2");
            EXPECT_EQ(e.GeneName[3], "\t");
            EXPECT_EQ(e.GeneName[4], "d2");
            // A flagged spot is counted whether or not it is kept; `missing` on the next line
            // counts it just when it is left out.
            EXPECT_EQ(e.flagged, (std::vector<int>{0, 1}));
            EXPECT_EQ(e.missing, (std::vector<int>{0, c.keepFlagged ? 0 : 1}));
            EXPECT_NE(out.str().find("  Data Set 2:\t " + names[2] +
                                     "\nGenePix results: 4 spots; channels 1 Cy5 (F635 Mean), 2 Cy3 (F532 Mean); 1 spot flagged" +
                                     (c.keepFlagged ? ", kept\n" : ", left out\n")),
                      std::string::npos)
                << out.str();
        }
    }
    // The thread count is set outside this test's own objects, so the last value, 3, would
    // otherwise carry over to later tests.
    setThreadCount(0);
}

// By probe ID, the places that fill up a gene of the last array take its gene's name, when the
// array's rows are taken in as they lie and when they are matched.
TEST_F(ScratchScans, FilledPlacesOfTheLastArrayCarryTheirGenesName) {
    const std::vector<std::string> oneRows = {gprRow("gA", "P1", "110", 10, 60, 10), gprRow("gB", "P2", "220", 20, 70, 10),
                                              gprRow("gA", "P1", "330", 30, 80, 10), gprRow("", "", "440", 40, 90, 10)};
    // P1 has two spots with different names, a2 and a3, so the names show which spot went to which
    // place.
    const std::vector<std::string> twoRows = {gprRow("a2", "P1", "15", 5, 6, 1), gprRow("b2", "P2", "25", 5, 7, 1),
                                              gprRow("a3", "P1", "35", 5, 8, 1), gprRow("n2", "", "45", 5, 9, 1)};
    CharMatrix names(1, 2, 200);
    names.set(1, write("one.gpr", gprFile(oneRows)));
    for (int threads : {1, 3}) {
        for (bool reversed : {false, true}) {
            SCOPED_TRACE(std::string(reversed ? "reversed" : "in order") + ", threads " + std::to_string(threads));
            setThreadCount(threads);
            // Reversing the rows makes P1's spots come as a3, a2 and forces the matching by ID; in
            // file order the rows can be taken in as they lie.
            names.set(2, write("two.gpr", gprFile(reversed ? std::vector<std::string>(twoRows.rbegin(), twoRows.rend()) : twoRows)));
            Dimensions dims;
            dims.NumArrays = 2;
            dims.NumChannels = 2;
            dims.NumCases = 1;
            ScanSettings settings;
            settings.byName = true;
            std::ostringstream out;
            const ScannerExperiment e = readScannerExperiment(names, dims, settings, out);
            // P1's two spots, P2 and a filled place, then the spot without an ID.
            ASSERT_EQ(dims.SpotNumber, 5);
            // P1 and P2 have two places each, which makes 4; the spot without an ID lies after
            // them and is not among the fitted ones.
            EXPECT_EQ(dims.FitSpots, 4);
            // The k-th spot of an ID in array 1's order takes the k-th of array 2's in its file order.
            const std::vector<std::string> want = reversed ? std::vector<std::string>{"a3", "a2", "b2", "b2", "n2"}
                                                           : std::vector<std::string>{"a2", "a3", "b2", "b2", "n2"};
            for (int s = 1; s <= 5; ++s) EXPECT_EQ(e.GeneName[s], want[static_cast<std::size_t>(s) - 1]) << s;
            // Red minus background: a3 gives 35 - 5 = 30 and a2 gives 15 - 5 = 10, so the values
            // swap with the names when the file is reversed. Place 4 fills up P2 and has a name
            // but no value.
            const double red[] = {reversed ? 30.0 : 10.0, reversed ? 10.0 : 30.0, 20, NAN, 40};
            for (int s = 1; s <= 5; ++s) {
                if (std::isnan(red[s - 1])) EXPECT_TRUE(std::isnan(e.Intensity[2][1][s])) << s;
                else EXPECT_EQ(e.Intensity[2][1][s], red[s - 1]) << s;
            }
            // The filled place of P2 counts as missing on both arrays, though no spot is flagged.
            EXPECT_EQ(e.missing, (std::vector<int>{1, 1}));
        }
    }
    setThreadCount(0);
}

}  // namespace
}  // namespace virelda
