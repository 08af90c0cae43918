/*
 * Checks how the console turns typed input into answers: the input is cut into tokens at white
 * space, and each question takes a token and reads it by its own rule. String streams play the
 * terminal, so a test can compare what was typed, returned and printed. The last test uses two
 * linked stream buffers instead, the input one looking into the output one, to check the order of
 * prompt and read.
 */
#include "console/console.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <sstream>
#include <streambuf>
#include <string>
#include <utility>

#include "numeric/fatal.hpp"

namespace virelda {
namespace {

TEST(Console, TokensAreSplitOnEveryWhiteSpaceCharacter) {
    std::istringstream in("  2 3\r\nfile.txt\t\v\fy\r\n");
    std::ostringstream out;
    Console con(in, out);
    EXPECT_EQ(con.token(), "2");
    EXPECT_EQ(con.token(), "3");
    EXPECT_EQ(con.token(), "file.txt");
    EXPECT_EQ(con.token(), "y");
    EXPECT_THROW(con.token(), EndOfInput);
}

// Reading stops at the first character that does not fit, so "2.9" gives 2 and "0x10" gives 0; no
// digits give 0, and values too large for an int stop at its limits.
TEST(Console, IntegersAreTheLeadingDigitsOfTheToken) {
    struct Case {
        const char* token;
        int value;
    } cases[] = {
        {"3", 3},   {"3abc", 3},  {"2.9", 2},  {"abc", 0},        {"-2", -2},
        {"+5", 5},  {"-", 0},     {"0x10", 0}, {"99999999999999999999999", INT_MAX},
        {"-99999999999999999999999", INT_MIN},
    };
    for (const Case& c : cases) EXPECT_EQ(tokenToInt(c.token), c.value) << c.token;
}

TEST(Console, CheckedYesNoRejectsEverythingButLowercaseYAndN) {
    std::istringstream in("Y yes N n");
    std::ostringstream out;
    Console con(in, out);
    // "Y", "yes" and "N" each print the message once and are dropped; "n" then ends the loop.
    EXPECT_FALSE(con.yesNo("<bad>"));
    EXPECT_EQ(out.str(), "<bad><bad><bad>");
}

TEST(Console, OverwriteFormTakesOnlyLowercaseY) {
    std::istringstream in("Y y yes");
    std::ostringstream out;
    Console con(in, out);
    // Unlike yesNo, a wrong token is not asked again: each call uses one token, and "Y" simply
    // means no.
    EXPECT_FALSE(con.overwrite());
    EXPECT_TRUE(con.overwrite());
    EXPECT_FALSE(con.overwrite());
}

TEST(Console, KeyPressConsumesOneTokenAndEndOfInputIsReported) {
    std::istringstream in("k next");
    std::ostringstream out;
    Console con(in, out);
    con.pressAnyKey();
    EXPECT_EQ(con.token(), "next");
    EXPECT_THROW(con.pressAnyKey(), EndOfInput);
    EXPECT_NO_THROW(con.pressAnyKeyBeforeExit());  // an ended input counts as the key on exit
}

// An output buffer that shows only what has been flushed, as a terminal shows a program's
// output, and an input buffer that notes what was on the screen when the answer was first read.
struct ScreenBuffer : std::stringbuf {
    std::string shown;
    // A flush of the stream ends up here; text written but not flushed stays out of shown.
    int sync() override {
        shown = str();
        return 0;
    }
};
struct AnswerBuffer : std::streambuf {
    AnswerBuffer(std::string answers, const ScreenBuffer& screen) : answers_(std::move(answers)), screen_(screen) {}
    std::string shownAtFirstRead;
    bool read = false;

protected:
    // The get area starts empty, so the first read must come through here, and the screen is noted
    // before any answer is handed out.
    int_type underflow() override {
        if (!read) {
            shownAtFirstRead = screen_.shown;
            read = true;
            setg(answers_.data(), answers_.data(), answers_.data() + answers_.size());
        }
        return gptr() < egptr() ? traits_type::to_int_type(*gptr()) : traits_type::eof();
    }

private:
    std::string answers_;
    const ScreenBuffer& screen_;
};

TEST(Console, PromptIsShownBeforeTheAnswerIsRead) {
    for (bool key : {false, true}) {
        ScreenBuffer screen;
        std::ostream out(&screen);
        AnswerBuffer answers("4", screen);
        std::istream in(&answers);
        // The test itself does not tie the two streams, so the flush has to come about through
        // Console.
        Console con(in, out);
        out << "prompt:  ";
        if (key)
            con.pressAnyKey();
        else
            EXPECT_EQ(con.integer(), 4);
        ASSERT_TRUE(answers.read);
        EXPECT_EQ(answers.shownAtFirstRead, "prompt:  ") << (key ? "key press" : "answer");
    }
}

}  // namespace
}  // namespace virelda
