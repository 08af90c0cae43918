// The array-quality metrics: the statistics behind them against R (Hmisc::hoeffd, ks.test) and
// against their definitions, the outlier rule, the spatial score, and on made-up experiments in
// the generator's image that a noisy, a smeared and a dim array are flagged by the metric meant
// for each while clean arrays are not; quality.tsv as R reads it.
#include "results/array_quality.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "console/console.hpp"
#include "file_fixture.hpp"
#include "normalize/ma_loess.hpp"
#include "numeric/parallel.hpp"
#include "results/dimensions_fixture.hpp"

namespace virelda {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

using testing::ScratchDir;

// ---- Against R

// The committed reference: per case, its lines by what they hold (see the R script beside it).
struct Reference {
    std::map<std::string, std::vector<std::vector<double>>> lines;  // "case/what" -> lines in order
};

Reference readReference() {
    Reference r;
    std::ifstream in(std::string(VIRELDA_SOURCE_DIR) + "/tests/results/data/array_quality_reference.tsv");
    EXPECT_TRUE(in.good()) << "array_quality_reference.tsv not found";
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string name, what, numbers;
        std::getline(fields, name, '\t');
        std::getline(fields, what, '\t');
        std::getline(fields, numbers);
        std::istringstream values(numbers);
        std::vector<double> v;
        for (double x; values >> x;) v.push_back(x);
        r.lines[name + "/" + what].push_back(std::move(v));
    }
    return r;
}

TEST(ArrayQualityStatistics, HoeffdingsDAndKolmogorovSmirnovAgreeWithR) {
    const Reference r = readReference();
    for (const char* name : {"small_ties", "square", "independent", "heavy_ties", "spread"}) {
        SCOPED_TRACE(name);
        const auto& x = r.lines.at(std::string(name) + "/x").at(0);
        const auto& y = r.lines.at(std::string(name) + "/y").at(0);
        EXPECT_NEAR(hoeffdingD(x, y), r.lines.at(std::string(name) + "/D").at(0).at(0), 1e-12);
    }
    for (const char* name : {"ties_three", "shifted", "continuous"}) {
        SCOPED_TRACE(name);
        const auto& samples = r.lines.at(std::string(name) + "/sample");
        const std::vector<std::span<const double>> spans(samples.begin(), samples.end());
        const std::vector<double> d = ksAgainstPool(spans);
        const auto& expected = r.lines.at(std::string(name) + "/D").at(0);
        ASSERT_EQ(d.size(), expected.size());
        for (std::size_t i = 0; i < d.size(); ++i) EXPECT_NEAR(d[i], expected[i], 1e-12) << "sample " << i + 1;
    }
}

// ---- Against the definitions

// Hoeffding's D straight from its definition, O(n^2): the bivariate ranks counted pair by pair.
double hoeffdingByPairs(const std::vector<double>& x, const std::vector<double>& y) {
    const std::size_t n = x.size();
    auto rank = [&](const std::vector<double>& v, std::size_t i) {
        double r = 1;
        for (std::size_t j = 0; j < n; ++j)
            if (j != i) r += v[j] < v[i] ? 1.0 : v[j] == v[i] ? 0.5 : 0.0;
        return r;
    };
    double d1 = 0, d2 = 0, d3 = 0;
    for (std::size_t i = 0; i < n; ++i) {
        double q = 1;
        for (std::size_t j = 0; j < n; ++j) {
            if (j == i) continue;
            const double cx = x[j] < x[i] ? 1.0 : x[j] == x[i] ? 0.5 : 0.0;
            const double cy = y[j] < y[i] ? 1.0 : y[j] == y[i] ? 0.5 : 0.0;
            q += cx * cy;
        }
        const double R = rank(x, i), S = rank(y, i);
        d1 += (q - 1) * (q - 2);
        d2 += (R - 1) * (R - 2) * (S - 1) * (S - 2);
        d3 += (R - 2) * (S - 2) * (q - 1);
    }
    const double N = static_cast<double>(n);
    return 30 * ((N - 2) * (N - 3) * d1 + d2 - 2 * (N - 2) * d3) / (N * (N - 1) * (N - 2) * (N - 3) * (N - 4));
}

