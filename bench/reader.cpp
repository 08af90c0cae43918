// Throughput of the export reader over a version-3 export of 50,000 spots and 4 channels
// (about 20 MB), generated here: the whole reading path (file check, header, image section,
// data section), from memory and from a file.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <string_view>

#include "console/console.hpp"
#include "input/design.hpp"
#include "input/reader.hpp"

namespace {

using namespace virelda;

constexpr int kSpots = 50000;
constexpr int kChannels = 4;

std::string makeExport() {
    std::mt19937 engine(2024);
    auto rng = [&] { return static_cast<unsigned>(engine()); };
    std::string t;
    t.reserve(24u << 20);
    t += "User Name:\tbench\nComputer:\tBENCH\nDate:\t2003-01-15\nTime:\t10:00:00\nSoftware:\tQuantArray\n"
         "Analysis Method:\tAdaptive Circle\nVersion\t3\nProtocol:\tdefault\nScanner:\tconfocal\n"
         "Resolution:\t10 microns\nArray Rows\t10\nArray Columns\t10\nRows\t25\nColumns\t20\n"
         "Array Row Spacing\t4500\nArray Column Spacing\t4500\nRow Spacing\t180\nColumn Spacing\t180\n"
         "Spot Diameter\t120\nInterpolation:\tlinear\nTotal Array Spots\t50000\nSpot Number\t50000\n"
         "Begin Protocol Info\nQuantitation\tAdaptive\nBackground\tLocal\nEnd Protocol Info\nComment:\tnone\n"
         "Begin Image Info\n"
         "Channel\tImage File\tFluorophor\tLaser\tFilter\tLaser Power\tPMT Voltage\tExcitation\tEmission\tLabel\n";
    const char* dyes[kChannels] = {"Cy3", "Cy5", "Cy2", "Cy7"};
    const char* labels[kChannels] = {"Control", "Case1", "Case2", "Case3"};
    char line[512];
    for (int c = 0; c < kChannels; ++c) {
        std::snprintf(line, sizeof line, "ch%d\tC:\\QuantArray\\Scans\\bench_ch%d.tif\t%s\t543\t570\t70\t650\t543\t570\t%s\n",
                      c + 1, c + 1, dyes[c], labels[c]);
        t += line;
    }
    t += "End Image Info\n\nBegin Measurements\nNumber\tArray Row\tArray Column\tRow\tColumn\tArea\n";
    for (int s = 1; s <= kSpots; ++s) {
        std::snprintf(line, sizeof line, "%d\t%d\t%d\t%d\t%d\t%u\n", s, (s - 1) / 5000 + 1, (s - 1) / 500 % 10 + 1,
                      (s - 1) / 20 % 25 + 1, (s - 1) % 20 + 1, 100 + rng() % 50);
        t += line;
    }
    t += "End Measurements\n\nBegin Data\nNumber\tArray Row\tArray Column\tRow\tColumn\tName\t(channel columns)\n";
    for (int s = 1; s <= kSpots; ++s) {
        std::snprintf(line, sizeof line, "%d\t%d\t%d\t%d\t%d\tGENE%05d", s, (s - 1) / 5000 + 1, (s - 1) / 500 % 10 + 1,
                      (s - 1) / 20 % 25 + 1, (s - 1) % 20 + 1, (s + 1) / 2);
        t += line;
        for (int c = 0; c < kChannels; ++c) {
            std::snprintf(line, sizeof line, "\t%u\t%u\t%u\t%u\t%.2f\t%.2f\t%u\t%u\t%.4f\t%.4f\t%.4f\t%.4f",
                          10000 + rng() % 90000, 10000 + rng() % 90000, 100 + rng() % 60000, 50 + rng() % 900,
                          (rng() % 1000000) / 100.0, (rng() % 100000) / 100.0, 80 + rng() % 80, 80 + rng() % 80,
                          (rng() % 10000) / 10000.0, (rng() % 10000) / 10000.0, (rng() % 10000) / 10000.0,
                          (rng() % 10000) / 10000.0);
            t += line;
        }
        std::snprintf(line, sizeof line, "\t0\t%u\t%.2f\n", rng() % 2, (rng() % 100) / 100.0);
        t += line;
    }
    t += "End Data\n";
    return t;
}

const std::string& exportText() {
    static const std::string text = makeExport();
    return text;
}

// One whole reading of one array.
void readOnce(ExportFiles files, const CharMatrix& names) {
    Dimensions dims;
    dims.NumArrays = 1;
    dims.NumReplicates = 1;
    dims.NumChannels = kChannels;
    dims.NumCases = kChannels - 1;
    std::ostringstream out;
    readHeader(files, dims, out);
    Design design = readImageSections(files, dims, names, out);
    DArray Intensity = darray(1, 1, 1, kChannels, 1, dims.SpotNumber);
    CharMatrix GeneName = cmatrix(1, dims.SpotNumber, kGeneNameWidth);
    readDataSection(files, 1, dims, GeneName, Intensity);
    benchmark::DoNotOptimize(Intensity[1][kChannels][dims.SpotNumber]);
}

void BM_ReadExportFromMemory(benchmark::State& state) {
    const std::string& text = exportText();
    std::string_view view = text;
    CharMatrix names = cmatrix(1, 1, 100);
    names.set(1, "bench.txt");
    std::istringstream in;
    std::ostringstream out;
    Console con(in, out);
    for (auto _ : state) readOnce(checkExportFiles(con, names, 1, std::span<const std::string_view>(&view, 1)), names);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
    state.counters["MB"] = static_cast<double>(text.size()) / 1e6;
}
BENCHMARK(BM_ReadExportFromMemory)->Unit(benchmark::kMillisecond);

void BM_ReadExportFromFile(benchmark::State& state) {
    const std::string& text = exportText();
    std::filesystem::path path = std::filesystem::temp_directory_path() /
                                 ("virelda-bench-reader-" + std::to_string(getpid()) + ".txt");
    std::ofstream(path, std::ios::binary) << text;
    CharMatrix names = cmatrix(1, 1, 1000);
    names.set(1, path.string());
    std::istringstream in;
    std::ostringstream out;
    Console con(in, out);
    for (auto _ : state) readOnce(checkExportFiles(con, names, 1), names);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
    std::filesystem::remove(path);
}
BENCHMARK(BM_ReadExportFromFile)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
