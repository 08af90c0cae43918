// Background correction: normexp against limma's backgroundCorrect(method = "normexp",
// offset = 50) and normexp.fit on made-up arrays (tests/normalize/data: the tables and the R
// script that wrote them), the expected signal where it is hard to compute, and the channels
// that give nothing to fit.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "normalize/background.hpp"

namespace virelda {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

const std::filesystem::path kData = std::filesystem::path(VIRELDA_SOURCE_DIR) / "tests/normalize/data";

double cellValue(const std::string& cell) { return cell == "NA" ? kNaN : std::stod(cell); }

std::vector<std::vector<std::string>> readTable(const std::filesystem::path& path, const std::string& header) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, header) << path;
    std::vector<std::vector<std::string>> rows;
    while (std::getline(in, line)) {
        std::vector<std::string> cells;
        std::istringstream fields(line);
        for (std::string cell; std::getline(fields, cell, '\t');) cells.push_back(cell);
        rows.push_back(cells);
    }
    return rows;
}

// One channel of one reference array as read and as limma corrected it.
struct Channel {
    std::vector<double> fg, bg, corrected;
};

// Keyed by set and channel name ("spotted R", ...).
std::map<std::string, Channel> referenceChannels() {
    std::map<std::string, Channel> channels;
    for (const auto& row : readTable(kData / "normexp_reference.tsv", "set\tspot\tR\tRb\tG\tGb\tRcorrected\tGcorrected")) {
        if (row.size() != 8) {
            ADD_FAILURE() << "row of " << row.size() << " cells";
            continue;
        }
        for (const auto& [name, offset] : {std::pair<std::string, int>{"R", 2}, {"G", 4}}) {
            Channel& c = channels[row[0] + " " + name];
            c.fg.push_back(cellValue(row[offset]));
            c.bg.push_back(cellValue(row[offset + 1]));
            c.corrected.push_back(cellValue(row[name == "R" ? 6 : 7]));
        }
    }
    return channels;
}

struct LimmaFit {
    std::size_t n;
    double mu, logSigma, logAlpha;
    int evaluations;
};

std::map<std::string, LimmaFit> referenceFits() {
    std::map<std::string, LimmaFit> fits;
    for (const auto& row : readTable(kData / "normexp_reference_fits.tsv",
                                     "set\tchannel\tn\tmu\tlogsigma\tlogalpha\tm2loglik\tevaluations")) {
        if (row.size() != 8) {
            ADD_FAILURE() << "row of " << row.size() << " cells";
            continue;
        }
        fits[row[0] + " " + row[1]] = {std::stoul(row[2]), std::stod(row[3]), std::stod(row[4]), std::stod(row[5]),
                                       std::stoi(row[7])};
    }
    return fits;
}

std::vector<double> differences(const Channel& c) {
    std::vector<double> x(c.fg.size());
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = c.fg[i] - c.bg[i];
    return x;
}

void expectRelative(double actual, double expected, double tolerance, const std::string& what) {
    EXPECT_LE(std::fabs(actual - expected), tolerance * std::fabs(expected))
        << what << ": " << actual << " against " << expected;
}

TEST(Normexp, FitTakesLimmasPath) {
    const auto channels = referenceChannels();
    const auto fits = referenceFits();
    ASSERT_EQ(fits.size(), 8u);
    for (const auto& [name, limma] : fits) {
        ASSERT_TRUE(channels.count(name)) << name;
        const std::vector<double> x = differences(channels.at(name));
        std::size_t finite = 0;
        for (const double v : x) finite += std::isfinite(v) ? 1 : 0;
        EXPECT_EQ(finite, limma.n) << name;
        const NormexpFit fit = fitNormexp(x);
        // The same simplex through the same likelihoods: the same number of them and the same
        // vertex at the end (the sums differ from limma's in the last bits only).
        EXPECT_EQ(fit.evaluations, limma.evaluations) << name;
        expectRelative(fit.mu, limma.mu, 1e-12, name + " mu");
        expectRelative(std::log(fit.sigma), limma.logSigma, 1e-12, name + " log sigma");
        expectRelative(std::log(fit.alpha), limma.logAlpha, 1e-12, name + " log alpha");
    }
}

