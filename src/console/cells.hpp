// Cells of the result files, formatted straight into the output buffer. The files hold one
// number per cell for every spot of every array, so the numbers go through std::to_chars,
// which writes the same bytes as the printf conversions named below (tests/results compare
// the two) at a fraction of the cost.
#pragma once

#include <charconv>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>

#include "console/output_file.hpp"
#include "numeric/arrays.hpp"

namespace virelda {

// Ratios and ratio statistics switch to exponent form above this absolute value.
inline constexpr double kExponentFormAbove = 100000.0;

// "%lf": six decimals.
inline void putFixed(OutSink& out, double value) {
    char buf[400];  // the widest double in fixed form has 309 digits before the point
    const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 6);
    out.put(std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)));
}

// "%.2e" when the absolute value is greater than 100000, "%lf" otherwise.
inline void putNumber(OutSink& out, double value) {
    if (std::fabs(value) > kExponentFormAbove) {
        char buf[32];
        const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, 2);
        out.put(std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)));
    } else {
        putFixed(out, value);
    }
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

// A gene-name cell: the name and a tab.
inline void putNameCell(OutSink& out, const std::string& name) {
    // A name held as a single tab (an empty field of the export) fills its cell as it stands.
    // A name without any text (a field that began with a NUL byte) still gets its tab, so the
    // columns of its row stay in line.
    putText(out, name);
    if (name.c_str()[0] != '\t') out.put('\t');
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
