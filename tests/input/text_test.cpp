// The text helpers the reader is built on: stricmp, and TextStream over memory and over
// files (small buffers, so that tokens and numbers straddle refills).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "input_helpers.hpp"
#include "input/text.hpp"

namespace virelda {
namespace {

using namespace virelda::testing;
using Number = TextStream::Number;

TEST(Text, Stricmp) {
    struct Case {
        std::string left, right;
        int result;
    } cases[] = {
        {"Case2", "case2", 0}, {"Case1", "CASE1", 0}, {"Cy3", "Cy5", -2}, {"Cy3", "CyS", 0},
        {"Cy", "Cy3", -19},    {"Cy3", "Cy", 19},     {"!", "a", 0},      {" ", "@", 0},
        {"", "", 0},           {"Cy3 ", "Cy3", 0},    // past the right string's end: NUL again
        {"Cy3 x", "Cy3", 24},  {"Cy3", "Cy3 anything", 0},
        {"\xE1", "c", -2},     // characters are signed: -31 - 99 = -130
        {std::string("a\0b", 3), "a", 0},  // the left string ends at its NUL
    };
    for (const Case& c : cases) EXPECT_EQ(stricmp(c.left, c.right), c.result) << c.left << " / " << c.right;
}

TEST(TextStream, SkipsLines) {
    const std::string text = "l1\nl2\nl3\nl4\nline five\nl6\nl7 x\nl8";
    TextStream s = TextStream::overMemory(text);
    ASSERT_TRUE(s.skipLines(4));
    std::string token;
    EXPECT_EQ(s.token(token, 10), 4u);  // "line", in the middle of line 5
    EXPECT_TRUE(s.skipLines(2));
    EXPECT_EQ(s.lineAt(s.offset()), 7);
    EXPECT_EQ(s.token(token, 10), 2u);
    EXPECT_EQ(token, "l7");
    EXPECT_TRUE(s.skipLines(0));
    EXPECT_EQ(token, "l7");
    EXPECT_FALSE(s.skipLines(5));  // more than there are: stops at the end
    EXPECT_EQ(s.offset(), text.size());
    EXPECT_EQ(s.get(), -1);
    EXPECT_EQ(s.token(token, 10), 0u);
}

TEST(TextStream, ReadsNumbersAsTheReaderNeeds) {
    struct Case {
        std::string text;
        Number status;
        double value;
        std::string rest;  // what is left to read
    } reals[] = {
        {" \n\t-3.5e2\t", Number::Ok, -350, "\t"}, {"+5 ", Number::Ok, 5, " "},      {".5", Number::Ok, 0.5, ""},
        {"12abc", Number::Ok, 12, "abc"},           {"1e", Number::Ok, 1, "e"},       {"0x10", Number::Ok, 0, "x10"},
        {"1e-400 ", Number::Ok, 0, " "},            {"1e999 ", Number::Range, 0, " "}, {"+-5", Number::Bad, 0, "+-5"},
        {"abc", Number::Bad, 0, "abc"},             {"-", Number::Bad, 0, "-"},       {" \r\n ", Number::End, 0, ""},
    };
    for (const Case& c : reals) {
        TextStream s = TextStream::overMemory(c.text);
        double v = 0;
        EXPECT_EQ(s.real(v), c.status) << c.text;
        if (c.status == Number::Ok) {
            EXPECT_DOUBLE_EQ(v, c.value) << c.text;
        }
        EXPECT_EQ(s.preview(10), c.rest) << c.text;
        // Passing over the number ends at the same place.
        TextStream skip = TextStream::overMemory(c.text);
        EXPECT_EQ(skip.skipReal(), c.status == Number::Range ? Number::Ok : c.status) << c.text;
        EXPECT_EQ(skip.preview(10), c.rest) << c.text;
    }
    double v = 0;
    TextStream nan = TextStream::overMemory("nan -inf");
    EXPECT_EQ(nan.real(v), Number::Ok);  // read; the caller judges whether it may be used
    EXPECT_TRUE(std::isnan(v));
    EXPECT_EQ(nan.real(v), Number::Ok);
    EXPECT_TRUE(std::isinf(v));

    struct IntCase {
        std::string text;
        Number status;
        int value;
        std::string rest;
    } ints[] = {
        {"42\t", Number::Ok, 42, "\t"},         {"-7", Number::Ok, -7, ""},
        {"+4x", Number::Ok, 4, "x"},            {"3.7", Number::Ok, 3, ".7"},
        {"2147483647", Number::Ok, 2147483647, ""}, {"-2147483648", Number::Ok, -2147483647 - 1, ""},
        {"2147483648 ", Number::Range, 0, " "}, {"99999999999999999999", Number::Range, 0, ""},
        {"x1", Number::Bad, 0, "x1"},           {"", Number::End, 0, ""},
    };
    for (const IntCase& c : ints) {
        TextStream s = TextStream::overMemory(c.text);
        int i = 0;
        EXPECT_EQ(s.integer(i), c.status) << c.text;
        if (c.status == Number::Ok) {
            EXPECT_EQ(i, c.value) << c.text;
        }
        EXPECT_EQ(s.preview(10), c.rest) << c.text;
    }
}

// A file read through a buffer far smaller than the text gives what the text in memory gives:
// numbers, tokens of any length and lines that straddle refills.
TEST(TextStream, FileThroughASmallBufferReadsLikeMemory) {
    std::mt19937 rng(7);
    std::string text;
    std::vector<double> values;
    const char* formats[] = {"%.0f", "%.3f", "%.6e", "%g", "%+.2f", "%.17g"};
    for (int i = 0; i < 4000; ++i) {
        double v = std::ldexp(static_cast<double>(rng() % 2000000) - 1000000.0, static_cast<int>(rng() % 40) - 20);
        char buf[64];
        std::snprintf(buf, sizeof buf, formats[rng() % 6], v);
        text += buf;
        values.push_back(std::strtod(buf, nullptr));
        text += (rng() % 5 == 0) ? "\r\n" : (rng() % 2 ? "\t" : "   ");
    }
    text += std::string(5000, '0') + "1.25 ";  // a number longer than the buffer
    text += "\nlong " + std::string(100000, 'w') + " end\n";

    TempDir dir;
    std::string path = dir.write("numbers.txt", text);
    TextStream file = TextStream::overFile(path, 128);
    ASSERT_TRUE(file.open());
    TextStream memory = TextStream::overMemory(text);
    for (TextStream* s : {&file, &memory}) {
        for (std::size_t i = 0; i < values.size(); ++i) {
            double v = 0;
            if (i % 3 == 2) {
                ASSERT_EQ(s->skipReal(), Number::Ok) << i;
                continue;
            }
            ASSERT_EQ(s->real(v), Number::Ok) << i;
            ASSERT_EQ(v, values[i]) << i;
            if (i == 1000) {  // put aside and picked up again, the position kept
                s->putAside();
                ASSERT_TRUE(s->takeUp());
            }
            if (i == 2001) s->dropBuffer();
        }
        double v = 0;
        ASSERT_EQ(s->real(v), Number::Ok);
        EXPECT_EQ(v, 1.25);
        std::string token;
        EXPECT_TRUE(s->skipLines(1));
        EXPECT_EQ(s->token(token, 8), 4u);
        EXPECT_EQ(s->token(token, 8), 100000u);
        EXPECT_EQ(token, "wwwwwwww");
        EXPECT_EQ(s->lineAt(s->offset()), static_cast<long>(std::count(text.begin(), text.end(), '\n')));
        EXPECT_EQ(s->token(token, 8), 3u);
        EXPECT_EQ(s->token(token, 8), 0u);
    }
    EXPECT_EQ(file.size(), text.size());

    // Going back to a position read earlier.
    TextStream again = TextStream::overFile(path, 128);
    ASSERT_TRUE(again.open());
    double first = 0;
    again.real(first);
    std::uint64_t mark = again.offset();
    again.skipLines(50);
    ASSERT_TRUE(again.seek(mark));
    double second = 0;
    again.real(second);
    EXPECT_EQ(second, values[1]);
}

}  // namespace
}  // namespace virelda