TEST(Normexp, CorrectedIntensitiesAgreeWithLimma) {
    const auto fits = referenceFits();
    for (const auto& [name, c] : referenceChannels()) {
        std::vector<double> out(c.fg.size());
        correctBackground(BackgroundMethod::Normexp, c.fg, c.bg, out);
        // The signal alone, from limma's own parameters.
        const LimmaFit& limma = fits.at(name);
        const NormexpFit given{limma.mu, std::exp(limma.logSigma), std::exp(limma.logAlpha), 0};
        int missing = 0, belowBackground = 0;
        for (std::size_t i = 0; i < out.size(); ++i) {
            const std::string spot = name + " spot " + std::to_string(i + 1);
            if (std::isnan(c.corrected[i])) {
                EXPECT_TRUE(std::isnan(out[i])) << spot;
                ++missing;
                continue;
            }
            expectRelative(out[i], c.corrected[i], 1e-9, spot);
            expectRelative(normexpSignal(given, c.fg[i] - c.bg[i]) + kNormexpOffset, c.corrected[i], 1e-12, spot);
            EXPECT_GT(out[i], kNormexpOffset) << spot;
            belowBackground += c.fg[i] < c.bg[i] ? 1 : 0;
        }
        EXPECT_GT(belowBackground, 0) << name;  // the faint spots are in the tables
        EXPECT_EQ(missing, name.rfind("genepix", 0) == 0 ? 3 : 0) << name;
    }
}

// E(Y | Y > 0) for Y normal with mean -t and sd 1, to 20 digits (mpmath, 60 digits working
// precision): the signal of a spot t background sds below a background of sd 1 when alpha is
// so large that sigma^2 / alpha vanishes. Far below the background it is about 1 / t: the
// difference of two numbers near t that no longer differ in double precision.
TEST(Normexp, SignalFarBelowTheBackground) {
    const struct {
        double t, expected;
    } cases[] = {
        {0, 0.79788456080286535588},        {0.5, 0.64107777036806448088},     {1, 0.52513527616098120909},
        {2, 0.3732155328228408673},         {4, 0.22560714448947107275},       {7.9, 0.12281724620878026841},
        {8, 0.12136811223611268065},        {10, 0.098093233962511962844},     {20, 0.049753068527850542214},
        {37, 0.026987686126990096026},      {40, 0.024968847207263723245},     {100, 0.0099980009992607051849},
        {1000, 0.000999998000009999926},    {1e6, 9.99999999998e-7},           {1e10, 9.9999999999999999998e-11},
    };
    const NormexpFit fit{0, 1, 1e300, 0};
    for (const auto& c : cases) expectRelative(normexpSignal(fit, -c.t), c.expected, 2e-14, "t " + std::to_string(c.t));
}

TEST(Normexp, SignalIsPositiveFiniteAndIncreasing) {
    const NormexpFit fit{-20, 12, 1500, 0};
    const double asymptote = fit.mu + fit.sigma * fit.sigma / fit.alpha;  // signal ~ x - this, far above
    double previous = 0;
    for (double x = -1e300; x < 1e300; x = x < -1e-3 ? x / 1.5 : (x < 1e-3 ? 1e-3 : x * 1.5)) {
        const double s = normexpSignal(fit, x);
        ASSERT_TRUE(std::isfinite(s)) << x;
        ASSERT_GT(s, 0) << x;
        ASSERT_GE(s, previous) << x;
        previous = s;
        if (x > 1e3) expectRelative(s, x - asymptote, 1e-12, "far above, x " + std::to_string(x));
    }
    // Also across the switch to the tail, step by step.
    previous = 0;
    for (double x = -200; x < 200; x += 0.0625) {
        const double s = normexpSignal(fit, x);
        ASSERT_GT(s, previous) << x;
        previous = s;
    }
    for (const double x : {-std::numeric_limits<double>::max(), std::numeric_limits<double>::max()})
        EXPECT_TRUE(std::isfinite(normexpSignal(fit, x))) << x;
    EXPECT_TRUE(std::isnan(normexpSignal(fit, kNaN)));
}