// The largest |F_i - F_pool| over every value of the pool, by counting.
std::vector<double> ksByCounting(const std::vector<std::vector<double>>& samples) {
    std::vector<double> pool;
    for (const auto& s : samples) pool.insert(pool.end(), s.begin(), s.end());
    std::vector<double> d;
    for (const auto& s : samples) {
        double worst = 0;
        for (double t : pool) {
            const double fs = static_cast<double>(std::count_if(s.begin(), s.end(), [&](double v) { return v <= t; }));
            const double fp = static_cast<double>(std::count_if(pool.begin(), pool.end(), [&](double v) { return v <= t; }));
            worst = std::max(worst, std::fabs(fs / static_cast<double>(s.size()) - fp / static_cast<double>(pool.size())));
        }
        d.push_back(worst);
    }
    return d;
}

TEST(ArrayQualityStatistics, HoeffdingsDAsDefinedWhateverTheTies) {
    std::mt19937_64 rng(5);
    std::normal_distribution<double> normal;
    struct Case {
        const char* what;
        double roundTo;  // 0: no ties
        std::size_t n;
    } cases[] = {{"no ties", 0, 300}, {"some ties", 0.1, 400}, {"many ties", 1, 250}, {"five pairs", 0, 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<double> x(c.n), y(c.n);
        for (std::size_t i = 0; i < c.n; ++i) {
            x[i] = normal(rng);
            y[i] = 0.5 * x[i] * x[i] + normal(rng);
            if (c.roundTo > 0) {
                x[i] = std::round(x[i] / c.roundTo) * c.roundTo;
                y[i] = std::round(y[i] / c.roundTo) * c.roundTo;
            }
        }
        EXPECT_NEAR(hoeffdingD(x, y), hoeffdingByPairs(x, y), 1e-12);
    }
    // Missing values drop their pair; fewer than five pairs give no D.
    const std::vector<double> x{1, kNaN, 2, 3, 4, 5, 6}, y{2, 1, kNaN, 1, 4, 3, 6};
    EXPECT_NEAR(hoeffdingD(x, y), hoeffdingByPairs({1, 3, 4, 5, 6}, {2, 1, 4, 3, 6}), 1e-12);
    EXPECT_TRUE(std::isnan(hoeffdingD(std::vector<double>{1, 2, 3, 4}, std::vector<double>{4, 3, 2, 1})));
    EXPECT_TRUE(std::isnan(hoeffdingD(std::vector<double>{}, std::vector<double>{})));
}

TEST(ArrayQualityStatistics, KolmogorovSmirnovOfLargePoolsWithinTheirStated) {
    // Past 65,536 values the pool is read at 4,096 of its quantiles: within about 1 / 4,096 of
    // the exact statistic (by counting, on a pool small enough to count and large enough).
    std::mt19937_64 rng(8);
    std::normal_distribution<double> normal;
    std::vector<std::vector<double>> samples(3);
    for (std::size_t i = 0; i < samples.size(); ++i)
        for (int j = 0; j < 25000; ++j) samples[i].push_back(std::round(100 * (normal(rng) + 0.1 * i)) / 100);
    const std::vector<std::span<const double>> spans(samples.begin(), samples.end());
    const std::vector<double> d = ksAgainstPool(spans);
    // The exact values by sorting: every tie of the pool.
    std::vector<std::pair<double, int>> pool;
    for (int i = 0; i < 3; ++i)
        for (double v : samples[static_cast<std::size_t>(i)]) pool.emplace_back(v, i);
    std::sort(pool.begin(), pool.end());
    std::vector<double> seen(3, 0), exact(3, 0);
    for (std::size_t p = 0; p < pool.size();) {
        std::size_t q = p;
        while (q < pool.size() && pool[q].first == pool[p].first) ++seen[static_cast<std::size_t>(pool[q++].second)];
        for (int i = 0; i < 3; ++i)
            exact[static_cast<std::size_t>(i)] = std::max(exact[static_cast<std::size_t>(i)],
                                                          std::fabs(seen[static_cast<std::size_t>(i)] / 25000.0 - static_cast<double>(q) / 75000.0));
        p = q;
    }
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(d[static_cast<std::size_t>(i)], exact[static_cast<std::size_t>(i)], 1.5 / 4096) << i;
    EXPECT_GT(d[0], 0.02);

    // Small pools exactly, with NaN left out and an empty sample without a value.
    const std::vector<std::vector<double>> small{{3, 1, kNaN, 2}, {2, 5, 4, 4}, {}};
    const std::vector<std::span<const double>> smallSpans(small.begin(), small.end());
    const std::vector<double> ks = ksAgainstPool(smallSpans);
    const std::vector<double> counted = ksByCounting({{3, 1, 2}, {2, 5, 4, 4}});
    EXPECT_NEAR(ks[0], counted[0], 1e-15);
    EXPECT_NEAR(ks[1], counted[1], 1e-15);
    EXPECT_TRUE(std::isnan(ks[2]));
}

TEST(ArrayQualityStatistics, OutlierLimitIsTukeysFenceAboveTheFloor) {
    struct Case {
        std::vector<double> values;
        double floor, limit;
    } cases[] = {
        // Quartiles as R's quantile(type = 7): 1:8 -> 2.75 and 6.25, fence 6.25 + 5.25.
        {{1, 2, 3, 4, 5, 6, 7, 8}, 0, 11.5},
        {{8, 7, 6, 5, 4, 3, 2, 1}, 20, 20},
        {{1, kNaN, 2, 3}, 0, 4},    // NaN left out: 1, 2, 3 -> 1.5, 2.5
        {{1, kNaN, 2}, 0, kNaN},    // fewer than 3 values: no limit
        {{5, 5, 5, 5}, 0, 5},
    };
    for (const Case& c : cases) {
        const double limit = outlierLimit(c.values, c.floor);
        if (std::isnan(c.limit))
            EXPECT_TRUE(std::isnan(limit));
        else
            EXPECT_DOUBLE_EQ(limit, c.limit);
    }
}

// A slide image of width x height cells with one spot per cell, row by row.
SpotGrid fullGrid(int width, int height) {
    SpotGrid g;
    g.width = width;
    g.height = height;
    g.x.assign(static_cast<std::size_t>(width * height) + 1, -1);
    g.y = g.x;
    for (int s = 1; s <= width * height; ++s) {
        g.x[static_cast<std::size_t>(s)] = (s - 1) % width;
        g.y[static_cast<std::size_t>(s)] = (s - 1) / width;
    }
    return g;
}

TEST(ArrayQualityStatistics, SpatialScoreSeesSmearsAndGradientsNotNoiseOrOutliers) {
    const SpotGrid grid = fullGrid(80, 60);
    std::mt19937_64 rng(3);
    std::normal_distribution<double> normal;
    std::vector<double> noise(4800), smear(4800), gradient(4800), outliers(4800);
    for (std::size_t i = 0; i < noise.size(); ++i) {
        const int x = grid.x[i + 1], y = grid.y[i + 1];
        noise[i] = 0.3 * normal(rng);
        smear[i] = noise[i] + (x < 20 && y < 15 ? 1.0 : 0.0);  // a sixteenth of the slide
        gradient[i] = noise[i] + 0.6 * x / 80.0;
        outliers[i] = noise[i] + (i % 50 == 0 ? 20.0 : 0.0);  // scattered wild spots
    }
    const double clean = spatialScore(noise, grid);
    EXPECT_LT(clean, 0.02);
    EXPECT_GT(spatialScore(smear, grid), 0.4);
    EXPECT_GT(spatialScore(gradient, grid), 0.15);
    EXPECT_LT(spatialScore(outliers, grid), 0.02);
    // Missing values are left out; too few spots, or no places, give no score.
    std::vector<double> holes = smear;
    for (std::size_t i = 0; i < holes.size(); i += 3) holes[i] = kNaN;
    EXPECT_GT(spatialScore(holes, grid), 0.4);
    EXPECT_TRUE(std::isnan(spatialScore(std::vector<double>(60, 1.0), fullGrid(10, 6))));
    EXPECT_TRUE(std::isnan(spatialScore(noise, SpotGrid{})));
    EXPECT_TRUE(std::isnan(spatialScore(std::vector<double>(4800, 2.0), grid)));  // no variation at all
}

// ---- Made-up experiments

// A tiny model of the example generator (tools/make_experiment.cpp): log-normal gene levels, a
// print effect shared by the channels, channel scales, 8 % of the genes changed in the case, 3 %
// failed spots, background with a gradient across the slide and noise around it; 5,000 spots in
// a grid of 10 x 10 blocks of 5 x 10 spots. Planted on request, as the generator plants them: a
// noisy hybridization (channel 2's signal times a log-normal factor, SD 0.4), a smear (channel
// 1's signal three times as bright over six blocks, about a sixteenth of the slide), a dim array
// (both signals a tenth). Array numbers from 1.
struct Planted {
    int noisy = 0, smear = 0, dim = 0;
};

struct Experiment {
    static constexpr int kArrays = 12, kSpots = 5000, kBlockRows = 5, kBlockColumns = 10;
    Dimensions dims = testing::dimensionsOf(kArrays, 1, kSpots, 1);
    Design design;
    DArray Intensity = darray(1, kArrays, 1, 2, 1, kSpots);
    std::vector<std::vector<float>> background;
    SpotGrid grid;
    MaTables ma;

    Experiment(std::uint64_t seed, Planted planted) {
        std::mt19937_64 rng(seed);
        std::normal_distribution<double> normal;
        std::uniform_real_distribution<double> uniform;
        design.ControlChannel = ivector(1, kArrays);
        design.Case = imatrix(1, kArrays, 1, 1);
        grid.width = 10 * kBlockColumns;
        grid.height = 10 * kBlockRows;
        grid.x.assign(kSpots + 1, -1);
        grid.y.assign(kSpots + 1, -1);
        for (int s = 1; s <= kSpots; ++s) {
            const int block = (s - 1) / (kBlockRows * kBlockColumns), within = (s - 1) % (kBlockRows * kBlockColumns);
            grid.x[static_cast<std::size_t>(s)] = block % 10 * kBlockColumns + within % kBlockColumns;
            grid.y[static_cast<std::size_t>(s)] = block / 10 * kBlockRows + within / kBlockColumns;
        }
        std::vector<double> level(kSpots), fold(kSpots, 0.0);
        for (int s = 0; s < kSpots; ++s) {
            level[static_cast<std::size_t>(s)] = 6.4 + 1.4 * normal(rng);
            if (uniform(rng) < 0.08) fold[static_cast<std::size_t>(s)] = (uniform(rng) < 0.5 ? -1 : 1) * (1 + 2 * uniform(rng)) * std::log(2.0);
        }
        for (int a = 1; a <= kArrays; ++a) {
            design.ControlChannel[a] = 1;
            design.Case[a][1] = 2;
            double scale[2], bg[2], slope[2];
            for (int c = 0; c < 2; ++c) {
                scale[c] = 0.35 * normal(rng);
                bg[c] = 120 + 180 * uniform(rng);
                slope[c] = -0.25 + 0.5 * uniform(rng);
                background.emplace_back(kSpots);
            }
            for (int s = 1; s <= kSpots; ++s) {
                const auto i = static_cast<std::size_t>(s - 1);
                const double print = 0.3 * normal(rng);
                const bool failed = uniform(rng) < 0.03;
                const int x = grid.x[i + 1], y = grid.y[i + 1];
                for (int c = 0; c < 2; ++c) {
                    double signal = std::exp(level[i] + print + (c == 1 ? fold[i] : 0.0) + scale[c] + 0.12 * normal(rng) -
                                             (failed ? 5.0 : 0.0));
                    if (a == planted.noisy && c == 1) signal *= std::exp(0.4 * normal(rng));
                    if (a == planted.smear && c == 0 && x < 30 && y < 10) signal *= 3.0;
                    if (a == planted.dim) signal *= 0.1;
                    const double b = bg[c] * (1 + slope[c] * x / grid.width) * std::exp(0.12 * normal(rng));
                    const double measured = std::min(65535.0, signal + b + 0.1 * b * normal(rng));
                    Intensity[a][c + 1][s] = measured - b;
                    background[static_cast<std::size_t>((a - 1) * 2 + c)][i] = static_cast<float>(b);
                }
            }
        }
        ma = loessNormalizeMA(dims, design, Intensity);
    }

    ArrayQuality assess() const {
        ArrayQualityInput in{&dims, &design, &ma, &Intensity, &background, &grid, {}, {}};
        return assessArrays(in);
    }
};

const QualityMetric& metric(const ArrayQuality& q, const std::string& name) {
    for (const QualityMetric& m : q.metrics)
        if (m.name == name) return m;
    ADD_FAILURE() << "no metric " << name;
    return q.metrics.front();
}

std::string describe(const ArrayQuality& q) {
    std::ostringstream out;
    for (const QualityMetric& m : q.metrics) {
        out << m.name << " (limit " << m.limit << "):";
        for (double v : m.values) out << ' ' << v;
        out << '\n';
    }
    return out.str();
}

// Arrays (from 1) flagged by any metric, other than those listed.
std::vector<int> otherFlagged(const ArrayQuality& q, std::initializer_list<int> planted) {
    std::vector<int> others;
    for (std::size_t a = 0; a < q.flaggedBy.size(); ++a) {
        const int number = static_cast<int>(a) + 1;
        if (!q.flaggedBy[a].empty() && std::find(planted.begin(), planted.end(), number) == planted.end())
            others.push_back(number);
    }
    return others;
}

bool flags(const ArrayQuality& q, int array, const std::string& name) {
    return metric(q, name).flagged.at(static_cast<std::size_t>(array - 1)) != 0;
}

TEST(ArrayQuality, PlantedDefectsAreFlaggedByTheirMetricsAndCleanArraysAreNot) {
    // Seeds 1 to 20 passed alike while the floors were set.
    for (std::uint64_t seed : {11u, 29u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const Planted planted{3, 7, 11};
        const ArrayQuality q = Experiment(seed, planted).assess();
        EXPECT_TRUE(flags(q, 3, "Distance")) << describe(q);
        EXPECT_TRUE(flags(q, 3, "KS.M")) << describe(q);
        EXPECT_TRUE(flags(q, 7, "Spatial.M")) << describe(q);
        EXPECT_TRUE(flags(q, 11, "KS.logI")) << describe(q);
        EXPECT_LE(otherFlagged(q, {3, 7, 11}).size(), 1u) << describe(q);
        // The smear shows in M's picture only; the noisy array's neither in its intensities.
        EXPECT_FALSE(flags(q, 7, "Spatial.Bg"));
        EXPECT_FALSE(flags(q, 3, "KS.logI"));

        const ArrayQuality clean = Experiment(seed, {}).assess();
        EXPECT_LE(otherFlagged(clean, {}).size(), 1u) << describe(clean);
    }
}

TEST(ArrayQuality, TableOfEveryArrayWithDistancesAndFlags) {
    const ArrayQuality q = Experiment(11, {3, 7, 11}).assess();
    const std::vector<std::string> names{"Distance", "KS.M", "KS.logI", "HoeffdingD", "Spatial.M",
                                         "Spatial.Bg", "Flagged.spots", "Missing", "Saturated", "Below.bg"};
    ASSERT_EQ(q.metrics.size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        const QualityMetric& m = q.metrics[i];
        EXPECT_EQ(m.name, names[i]);
        EXPECT_FALSE(m.description.empty());
        EXPECT_NE(m.rule.find("Q3 + 1.5 IQR"), std::string::npos) << m.rule;
        EXPECT_EQ(m.values.size(), 12u);
        EXPECT_EQ(m.flagged.size(), 12u);
    }
    // Unknown counts are NA and flag nothing.
    for (const char* name : {"Flagged.spots", "Saturated"}) {
        EXPECT_TRUE(std::isnan(metric(q, name).values[0]));
        EXPECT_TRUE(std::isnan(metric(q, name).limit));
    }
    // The distances: symmetric, 0 on the diagonal, and each array's Distance their sum.
    ASSERT_EQ(q.distance.size(), 12u);
    for (std::size_t a = 0; a < 12; ++a) {
        double sum = 0;
        for (std::size_t b = 0; b < 12; ++b) {
            EXPECT_EQ(q.distance[a][b], q.distance[b][a]);
            if (b != a) sum += q.distance[a][b];
        }
        EXPECT_EQ(q.distance[a][a], 0.0);
        EXPECT_NEAR(metric(q, "Distance").values[a], sum, 1e-9);
    }
    // Every flag is in the array's list, in the order of the metrics.
    for (std::size_t a = 0; a < 12; ++a) {
        std::vector<std::string> expected;
        for (const QualityMetric& m : q.metrics)
            if (m.flagged[a]) expected.push_back(m.name);
        EXPECT_EQ(q.flaggedBy[a], expected);
    }
}

TEST(ArrayQuality, SameForAnyNumberOfThreads) {
    const Experiment e(17, {2, 5, 9});
    setThreadCount(1);
    const ArrayQuality one = e.assess();
    setThreadCount(3);
    const ArrayQuality three = e.assess();
    setThreadCount(0);
    for (std::size_t i = 0; i < one.metrics.size(); ++i)
        for (std::size_t a = 0; a < 12; ++a) {
            const double u = one.metrics[i].values[a], v = three.metrics[i].values[a];
            EXPECT_TRUE(u == v || (std::isnan(u) && std::isnan(v))) << one.metrics[i].name << " array " << a + 1;
        }
    EXPECT_EQ(one.distance, three.distance);
}

// Arrays with hardly any spots, one without any value, fewer than three arrays, a run without
// places or backgrounds: values where they can be had, NaN elsewhere, and no flag from too few.
TEST(ArrayQuality, FewSpotsMissingValuesAndFewArrays) {
    for (int arrays : {1, 2, 4}) {
        SCOPED_TRACE(std::to_string(arrays) + " arrays");
        Dimensions dims = testing::dimensionsOf(arrays, 1, 6, 1);
        Design design;
        design.ControlChannel = ivector(1, arrays);
        design.Case = imatrix(1, arrays, 1, 1);
        DArray I = darray(1, arrays, 1, 2, 1, 6);
        MaTables ma{darray(1, arrays, 1, 1, 1, 6), darray(1, arrays, 1, 1, 1, 6)};
        for (int a = 1; a <= arrays; ++a) {
            design.ControlChannel[a] = 1;
            design.Case[a][1] = 2;
            for (int s = 1; s <= 6; ++s) {
                const bool none = a == arrays && arrays > 1;  // the last array has no value at all
                I[a][1][s] = none ? kNaN : 100.0 * s;
                I[a][2][s] = none ? kNaN : s == 2 ? -5.0 : 120.0 * s + a;
                ma.M[a][1][s] = none || s == 2 ? kNaN : 0.1 * s * a;
                ma.A[a][1][s] = none || s == 2 ? kNaN : 7.0 + s;
            }
        }
        ArrayQualityInput in{&dims, &design, &ma, &I, nullptr, nullptr, {}, {}};
        const ArrayQuality q = assessArrays(in);
        ASSERT_EQ(q.flaggedBy.size(), static_cast<std::size_t>(arrays));
        EXPECT_TRUE(std::isnan(metric(q, "Spatial.M").values[0]));
        EXPECT_TRUE(std::isnan(metric(q, "Spatial.Bg").values[0]));
        EXPECT_EQ(metric(q, "Missing").values[0], 1.0);
        EXPECT_EQ(metric(q, "Below.bg").values[0], 1.0);
        EXPECT_FALSE(std::isnan(metric(q, "HoeffdingD").values[0]));  // five pairs
        EXPECT_FALSE(std::isnan(metric(q, "KS.M").values[0]));
        if (arrays > 1) {
            EXPECT_TRUE(std::isnan(metric(q, "KS.M").values[static_cast<std::size_t>(arrays - 1)]));
            EXPECT_TRUE(std::isnan(metric(q, "HoeffdingD").values[static_cast<std::size_t>(arrays - 1)]));
            EXPECT_TRUE(std::isnan(metric(q, "Distance").values[static_cast<std::size_t>(arrays - 1)]));
        }
        if (arrays < 3) {
            for (const QualityMetric& m : q.metrics) EXPECT_TRUE(std::isnan(m.limit)) << m.name;
        }
    }
}

// ---- quality.tsv

TEST(ArrayQuality, QualityTableReadByRsReadDelim) {
    ArrayQuality q;
    q.metrics.push_back({"KS.M", "", "", {0.25, kNaN, 1234567.0}, {1, 0, 0}, 0.2});
    q.metrics.push_back({"Missing", "", "", {3, 0, 70000}, {0, 0, 1}, 100});
    q.flaggedBy = {{"KS.M"}, {}, {"Missing", "KS.M"}};
    ScratchDir dir("quality_table");
    std::istringstream in;
    std::ostringstream out;
    Console con(in, out);
    const std::string path = writeQualityTable(con, dir.path().string(), q, {"a 1.gpr", "b\"2\".gpr", "c.gpr"},
                                               {"Cy3", "Cy5"}, {{"ref", "treated"}, {"treated", "ref"}, {"ref"}});
    EXPECT_EQ(path, dir.file("quality.tsv"));
    EXPECT_EQ(testing::readFile(path),
              "Array\tFile\tCy3\tCy5\tKS.M\tMissing\tFlagged\n"
              "1\ta 1.gpr\tref\ttreated\t0.25\t3\tKS.M\n"
              "2\t\"b\"\"2\"\".gpr\"\ttreated\tref\tNA\t0\t\n"
              "3\tc.gpr\tref\t\t1234567\t70000\tMissing,KS.M\n");

    if (std::system("Rscript --version > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "Rscript not found: the R reading of quality.tsv is not tested here";
    std::ofstream(dir.file("check.R"))
        << "options(warn = 2)\n"
        << "q <- read.delim('" << path << "')\n"
        << "stopifnot(nrow(q) == 3, identical(names(q), c('Array', 'File', 'Cy3', 'Cy5', 'KS.M', 'Missing', 'Flagged')),\n"
        << "          is.numeric(q$KS.M), is.na(q$KS.M[2]), q$KS.M[3] == 1234567, q$Missing[3] == 70000,\n"
        << "          identical(q$File[2], 'b\"2\".gpr'), identical(q$Flagged, c('KS.M', '', 'Missing,KS.M')))\n";
    const std::string command = "Rscript " + dir.file("check.R") + " > " + dir.file("r.log") + " 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << testing::readFile(dir.file("r.log"));
}

}  // namespace
}  // namespace virelda
