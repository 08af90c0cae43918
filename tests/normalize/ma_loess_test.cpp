// The field's loess normalization of M on A against limma's normalizeWithinArrays on the same
// GenePix files (tests/normalize/data: the table and the R script that wrote it).
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

#include "input/design.hpp"
#include "input/scanner.hpp"
#include "normalize/ma_loess.hpp"

namespace virelda {
namespace {

// A file that can't be opened gives an empty string, not an error; for the reference table the
// header check below then fails.
std::string readText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// R writes a missing value as NA, which std::stod would throw on, so it becomes NaN here.
double cellValue(const std::string& cell) {
    return cell == "NA" ? std::numeric_limits<double>::quiet_NaN() : std::stod(cell);
}

TEST(MaLoess, AgreesWithLimmaSpotBySpot) {
    const std::filesystem::path root(VIRELDA_SOURCE_DIR);
    const std::filesystem::path scans = root / "tests/input/fixtures/limma_read/genepix";
    Dimensions dims;
    dims.NumArrays = 3;
    dims.NumChannels = 2;
    dims.NumCases = 1;
    dims.NumReplicates = 1;
    std::vector<ScannerArray> arrays;
    for (const char* file : {"array01.gpr", "array02.gpr", "array03.gpr"})
        arrays.push_back(readScannerFile(readText(scans / file), file, Foreground::Mean));
    // The first array's spot count sizes everything below, so the other two files must hold at
    // least as many spots.
    dims.SpotNumber = arrays[0].spots();
    dims.NumGenes = dims.SpotNumber;
    Design design = allocateDesign(dims);
    // The bounds are inclusive and start at 1, while the scanner's vectors start at 0, hence the -
    // 1 in the indices below.
    DArray intensity = darray(1, 3, 1, 2, 1, dims.SpotNumber);
    for (int a = 1; a <= 3; ++a) {
        const ScannerArray& scan = arrays[static_cast<std::size_t>(a - 1)];
        for (int c = 1; c <= 2; ++c) {
            // limma's M is log2(Cy5 / Cy3): Cy3 stands as the control here.
            if (scan.dyes[static_cast<std::size_t>(c - 1)] == "Cy3") design.ControlChannel[a] = c;
            else design.Case[a][1] = c;
            // The difference may be zero or negative: foreground 200 over background 250 gives
            // -50, which has no logarithm.
            for (int s = 1; s <= dims.SpotNumber; ++s)
                intensity[a][c][s] = scan.foreground[static_cast<std::size_t>(c - 1)][static_cast<std::size_t>(s - 1)] -
                                     scan.background[static_cast<std::size_t>(c - 1)][static_cast<std::size_t>(s - 1)];
        }
    }
    const MaTables t = loessNormalizeMA(dims, design, intensity);

    std::istringstream reference(readText(root / "tests/normalize/data/ma_loess_reference.tsv"));
    std::string line;
    std::getline(reference, line);
    ASSERT_EQ(line, "array\tspot\tM\tA");
    int rows = 0, missing = 0;
    while (std::getline(reference, line)) {
        // M and A are read as text first, because extracting NA into a double would put the stream
        // in a failed state.
        std::istringstream cells(line);
        int a = 0, s = 0;
        std::string m, av;
        cells >> a >> s >> m >> av;
        const double M = cellValue(m), A = cellValue(av);
        // A missing M decides the whole row: A is not compared there.
        if (std::isnan(M)) {
            EXPECT_TRUE(std::isnan(t.M[a][1][s])) << a << " " << s;
            ++missing;
        } else {
            EXPECT_NEAR(t.M[a][1][s], M, 1e-12) << a << " " << s;
            EXPECT_NEAR(t.A[a][1][s], A, 1e-12) << a << " " << s;
        }
        ++rows;
    }
    // Without this count a table cut short would pass, since the loop checks just the rows it
    // finds.
    EXPECT_EQ(rows, 3 * dims.SpotNumber);
    EXPECT_GT(missing, 0);  // the table has spots below their background

    // A dye swap: the same arrays with the control in Cy5 give M negated exactly.
    for (int a = 1; a <= 3; ++a) std::swap(design.ControlChannel[a], design.Case[a][1]);
    // Only the channel roles change, not the intensities. Intensities 8 and 2 give a raw M of 2,
    // then -2, with A at 2 both times, so the curve is fitted to mirrored points.
    const MaTables swapped = loessNormalizeMA(dims, design, intensity);
    for (int a = 1; a <= 3; ++a)
        for (int s = 1; s <= dims.SpotNumber; ++s)
            if (!std::isnan(t.M[a][1][s])) {
                // Exact equality needs each step of the fit to treat both signs alike; NaN spots
                // are skipped because NaN never equals itself.
                EXPECT_EQ(swapped.M[a][1][s], -t.M[a][1][s]) << a << " " << s;
            }
}

}  // namespace
}  // namespace virelda
