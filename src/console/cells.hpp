// Cells of the result files, formatted straight into the output buffer. The files hold one
// number per cell for every spot of every array, so the numbers are written without printf,
// in the same bytes as the printf conversions named below (tests/console compare the two), at
// a fraction of the cost. Text that comes from the input is written by putTextCell alone.
#pragma once

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "console/output_file.hpp"
#include "numeric/arrays.hpp"

namespace virelda {

// Ratios and ratio statistics switch to exponent form above this absolute value.
inline constexpr double kExponentFormAbove = 100000.0;

namespace detail {

__extension__ typedef unsigned __int128 Wide;  // a compiler extension: 128-bit products

// |value| rounded to a whole number of millionths, as printf rounds it (to nearest, an exact
// tie to even), when that number is below 2^63; false otherwise (and for NaN and infinities).
// A double is m * 2^e with m below 2^53, so m * 10^6 is exact in 128 bits, and the bits the
// shift drops decide the rounding.
inline bool millionths(double value, std::uint64_t& q) {
    const double magnitude = std::fabs(value);
    // Below a million, the product with 10^6 in double precision is within 6.2e-5 of the exact
    // one (half a unit in the last place of a number below 2^40), so wherever its fraction is
    // more than 0.001 from a half, the exact product rounds to the same whole number (also when
    // the error carries it across a whole number: its fraction is then near 0 or 1). Only the
    // values near a tie take the exact path.
    if (magnitude < 1.0e6) {
        const double product = magnitude * 1.0e6;
        const double whole = std::floor(product);
        const double fraction = product - whole;  // exact: both lie below 2^40
        if (std::fabs(fraction - 0.5) > 1.0e-3) [[likely]] {
            q = static_cast<std::uint64_t>(whole) + (fraction > 0.5 ? 1 : 0);
            return true;
        }
    }
    if (!(magnitude < 9.0e12)) return false;  // 9e12 millionths stay below 2^63
    if (magnitude == 0) {
        q = 0;
        return true;
    }
    // magnitude = m * 2^e, from the bits: the stored fraction with its leading 1 (none for a
    // subnormal number, whose exponent is that of the smallest normal one).
    const auto bits = std::bit_cast<std::uint64_t>(magnitude);
    const auto biased = static_cast<int>(bits >> 52);
    std::uint64_t m = bits & ((std::uint64_t{1} << 52) - 1);
    int e = -1074;
    if (biased != 0) {
        m |= std::uint64_t{1} << 52;
        e = biased - 1075;
    }
    // Below 9e12 (< 2^43) with m of 53 bits, e is negative: some bits are always dropped.
    const Wide n = static_cast<Wide>(m) * 1000000u;
    const int shift = -e;
    if (shift > 100) {  // n < 2^73: less than half a millionth
        q = 0;
        return true;
    }
    const Wide one = 1;
    const Wide rest = n & ((one << shift) - 1), half = one << (shift - 1);
    q = static_cast<std::uint64_t>(n >> shift);
    if (rest > half || (rest == half && (q & 1) != 0)) ++q;
    return true;
}

}  // namespace detail

// Room for one cell written in place by fixedChars or numberChars: the widest double in fixed
// form has 309 digits before the point.
inline constexpr std::size_t kCellRoom = 400;

// "%lf": six decimals, written at out (kCellRoom characters of room); returns the end. Most values
// are formatted from their exact number of millionths; the others (very large, NaN, infinities)
// through std::to_chars.
inline char* fixedChars(char* out, double value) {
    std::uint64_t q = 0;
    if (!detail::millionths(value, q))
        return std::to_chars(out, out + kCellRoom, value, std::chars_format::fixed, 6).ptr;
    // The digits from the right, two at a time, into a buffer of their own: six decimals, the
    // point, then the whole part (at least its "0"); then the text in one copy of fixed length.
    static constexpr char kPairs[] =
        "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
        "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
        "8081828384858687888990919293949596979899";
    // q is below 2^63: at most 19 digits, the point and a sign, ending at the middle of buf;
    // the half after it is room for the copy.
    constexpr std::size_t kText = 32;
    char buf[2 * kText] = {};
    char* const end = buf + kText;
    char* p = end;
    std::uint64_t decimals = q % 1000000, whole = q / 1000000;
    for (int i = 0; i < 3; ++i) {
        p -= 2;
        std::memcpy(p, kPairs + 2 * (decimals % 100), 2);
        decimals /= 100;
    }
    *--p = '.';
    while (whole >= 100) {
        p -= 2;
        std::memcpy(p, kPairs + 2 * (whole % 100), 2);
        whole /= 100;
    }
    if (whole >= 10) {
        p -= 2;
        std::memcpy(p, kPairs + 2 * whole, 2);
    } else {
        *--p = static_cast<char>('0' + whole);
    }
    if (std::signbit(value)) *--p = '-';  // printf keeps the sign of a value that rounds to 0
    std::memcpy(out, p, kText);
    return out + (end - p);
}

// "%lf".
inline void putFixed(OutSink& out, double value) {
    char buf[kCellRoom];
    out.put(std::string_view(buf, static_cast<std::size_t>(fixedChars(buf, value) - buf)));
}

// "%.2e" when the absolute value is greater than 100000, "%lf" otherwise, written at out
// (kCellRoom characters of room); returns the end.
inline char* numberChars(char* out, double value) {
    if (std::fabs(value) > kExponentFormAbove)
        return std::to_chars(out, out + kCellRoom, value, std::chars_format::scientific, 2).ptr;
    return fixedChars(out, value);
}

// "%.2e" when the absolute value is greater than 100000, "%lf" otherwise.
inline void putNumber(OutSink& out, double value) {
    char buf[kCellRoom];
    out.put(std::string_view(buf, static_cast<std::size_t>(numberChars(buf, value) - buf)));
}

// "%d".
inline void putInt(OutSink& out, int value) {
    char buf[16];
    const auto r = std::to_chars(buf, buf + sizeof buf, value);
    out.put(std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)));
}

