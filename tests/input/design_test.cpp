// Control/case detection per channel label, the array summary, and the dye step: detection,
// dialogue, design matrix, SameDyes and DyeCode.
#include <gtest/gtest.h>

#include <sstream>

#include "input/design.hpp"
#include "input_helpers.hpp"

namespace virelda {
namespace {

using namespace virelda::testing;

// Feeds channel labels to detectChannel in channel order, closes the array with finishArray, and
// compares the echoed text and the control and case tables with literal expectations. The Design,
// ArrayLabels and stream must be the same objects through that sequence, because finishArray
// judges and summarises what the earlier calls left in them. The dye tests go through settle,
// which builds a Design from literal rows, runs settleDyes on a console fed from a string, and
// returns the design, the printed text and the fatal message together. Their expected dialogues
// are joined from shared prompt pieces.
TEST(DesignDetection, AssignsControlAndCasesFromLabels) {
    struct Case {
        const char* what;
        std::vector<std::string> labels;
        int control;
        // Position is the case number, value the channel: Case2, Control, Case1 gives {3, 1}, as
        // case 1 sits in channel 3 and case 2 in channel 1.
        std::vector<int> cases;
        // A control label echoes nothing. A named case echoes one string/CaseStr pair per case of
        // the run, going on after a match, so Case1 among two cases still prints two pairs. A
        // positional case prints its label once and its assignment at once.
        std::string out;
    } cases[] = {
        {"control and Case1", {"Control", "Case1"}, 1, {2},
         "string=Case1\nCaseStr[1]=Case1\n"
         "ControlChannel[2]=1\nCase[2][1]=2\n\n\n"},
        {"empty labels by position", {"Control", "\n", "\n"}, 1, {2, 3},
         "string=\n\nCase[2][1]=2\nstring=\n\nCase[2][2]=3\n"
         "ControlChannel[2]=1\nCase[2][1]=2\nCase[2][2]=3\n\n\n"},
        {"named cases in any order", {"Case2", "Control", "Case1"}, 2, {3, 1},
         "string=Case2\nCaseStr[1]=Case1\nstring=Case2\nCaseStr[2]=Case2\n"
         "string=Case1\nCaseStr[1]=Case1\nstring=Case1\nCaseStr[2]=Case2\n"
         "ControlChannel[2]=2\nCase[2][1]=3\nCase[2][2]=1\n\n\n"},
        {"five-bit match", {"Control", "CaseQ"}, 1, {2},
         "string=CaseQ\nCaseStr[1]=Case1\n"
         "ControlChannel[2]=1\nCase[2][1]=2\n\n\n"},
        {"capitals contain no \"Case\"", {"CASE1", "Control"}, 2, {1},
         "string=CASE1\nCase[2][1]=1\n"
         "ControlChannel[2]=2\nCase[2][1]=1\n\n\n"},
        {"both words: control", {"Control Case1", "case1"}, 1, {2},
         "string=case1\nCase[2][1]=2\n"
         "ControlChannel[2]=1\nCase[2][1]=2\n\n\n"},
        {"trailing blank matches", {"Control", "Case1 "}, 1, {2},
         "string=Case1 \nCaseStr[1]=Case1\n"
         "ControlChannel[2]=1\nCase[2][1]=2\n\n\n"},
        {"named and positional cases apart", {"Case2", "Control", "x"}, 2, {3, 1},
         "string=Case2\nCaseStr[1]=Case1\nstring=Case2\nCaseStr[2]=Case2\n"
         "string=x\nCase[2][1]=3\n"
         "ControlChannel[2]=2\nCase[2][1]=3\nCase[2][2]=1\n\n\n"},
    };
    for (const Case& c : cases) {
        const int channels = static_cast<int>(c.labels.size());
        // The labels go to array 2 of 2, so a mix-up of the array index with the first row would
        // show in the tables and the echo.
        Dimensions dims = dimensionsFor(2, channels);
        Design design = allocateDesign(dims);
        ArrayLabels seen;
        std::ostringstream out;
        for (int ch = 1; ch <= channels; ++ch)
            detectChannel(2, ch, c.labels[static_cast<std::size_t>(ch - 1)], design, dims, seen, out);
        // An empty message means the labels were accepted. This call also prints the
        // ControlChannel and Case lines, so the text can be compared only after it.
        EXPECT_EQ(fatalMessage([&] { finishArray(2, design, dims, seen, "x.txt", out); }), "") << c.what;
        EXPECT_EQ(out.str(), c.out) << c.what;
        EXPECT_EQ(design.ControlChannel[2], c.control) << c.what;
        for (int k = 1; k <= dims.NumCases; ++k)
            EXPECT_EQ(design.Case[2][k], c.cases[static_cast<std::size_t>(k - 1)]) << c.what;
    }
}

// A positional case that the named ones overwrite leaves a case without channel: refused.
TEST(DesignDetection, RefusesACaseLeftUnassigned) {
    Dimensions dims = dimensionsFor(1, 3);
    Design design = allocateDesign(dims);
    ArrayLabels seen;
    std::ostringstream out;
    // Channel 1 becomes case 1 by position, then "Case1" gives case 1 to channel 2, and channel 3
    // is still the control despite its extra byte. Case 2 gets no channel. The extra byte also
    // checks that the message shows control characters as escapes.
    const std::string labels[] = {"", "Case1", "Control\x01"};
    for (int c = 1; c <= 3; ++c) detectChannel(1, c, labels[c - 1], design, dims, seen, out);
    EXPECT_EQ(fatalMessage([&] { finishArray(1, design, dims, seen, "x.txt", out); }),
              "The channel labels of array 1 (<x.txt>) do not name one control channel and 2 cases.\n"
              "Its labels, channel by channel: 1 \"\", 2 \"Case1\", 3 \"Control\\x01\".\n"
              "No channel is case 2.\n"
              "A label containing \"Control\" marks the control channel, the labels \"Case1\" to \"Case2\" the case "
              "channels; channels with other labels (an empty one, for example) are taken as cases in their order.");
    // The summary is printed before the refusal, and 0 in it stands for a case without a channel.
    EXPECT_EQ(out.str(), "string=\nCase[1][1]=1\nstring=Case1\nCaseStr[1]=Case1\nstring=Case1\nCaseStr[2]=Case2\n"
                         "ControlChannel[1]=3\nCase[1][1]=2\nCase[1][2]=0\n\n\n");
}

// The literal rows count from 0 and the Dye tables from 1, hence the shifts. Each row needs at
// least NumChannels entries.
Design designWithDyes(const Dimensions& dims, const std::vector<std::vector<std::string>>& dyes) {
    Design d = allocateDesign(dims);
    for (int a = 1; a <= dims.NumArrays; ++a)
        for (int c = 1; c <= dims.NumChannels; ++c)
            d.Dye[a].set(c, dyes[static_cast<std::size_t>(a - 1)][static_cast<std::size_t>(c - 1)]);
    return d;
}

// What one settleDyes call leaves behind; `fatal` is empty when the call returned normally.
struct DyeRun {
    Design design;
    std::string out;
    std::string fatal;
};

// The first row sets the channel count, so `dyes` must not be empty and the other rows must be as
// long as the first. `answers` holds the typed words in the order they are asked for, parted by
// blanks or line ends.
DyeRun settle(const std::vector<std::vector<std::string>>& dyes, const std::string& answers) {
    Dimensions dims = dimensionsFor(static_cast<int>(dyes.size()), static_cast<int>(dyes[0].size()));
    DyeRun run{designWithDyes(dims, dyes), "", ""};
    std::istringstream in(answers);
    std::ostringstream out;
    Console con(in, out);
    run.fatal = fatalMessage([&] { settleDyes(con, run.design, dims); });
    // Taken after the fatal error has been caught, so text printed before the run ended is kept as
    // well.
    run.out = out.str();
    return run;
}

// DyeCode counts arrays and channels from 0, unlike Dye and Case, so array 2 is row 1 and channel
// 1 is column 0.
std::vector<int> dyeCodes(const Design& d, int a, int channels) {
    std::vector<int> row;
    for (int c = 0; c < channels; ++c) row.push_back(d.DyeCode[a - 1][c]);
    return row;
}

const char* const kNotDetected = "I cannot detect your experiment design.\n";
const char* const kTellMe = "Please tell me your experiment designs for the 2 arrays:\n\n";
const char* const kConfirm = "\nAre you sure this is the correct design matrix? (Y---Yes or N---No)   ";

std::string ask(int a, int c) {
    return "The Dyes (Fluorophor) used for\n\nPlease type in the symbol such as Cy3 and Cy5.\n\n"
           "Please use the same symbols in all the data sets.\n\n      Array " +
           std::to_string(a) + ", Channel " + std::to_string(c) + " is \n";
}

// Laid out for two arrays of two channels only; the rows come in with their tabs and padding
// already in place.
std::string matrix(const std::string& row1, const std::string& row2) {
    return "\nYour dye assignments for the 2 arrays are:\n\nDyes (Fluorophors) used \n\t  Channel 1\t  Channel 2\n"
           "Array 1" + row1 + "\nArray 2" + row2 + "\n";
}

TEST(DyeSettling, DetectedDyesNeedNoQuestion) {
    DyeRun same = settle({{"Cy3", "Cy5"}, {"Cy3", "Cy5"}, {"cy3", "CY5"}}, "");
    EXPECT_EQ(same.out, "");
    EXPECT_EQ(same.design.SameDyes, 1);  // the comparison is case-blind
    EXPECT_EQ(dyeCodes(same.design, 3, 2), (std::vector<int>{1, 2}));

    DyeRun swapped = settle({{"Cy3", "Cy5"}, {"cy5", "CY3"}}, "");
    EXPECT_EQ(swapped.out, "");
    EXPECT_EQ(swapped.design.SameDyes, 0);
    EXPECT_EQ(dyeCodes(swapped.design, 1, 2), (std::vector<int>{1, 2}));
    // A code is the channel of array 1 that carries the same dye: cy5 is in channel 2 there and
    // Cy3 in channel 1, which gives {2, 1}.
    EXPECT_EQ(dyeCodes(swapped.design, 2, 2), (std::vector<int>{2, 1}));

    // One dye in two channels of array 1: the channel numbers add up.
    DyeRun doubled = settle({{"Cy3", "Cy3", "Cy5"}, {"Cy5", "Cy3", "Cy3"}}, "");
    EXPECT_EQ(doubled.design.SameDyes, 0);
    // Cy3 is in channels 1 and 2 of array 1, so its code is 1 + 2 = 3, and Cy5 in channel 3 has
    // code 3 too.
    EXPECT_EQ(dyeCodes(doubled.design, 2, 3), (std::vector<int>{3, 3, 3}));
}

TEST(DyeSettling, ADyeArray1DoesNotCarryEndsTheRun) {
    DyeRun run = settle({{"Cy3", "Cy5"}, {"Cy3", "Cy7"}}, "");
    // The explanation goes to the console and the fatal message carries only the short advice, so
    // both are checked.
    EXPECT_EQ(run.out, "The Dyes (Fluorophors) used for all the 2 arrays must the same.\n");
    EXPECT_EQ(run.fatal, "Use the same symbol for the same dye");
}

// An empty dye field: only that channel is asked in the first round.
TEST(DyeSettling, AsksOnlyForEmptyDyesFirst) {
    // A dye field holding just a tab counts as empty. "Cy3" fills array 2, channel 1, and "y"
    // confirms the matrix.
    DyeRun run = settle({{"Cy3", "Cy5"}, {"\t", "Cy5"}}, "Cy3\ny\n");
    EXPECT_EQ(run.out, std::string(kNotDetected) + kTellMe + ask(2, 1) +
                           matrix("  \tCy3      \tCy5    ", "  \tCy3      \tCy5    ") + kConfirm);
    EXPECT_EQ(run.fatal, "");
    EXPECT_EQ(run.design.Dye[2][1], "Cy3");
    // SameDyes is worked out from the completed table, typed dye included.
    EXPECT_EQ(run.design.SameDyes, 1);
}

// A one-letter dye is undetected but asked for by nobody: straight to the matrix. "Y" is not an
// answer; "n" asks every dye again.
TEST(DyeSettling, ConfirmationIsCheckedAndNAsksEveryDye) {
    // After "n" the four symbols fill array 1 and then array 2, channel by channel, so the second
    // array ends up with the dyes swapped.
    DyeRun run = settle({{"A", "Cy5"}, {"A", "Cy5"}}, "Y n Cy3 Cy5 Cy5 Cy3 y");
    const std::string invalid = "\n\n\aInvalid Input! You are expected to enter Y (Yes) or N (No)!\n\n"
                                "Please answer Y--Yes or N--No. ";
    // A refused answer repeats neither the matrix nor the question, only the invalid-input text.
    // After "n" the dialogue resumes at the request for designs, without the "cannot detect" line.
    EXPECT_EQ(run.out, std::string(kNotDetected) + kTellMe + matrix("  \tA      \tCy5    ", "  \tA      \tCy5    ") +
                           kConfirm + invalid + kTellMe + ask(1, 1) + ask(1, 2) + ask(2, 1) + ask(2, 2) +
                           matrix("  \tCy3      \tCy5    ", "  \tCy5      \tCy3    ") + kConfirm);
    EXPECT_EQ(run.design.SameDyes, 0);
    EXPECT_EQ(dyeCodes(run.design, 2, 2), (std::vector<int>{2, 1}));
}

TEST(DyeSettling, RefusesATypedDyeLongerThanItsPlace) {
    // "Fluorescein-5" has 13 characters and the limit is 10. A typed symbol is refused and asked
    // for again, whereas a dye read from an export file is cut to fit.
    DyeRun run = settle({{"Cy3", " "}, {"Cy3", "FITC"}}, "Fluorescein-5 FITC y");
    EXPECT_EQ(run.out, std::string(kNotDetected) + kTellMe + ask(1, 2) +
                           "\n\aThe symbol <Fluorescein-5> is longer than 10 characters. Please type a shorter symbol.\n"
                           "      Array 1, Channel 2 is \n" +
                           matrix("  \tCy3      \tFITC    ", "  \tCy3      \tFITC    ") + kConfirm);
    EXPECT_EQ(run.design.Dye[1][2], "FITC");
}

}  // namespace
}  // namespace virelda
