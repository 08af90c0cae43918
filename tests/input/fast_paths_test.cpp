// The readers' fast paths against the plain ones they stand in for: the digit loop for decimal
// numbers against the standard conversion, the cell picker against the full split of a row.
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "input/decimal.hpp"
#include "input/scanner_table.hpp"
#include "numeric/fatal.hpp"

namespace virelda {
namespace {

std::uint64_t bitsOf(double v) {
    std::uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

// Where the digit loop reads a number, it stops where the standard conversion stops and gives
// the same bits.
void expectAsStandard(const std::string& text) {
    double fast = 0, standard = 0;
    const char* end = text.data() + text.size();
    const char* stop = plainDecimal(text.data(), end, fast);
    if (stop == nullptr) return;
    const auto r = std::from_chars(text.data(), end, standard);
    ASSERT_EQ(r.ec, std::errc{}) << text;
    EXPECT_EQ(stop, r.ptr) << text;
    EXPECT_EQ(bitsOf(fast), bitsOf(standard)) << text;
}

TEST(PlainDecimal, ReadsWhatTheStandardConversionReads) {
    struct Case {
        const char* text;
        bool read;  // by the digit loop (otherwise left to the standard conversion)
    } cases[] = {
        {"0", true}, {"-0", true}, {"12345", true}, {"1234.5678", true}, {"-0.000123", true},
        {".5", true}, {"5.", true}, {"-.25e1", true}, {"1e22", true}, {"1E-22", true},
        {"9007199254740992", true},        // 2^53
        {"9007199254740993", false},       // above 2^53: the conversion rounds it
        {"1234567890123456789", false},    // 19 digits above 2^53
        {"12345678901234567890", false},   // 20 digits
        {"0.1e-22", false}, {"1e23", false}, {"1e", false}, {"1e+", false}, {"1e12345", false},
        {"0e999", true},                   // zero whatever the exponent
        {"", false}, {"-", false}, {".", false}, {"+1", false}, {"inf", false}, {"nan", false},
        {"0x10", true},                    // the 0, the rest left to the caller
        {"3.25abc", true}, {"1.5.2", true},
        {"65535.999999", true}, {"0.30000000000000004", false},
    };
    for (const Case& c : cases) {
        double v = 0;
        const std::string text = c.text;
        EXPECT_EQ(plainDecimal(text.data(), text.data() + text.size(), v) != nullptr, c.read) << text;
        expectAsStandard(text);
    }
    // Numbers as exports write them, and harder ones: every digit count and exponent the loop
    // takes, near powers of two and ten.
    std::mt19937_64 random(7);
    for (int i = 0; i < 200000; ++i) {
        // Built by appending only (g++ 12's optimizer misjudges an insert into a string).
        const int digits = 1 + static_cast<int>(random() % 19);
        const int point = random() % 2 ? static_cast<int>(random() % static_cast<unsigned>(digits + 1)) : -1;
        std::string text;
        if (random() % 4 == 0) text += '-';
        for (int d = 0; d < digits; ++d) {
            if (d == point) text += '.';
            text += static_cast<char>('0' + random() % 10);
        }
        if (point == digits) text += '.';
        if (random() % 3 == 0) {
            text += 'e';
            text += std::to_string(static_cast<int>(random() % 50) - 25);
        }
        expectAsStandard(text);
    }
}

TEST(CellPicker, FindsTheCellsTheFullSplitFinds) {
    std::mt19937 random(11);
    const std::string pieces[] = {"", "1", "\"name\"", "123.5", "a b", "\"\"", "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"};
    std::vector<std::string_view> all;
    for (int i = 0; i < 3000; ++i) {
        // A text of rows of 1 to 60 cells, LF or CR LF ends, the last row without one at times.
        std::string text;
        const int rows = 1 + static_cast<int>(random() % 8);
        for (int r = 0; r < rows; ++r) {
            const int n = 1 + static_cast<int>(random() % 60);
            for (int c = 0; c < n; ++c) {
                if (c) text += '\t';
                text += pieces[random() % std::size(pieces)];
            }
            if (r + 1 < rows || random() % 2) text += random() % 3 == 0 ? "\r\n" : "\n";
        }
        std::vector<int> wanted;
        const int count = 1 + static_cast<int>(random() % 6);
        for (int k = 0; k < count; ++k) wanted.push_back(static_cast<int>(random() % 64));
        scanner::CellPicker picker(wanted), linePicker(wanted);
        int last = 0;
        for (int w : wanted) last = std::max(last, w);
        scanner::Lines lines(text), picked(text);
        std::string_view line, pickedLine;
        bool enough = false;
        while (lines.next(line)) {
            ASSERT_TRUE(picked.next(pickedLine, picker, enough));
            ASSERT_EQ(pickedLine, line);
            ASSERT_EQ(picked.number(), lines.number());
            scanner::splitCellsPortable(line, all);
            const bool whole = static_cast<int>(all.size()) > last;
            ASSERT_EQ(enough, whole) << line;
            ASSERT_EQ(linePicker.pick(line), whole) << line;
            if (!whole) continue;
            for (int w : wanted) {
                ASSERT_EQ(picker[w], all[static_cast<std::size_t>(w)]) << line << " column " << w;
                ASSERT_EQ(linePicker[w], all[static_cast<std::size_t>(w)]) << line << " column " << w;
            }
            // The split this build runs splits as the portable one does.
            std::vector<std::string_view> split;
            scanner::splitCells(line, split, static_cast<std::size_t>(last) + 1);
            ASSERT_EQ(split, std::vector<std::string_view>(all.begin(), all.begin() + last + 1)) << line;
        }
        EXPECT_FALSE(picked.next(pickedLine, picker, enough));
        EXPECT_EQ(scanner::countLines(text), static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')));
    }
}

// The value, or the message of the run's end.
template <class F>
std::string outcome(F&& read) {
    try {
        if constexpr (std::is_same_v<decltype(read()), std::string>)
            return read();
        else
            return std::to_string(read());
    } catch (const Fatal& e) {
        return e.message;
    }
}

TEST(CellInteger, ReadsAsTheGeneralNumberPath) {
    const scanner::Columns columns("x.gpr", "\"Flags\"");
    for (const char* cell : {"0", "-0", "7", "-50", "123456789", "-123456789", "1234567890", "-9999999999", "1e3",
                             " 12 ", "\"3\"", "+4", "2.9", "-2.9", "1000000000", "", "-", "x1"}) {
        const std::vector<std::string_view> cells{cell};
        EXPECT_EQ(outcome([&] { return scanner::cellInteger(cell, 0, columns, "x.gpr", 1); }),
                  outcome([&] { return scanner::rowInteger(cells, 0, columns, "x.gpr", 1); }))
            << cell;
    }
    // Numbers: whole ones by their integer loop, the others as before, to the bit.
    for (const char* cell : {"0", "007", "365", "-365", "123456789012345", "1234567890123456", "9007199254740993",
                             "12.5", "1e3", " 12", "\"40\"", "+4", "", "x", "12x", "inf"}) {
        const std::vector<std::string_view> cells{cell};
        auto bits = [](double v) { return std::to_string(bitsOf(v)); };
        auto fast = [&] { return bits(scanner::cellNumber(cell, 0, columns, "x.gpr", 1)); };
        auto general = [&] { return bits(scanner::rowNumber(cells, 0, columns, "x.gpr", 1)); };
        EXPECT_EQ(outcome(fast), outcome(general)) << cell;
    }
}

}  // namespace
}  // namespace virelda
