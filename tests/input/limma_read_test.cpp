// The scanner readers against limma's read.maimages on the same files: the red and green
// foreground and background of every spot (tests/input/fixtures/limma_read, with the R script
// that wrote the reference tables).
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>

#include "input/input_helpers.hpp"
#include "input/scanner.hpp"

namespace virelda {
namespace {

using testing::fixture;

// Reads three files per scanner format, once with mean and once with median foreground, then walks
// a reference table and compares the four values of each row with the array and spot it names. The
// array number selects by position in the file list, and the red channel is found by its dye, so
// neither channel order is assumed. A closing row count shows that the table covered as many spots
// as were read.
TEST(LimmaReading, ForegroundAndBackgroundAgreeSpotBySpot) {
    struct Source {
        const char* folder;
        const char* files[3];
        Foreground foreground;
        const char* reference;
    } sources[] = {
        {"genepix", {"array01.gpr", "array02.gpr", "array03.gpr"}, Foreground::Mean, "genepix_mean.tsv"},
        {"genepix", {"array01.gpr", "array02.gpr", "array03.gpr"}, Foreground::Median, "genepix_median.tsv"},
        {"agilent", {"array01_fe.txt", "array02_fe.txt", "array03_fe.txt"}, Foreground::Mean, "agilent_mean.tsv"},
        {"agilent", {"array01_fe.txt", "array02_fe.txt", "array03_fe.txt"}, Foreground::Median, "agilent_median.tsv"},
    };
    for (const Source& source : sources) {
        std::vector<ScannerArray> arrays;
        for (const char* file : source.files) {
            const std::string text = fixture(std::string("limma_read/") + source.folder + "/" + file);
            // `text` ends with this pass while the array is used later, so the result must own its
            // data.
            arrays.push_back(readScannerFile(text, file, source.foreground));
        }
        std::istringstream reference(fixture(std::string("limma_read/") + source.reference));
        std::string header;
        std::getline(reference, header);
        // Fixes the column order that the extractions below depend on, and takes the heading out
        // of the way of the numbers.
        ASSERT_EQ(header, "array\tspot\tR\tG\tRb\tGb");
        int rows = 0;
        // Stops at the end of the table or at a field that is not a number; the row count then
        // exposes an early stop.
        for (int a, s; reference >> a >> s;) {
            double R, G, Rb, Gb;
            reference >> R >> G >> Rb >> Gb;
            const ScannerArray& scan = arrays.at(static_cast<std::size_t>(a - 1));
            const auto red = static_cast<std::size_t>(std::find(scan.dyes.begin(), scan.dyes.end(), "Cy5") - scan.dyes.begin());
            // Holds for two-dye files only: red 0 gives green 1, and red 1 gives green 0.
            const auto green = 1 - red;
            const auto spot = static_cast<std::size_t>(s - 1);
            // Ends the test before an index outside the spots is used; spot 0 wraps to a huge
            // value and is caught too.
            ASSERT_LT(spot, static_cast<std::size_t>(scan.spots())) << source.reference;
            // Compared without a tolerance, so the reference must hold the values in full.
            EXPECT_EQ(scan.foreground[red][spot], R) << source.reference << " array " << a << " spot " << s;
            EXPECT_EQ(scan.foreground[green][spot], G) << source.reference << " array " << a << " spot " << s;
            EXPECT_EQ(scan.background[red][spot], Rb) << source.reference << " array " << a << " spot " << s;
            EXPECT_EQ(scan.background[green][spot], Gb) << source.reference << " array " << a << " spot " << s;
            ++rows;
        }
        // Every spot of every array is in the reference.
        int spots = 0;
        for (const ScannerArray& scan : arrays) spots += scan.spots();
        EXPECT_EQ(rows, spots) << source.reference;
    }
}

}  // namespace
}  // namespace virelda
