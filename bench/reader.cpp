// Throughput of the readers over files generated here.
//
// The export reader over a version-3 export of 50,000 spots and 4 channels (about 17 MB): the
// whole reading path (file check, header, image section, data section), from memory and from a
// file; and from memory over a two-channel export of 44,000 spots, the size of the scanner files
// below.
//
// The scanner readers from memory over 44,000 spots: a GenePix results file as GenePix Pro
// writes one (30 header records, 45 columns, integer intensities, quoted names), and a Feature
// Extraction file (FEPARAMS, STATS and a FEATURES table of 40 columns). An experiment of 18
// arrays reads 18 such files; BM_ReadGenePix18Files times that on one core.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <string_view>

#include "console/console.hpp"
#include "input/design.hpp"
#include "input/reader.hpp"
#include "input/scanner.hpp"
#include "numeric/table_memory.hpp"

namespace {

using namespace virelda;

// The layout in makeExport gives every spot a place only when the spot count is a positive
// multiple of 2000, because it divides by 2000 and then by the grid size. 50,000 gives 25 rows per
// grid, and the 44,000 below gives 22.
constexpr int kSpots = 50000;
// This also sizes the dye and label tables in makeExport. A larger value would leave null pointers
// at their ends, which would then go to a %s conversion.
constexpr int kChannels = 4;
// The scanner files' size, and an export of the same number of spots.
constexpr int kScannerSpots = 44000;
// This only multiplies the reads in one iteration. The same generated text is parsed 18 times, so
// memory holds one file's text and not eighteen.
constexpr int kScannerFiles = 18;

// An export of `spots` spots in 10 x 10 grids of `spots` / 2000 rows and 20 columns.
std::string makeExport(int spots, int channels) {
    // The fixed seed makes every run of one build parse the same bytes, so timings can be compared
    // between runs. Another compiler may give other numbers, since several rng() calls stand in
    // one argument list and C++ leaves their order of evaluation open.
    std::mt19937 engine(2024);
    // The engine's result type may be wider than unsigned. The cast makes each value match the %u
    // conversions, which a variadic call does not check or convert.
    auto rng = [&] { return static_cast<unsigned>(engine()); };
    const int gridRows = spots / 2000, perGrid = gridRows * 20;
    std::string t;
    // The estimate is generous, so the string does not reallocate while it grows: 4 channels give
    // 580 bytes per spot, or 29 MB for 50,000 spots, against a text of about 17 MB.
    t.reserve(static_cast<std::size_t>(spots) * (100 + 120 * static_cast<std::size_t>(channels)));
    // The 10 array rows, 10 array columns and 20 columns are fixed here and again in the position
    // formulas of both tables below. Change them together, or the header will contradict the spot
    // lines.
    t += "User Name:\tbench\nComputer:\tBENCH\nDate:\t2003-01-15\nTime:\t10:00:00\nSoftware:\tQuantArray\n"
         "Analysis Method:\tAdaptive Circle\nVersion\t3\nProtocol:\tdefault\nScanner:\tconfocal\n"
         "Resolution:\t10 microns\nArray Rows\t10\nArray Columns\t10\nRows\t";
    t += std::to_string(gridRows);
    t += "\nColumns\t20\n"
         "Array Row Spacing\t4500\nArray Column Spacing\t4500\nRow Spacing\t180\nColumn Spacing\t180\n"
         "Spot Diameter\t120\nInterpolation:\tlinear\nTotal Array Spots\t";
    t += std::to_string(spots);
    t += "\nSpot Number\t";
    t += std::to_string(spots);
    t += "\n";
    t += "Begin Protocol Info\nQuantitation\tAdaptive\nBackground\tLocal\nEnd Protocol Info\nComment:\tnone\n"
         "Begin Image Info\n"
         "Channel\tImage File\tFluorophor\tLaser\tFilter\tLaser Power\tPMT Voltage\tExcitation\tEmission\tLabel\n";
    char line[512];
    // There is one entry for each possible channel, so the channels argument must not exceed
    // kChannels. The first label is the control and the others are cases, which fits the channels
    // - 1 cases that readOnce sets.
    const char* dyes[kChannels] = {"Cy3", "Cy5", "Cy2", "Cy7"};
    const char* labels[kChannels] = {"Control", "Case1", "Case2", "Case3"};
    for (int c = 0; c < channels; ++c) {
        std::snprintf(line, sizeof line, "ch%d\tC:\\QuantArray\\Scans\\bench_ch%d.tif\t%s\t543\t570\t70\t650\t543\t570\t%s\n",
                      c + 1, c + 1, dyes[c], labels[c]);
        t += line;
    }
    t += "End Image Info\n\nBegin Measurements\nNumber\tArray Row\tArray Column\tRow\tColumn\tArea\n";
    for (int s = 1; s <= spots; ++s) {
        // The position is derived from the zero-based s - 1, with the column running fastest, then
        // the row, the array column and the array row. With 500 spots per grid, spot 501 gets
        // array row 500 / 5000 + 1 = 1, array column 500 / 500 % 10 + 1 = 2, row 500 / 20 % 25 + 1
        // = 1 and column 1.
        std::snprintf(line, sizeof line, "%d\t%d\t%d\t%d\t%d\t%u\n", s, (s - 1) / (10 * perGrid) + 1,
                      (s - 1) / perGrid % 10 + 1, (s - 1) / 20 % gridRows + 1, (s - 1) % 20 + 1, 100 + rng() % 50);
        t += line;
    }
    t += "End Measurements\n\nBegin Data\nNumber\tArray Row\tArray Column\tRow\tColumn\tName\t(channel columns)\n";
    for (int s = 1; s <= spots; ++s) {
        // The positions repeat the formulas of the measurements table, so both tables agree on
        // each spot. (s + 1) / 2 gives two neighbouring spots the same gene: spots 1 and 2 are
        // GENE00001, spots 3 and 4 GENE00002. The line stays open for the channel values.
        std::snprintf(line, sizeof line, "%d\t%d\t%d\t%d\t%d\tGENE%05d", s, (s - 1) / (10 * perGrid) + 1,
                      (s - 1) / perGrid % 10 + 1, (s - 1) / 20 % gridRows + 1, (s - 1) % 20 + 1, (s + 1) / 2);
        t += line;
        for (int c = 0; c < channels; ++c) {
            // Each channel adds twelve fields, each with its tab in front, so any number of
            // channels can be chained before the closing fields end the line.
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

// The text is built on the first call and then shared by the memory and the file benchmark. Both
// fetch it before their timed loop, and the library may call a benchmark function several times
// while it looks for an iteration count, so rebuilding it would only cost waiting time.
const std::string& exportText() {
    static const std::string text = makeExport(kSpots, kChannels);
    return text;
}

// One whole reading of one array.
void readOnce(ExportFiles files, const CharMatrix& names, int channels = kChannels) {
    // SpotNumber is not set here, though it sizes the arrays below. They can therefore be
    // allocated only after the header and image sections have been read with dims, and their
    // allocation and release are part of the measured time.
    Dimensions dims;
    dims.NumArrays = 1;
    dims.NumReplicates = 1;
    dims.NumChannels = channels;
    dims.NumCases = channels - 1;
    std::ostringstream out;
    readHeader(files, dims, out);
    Design design = readImageSections(files, dims, names, out);
    DArray Intensity = darray(1, 1, 1, channels, 1, dims.SpotNumber);
    CharMatrix GeneName = cmatrix(1, dims.SpotNumber, kGeneNameWidth);
    readDataSection(files, 1, dims, GeneName, Intensity);
    // Indices start at 1, so this is the last spot of the last channel. Using it keeps the
    // compiler from dropping the reading as unused work.
    benchmark::DoNotOptimize(Intensity[1][channels][dims.SpotNumber]);
}

// A GenePix results file of `spots` spots: the records GenePix Pro 6 writes, the usual columns
// for two wavelengths (integer intensities, ratios with three decimals), quoted names and IDs.
std::string makeGenePix(int spots) {
    std::mt19937 engine(2025);
    auto rng = [&] { return static_cast<unsigned>(engine()); };
    static constexpr const char* kRecords[] = {
        "Type=GenePix Results 3", "DateTime=2024/03/05 09:00:00", "Settings=C:\\GenePix\\default.gps",
        "GalFile=C:\\GenePix\\array44k.gal", "PixelSize=5", "Wavelengths=635\t532",
        "ImageFiles=C:\\Scans\\a01.tif 0\tC:\\Scans\\a01.tif 1", "NormalizationMethod=None",
        "NormalizationFactors=1.00000\t1.00000", "JpegImage=C:\\Scans\\a01.jpg", "StdDev=Type 1",
        "RatioFormulations=W1/W2 (635/532)", "FeatureType=Circular", "Barcode=VR20240305",
        "BackgroundSubtraction=LocalFeature", "ImageOrigin=560, 1360", "JpegOrigin=1800, 2920",
        "Creator=GenePix Pro 6.1.0.4", "Scanner=GenePix 4000B [84948]", "FocusPosition=0", "Temperature=29.1",
        "LinesAveraged=1", "Comment=", "PMTGain=600\t550", "ScanPower=100\t100", "LaserPower=3.34\t3.65",
        "Filters=<Empty>\t<Empty>", "ScanRegion=0,0,2160,7200", "Supplier=Agilent", "ArrayerSerialNumber="};
    static constexpr const char* kColumns[] = {
        "Block", "Column", "Row", "Name", "ID", "X", "Y", "Dia.", "F635 Median", "F635 Mean", "F635 SD", "F635 CV",
        "B635", "B635 Median", "B635 Mean", "B635 SD", "B635 CV", "% > B635+1SD", "% > B635+2SD", "F635 % Sat.",
        "F532 Median", "F532 Mean", "F532 SD", "F532 CV", "B532", "B532 Median", "B532 Mean", "B532 SD", "B532 CV",
        "% > B532+1SD", "% > B532+2SD", "F532 % Sat.", "Ratio of Medians (635/532)", "Ratio of Means (635/532)",
        "Median of Ratios (635/532)", "Mean of Ratios (635/532)", "Ratios SD (635/532)", "F Pixels", "B Pixels",
        "Sum of Medians (635/532)", "Log Ratio (635/532)", "SNR 635", "SNR 532", "Flags", "Normalize"};
    // Both counts come from the tables and go into the second line of the file, so an added record
    // or column is counted by itself. An added column also needs a value in the two snprintf calls
    // below, which write 32 and 13 fields for the 45 names.
    constexpr int kRecordCount = static_cast<int>(std::size(kRecords));
    constexpr int kColumnCount = static_cast<int>(std::size(kColumns));
    std::string t;
    t.reserve(static_cast<std::size_t>(spots) * 260 + 4096);
    t += "ATF\t1.0\n";
    t += std::to_string(kRecordCount);
    t += '\t';
    t += std::to_string(kColumnCount);
    t += '\n';
    for (const char* record : kRecords) {
        t += '"';
        t += record;
        t += "\"\n";
    }
    for (int c = 0; c < kColumnCount; ++c) {
        t += c ? "\t\"" : "\"";
        t += kColumns[c];
        t += '"';
    }
    t += "\n";
    char line[1024];
    for (int s = 0; s < spots; ++s) {
        // A block holds 25 rows of 44 columns, 1100 spots, so 44,000 spots fill 40 blocks. Here s
        // starts at 0: s = 1144 gives block 2, column 1 and row 1144 / 44 % 25 + 1 = 2.
        const int block = s / 1100 + 1, column = s % 44 + 1, row = s / 44 % 25 + 1;
        const unsigned r = 60 + rng() % 40000, g = 60 + rng() % 40000, rb = 40 + rng() % 200, gb = 40 + rng() % 200;
        // The values are unsigned, so a background above the signal must be caught before
        // subtracting: with 32 bits, 100 - 150 would wrap to 4294967246. The test also excludes a
        // zero denominator. Such spots get ratio 0, and the log ratio below is then written as 0
        // instead of minus infinity.
        const double ratio = (r > rb && g > gb) ? double(r - rb) / double(g - gb) : 0.0;
        int n = std::snprintf(line, sizeof line,
                              "%d\t%d\t%d\t\"GENE%05d\"\t\"A_23_P%06d\"\t%d\t%d\t%u\t"
                              "%u\t%u\t%u\t%u\t%u\t%u\t%u\t%u\t%u\t%u\t%u\t%u\t"
                              "%u\t%u\t%u\t%u\t%u\t%u\t%u\t%u\t%u\t%u\t%u\t%u\t",
                              block, column, row, s / 2 + 1, s + 1, 1800 + column * 180, 2900 + row * 180,
                              80 + rng() % 60, r, r + rng() % 300, r / 3 + 1, 20 + rng() % 80, rb, rb, rb + rng() % 20,
                              rb / 4 + 1, 30 + rng() % 60, rng() % 101, rng() % 101, rng() % 3, g, g + rng() % 300,
                              g / 3 + 1, 20 + rng() % 80, gb, gb, gb + rng() % 20, gb / 4 + 1, 30 + rng() % 60,
                              rng() % 101, rng() % 101, rng() % 3);
        // The second half is written over the terminating null of the first, which ended in a tab.
        // The line is split only between the calls, and n must stay below the buffer size for the
        // remaining length to be right.
        std::snprintf(line + n, sizeof line - static_cast<std::size_t>(n),
                      "%.3f\t%.3f\t%.3f\t%.3f\t%.3f\t%u\t%u\t%u\t%.3f\t%.2f\t%.2f\t%d\t%d\n", ratio,
                      ratio * 1.01, ratio * 0.99, ratio * 1.02, 0.3 + (rng() % 1000) / 1000.0, 80 + rng() % 40,
                      400 + rng() % 200, r + g, ratio > 0 ? std::log2(ratio) : 0.0, r / (rb + 1.0),
                      g / (gb + 1.0), rng() % 50 == 0 ? -100 : 0, 0);
        t += line;
    }
    return t;
}

// A two-colour Feature Extraction file of `spots` features.
std::string makeFeatureExtraction(int spots) {
    std::mt19937 engine(2026);
    auto rng = [&] { return static_cast<unsigned>(engine()); };
    std::string t;
    t.reserve(static_cast<std::size_t>(spots) * 300 + 4096);
    t += "TYPE\ttext\ttext\ttext\tinteger\tinteger\tfloat\ttext\n"
         "FEPARAMS\tProtocol_Name\tScan_ScannerName\tScan_Date\tGrid_NumRows\tGrid_NumCols\t"
         "DyeNorm_NormFactor\tFeatureExtractor_Version\n"
         "DATA\tGE2_107_Sep09\tUS45102874\t03-05-2024 09:00:00\t170\t260\t1.02\t10.7.3.1\n*\n"
         "TYPE\tfloat\tfloat\tinteger\tinteger\tfloat\tfloat\n"
         "STATS\tgDarkOffsetAverage\trDarkOffsetAverage\tgNumSatFeat\trNumSatFeat\tgLocalBGInlierNetAve\t"
         "rLocalBGInlierNetAve\n"
         "DATA\t32.5\t28.1\t3\t5\t44.9\t51.7\n*\n";
    static constexpr const char* kColumns[] = {
        "FeatureNum", "Row", "Col", "SubTypeMask", "ControlType", "ProbeName", "GeneName", "SystematicName",
        "PositionX", "PositionY", "LogRatio", "LogRatioError", "PValueLogRatio", "gProcessedSignal",
        "rProcessedSignal", "gProcessedSigError", "rProcessedSigError", "gNumPix", "rNumPix", "gMeanSignal",
        "rMeanSignal", "gMedianSignal", "rMedianSignal", "gPixSDev", "rPixSDev", "gBGNumPix", "rBGNumPix",
        "gBGMeanSignal", "rBGMeanSignal", "gBGMedianSignal", "rBGMedianSignal", "gBGPixSDev", "rBGPixSDev",
        "gIsSaturated", "rIsSaturated", "gIsFeatNonUnifOL", "rIsFeatNonUnifOL", "gIsBGNonUnifOL",
        "rIsBGNonUnifOL", "gIsWellAboveBG"};
    t += "TYPE";
    // The type row is derived from the column names, in their order, so it cannot drift from the
    // FEATURES row. For example ProbeName becomes text, rIsSaturated boolean, gBGNumPix integer
    // through its "Num", and PositionX falls through to float.
    for (const char* name : kColumns) {
        const std::string_view n = name;
        t += n.find("Name") != std::string_view::npos ? "\ttext"
             : (n.starts_with("gIs") || n.starts_with("rIs")) ? "\tboolean"
             : (n.find("Num") != std::string_view::npos || n == "Row" || n == "Col" || n == "SubTypeMask" ||
                n == "ControlType")
                 ? "\tinteger"
                 : "\tfloat";
    }
    t += "\nFEATURES";
    for (const char* name : kColumns) {
        t += '\t';
        t += name;
    }
    t += "\n";
    char line[1024];
    for (int s = 0; s < spots; ++s) {
        // The FEPARAMS line above states a grid of 170 by 260, or 44,200 places. With 44,000 spots
        // the last one, s = 43999, lands in row 170, column 60, so the final row is only partly
        // filled. More than 44,200 spots would run past the stated grid.
        const int row = s / 260 + 1, col = s % 260 + 1;
        // Signals start at 20, which keeps the log ratio finite. Backgrounds can be higher than
        // that, so the processed signals g - gb and r - rb are negative for some spots, and the
        // reader has to parse minus signs too.
        const double g = 20 + (rng() % 4000000) / 100.0, r = 20 + (rng() % 4000000) / 100.0;
        const double gb = 40 + (rng() % 2000) / 100.0, rb = 45 + (rng() % 2000) / 100.0;
        // The test for 97 comes first, so s = 0 and other common multiples of 97 and 89 become 1,
        // not -1. Any nonzero control also gets 66 as its SubTypeMask below.
        const int control = s % 97 == 0 ? 1 : s % 89 == 0 ? -1 : 0;
        int n = std::snprintf(line, sizeof line,
                              "DATA\t%d\t%d\t%d\t%d\t%d\tA_23_P%06d\tNM_%06d\tNM_%06d\t%.3f\t%.3f\t%.5f\t%.5f\t%.5e\t"
                              "%.4f\t%.4f\t%.4f\t%.4f\t%u\t%u\t",
                              s + 1, row, col, control ? 66 : 0, control, s + 1, s / 2 + 1, s / 2 + 1, 64.0 + col * 23.1,
                              40.0 + row * 23.1, std::log10(r / g), 0.01 + (rng() % 1000) / 10000.0,
                              (rng() % 1000) / 1000.0, g - gb, r - rb, g / 10, r / 10, 50 + rng() % 20,
                              50 + rng() % 20);
        std::snprintf(line + n, sizeof line - static_cast<std::size_t>(n),
                      "%.3f\t%.3f\t%.0f\t%.0f\t%.2f\t%.2f\t%u\t%u\t%.3f\t%.3f\t%.0f\t%.0f\t%.2f\t%.2f\t"
                      "%d\t%d\t%d\t%d\t%d\t%d\t%d\n",
                      g, r, g - 1, r - 1, g / 9, r / 9, 300 + rng() % 50, 300 + rng() % 50, gb + 0.4, rb + 0.4, gb,
                      rb, gb / 5, rb / 5, rng() % 500 == 0, rng() % 500 == 0, rng() % 100 == 0, rng() % 100 == 0,
                      rng() % 100 == 0, rng() % 100 == 0, 1);
        t += line;
    }
    t += "*\n";
    return t;
}

// The reader is passed as a function pointer, so every scanner format goes through the same loop.
// Each result is destroyed before the next read begins, so its release is timed as well and its
// memory can serve the next file.
void readScanner(benchmark::State& state, const std::string& text, int files,
                 virelda::ScannerArray (*read)(std::string_view, const std::string&, Foreground)) {
    const std::string name = "bench";
    for (auto _ : state)
        for (int f = 0; f < files; ++f) {
            ScannerArray a = read(text, name, Foreground::Mean);
            benchmark::DoNotOptimize(a.foreground[1].back());
        }
    // Throughput counts every file of an iteration, while the MB counter gives the size of one
    // text.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * files * static_cast<int64_t>(text.size()));
    state.counters["MB"] = static_cast<double>(text.size()) / 1e6;
    // This is one more reading after the timed loop. It reports the number of spots the reader
    // really found, so a reader that skipped lines would show it here.
    state.counters["spots"] = static_cast<double>(read(text, name, Foreground::Mean).spots());
}

void BM_ReadExportFromMemory(benchmark::State& state) {
    const std::string& text = exportText();
    std::string_view view = text;
    CharMatrix names = cmatrix(1, 1, 100);
    names.set(1, "bench.txt");
    std::istringstream in;
    std::ostringstream out;
    Console con(in, out);
    // The file check runs inside the loop because it belongs to the reading path, and its result
    // is handed straight to readOnce.
    for (auto _ : state) readOnce(checkExportFiles(con, names, 1, std::span<const std::string_view>(&view, 1)), names);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
    state.counters["MB"] = static_cast<double>(text.size()) / 1e6;
}
BENCHMARK(BM_ReadExportFromMemory)->Unit(benchmark::kMillisecond);

void BM_ReadExportFromFile(benchmark::State& state) {
    const std::string& text = exportText();
    // The process id keeps two benchmark runs on one machine from writing and deleting each
    // other's file.
    std::filesystem::path path = std::filesystem::temp_directory_path() /
                                 ("virelda-bench-reader-" + std::to_string(getpid()) + ".txt");
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the first reading. Binary mode keeps the bytes equal to the text in memory, so
    // the byte count below holds for both.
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

void BM_ReadExport44kFromMemory(benchmark::State& state) {
    static const std::string text = makeExport(kScannerSpots, 2);
    std::string_view view = text;
    CharMatrix names = cmatrix(1, 1, 100);
    names.set(1, "bench.txt");
    std::istringstream in;
    std::ostringstream out;
    Console con(in, out);
    // The channel count must be passed here, since readOnce would otherwise assume the four
    // channels of the larger export.
    for (auto _ : state)
        readOnce(checkExportFiles(con, names, 1, std::span<const std::string_view>(&view, 1)), names, 2);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
    state.counters["MB"] = static_cast<double>(text.size()) / 1e6;
}
BENCHMARK(BM_ReadExport44kFromMemory)->Unit(benchmark::kMillisecond);

void BM_ReadGenePix(benchmark::State& state) {
    static const std::string text = makeGenePix(kScannerSpots);
    readScanner(state, text, 1, readGenePix);
}
BENCHMARK(BM_ReadGenePix)->Unit(benchmark::kMillisecond);

void BM_ReadFeatureExtraction(benchmark::State& state) {
    static const std::string text = makeFeatureExtraction(kScannerSpots);
    readScanner(state, text, 1, readFeatureExtraction);
}
BENCHMARK(BM_ReadFeatureExtraction)->Unit(benchmark::kMillisecond);

// An experiment's 18 GenePix files, one after the other on one core, with the program's heap
// settings (the memory of one file's table serves the next).
void BM_ReadGenePix18Files(benchmark::State& state) {
    static const std::string text = makeGenePix(kScannerSpots);
    // This comes before the timed loop and lasts beyond it. The benchmark is registered last and
    // benchmarks run in registration order by default, so the others have been timed before the
    // heap settings change.
    keepFreedMemory();
    readScanner(state, text, kScannerFiles, readGenePix);
}
BENCHMARK(BM_ReadGenePix18Files)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