TEST(Normexp, ChannelsWithNothingToFit) {
    std::vector<double> out(5);
    // Fewer than 4 values: foreground - background as it is, kept positive.
    const std::vector<double> fg{300, kNaN, 120, 90, 500}, bg{100, 100, 130, kNaN, 100};
    const NormexpFit none = fitNormexp(std::vector<double>{200, kNaN, -10, kNaN, 400});
    EXPECT_EQ(none.sigma, 0);
    correctBackground(BackgroundMethod::Normexp, fg, bg, out, 50);
    EXPECT_DOUBLE_EQ(out[0], 250);
    EXPECT_TRUE(std::isnan(out[1]));
    EXPECT_GT(out[2], 50);
    EXPECT_LT(out[2], 50.001);
    EXPECT_TRUE(std::isnan(out[3]));
    EXPECT_DOUBLE_EQ(out[4], 450);

    // All values equal: no spot shows signal; all come out equal, just above the offset.
    const std::vector<double> flat(40, 35.0), zero(40, 0.0);
    const NormexpFit level = fitNormexp(flat);
    EXPECT_EQ(level.mu, 35);
    std::vector<double> flatOut(40);
    correctBackground(BackgroundMethod::Normexp, flat, zero, flatOut);
    for (const double v : flatOut) {
        EXPECT_GT(v, kNormexpOffset);
        EXPECT_EQ(v, flatOut[0]);
    }
    EXPECT_LT(flatOut[0], kNormexpOffset + 0.001);
}

TEST(Normexp, MissingSpotsStayOutOfTheFit) {
    const Channel c = referenceChannels().at("spotted R");
    const NormexpFit whole = fitNormexp(differences(c));
    // The same spots with missing ones among them, missing in the foreground or the background.
    Channel holes;
    for (std::size_t i = 0; i < c.fg.size(); ++i) {
        if (i % 97 == 0) {
            holes.fg.push_back(i % 2 ? kNaN : 400.0);
            holes.bg.push_back(i % 2 ? 100.0 : kNaN);
        }
        holes.fg.push_back(c.fg[i]);
        holes.bg.push_back(c.bg[i]);
    }
    const NormexpFit withHoles = fitNormexp(differences(holes));
    EXPECT_EQ(withHoles.mu, whole.mu);
    EXPECT_EQ(withHoles.sigma, whole.sigma);
    EXPECT_EQ(withHoles.alpha, whole.alpha);
    EXPECT_EQ(withHoles.evaluations, whole.evaluations);
    std::vector<double> out(holes.fg.size());
    correctBackground(BackgroundMethod::Normexp, holes.fg, holes.bg, out);
    for (std::size_t i = 0; i < out.size(); ++i)
        EXPECT_EQ(std::isnan(out[i]), std::isnan(holes.fg[i]) || std::isnan(holes.bg[i])) << i;
}

TEST(BackgroundCorrection, SubtractAndNone) {
    const std::vector<double> fg{500, 80, kNaN, 300}, bg{120, 100, 50, kNaN};
    std::vector<double> out(4);
    correctBackground(BackgroundMethod::Subtract, fg, bg, out);
    EXPECT_EQ(out[0], 380);
    EXPECT_EQ(out[1], -20);  // below its background: kept, as limma's "subtract" keeps it
    EXPECT_TRUE(std::isnan(out[2]));
    EXPECT_TRUE(std::isnan(out[3]));
    correctBackground(BackgroundMethod::None, fg, bg, out);
    EXPECT_EQ(out[0], 500);
    EXPECT_EQ(out[1], 80);
    EXPECT_TRUE(std::isnan(out[2]));
    EXPECT_TRUE(std::isnan(out[3]));
    std::vector<double> alone(4);
    correctBackground(BackgroundMethod::None, fg, {}, alone);
    EXPECT_EQ(alone[3], 300);
    // In place.
    std::vector<double> inPlace = fg;
    correctBackground(BackgroundMethod::Subtract, inPlace, bg, inPlace);
    EXPECT_EQ(inPlace[0], 380);
}

}  // namespace
}  // namespace virelda
