// Lowess normalization: agreement with a computation in R, the reference row, the progress dots,
// the explanation text, and the channel order of every array from its dye numbers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "input/run_types.hpp"
#include "normalize/lowess_normalization.hpp"

#include "normalize/lowess_reference.hpp"
#include "numeric/parallel.hpp"
#include "numeric/table_memory.hpp"

namespace virelda {
namespace {


const std::string kStars(72, '*');

DMatrix matrixOf(const std::vector<std::vector<double>>& rows) {
    const int nc = static_cast<int>(rows.size()), n = static_cast<int>(rows[0].size());
    DMatrix x = dmatrix(1, nc, 1, n);
    for (int c = 1; c <= nc; ++c)
        for (int s = 1; s <= n; ++s) x[c][s] = rows[static_cast<std::size_t>(c - 1)][static_cast<std::size_t>(s - 1)];
    return x;
}

std::vector<double> rowOf(const DMatrix& x, int c, int n) {
    std::vector<double> v;
    for (int s = 1; s <= n; ++s) v.push_back(x[c][s]);
    return v;
}

// Deterministic positive intensities with a spread like a real channel.
std::vector<double> intensities(int n, int seed) {
    std::vector<double> v;
    for (int s = 0; s < n; ++s) v.push_back(std::exp(2.0 * std::sin(0.37 * s * seed + seed) + 0.3 * std::cos(1.3 * s)));
    return v;
}

std::string normalizeRows(DMatrix& x, int n, int nc) {
    std::ostringstream progress;
    lowess_normalization(x, n, nc, kLowessSpan, kLowessIterations, kLowessDeltaFraction, progressDots(progress));
    return progress.str();
}

void expectRelativelyNear(const std::vector<double>& ours, const std::vector<double>& expected, double tolerance) {
    ASSERT_EQ(ours.size(), expected.size());
    for (std::size_t i = 0; i < ours.size(); ++i)
        EXPECT_LE(std::fabs(ours[i] - expected[i]), tolerance * std::fabs(expected[i])) << "spot " << i + 1;
}

// Three rows with a zero reference value (spot 4), a spot with no positive value (7) and one with
// a negative reference and a negative third row (13); reference numbers from R.
TEST(LowessNormalization, AgreesWithAComputationInR) {
    DMatrix x = matrixOf({
        {1.20, 0.35, 2.80, 0.00, 5.10, 0.90, -0.40, 3.30, 0.15, 1.75, 7.90, 0.60, -0.20, 2.20, 4.40},
        {1.50, 0.30, 3.90, 5.00, 8.20, 1.00, -0.10, 4.90, 0.12, 2.30, 14.1, 0.55, 0.80, 3.10, 7.40},
        {0.90, 0.40, 2.10, 0.70, 3.60, 0.80, -0.30, 2.40, 0.20, 1.40, 5.20, 0.70, -1.00, 1.60, 3.10},
    });
    const std::string dots = normalizeRows(x, 15, 3);
    EXPECT_EQ(rowOf(x, 1, 15), kNormalizedByR[0]);
    expectRelativelyNear(rowOf(x, 2, 15), kNormalizedByR[1], 1e-12);
    expectRelativelyNear(rowOf(x, 3, 15), kNormalizedByR[2], 1e-12);
    EXPECT_EQ(dots, ".......");  // A, then three loops for each of the two rows
}

// A row that is the reference times a constant has a constant log ratio; its fit is that
// constant and the row comes out equal to the reference. The reference row is never changed.
TEST(LowessNormalization, ConstantRatioIsRemovedEntirely) {
    const int n = 300;
    const std::vector<double> ref = intensities(n, 1);
    std::vector<double> triple, half;
    for (double v : ref) triple.push_back(3 * v), half.push_back(0.5 * v);
    DMatrix x = matrixOf({ref, triple, half});
    normalizeRows(x, n, 3);
    EXPECT_EQ(rowOf(x, 1, n), ref);
    expectRelativelyNear(rowOf(x, 2, n), ref, 1e-12);
    expectRelativelyNear(rowOf(x, 3, n), ref, 1e-12);
}

// An array of five spots: every local fit passes through its own point, so in exact arithmetic
// every corrected row equals the reference and every ratio is 1 (printed 1.000000). The fits
// must not turn the rounding noise of their residuals into robustness weights.
TEST(LowessNormalization, FiveSpotsComeOutEqualToTheReference) {
    const std::vector<std::vector<std::vector<double>>> arrays = {
        {{0.63, 3.99, 2.21, 1.60, 2.48}, {2.87, 1.26, 1.40, 4.06, 1.50}},
        {{3.27, 3.87, 4.36, 4.78, 1.58}, {4.42, 0.41, 1.49, 0.54, 2.17}},
        {{2.69, 2.60, 4.40, 4.17, 1.33}, {0.29, 4.52, 0.91, 4.43, 0.31}, {1.65, 2.72, 1.89, 1.23, 1.91}},
    };
    for (std::size_t a = 0; a < arrays.size(); ++a) {
        DMatrix x = matrixOf(arrays[a]);
        const int nc = static_cast<int>(arrays[a].size());
        normalizeRows(x, 5, nc);
        for (int j = 2; j <= nc; ++j)
            for (int s = 1; s <= 5; ++s) EXPECT_NEAR(x[j][s] / x[1][s], 1.0, 1e-13) << "array " << a << " row " << j << " spot " << s;
    }
}

// Every row is fitted against the same A and the uncorrected reference: two equal rows come out
// equal, whichever row number they have.
TEST(LowessNormalization, EveryRowFittedTheSameWay) {
    const int n = 500;
    const std::vector<double> ref = intensities(n, 2), other = intensities(n, 3);
    DMatrix x = matrixOf({ref, other, other, other});
    normalizeRows(x, n, 4);
    EXPECT_EQ(rowOf(x, 1, n), ref);
    EXPECT_EQ(rowOf(x, 3, n), rowOf(x, 2, n));
    EXPECT_EQ(rowOf(x, 4, n), rowOf(x, 2, n));
    EXPECT_NE(rowOf(x, 2, n), other);
}

// Intensities far outside the usual range: the average log intensity stays finite (the product
// of a spot's values would underflow), and the constant ratio is still removed.
TEST(LowessNormalization, ExtremeIntensitiesStayFinite) {
    std::vector<double> ref = intensities(40, 4);
    ref[5] = 1e-200;
    ref[17] = 1e200;
    std::vector<double> doubled;
    for (double v : ref) doubled.push_back(2 * v);
    DMatrix x = matrixOf({ref, doubled});
    normalizeRows(x, 40, 2);
    expectRelativelyNear(rowOf(x, 2, 40), ref, 1e-12);
}

TEST(LowessNormalization, NegativeValuesKeepTheirSign) {
    std::vector<double> ref = intensities(60, 5), row = intensities(60, 6);
    ref[10] = -2.0;
    row[10] = -3.0;
    row[11] = 0.0;
    DMatrix x = matrixOf({ref, row});
    normalizeRows(x, 60, 2);
    EXPECT_LT(x[2][11], 0.0);
    EXPECT_EQ(x[2][12], 0.0);
    EXPECT_EQ(x[1][11], -2.0);
}

// lowess_normalization reports the end of every loop over the spots: A once, then three loops
// per corrected row. The console shows one dot per spot whose 0-based position is a multiple of
// 1000 in each loop, with a line break after the dot of every multiple of 100000 from 100000 on
// in the loop that forms A only.
TEST(LowessNormalization, ProgressDots) {
    struct Case {
        int n, nc;
        std::string dots;
    };
    const Case cases[] = {
        {1, 2, "...."},
        {1000, 2, "...."},
        {1001, 2, std::string(8, '.')},
        {4200, 2, std::string(20, '.')},
        {4200, 3, std::string(35, '.')},
        {200001, 2, std::string(101, '.') + "\n" + std::string(100, '.') + "\n" + std::string(3 * 201, '.')},
    };
    for (const Case& c : cases) {
        // Rows 1 and 2 everywhere: every spot has the same A, the fit is ln 2.
        std::vector<std::vector<double>> rows;
        for (int r = 1; r <= c.nc; ++r) rows.push_back(std::vector<double>(static_cast<std::size_t>(c.n), r));
        DMatrix x = matrixOf(rows);
        EXPECT_EQ(normalizeRows(x, c.n, c.nc), c.dots) << c.n << " spots, " << c.nc << " rows";
        EXPECT_NEAR(x[2][c.n], 1.0, 1e-12);
    }

    using enum LowessStep;
    std::vector<LowessStep> steps;
    DMatrix x = matrixOf({intensities(30, 1), intensities(30, 2), intensities(30, 3)});
    lowess_normalization(x, 30, 3, kLowessSpan, kLowessIterations, kLowessDeltaFraction, [&](LowessStep step, int n) {
        steps.push_back(step);
        EXPECT_EQ(n, 30);
    });
    const std::vector<LowessStep> expected = {AverageLogIntensity, LogRatios, LogRatiosInOrder, Corrected,
                                              LogRatios, LogRatiosInOrder, Corrected};
    EXPECT_EQ(steps, expected);
}

const std::string kIntroduction =
    "\n\n" + kStars + "\n"
    "In order to adjust the Dye effect,\n"
    "you may want to use the nonlinear normalization\n"
    "---Lowess Fit Method---to normalize your ratios.\n\n"
    "References for Lowess Normalization:\n\n"
    "Dudoit S, Yang YH, Callow MJ, Speed TP (2000). Statistical methods for\n"
    "    identifying differentially expressed genes in replicated cDNA microarray\n"
    "    experiments. Technical Report 578, Department of Statistics, UC Berkeley.\n"
    "Yang YH, Dudoit S, Luu P, Speed TP (2001). Normalization for cDNA microarray\n"
    "    data. In: Microarrays: Optical Technologies and Informatics,\n"
    "    Proceedings of SPIE 4266: 141-152.\n"
    "Tseng GC, Oh MK, Rohlin L, Liao JC, Wong WH (2001). Issues in cDNA microarray\n"
    "    analysis: quality filtering, channel normalization, models of variations\n"
    "    and assessment of gene effects. Nucleic Acids Research 29: 2549-2557.\n"
    "\n"
    "\n" + kStars + "\n\n"
    "\n";

struct Experiment {
    Dimensions dims;
    Design design;
    DArray Intensity;
};

// channels[a - 1][c - 1] holds the spots of channel c of array a; dyes[a - 1] the dye numbers.
Experiment makeExperiment(const std::vector<std::vector<std::vector<double>>>& channels,
                          const std::vector<std::vector<int>>& dyes) {
    Experiment e;
    e.dims.NumArrays = static_cast<int>(channels.size());
    e.dims.NumChannels = static_cast<int>(channels[0].size());
    e.dims.NumCases = e.dims.NumChannels - 1;
    e.dims.NumReplicates = 1;
    e.dims.SpotNumber = static_cast<int>(channels[0][0].size());
    e.dims.NumGenes = e.dims.SpotNumber;
    e.design.DyeCode = imatrix(0, e.dims.NumArrays - 1, 0, e.dims.NumChannels - 1);
    e.Intensity = darray(1, e.dims.NumArrays, 1, e.dims.NumChannels, 1, e.dims.SpotNumber);
    for (int a = 1; a <= e.dims.NumArrays; ++a)
        for (int c = 1; c <= e.dims.NumChannels; ++c) {
            const auto ai = static_cast<std::size_t>(a - 1), ci = static_cast<std::size_t>(c - 1);
            e.design.DyeCode[a - 1][c - 1] = dyes[ai][ci];
            for (int s = 1; s <= e.dims.SpotNumber; ++s) e.Intensity[a][c][s] = channels[ai][ci][static_cast<std::size_t>(s - 1)];
        }
    return e;
}

std::vector<double> channelOf(const Experiment& e, int a, int c) {
    std::vector<double> v;
    for (int s = 1; s <= e.dims.SpotNumber; ++s) v.push_back(e.Intensity[a][c][s]);
    return v;
}

// The rows as lowess_normalization leaves them, for channels given in work-matrix order.
std::vector<std::vector<double>> normalizedDirectly(const std::vector<std::vector<double>>& rows) {
    const int n = static_cast<int>(rows[0].size()), nc = static_cast<int>(rows.size());
    DMatrix x = matrixOf(rows);
    normalizeRows(x, n, nc);
    std::vector<std::vector<double>> out;
    for (int c = 1; c <= nc; ++c) out.push_back(rowOf(x, c, n));
    return out;
}

TEST(NormalizeLowess, ConsoleTextAndDyeSwappedArray) {
    const int n = 50;
    const std::vector<double> p = intensities(n, 7), q = intensities(n, 8);
    // Array 2 carries the dyes the other way round: its channel 2 has the dye of array 1's
    // channel 1 and is the reference; its channel 1 is corrected.
    Experiment e = makeExperiment({{p, q}, {p, q}}, {{1, 2}, {2, 1}});
    std::ostringstream out;
    normalizeLowess(e.dims, e.design, e.Intensity, out);
    EXPECT_EQ(out.str(), kIntroduction + "\n\nLowess Fit Normalization is Running.\n" + "\nPlease wait." + "........");

    const auto first = normalizedDirectly({p, q});
    EXPECT_EQ(channelOf(e, 1, 1), p);
    EXPECT_EQ(channelOf(e, 1, 2), first[1]);
    const auto second = normalizedDirectly({q, p});
    EXPECT_EQ(channelOf(e, 2, 2), q);
    EXPECT_EQ(channelOf(e, 2, 1), second[1]);
}

TEST(NormalizeLowess, ThreeChannelsInDyeOrder) {
    const int n = 40;
    const std::vector<double> p = intensities(n, 9), q = intensities(n, 10), r = intensities(n, 11);
    // Dye numbers 3, 1, 2: row 1 is channel 2, row 2 channel 3, row 3 channel 1.
    Experiment e = makeExperiment({{p, q, r}}, {{3, 1, 2}});
    std::ostringstream out;
    normalizeLowess(e.dims, e.design, e.Intensity, out);
    const auto rows = normalizedDirectly({q, r, p});
    EXPECT_EQ(channelOf(e, 1, 2), q);
    EXPECT_EQ(channelOf(e, 1, 3), rows[1]);
    EXPECT_EQ(channelOf(e, 1, 1), rows[2]);
}

// Arrays of 20,000 spots normalized side by side, the workers' work in blocks of its own: the
// intensities and dots come out as one thread leaves them, and every block has gone back to
// the system when the step ends.
TEST(NormalizeLowess, ArraysSideBySideAsOnOneThreadAndNoBlockKept) {
    const int n = 20000;
    const std::vector<double> p = intensities(n, 12), q = intensities(n, 13);
    const std::vector<std::vector<std::vector<double>>> channels = {{p, q}, {q, p}, {p, p}, {q, q}, {p, q}};
    const std::vector<std::vector<int>> dyes = {{1, 2}, {2, 1}, {1, 2}, {2, 1}, {1, 2}};
    std::vector<std::vector<double>> expected;
    std::string expectedText;
    for (int threads : {1, 2, 7}) {
        setThreadCount(threads);
        Experiment e = makeExperiment(channels, dyes);
        const std::size_t held = detail::tableBlocksHeld();
        std::ostringstream out;
        normalizeLowess(e.dims, e.design, e.Intensity, out);
        EXPECT_EQ(detail::tableBlocksHeld(), held) << threads << " threads";
        std::vector<std::vector<double>> got;
        for (int a = 1; a <= e.dims.NumArrays; ++a)
            for (int c = 1; c <= e.dims.NumChannels; ++c) got.push_back(channelOf(e, a, c));
        if (threads == 1) {
            expected = got;
            expectedText = out.str();
        }
        EXPECT_EQ(got, expected) << threads << " threads";
        EXPECT_EQ(out.str(), expectedText) << threads << " threads";
    }
    setThreadCount(0);
}

}  // namespace
}  // namespace virelda
