// The cells of the result files are written with std::to_chars in place of printf; these tests
// hold the two to the same bytes.
#include "console/cells.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <sstream>
#include <string_view>
#include <vector>

#include "file_fixture.hpp"

namespace virelda {
namespace {

using testing::render;

std::string cprintf(const char* format, double value) {
    char buf[512];
    std::snprintf(buf, sizeof buf, format, value);
    return buf;
}

std::string expectedNumber(double value) {
    return std::fabs(value) > 100000.0 ? cprintf("%.2e", value) : cprintf("%f", value);
}

std::vector<double> awkwardValues() {
    std::vector<double> v = {
        0.0, -0.0, 1.5, -1.5, 0.0000005, 0.0000015, 0.0000025, 2.5e-7, 1e-300, DBL_MIN,
        std::numeric_limits<double>::denorm_min(), 99999.9999995, 99999.99999949999,
        100000.0, 100000.0000001, -100000.0, -100000.0000001, 250000.0, 1.235e5, 1.245e5,
        1.255e5, 999999.0, 9.995e6, 1e300, DBL_MAX, -DBL_MAX,
        std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
        std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::quiet_NaN(),
    };
    // Values whose decimal expansion ends in a 5 right after the last digit written: the
    // rounding of exact ties must agree (k/128 has seven decimals, k * 2^17 + 2^16 three
    // significant digits and a tie at the third).
    for (int k = -300; k <= 300; ++k) v.push_back(k / 128.0);
    for (int k = 1; k <= 200; ++k) v.push_back(std::ldexp(2 * k + 1, 16));
    std::mt19937_64 gen(20240611);
    std::uniform_real_distribution<double> mantissa(-10.0, 10.0);
    std::uniform_int_distribution<int> exponent(-12, 40);
    for (int i = 0; i < 20000; ++i) v.push_back(mantissa(gen) * std::pow(10.0, exponent(gen)));
    // Most cells are counted in exact millionths, up to 9e12; every bit of the mantissa matters
    // there: random bit patterns of that range, the neighbours of exact ties, and the edge.
    std::uniform_int_distribution<std::uint64_t> bits(0, (std::uint64_t{1} << 52) - 1);
    std::uniform_int_distribution<int> binade(-40, 43);
    for (int i = 0; i < 100000; ++i) {
        const double x = std::ldexp(1.0 + std::ldexp(static_cast<double>(bits(gen)), -52), binade(gen));
        v.push_back(i % 2 == 0 ? x : -x);
    }
    for (int k = 1; k < 400; k += 2)
        for (double tie : {k / 128.0, std::ldexp(k, -20), 1e6 + k / 128.0})
            for (double x : {std::nextafter(tie, 0.0), tie, std::nextafter(tie, 1e300)}) v.push_back(x);
    // Below a million the millionths come from a product in double precision unless it lies
    // within 0.001 of a tie: values on both sides of that margin, of every size up to 10^6.
    std::uniform_real_distribution<double> whole(0.0, 1.0e12);
    for (int i = 0; i < 20000; ++i) {
        const double n = std::floor(whole(gen) / std::pow(10.0, i % 12));
        for (double d : {0.5, 0.4989, 0.4991, 0.49995, 0.5011, 0.5009, 0.50005, 0.99999, 0.00001})
            v.push_back((i % 2 ? -1.0 : 1.0) * (n + d) / 1.0e6);
    }
    for (double edge : {1.0e6, 999999.9999995})
        for (double x : {std::nextafter(edge, 0.0), edge, std::nextafter(edge, 1e300)}) v.push_back(x);
    for (double edge : {9.0e12, 8.999999999999e12, 2.0e13, 9.2233720368e12})
        for (double x : {std::nextafter(edge, 0.0), edge, std::nextafter(edge, 1e300)}) v.push_back(x);
    return v;
}

TEST(Cells, NumbersAreWrittenAsPrintfWritesThem) {
    const std::vector<double> values = awkwardValues();
    std::string expected;
    for (double value : values) expected += cprintf("%f", value) + " " + expectedNumber(value) + "\n";
    const std::string written = render([&](OutSink& out) {
        for (double value : values) {
            putFixed(out, value);
            out.put(' ');
            putNumber(out, value);
            out.put('\n');
        }
    });
    // Line by line, so that a fault names its values instead of diffing megabytes.
    std::istringstream got(written), want(expected);
    std::string gotLine, wantLine;
    int wrong = 0;
    for (double value : values) {
        std::getline(got, gotLine);
        std::getline(want, wantLine);
        if (gotLine != wantLine && ++wrong <= 10)
            ADD_FAILURE() << std::hexfloat << value << ": " << gotLine << " instead of " << wantLine;
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(written.size(), expected.size());
    for (int value : {0, 7, -7, 42, -42, 999, 1000, -100, 100000, std::numeric_limits<int>::min(),
                      std::numeric_limits<int>::max()}) {
        EXPECT_EQ(render([&](OutSink& out) { putInt(out, value); }), std::to_string(value));
        char padded[32];
        std::snprintf(padded, sizeof padded, "%3d", value);
        EXPECT_EQ(render([&](OutSink& out) { putIntWidth(out, value, 3); }), padded) << value;
    }
}

// The shortest form that reads back: every value as std::to_chars writes it, the ones the
// program writes itself (magnitudes from about 1.2e-4 to 2^53 with digits after the point) and
// those it leaves to std::to_chars: any bits, every decade's neighbours (where the digit count
// changes), powers of two and their neighbours (the narrower interval below), short decimals,
// exact halves, whole numbers, and the ends of the range the program writes itself.
TEST(Cells, ShortestFormIsTheStandardOne) {
    std::vector<double> values = {0.1, 0.2, 0.3, 1.0 / 3, 2.0 / 3, 0.5, 1.5, 0.125, 1e-4, 1.2e-4, 1.25e-4, 0.00012207031250000001,
                                  0.0001220703125, 9007199254740991.0, 9007199254740992.0, 4503599627370495.5, 123456.789,
                                  0.001, 0.0123, 1e15, 1e16, 1e17, 123456789012345.67, 5e-324, 0.0, -0.0, 1e300,
                                  std::numeric_limits<double>::max(), std::numeric_limits<double>::min()};
    for (int e = -20; e <= 60; ++e) {
        const double v = std::ldexp(1.0, e);
        values.insert(values.end(), {v, std::nextafter(v, 0.0), std::nextafter(v, 1e308), 3 * v, 5 * v});
    }
    for (int e = -8; e <= 17; ++e) {
        double v = std::pow(10.0, e);
        for (int k = 0; k < 4; ++k) {
            values.push_back(v);
            values.push_back(std::nextafter(v, 0.0));
            v = std::nextafter(v, 1e308);
        }
    }
    for (int k = 1; k <= 20000; ++k) values.insert(values.end(), {k / 1000.0, k * 0.1, k / 7.0, 1.0 / k, k + 0.5});
    std::mt19937_64 random(11);
    std::lognormal_distribution<double> intensity(-2, 1.5);
    std::uniform_int_distribution<int> exponent(-16, 55);
    for (int i = 0; i < 300000; ++i) {
        const std::uint64_t bits = random();
        values.push_back(std::bit_cast<double>(bits));
        values.push_back(intensity(random));
        values.push_back(std::ldexp(static_cast<double>((bits >> 11) | 1) / 9007199254740992.0, exponent(random)));
    }
    int written = 0;
    for (double magnitude : values)
        for (double v : {magnitude, -magnitude}) {
            char ours[kShortestRoom], theirs[64];
            const std::string_view a(ours, static_cast<std::size_t>(putShortest(ours, v) - ours));
            const std::string_view b(theirs, static_cast<std::size_t>(std::to_chars(theirs, theirs + sizeof theirs, v).ptr - theirs));
            ASSERT_EQ(a, b) << std::hexfloat << v;
            char scratch[kShortestRoom];
            if (detail::shortestFraction(scratch, v)) ++written;
        }
    EXPECT_GT(written, 400000);  // most of them by the program's own path
}

TEST(Cells, ExponentFormStartsAboveOneHundredThousand) {
    EXPECT_EQ(render([](OutSink& out) { putNumber(out, 250000.0); }), "2.50e+05");
    EXPECT_EQ(render([](OutSink& out) { putNumber(out, -123456.0); }), "-1.23e+05");
    EXPECT_EQ(render([](OutSink& out) { putNumber(out, 100000.0); }), "100000.000000");
    EXPECT_EQ(render([](OutSink& out) { putNumber(out, 0.0); }), "0.000000");
}

TEST(Cells, GeneNameCellsEndInOneTab) {
    struct Case {
        std::string name, cell;
    } cases[] = {
        {"geneA", "geneA\t"},
        {"\t", "\t"},          // an empty name field is held as a single tab
        {"", "\t"},                          // no text at all: the cell keeps its tab
        {std::string("\0ab", 3), "\t"},      // a field that began with a NUL byte
        {"\tx", "\tx"},
        {"a b", "a b\t"},
        {std::string("ab\0cd", 5), "ab\t"},  // written as a C string: up to the first NUL
    };
    for (const Case& c : cases)
        EXPECT_EQ(render([&](OutSink& out) { putNameCell(out, c.name); }), c.cell) << c.name;
}

TEST(Cells, TextCellsNeverReadAsFormulasNorBreakTheirRow) {
    struct Case {
        std::string text, cell;
    } cases[] = {
        // Numbers, signed or not, stay as they are.
        {"-2", "-2"}, {"+3.5", "+3.5"}, {"-1e-3", "-1e-3"}, {"-.5", "-.5"}, {"+7.", "+7."}, {"-2E+10", "-2E+10"},
        // Anything else that begins with = + - @ gets the quote.
        {"=cmd|' /C calc'!A0", "'=cmd|' /C calc'!A0"}, {"=1+1", "'=1+1"}, {"-", "'-"}, {"+", "'+"},
        {"--x", "'--x"}, {"+control", "'+control"}, {"@home", "'@home"}, {"-2-Ratio", "'-2-Ratio"},
        {"-1e", "'-1e"}, {"-e5", "'-e5"}, {"-.", "'-."}, {"-1.2.3", "'-1.2.3"}, {"-Inf", "'-Inf"},
        {"-0x1A", "'-0x1A"}, {"- 2", "'- 2"}, {"-2 ", "'-2 "},
        // Only the start counts, past blanks and control bytes (written as spaces).
        {"a=b", "a=b"}, {"IMAGE:1699254", "IMAGE:1699254"}, {"x-1", "x-1"}, {"'=x", "'=x"},
        {" =x", "' =x"}, {"\t=x", "' =x"}, {"\r@x", "' @x"}, {" -2", " -2"}, {"\x1b+", "' +"},
        // Control bytes become spaces; everything else is kept, quotes included.
        {"cr\rlf\ninside", "cr lf inside"}, {"esc\x1b[31mred", "esc [31mred"}, {"a\tb\x7f\x01\x1f", "a b   "},
        {"say \"hi\"", "say \"hi\""}, {"caf\xc3\xa9 \x80\xff", "caf\xc3\xa9 \x80\xff"}, {"", ""},
        // The text ends at its first NUL.
        {std::string("ab\0\n=", 5), "ab"}, {std::string("\0=x", 3), ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(render([&](OutSink& out) { putTextCell(out, c.text); }), c.cell) << c.text;

    // A gene-name cell is such a text cell and its tab; the empty field held as a tab stays one
    // tab, and a name that begins with a tab writes the rest as the next cell.
    const Case names[] = {
        {"=HYPERLINK(\"x\")", "'=HYPERLINK(\"x\")\t"}, {"-2", "-2\t"}, {"cr\rlf\ninside", "cr lf inside\t"},
        {"\t", "\t"}, {"\t=x", "\t'=x"}, {"\t\n", "\t "},
    };
    for (const Case& c : names)
        EXPECT_EQ(render([&](OutSink& out) { putNameCell(out, c.text); }), c.cell) << c.text;

    // The spots and name cells of merge files and ANOVA reports go the same way.
    CharMatrix GeneName = cmatrix(1, 4, 100);
    for (int s = 1; s <= 4; ++s) GeneName.set(s, s <= 2 ? "@SUM(A1)" : "x\ny");
    EXPECT_EQ(render([&](OutSink& out) {
                  putGeneCells(out, 1, 2, GeneName);
                  putGeneCells(out, 2, 2, GeneName);
              }),
              "  1-  2\t'@SUM(A1)\t  3-  4\tx y\t");
}

}  // namespace
}  // namespace virelda
