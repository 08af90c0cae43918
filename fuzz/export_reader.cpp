// Fuzz target: the whole reading path over export files held in memory, and the phases that
// compute from what was read.
//
// Input layout: byte 0 chooses the run's shape (channels 2..5 from its low two bits, arrays 1..3
// from the next two, replicates 1..4 from the next two, the normalization method from bit 6);
// the rest is split at every "\n=====\n": the pieces are the export files of arrays 1, 2, ...,
// and the piece after the last file, when there is one, is the answer stream of the dye
// dialogue. An array without a piece is a file that cannot be opened.
//
// Every way out of the reading phases must be one of the program's own: a fatal error with a
// message, the end of the answers, or an exit of the file check. After a successful reading the
// tables must hold what the later phases rely on, and the computing phases and the two file
// writers run over them (written to /dev/null).
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "console/console.hpp"
#include "console/output_file.hpp"
#include "input/design.hpp"
#include "input/reader.hpp"
#include "normalize/global.hpp"
#include "normalize/lowess_normalization.hpp"
#include "normalize/tables.hpp"
#include "numeric/fatal.hpp"
#include "results/merge_files.hpp"
#include "results/normalized_file.hpp"
#include "results/replicates.hpp"

namespace {

using namespace virelda;

constexpr std::string_view kSeparator = "\n=====\n";

void check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "broken invariant: %s\n", what);
        std::abort();
    }
}

// What the phases after the reading rely on.
void checkReading(const Dimensions& dims, const Design& design, const CharMatrix& GeneName, const DArray& Intensity,
                  std::size_t firstFileSize) {
    check(dims.SpotNumber >= 1, "SpotNumber >= 1");
    // Every spot takes at least a measurements line and a record of 8 + channels x numbers
    // numbers, each a digit and a separator: the tables never outgrow the file.
    const std::size_t perChannel = dims.Version == 3 ? 12 : 4;
    check(static_cast<std::size_t>(dims.SpotNumber) * (1 + 2 * (8 + perChannel * dims.NumChannels)) <=
              firstFileSize + 1,
          "SpotNumber within what the first file can hold");
    for (int a = 1; a <= dims.NumArrays; ++a) {
        check(design.ControlChannel[a] >= 1 && design.ControlChannel[a] <= dims.NumChannels, "control channel");
        for (int k = 1; k <= dims.NumCases; ++k)
            check(design.Case[a][k] >= 1 && design.Case[a][k] <= dims.NumChannels, "case channel");
        for (int c = 1; c <= dims.NumChannels; ++c) {
            check(design.ChannelName[a][c].size() <= kChannelNameWidth, "channel name capacity");
            check(design.Dye[a][c].size() <= kChannelNameWidth, "dye capacity");
            check(design.ImageFile[a][c].size() <= kImageFileWidth, "image file capacity");
            check(design.DyeCode[a - 1][c - 1] >= 1, "dye number");
            for (int s = 1; s <= dims.SpotNumber; ++s) check(std::isfinite(Intensity[a][c][s]), "finite intensity");
        }
    }
    for (int s = 1; s <= dims.SpotNumber; ++s) {
        // A name field that begins with a NUL character holds an empty name.
        check(GeneName[s].size() <= kGeneNameWidth, "gene name capacity");
    }
}

void writeTo(std::FILE* sink, const std::function<void(OutSink&)>& body) {
    OutSink out(sink);
    body(out);
    out.flush();
}

void runPhases(std::uint8_t shape, const std::vector<std::string_view>& texts, std::string_view answers) {
    Dimensions dims;
    dims.NumChannels = 2 + (shape & 3);
    dims.NumCases = dims.NumChannels - 1;
    dims.NumArrays = 1 + ((shape >> 2) & 3) % 3;
    dims.NumReplicates = 1 + ((shape >> 4) & 3);
    const int method = (shape & 0x40) ? 2 : 1;

    CharMatrix DataFileName = cmatrix(1, dims.NumArrays, std::numeric_limits<long>::max());
    for (int a = 1; a <= dims.NumArrays; ++a) DataFileName.set(a, "array" + std::to_string(a) + ".txt");

    std::istringstream in{std::string(answers) + "\n" + std::to_string(method) + "\n"};
    std::ostringstream out;
    Console con(in, out);
    ExportFiles files = checkExportFiles(con, DataFileName, dims.NumArrays, texts);
    readHeader(files, dims, out);
    Design design = readImageSections(files, dims, DataFileName, out);
    settleDyes(con, design, dims);
    DArray Intensity = darray(1, dims.NumArrays, 1, dims.NumChannels, 1, dims.SpotNumber);
    CharMatrix GeneName = cmatrix(1, dims.SpotNumber, kGeneNameWidth);
    dims.NumGenes = dims.SpotNumber / dims.NumReplicates;
    for (int a = 1; a <= dims.NumArrays; ++a) readDataSection(files, a, dims, GeneName, Intensity);
    checkReading(dims, design, GeneName, Intensity, texts.empty() ? 0 : texts[0].size());

    GlobalNormalization global = normalizeGlobally(con, dims, Intensity);
    normalizeLowess(dims, design, Intensity, out);
    RatioTables tables = buildRatioTables(dims, design, Intensity);
    ReplicateStats stats = computeReplicateStats(dims, tables.GeneRatio);

    static std::FILE* devNull = std::fopen("/dev/null", "w");
    writeTo(devNull, [&](OutSink& sink) {
        writeNormalizedBody(sink, dims,
                            NormalizedData{DataFileName, GeneName, design, global.NormMethod, global.ChannelMean,
                                           global.ChannelMedian, Intensity, tables.Ratio});
    });
    for (int k = 1; k <= dims.NumCases; ++k)
        writeTo(devNull, [&](OutSink& sink) { writeMergeBody(sink, dims, k, DataFileName, GeneName, design, stats); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::uint8_t shape = data[0];
    std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);

    std::vector<std::string_view> pieces;
    for (;;) {
        std::size_t at = rest.find(kSeparator);
        pieces.push_back(rest.substr(0, at));
        if (at == std::string_view::npos) break;
        rest.remove_prefix(at + kSeparator.size());
    }
    const int arrays = 1 + ((shape >> 2) & 3) % 3;
    std::string_view answers;
    if (pieces.size() > static_cast<std::size_t>(arrays)) {
        answers = pieces.back();
        pieces.resize(static_cast<std::size_t>(arrays));
    }

    try {
        runPhases(shape, pieces, answers);
    } catch (const Fatal& fatal) {
        check(!fatal.message.empty(), "a fatal error carries a message");
    } catch (const EndOfInput&) {
    } catch (const ProgramExit& exit) {
        check(exit.status == 0 || exit.status == 1, "file check exit status");
    }
    return 0;
}
