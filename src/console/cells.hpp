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

// 10^k in 128 bits for k = 0..21 (10^21 < 2^70).
inline constexpr auto kWidePowersOfTen = [] {
    struct Table {
        Wide p[22];
    } t{};
    t.p[0] = 1;
    for (int k = 1; k < 22; ++k) t.p[k] = t.p[k - 1] * 10;
    return t;
}();

inline constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// The eight digits of x (below 10^8), leading zeros included, as the characters of a word (the
// first in its lowest byte): x split into two halves of four digits, each into two of two, each
// into two digits, in the lanes of one word at every step.
inline std::uint64_t eightDigitChars(std::uint32_t x) {
    const std::uint64_t fours = (x / 10000) | (static_cast<std::uint64_t>(x % 10000) << 32);
    const std::uint64_t hundreds = ((fours * 5243) >> 19) & 0x000001FF000001FFu;  // y / 100 for y < 10^4
    const std::uint64_t twos = hundreds | ((fours - hundreds * 100) << 16);
    const std::uint64_t tens = ((twos * 103) >> 10) & 0x000F000F000F000Fu;  // z / 10 for z < 100
    const std::uint64_t ones = tens | ((twos - tens * 10) << 8);
    return ones + 0x3030303030303030u;
}

// The shortest decimal that reads back as value, in the bytes std::to_chars(first, last, value)
// writes, for the values of the tables: a magnitude from 2^-13 (about 1.2e-4) up to 2^53 and a
// shortest form with digits after the point. Returns the end of what it wrote (it writes up to
// 48 characters past first, the text being at most 24 of them), or nullptr for any other value,
// which std::to_chars is left to write.
//
// |value| is c / 2^t (c of 53 bits, t from 1 to 65). The numbers that read back as it are those
// of the interval that rounds to it: c +- 1/2 (c - 1/4 below when c is a power of two), its ends
// included when c is even. With m decimals, the candidates are the whole numbers in that interval
// times 10^m. For m0 decimals, enough for 17 significant digits (which every double has enough
// of), the 128-bit product of c with 10^m0 gives the first and last candidate exactly; those with
// one decimal fewer are the multiples of 10 between them, and so on. The fewest decimals with a
// candidate give the shortest form; of its candidates the one nearest to the value (an exact tie
// to even) is the one written. Then the fixed or the exponent form, whichever is shorter, the
// fixed one on a tie.
inline char* shortestFraction(char* first, double value) {
    const auto bits = std::bit_cast<std::uint64_t>(value);
    const int e2 = static_cast<int>((bits >> 52) & 0x7ff) - 1023;  // 2^e2 <= |value| < 2^(e2+1)
    if (e2 < -13 || e2 > 52) return nullptr;  // also 0, subnormal numbers, infinities and NaN
    const std::uint64_t fraction = bits & ((std::uint64_t{1} << 52) - 1);
    const std::uint64_t c = fraction | (std::uint64_t{1} << 52);
    const int t = 52 - e2;
    const bool odd = (c & 1) != 0;
    const int m0 = 16 - ((e2 * 78913) >> 18);  // 16 - floor(e2 log10 2): at most 20
    const Wide one = 1, power = kWidePowersOfTen.p[m0];
    const Wide scaled = static_cast<Wide>(c) * power;  // |value| 10^m0 = scaled / 2^t
    // The interval's ends times 10^m0, as lo / 2^shift and hi / 2^shift.
    const bool narrowBelow = fraction == 0;
    const int shift = t + (narrowBelow ? 2 : 1);
    const Wide lo = narrowBelow ? 4 * scaled - power : 2 * scaled - power;
    const Wide hi = narrowBelow ? 4 * scaled + 2 * power : 2 * scaled + power;
    const Wide mask = (one << shift) - 1;
    // The first and last whole numbers in the interval (before its ends are taken out for an odd
    // c), and whether the ends are such numbers themselves.
    std::uint64_t firstIn = static_cast<std::uint64_t>((lo + mask) >> shift);
    std::uint64_t lastIn = static_cast<std::uint64_t>(hi >> shift);
    bool loExact = (lo & mask) == 0, hiExact = (hi & mask) == 0;
    // |value| 10^m0 = whole + rest / 2^t; with j decimals fewer, whole = d 10^j + (what is dropped).
    const std::uint64_t whole = static_cast<std::uint64_t>(scaled >> t);
    const Wide rest = scaled & ((one << t) - 1);
    std::uint64_t d = whole, unit = 1;
    int j = 0;
    while (j < m0) {
        const std::uint64_t f = (firstIn + 9) / 10, l = lastIn / 10;
        const bool fe = loExact && firstIn % 10 == 0, le = hiExact && lastIn % 10 == 0;
        const bool none = odd && le ? (l == 0 || f + (fe ? 1 : 0) > l - 1) : f + (odd && fe ? 1 : 0) > l;
        if (none) break;
        firstIn = f;
        lastIn = l;
        loExact = fe;
        hiExact = le;
        d /= 10;
        unit *= 10;
        ++j;
    }
    const int m = m0 - j;
    if (m <= 0) return nullptr;  // a whole number: std::to_chars writes it

    // The candidate nearest to |value| 10^m, rounded half to even, kept inside the interval.
    const Wide remainder = (static_cast<Wide>(whole - d * unit) << t) | rest, half = static_cast<Wide>(unit) << (t - 1);
    if (remainder > half || (remainder == half && (d & 1) != 0)) ++d;
    const std::uint64_t lowest = firstIn + (odd && loExact ? 1 : 0), highest = lastIn - (odd && hiExact ? 1 : 0);
    if (d < lowest) d = lowest;
    if (d > highest) d = highest;

    // The digits of d (below 10^18), 18 with leading zeros, in whole words; then its n digits
    // from the first that is not 0. Pieces of the text are copied in lengths fixed in advance;
    // what runs over is written over or lies past the end.
    char digits[40] = {};
    const std::uint64_t low16 = d % 10000000000000000u;
    std::memcpy(digits, kDigitPairs + 2 * (d / 10000000000000000u), 2);
    const std::uint64_t high8 = eightDigitChars(static_cast<std::uint32_t>(low16 / 100000000u));
    const std::uint64_t low8 = eightDigitChars(static_cast<std::uint32_t>(low16 % 100000000u));
    std::memcpy(digits + 2, &high8, 8);
    std::memcpy(digits + 10, &low8, 8);
    // Its number of digits: about log10 2 times its number of bits, one more from the next power
    // of ten on.
    const int guess = (std::bit_width(d | 1) * 1233) >> 12;
    const int n = guess + (d >= static_cast<std::uint64_t>(kWidePowersOfTen.p[guess]) ? 1 : 0);
    const char* const p = digits + (18 - n);
    const int exponent = n - 1 - m;  // of the leading digit
    const int fixedLength = n > m ? n + 1 : m + 2;
    const int exponentLength = n + (n > 1 ? 1 : 0) + 4;  // d[.ddd]e-XX: |exponent| below 100
    char* out = first;
    if (bits >> 63) *out++ = '-';
    if (fixedLength <= exponentLength) {
        if (n > m) {
            std::memcpy(out, p, 20);
            out += n - m;
            *out = '.';
            std::memcpy(out + 1, p + (n - m), 20);
            out += 1 + m;
        } else {
            // At most three zeros after the point: with more the exponent form is shorter.
            std::memcpy(out, "0.000\0\0\0", 8);
            out += 2 + (m - n);
            std::memcpy(out, p, 20);
            out += n;
        }
    } else {
        out[0] = p[0];
        out[1] = '.';
        std::memcpy(out + 2, p + 1, 20);
        out += n > 1 ? n + 1 : 1;
        out[0] = 'e';
        out[1] = exponent < 0 ? '-' : '+';
        const int magnitude = exponent < 0 ? -exponent : exponent;
        std::memcpy(out + 2, kDigitPairs + 2 * magnitude, 2);
        out += 4;
    }
    return out;
}

}  // namespace detail

// Room for putShortest's text and what it writes past it.
inline constexpr std::size_t kShortestRoom = 48;

// The shortest form of a number that reads back as it, in the bytes of std::to_chars(first,
// last, value); first has room for kShortestRoom characters. Returns the end.
inline char* putShortest(char* first, double value) {
    if (char* end = detail::shortestFraction(first, value)) return end;
    return std::to_chars(first, first + kShortestRoom, value).ptr;
}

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
    const char* const kPairs = detail::kDigitPairs;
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
