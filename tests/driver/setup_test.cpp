/*
 * Plays the setup dialogue from prepared answers and checks both the exact text it prints and the
 * dimensions and file names it brings back. The answers go in as one string and are read word by
 * word, so a refused word is followed by the same question put to the next word. File names are
 * tried against real files in the fixture's folder. The start-up banner is checked separately,
 * character by character.
 */
#include "driver/setup.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "console/console.hpp"
#include "file_fixture.hpp"
#include "numeric/fatal.hpp"

namespace virelda {
namespace {

namespace fs = std::filesystem;

// Runs the dialogue in a scratch folder that holds the files a.txt and b.txt.
class SetupDialogue : public ::testing::Test {
protected:
    // The third file, c.txt, is the name left for array 3 once a.txt and b.txt are taken.
    void SetUp() override {
        for (const char* name : {"a.txt", "b.txt", "c.txt"}) std::ofstream(name) << "User\n";
    }
    testing::WorkingFolder here_{"setup"};
    // Returns all the dialogue printed; dims is filled in place and names only if a pointer is
    // given. When the answers run out, EndOfInput leaves this function before names is set.
    std::string run(const std::string& answers, Dimensions& dims, CharMatrix* names = nullptr) {
        std::istringstream in(answers);
        std::ostringstream out;
        Console con(in, out);
        CharMatrix n = runSetupDialogue(con, dims);
        if (names) *names = n;
        return out.str();
    }
};

// The answers mean 2 arrays, 3 replicates and 3 channels; the cases are one fewer than the
// channels, so 2. Names are stored from index 1, matching the array numbers shown.
TEST_F(SetupDialogue, AcceptedAnswersGiveTheExactDialogue) {
    Dimensions dims;
    CharMatrix names;
    std::string text = run("2 3\n3\na.txt b.txt\n", dims, &names);
    EXPECT_EQ(text,
              "\n\nInput the number of arrays:  "
              "\nInput the number of replicated spots in each array:  "
              "\n\nHow many channels you have in each array? \n\nPlease enter the NUMBER of CHANNELS:  "
              "\n\n"
              "\nInput the file names of the QuantArray data to be Analyzed"
              "\n        (no space allowed in a filename):  \n\n\n"
              "\n Array 1:  "
              "\n Array 2:  "
              "\n\nThe data sets you want to analyze are\n"
              "  Array 1:\t a.txt\n"
              "  Array 2:\t b.txt\n"
              "\n\n");
    EXPECT_EQ(dims.NumArrays, 2);
    EXPECT_EQ(dims.NumReplicates, 3);
    EXPECT_EQ(dims.NumChannels, 3);
    EXPECT_EQ(dims.NumCases, 2);
    EXPECT_EQ(names[1], "a.txt");
    EXPECT_EQ(names[2], "b.txt");
}

// For the arrays 0, -2 and abc are refused, then 2x counts as 2 and its x is dropped. For the
// replicates 0 is refused and 1 taken; for the channels 1 and 6 are refused and 5 taken, giving 4
// cases.
TEST_F(SetupDialogue, RejectedNumbersAreReportedAndAskedAgain) {
    Dimensions dims;
    std::string text = run("0 -2 abc 2x  0 1  1 6 5  a.txt b.txt", dims);
    const std::string arraysAgain =
        "\n\n\aInvalid Input! You are expected to enter a positive integer!\n\nInput the number of arrays again:  ";
    const std::string spotsAgain =
        "\n\aInvalid Input! You are expected to enter a positive integer!\n\n"
        "Input the number of replicated spots in each array again:  ";
    const std::string channelsAgain =
        "\n\n\aInvalid Input! \n\n\n\nYou are expected to enter an integer greater than 1 and less than 6!\n\n"
        "Input the number of channels again:  ";
    // Cuts the text to the first question plus three refusals, so they must stand at the very
    // start with nothing between them.
    EXPECT_EQ(text.substr(0, std::string("\n\nInput the number of arrays:  ").size() + 3 * arraysAgain.size()),
              "\n\nInput the number of arrays:  " + arraysAgain + arraysAgain + arraysAgain);
    // Runs on into the file name question, so that a refusal too many or too few breaks the match.
    EXPECT_NE(text.find("\nInput the number of replicated spots in each array:  " + spotsAgain +
                        "\n\nHow many channels you have in each array? \n\nPlease enter the NUMBER of CHANNELS:  \n\n" +
                        channelsAgain + channelsAgain + "\nInput the file names"),
              std::string::npos);
    EXPECT_EQ(dims.NumArrays, 2);
    EXPECT_EQ(dims.NumReplicates, 1);
    EXPECT_EQ(dims.NumChannels, 5);
    EXPECT_EQ(dims.NumCases, 4);
}

TEST_F(SetupDialogue, MissingAndDuplicateNamesAreAskedAgain) {
    Dimensions dims;
    CharMatrix names;
    std::string text = run("3 1 2 missing.txt a.txt a.txt b.txt nothere a.txt b.txt c.txt", dims, &names);
    EXPECT_NE(text.find("\n Array 1:  \aCannot open  file: <missing.txt>.\n Please enter the file name again.\n"
                        "\n Array 1:  \n Array 2:  \a<a.txt> has been used by Array 1.\n"
                        " Please enter the file name again.\n\n Array 2:  \n Array 3:  "
                        "\aCannot open  file: <nothere>.\n Please enter the file name again.\n"
                        "\n Array 3:  \a<a.txt> has been used by Array 1.\n Please enter the file name again.\n"
                        "\n Array 3:  \a<b.txt> has been used by Array 2.\n Please enter the file name again.\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(names[3], "c.txt");
    // The second a.txt is refused as a duplicate and no answer is left, so the dialogue must end
    // with an exception instead of asking forever.
    EXPECT_THROW(run("2 1 2 a.txt a.txt", dims), EndOfInput);
}

// The 120 characters must survive both in the returned names and in the printed list, with no cut
// at a fixed width.
TEST_F(SetupDialogue, LongNamesAreHeldWhole) {
    const std::string longName(120, 'x');
    std::ofstream(longName) << "User\n";
    Dimensions dims;
    CharMatrix names;
    std::string text = run("1 1 2 " + longName, dims, &names);
    EXPECT_EQ(names[1], longName);
    EXPECT_NE(text.find("  Array 1:\t " + longName + "\n"), std::string::npos);
}

// On Linux a folder can be opened for reading like a file, so a successful open alone does not
// show that the name is an export. The a.txt that follows answers the repeated question and lets
// the dialogue finish.
TEST_F(SetupDialogue, ADirectoryCannotBeOpenedAsAnExport) {
    fs::create_directory("folder");
    Dimensions dims;
    std::string text = run("1 1 2 folder a.txt", dims);
    EXPECT_NE(text.find("\aCannot open  file: <folder>.\n"), std::string::npos);
}

TEST(Banner, IsTheExactBanner) {
    std::ostringstream out;
    printBanner(out);
    const std::string rule = "  " + std::string(71, '-') + "\n";
    // One dash longer than the rule and without a newline, so the two cannot stand in for each
    // other.
    const std::string closing = "  " + std::string(72, '-');
    std::string text = out.str();
    ASSERT_EQ(text.substr(0, 2 * rule.size()), rule + rule);
    // Seven lines of lettering, as wide as the rule, drawn with at signs on blanks.
    std::size_t pos = 2 * rule.size();
    for (int i = 0; i < 7; ++i) {
        std::size_t nl = text.find('\n', pos);
        std::string line = text.substr(pos, nl - pos);
        // The rule is 2 blanks, 71 dashes and a newline, 74 characters; without the newline each
        // line must be 73 wide, trailing blanks included.
        EXPECT_EQ(line.size(), rule.size() - 1);
        EXPECT_EQ(line.find_first_not_of(" @"), std::string::npos);
        pos = nl + 1;
    }
    // Compares everything that is left, so the banner must end on the last dash, without a
    // newline.
    EXPECT_EQ(text.substr(pos), closing + "\n          Thank you for using Virelda 1.0b for Linux.               \n" +
                                    closing + "\n  This program is designed to perform statistical analysis for \n" +
                                    "\n  QuantArray output data sets, and to merge several data sets. \n" + closing);
}

}  // namespace
}  // namespace virelda
