// Answers given ahead by name: taken before the answer stream, echoed after the prompt, used
// once unless standing.
#include "console/answers.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "console/console.hpp"
#include "console/output_file.hpp"
#include "numeric/fatal.hpp"

namespace virelda {
namespace {

TEST(Answers, AGivenAnswerIsEchoedAndTheRestAreReadFromTheStream) {
    std::istringstream in("7 typed.txt");
    std::ostringstream out;
    Answers answers;
    answers.set(Ask{Question::NumArrays}, "2");
    answers.set(Ask{Question::ExportFile, 2}, "b.txt");
    Console con(in, out);
    con.answers = &answers;

    out << "arrays: ";
    EXPECT_EQ(con.integer(Ask{Question::NumArrays}), 2);
    out << "replicates: ";
    EXPECT_EQ(con.integer(Ask{Question::NumReplicates}), 7);  // no answer given: typed
    out << "1: ";
    EXPECT_EQ(con.token(Ask{Question::ExportFile, 1}), "typed.txt");  // another index
    out << "2: ";
    EXPECT_EQ(con.token(Ask{Question::ExportFile, 2}), "b.txt");
    // What was typed is not echoed (the terminal shows it); what was given is, with its line end.
    EXPECT_EQ(out.str(), "arrays: 2\nreplicates: 1: 2: b.txt\n");
    EXPECT_THROW(con.token(Ask{Question::NumArrays}), EndOfInput);  // used once
}

TEST(Answers, ARefusedAnswerIsAskedAgainOnTheConsole) {
    std::istringstream in("n");
    std::ostringstream out;
    Answers answers;
    answers.set(Ask{Question::AnovaRun}, "maybe");
    Console con(in, out);
    con.answers = &answers;
    EXPECT_FALSE(con.yesNo("[again]", Ask{Question::AnovaRun}));
    EXPECT_EQ(out.str(), "maybe\n[again]");
}

TEST(Answers, WithoutAnswersOrWithoutANameTheStreamIsRead) {
    std::istringstream in("1 2");
    std::ostringstream out;
    Console con(in, out);
    EXPECT_EQ(con.integer(Ask{Question::NumArrays}), 1);  // no Answers at all
    Answers answers;
    answers.set(Ask{}, "9");
    con.answers = &answers;
    EXPECT_EQ(con.integer(Ask{}), 2);  // a question without a name is never answered ahead
    EXPECT_EQ(out.str(), "");
}

// A standing overwrite answer replaces every existing file the name questions meet; the names
// themselves are given once.
TEST(Answers, StandingOverwriteAnswersEveryExistsQuestion) {
    const std::string name = ::testing::TempDir() + "virelda_answers_exists.txt";
    std::FILE* f = std::fopen(name.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    std::istringstream in("");
    std::ostringstream out;
    Answers answers;
    answers.set(Ask{Question::MergeFile, 1}, name);
    answers.set(Ask{Question::MergeFile, 2}, name);
    answers.setStanding(Question::Overwrite, "y");
    Console con(in, out);
    con.answers = &answers;
    for (int k = 1; k <= 2; ++k) {
        NameDialogue dialogue;
        dialogue.name = Ask{Question::MergeFile, k};
        dialogue.ask = [](std::ostream& o, int) { o << "name? "; };
        dialogue.existsQuestion = [](std::ostream& o, const std::string&) { o << "exists! "; };
        EXPECT_EQ(chooseOutputName(con, dialogue), name);
    }
    EXPECT_EQ(out.str(), "name? " + name + "\nexists! y\nname? " + name + "\nexists! y\n");
    std::remove(name.c_str());
}

}  // namespace
}  // namespace virelda
