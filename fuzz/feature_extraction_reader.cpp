// Fuzz target: the Feature Extraction reader over a whole file held in memory, with the mean and
// with the median signal as the foreground, and the format detection over the same bytes.
//
// Every way out of the reader must be the program's own fatal error, with a message that names
// the file. A file that is read has a green (Cy3) and a red (Cy5) channel, and every spot its
// names, place, foreground and background in both, all finite, and marks the reader knows; where
// both foregrounds are read, the two readings differ in the foreground only.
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

const std::string kFile = "scans/US45102874_array01.txt";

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

void checkArray(const ScannerArray& a, std::string_view text, Foreground foreground) {
    check(a.file == kFile, "file name kept");
    check(a.format == ScanFormat::FeatureExtraction, "format");
    check(a.channels() == 2, "two channels");
    check((a.dyes[0] == "Cy3" && a.dyes[1] == "Cy5") || (a.dyes[0] == "Cy5" && a.dyes[1] == "Cy3"),
          "the green and the red channel");
    const char* signal = foreground == Foreground::Mean ? "MeanSignal" : "MedianSignal";
    for (int c = 0; c < 2; ++c)
        check(a.columns[c] == (a.dyes[c] == "Cy3" ? "g" : "r") + std::string(signal), "the channel's signal column");
    check(a.foreground.size() == 2 && a.background.size() == 2, "foreground and background per channel");
    const auto spots = static_cast<std::size_t>(a.spots());
    check(spots >= 1, "a spot at least");
    check(a.ids.size() == spots && a.block.size() == spots && a.row.size() == spots && a.column.size() == spots &&
              a.marks.size() == spots && a.lines.size() == spots,
          "every per-spot table as long as the spots");
    const long lines = static_cast<long>(lineCount(text));
    for (std::size_t s = 0; s < spots; ++s) {
        check(a.lines[s] >= 2 && a.lines[s] <= lines, "spot line within the file, after the table's header");
        check(s == 0 || a.lines[s] > a.lines[s - 1], "spots in file order");
        check(a.block[s] == 1, "one block");
        check((a.marks[s] & ~(kSpotFlagged | kSpotControl | kSpotSaturated)) == 0, "known marks");
        check(!(a.marks[s] & kSpotSaturated) || (a.marks[s] & kSpotFlagged), "a saturated spot is flagged");
        check(a.names[s].size() <= text.size() && a.ids[s].size() <= text.size(), "names within the file");
    }
    for (std::size_t c = 0; c < 2; ++c) {
        check(a.foreground[c].size() == spots && a.background[c].size() == spots, "channel tables as long as the spots");
        for (std::size_t s = 0; s < spots; ++s)
            check(std::isfinite(a.foreground[c][s]) && std::isfinite(a.background[c][s]), "finite intensities");
    }
}

std::optional<ScannerArray> read(std::string_view text, Foreground foreground) {
    try {
        ScannerArray a = readFeatureExtraction(text, kFile, foreground);
        checkArray(a, text, foreground);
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

    const std::optional<ScannerArray> mean = read(text, Foreground::Mean);
    const std::optional<ScannerArray> median = read(text, Foreground::Median);
    if (mean && median) {
        check(mean->names == median->names && mean->ids == median->ids, "same names for either foreground");
        check(mean->row == median->row && mean->column == median->column, "same places for either foreground");
        check(mean->lines == median->lines && mean->marks == median->marks, "same rows for either foreground");
        // The channels may come in another order (that of the signal columns read).
        const std::size_t other = mean->dyes[0] == median->dyes[0] ? 0 : 1;
        check(mean->dyes[0] == median->dyes[other] && mean->dyes[1] == median->dyes[1 - other], "same dyes");
        check(mean->background[0] == median->background[other] &&
                  mean->background[1] == median->background[1 - other],
              "same background for either foreground");
    }
    if (format == ScanFormat::FeatureExtraction && mean) {
        try {
            const ScannerArray again = readScannerFile(text, kFile, Foreground::Mean);
            check(again.format == ScanFormat::FeatureExtraction && again.foreground == mean->foreground &&
                      again.ids == mean->ids,
                  "the format-choosing reader reads the same");
        } catch (const Fatal&) {
            check(false, "the format-choosing reader fails where the Feature Extraction reader does not");
        }
    }
    return 0;
}