// "%*d": right-aligned in a field at least `width` wide ("%3d" is width 3).
inline void putIntWidth(OutSink& out, int value, int width) {
    char buf[16];
    const auto r = std::to_chars(buf, buf + sizeof buf, value);
    for (auto n = r.ptr - buf; n < width; ++n) out.put(' ');
    out.put(std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)));
}

// "%s": the text up to its first NUL, if any.
inline void putText(OutSink& out, const std::string& text) { out.put(std::string_view(text.c_str())); }

// True when the whole of `text` is a decimal number: an optional sign, digits with at most one
// point (at least one digit), and an optional exponent ("-2", "+3.5", ".5", "-1e-3").
inline bool isDecimalNumber(std::string_view text) {
    std::size_t i = 0;
    const auto digits = [&] {
        const std::size_t from = i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
        return i - from;
    };
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t mantissa = digits();
    if (i < text.size() && text[i] == '.') {
        ++i;
        mantissa += digits();
    }
    if (mantissa == 0) return false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        if (digits() == 0) return false;
    }
    return i == text.size();
}

// Bytes 0x01-0x1F and 0x7F: a tab, CR or LF inside a cell would split its row or shift the
// columns after it, and the others (ESC above all) have no business in a text file.
inline bool isControlByte(char ch) {
    const auto u = static_cast<unsigned char>(ch);
    return (u >= 0x01 && u <= 0x1f) || u == 0x7f;
}

// True when a spreadsheet opening the file could take the text cell for a formula: it begins
// with =, +, - or @ and is not a number. Leading blanks are looked past (the control bytes
// among them are written as spaces, and a spreadsheet told to trim spaces drops them all).
inline bool readsAsFormula(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || isControlByte(text[i]))) ++i;
    if (i == text.size()) return false;
    const char first = text[i];
    return (first == '=' || first == '+' || first == '-' || first == '@') && !isDecimalNumber(text.substr(i));
}

// A text cell of a result file whose text comes from the input (a gene name, a file name, a
// dye, ...), so that a spreadsheet shows it as text and its row stays whole: a cell that would
// read as a formula gets a leading ', and every control byte is written as a space. The text
// ends at its first NUL, if any. Every writer puts such text through here.
inline void putTextCell(OutSink& out, std::string_view text) {
    // One pass finds the end and any control byte; the formula test reads only the beginning.
    std::size_t end = 0;
    bool control = false;
    for (; end < text.size() && text[end] != '\0'; ++end) control |= isControlByte(text[end]);
    text = text.substr(0, end);
    if (readsAsFormula(text)) out.put('\'');
    if (!control) {
        out.put(text);
        return;
    }
    for (char ch : text) out.put(isControlByte(ch) ? ' ' : ch);
}

// A gene-name cell: the name and a tab.
inline void putNameCell(OutSink& out, const std::string& name) {
    // A name held as a single tab (an empty field of the export) fills its cell as it stands.
    // A name without any text (a field that began with a NUL byte) still gets its tab, so the
    // columns of its row stay in line.
    if (!name.empty() && name[0] == '\t') {
        out.put('\t');
        putTextCell(out, std::string_view(name).substr(1));
        return;
    }
    putTextCell(out, name);
    out.put('\t');
}

// The first two cells of a per-gene row: the gene's first and last spot numbers ("%3d-%3d")
// when every gene has several spots, the gene number ("%3d") otherwise, then the gene named by
// its last spot.
inline void putGeneCells(OutSink& out, int g, int NumReplicates, const CharMatrix& GeneName) {
    if (NumReplicates > 1) {
        putIntWidth(out, (g - 1) * NumReplicates + 1, 3);
        out.put('-');
        putIntWidth(out, g * NumReplicates, 3);
    } else {
        putIntWidth(out, g, 3);
    }
    out.put('\t');
    putNameCell(out, GeneName[static_cast<long>(g) * NumReplicates]);
}

}  // namespace virelda
