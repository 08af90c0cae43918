// Ratio and gene tables from the normalized intensities.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "input/run_types.hpp"
#include "normalize/tables.hpp"

namespace virelda {
namespace {

struct Experiment {
    Dimensions dims;
    Design design;
    DArray Intensity;
};

// channels[a - 1][c - 1]: the spots of channel c of array a; control[a - 1] and cases[a - 1]
// name the channels.
Experiment makeExperiment(int replicates, const std::vector<std::vector<std::vector<double>>>& channels,
                          const std::vector<int>& control, const std::vector<std::vector<int>>& cases) {
    Experiment e;
    Dimensions& d = e.dims;
    d.NumArrays = static_cast<int>(channels.size());
    d.NumChannels = static_cast<int>(channels[0].size());
    d.NumCases = d.NumChannels - 1;
    d.NumReplicates = replicates;
    d.SpotNumber = static_cast<int>(channels[0][0].size());
    d.NumGenes = d.SpotNumber / replicates;
    e.design.ControlChannel = ivector(1, d.NumArrays);
    e.design.Case = imatrix(1, d.NumArrays, 1, d.NumCases);
    e.Intensity = darray(1, d.NumArrays, 1, d.NumChannels, 1, d.SpotNumber);
    for (int a = 1; a <= d.NumArrays; ++a) {
        const auto ai = static_cast<std::size_t>(a - 1);
        e.design.ControlChannel[a] = control[ai];
        for (int k = 1; k <= d.NumCases; ++k) e.design.Case[a][k] = cases[ai][static_cast<std::size_t>(k - 1)];
        for (int c = 1; c <= d.NumChannels; ++c)
            for (int s = 1; s <= d.SpotNumber; ++s)
                e.Intensity[a][c][s] = channels[ai][static_cast<std::size_t>(c - 1)][static_cast<std::size_t>(s - 1)];
    }
    return e;
}

TEST(RatioTable, CaseOverControlOrZero) {
    // Control is channel 2, the case channel 1.
    const Experiment e = makeExperiment(1, {{{5, -1, 5, 0, -2, 3}, {0, 2, 2, 4, -1, 1.5}}}, {2}, {{1}});
    const RatioTables t = buildRatioTables(e.dims, e.design, e.Intensity);
    const std::vector<double> expected = {0, 0, 2.5, 0, 0, 2};
    for (int s = 1; s <= 6; ++s) EXPECT_EQ(t.Ratio[1][1][s], expected[static_cast<std::size_t>(s - 1)]) << "spot " << s;
}

// Two arrays, two replicates, one case: the gene's row runs array by array and, within an
// array, replicate by replicate. Spot 7 (beyond the last whole gene) is in Ratio only.
TEST(GeneRatioTable, ReplicatesOfAllArraysSideBySide) {
    const std::vector<double> control(7, 1.0);
    const Experiment e = makeExperiment(2,
                                        {{{11, 12, 13, 14, 15, 16, 17}, control},
                                         {control, {21, 22, 23, 24, 25, 26, 27}}},
                                        {2, 1}, {{1}, {2}});
    const RatioTables t = buildRatioTables(e.dims, e.design, e.Intensity);
    ASSERT_EQ(e.dims.NumGenes, 3);
    EXPECT_EQ(t.Ratio[1][1][7], 17.0);
    EXPECT_EQ(t.Ratio[2][1][7], 27.0);
    for (int g = 1; g <= 3; ++g) {
        const double base = 2 * g - 1;  // first replicate's number within an array
        EXPECT_EQ(t.GeneRatio[g][1][1], 10 + base) << "gene " << g;
        EXPECT_EQ(t.GeneRatio[g][1][2], 11 + base) << "gene " << g;
        EXPECT_EQ(t.GeneRatio[g][1][3], 20 + base) << "gene " << g;
        EXPECT_EQ(t.GeneRatio[g][1][4], 21 + base) << "gene " << g;
    }
    EXPECT_EQ(t.GeneRatio.last(), 3);
    EXPECT_EQ(t.GeneRatio[3][1].last(), 4);
}

// Three channels with Case = (1, 3) and control 2: positions 1 and 2 are the cases, position 3
// the control. The mean is over the positive replicates only, 0 when there is none.
TEST(GeneLogMeanTable, SamplePositionsAndPositiveReplicates) {
    const Experiment e = makeExperiment(3,
                                        {{{2, -1, 8, 1, 1, 1},       // channel 1: case 1
                                          {0, -3, 0, 5, 5, 5},       // channel 2: control
                                          {4, 4, 4, 1e-200, 1e-200, 3}}},  // channel 3: case 2
                                        {2}, {{1, 3}});
    const RatioTables t = buildRatioTables(e.dims, e.design, e.Intensity);
    EXPECT_NEAR(t.GeneLogMean[1][1][1], 2 * std::log(2.0), 1e-15);
    EXPECT_EQ(t.GeneLogMean[1][1][2], 0.0);
    EXPECT_NEAR(t.GeneLogMean[1][2][1], std::log(4.0), 1e-15);
    EXPECT_EQ(t.GeneLogMean[1][3][1], 0.0);
    EXPECT_NEAR(t.GeneLogMean[1][3][2], std::log(5.0), 1e-15);
    // The product of the replicates would underflow: the logarithms are summed instead.
    EXPECT_NEAR(t.GeneLogMean[1][2][2], (2 * std::log(1e-200) + std::log(3.0)) / 3, 1e-12);
    // Ratios of case 2 (channel 3) to the control (channel 2).
    EXPECT_EQ(t.Ratio[1][2][1], 0.0);
    EXPECT_EQ(t.Ratio[1][2][6], 3.0 / 5.0);
}

}  // namespace
}  // namespace virelda
