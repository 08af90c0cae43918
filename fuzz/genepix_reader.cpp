// Fuzz target: the GenePix results reader over a whole file held in memory, with the mean and
// with the median as the foreground, and the format detection over the same bytes.
//
// Every way out of the reader must be the program's own fatal error, with a message that names
// the file. A file that is read must give every spot its names, place, foreground and
// background in each of at least two channels, all finite; and where both foregrounds are
// read, the two readings differ in the foreground only.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "input/scanner.hpp"
#include "numeric/fatal.hpp"

namespace {

using namespace virelda;

const std::string kFile = "scans/array01.gpr";

void check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "broken invariant: %s\n", what);
        std::abort();
    }
}

std::size_t lineCount(std::string_view text) {
    std::size_t n = 0;
    for (char ch : text) n += ch == '\n';
    return n + 1;
}

void checkArray(const ScannerArray& a, std::string_view text) {
    check(a.file == kFile, "file name kept");
    check(a.format == ScanFormat::GenePix, "format");
    const auto channels = static_cast<std::size_t>(a.channels());
    check(channels >= 2, "two channels or more");
    check(a.columns.size() == channels && a.foreground.size() == channels && a.background.size() == channels,
          "one column, foreground and background per channel");
    const auto spots = static_cast<std::size_t>(a.spots());
    check(spots >= 1, "a spot at least");
    check(a.ids.size() == spots && a.block.size() == spots && a.row.size() == spots && a.column.size() == spots &&
              a.marks.size() == spots && a.lines.size() == spots,
          "every per-spot table as long as the spots");
    const long lines = static_cast<long>(lineCount(text));
    for (std::size_t s = 0; s < spots; ++s) {
        check(a.lines[s] >= 4 && a.lines[s] <= lines, "spot line within the file, after the header");
        check(s == 0 || a.lines[s] > a.lines[s - 1], "spots in file order");
        check((a.marks[s] & ~kSpotFlagged) == 0, "GenePix marks only flags");
        check(a.names[s].size() <= text.size() && a.ids[s].size() <= text.size(), "names within the file");
    }
    for (std::size_t c = 0; c < channels; ++c) {
        check(!a.dyes[c].empty() && !a.columns[c].empty(), "channel named");
        check(a.foreground[c].size() == spots && a.background[c].size() == spots, "channel tables as long as the spots");
        for (std::size_t s = 0; s < spots; ++s)
            check(std::isfinite(a.foreground[c][s]) && std::isfinite(a.background[c][s]), "finite intensities");
    }
}

std::optional<ScannerArray> read(std::string_view text, Foreground foreground) {
    try {
        ScannerArray a = readGenePix(text, kFile, foreground);
        checkArray(a, text);
        return a;
    } catch (const Fatal& fatal) {
        check(fatal.message.starts_with(kFile), "a fatal error names the file");
        return std::nullopt;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const ScanFormat format = detectFormat(text);
    check(format == ScanFormat::GenePix || format == ScanFormat::FeatureExtraction ||
              format == ScanFormat::QuantArray,
          "a known format");

    const std::optional<ScannerArray> mean = read(text, Foreground::Mean);
    const std::optional<ScannerArray> median = read(text, Foreground::Median);
    if (mean && median) {
        check(mean->dyes == median->dyes, "same channels for either foreground");
        check(mean->names == median->names && mean->ids == median->ids, "same names for either foreground");
        check(mean->block == median->block && mean->row == median->row && mean->column == median->column,
              "same places for either foreground");
        check(mean->background == median->background, "same background for either foreground");
        check(mean->marks == median->marks && mean->lines == median->lines, "same marks for either foreground");
    }
    // A file detected as GenePix is read as GenePix by the format-choosing reader.
    if (format == ScanFormat::GenePix && mean) {
        try {
            const ScannerArray again = readScannerFile(text, kFile, Foreground::Mean);
            check(again.format == ScanFormat::GenePix && again.foreground == mean->foreground &&
                      again.names == mean->names,
                  "the format-choosing reader reads the same");
        } catch (const Fatal&) {
            check(false, "the format-choosing reader fails where the GenePix reader does not");
        }
    }
    return 0;
}
