#include "results/array_quality.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <numbers>

#include "console/cells.hpp"
#include "console/console.hpp"
#include "console/output_file.hpp"
#include "numeric/order.hpp"
#include "numeric/parallel.hpp"
#include "results/cannot_write.hpp"
#include "results/top_tables.hpp"

namespace virelda {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Hoeffding's sums, exact: their terms reach (2n)^4 and their sums 16 n^5 (n pairs, up to ten
// million).
__extension__ using Int128 = __int128;

// Tukey's fence of the outlier rule: Q3 plus this many interquartile ranges.
constexpr double kFenceIqr = 1.5;
// The rule needs the values of at least this many arrays.
constexpr std::size_t kRuleArrays = 3;

// Spatial score: tiles per side at most, spots a tile on average at least, spots a tile kept
// at least, spots a tile taken at most.
constexpr int kMaxTilesPerSide = 8;
constexpr double kSpotsPerTile = 20.0;
constexpr std::size_t kMinTileSpots = 3;
constexpr std::size_t kTileSpots = 256;
// The median absolute deviation times this estimates a normal SD.
constexpr double kMadToSd = 1.4826;

// Distances: the unit M is taken in (log2), the mark of a missing value, spots per cache block
// of every array's M, spots per parallel task at least, tasks at most.
constexpr double kDistanceStep = 1.0 / 1024;
constexpr std::int16_t kDistanceMissing = -32768;
constexpr std::size_t kDistanceBlock = 1024;
constexpr std::size_t kDistanceTask = 8192;
constexpr std::size_t kDistanceTasksMax = 64;

// Pooled KS: pools read at every value up to this size; past it, points of the pool read,
// values drawn per point to find them, cells of the lookup table at most.
constexpr std::size_t kKsExactPool = std::size_t{1} << 16;
constexpr std::size_t kKsGridPoints = 4096;
constexpr std::size_t kKsGridSample = 8;
constexpr std::size_t kKsCells = std::size_t{1} << 16;
constexpr std::size_t kKsShortSpan = 4;

// Hoeffding's D and the distances of an array: from at most this many of its spots, evenly
// taken.
constexpr std::size_t kHoeffdingSpots = std::size_t{1} << 15;
constexpr std::size_t kDistanceSpots = std::size_t{1} << 15;

// The bit pattern of v as an unsigned key in the order of the values (-0 as 0).
std::uint64_t orderKey(double v) {
    if (v == 0.0) v = 0.0;
    const auto bits = std::bit_cast<std::uint64_t>(v);
    return (bits >> 63) != 0 ? ~bits : bits | (std::uint64_t{1} << 63);
}

// Quantile of sorted finite values as R's type 7.
double quantile7(const std::vector<double>& sorted, double p) {
    const double h = (static_cast<double>(sorted.size()) - 1.0) * p;
    const auto lo = static_cast<std::size_t>(std::floor(h));
    if (lo + 1 >= sorted.size()) return sorted.back();
    return sorted[lo] + (h - static_cast<double>(lo)) * (sorted[lo + 1] - sorted[lo]);
}

// Median of v (reordered).
double medianOf(std::vector<double>& v) {
    if (v.empty()) return kNaN;
    const std::size_t half = v.size() / 2;
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(half), v.end());
    const double upper = v[half];
    if (v.size() % 2 == 1) return upper;
    return 0.5 * (*std::max_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(half)) + upper);
}

// The KS statistics of the samples against their pool, of their finite values (kPositive: of
// their positive values). Both distribution functions are read at points of the pool: every
// distinct value of a pool of up to kKsExactPool values, which gives the statistic exactly (the
// largest distance lies at the end of a tie of the pool), or else kKsGridPoints of its
// quantiles, found in an even sample of the values: the distance between two points, or outside
// them, exceeds what is read at the points by at most the pool's share between them (about
// 1 / kKsGridPoints). Each sample is counted into the intervals the points bound, the pool's
// counts are their sums, and the distance is read at each point.
template <bool kPositive>
std::vector<double> ksPool(const std::vector<std::span<const double>>& samples) {
    auto use = [](double v) { return std::isfinite(v) && (!kPositive || v > 0.0); };
    const std::size_t ns = samples.size();
    std::vector<double> result(ns, kNaN);
    std::size_t values = 0;
    for (const auto& sample : samples) values += sample.size();

    // The points.
    std::vector<double> grid;
    const std::size_t step = values <= kKsExactPool ? 1 : values / (kKsGridPoints * kKsGridSample);
    for (const auto& sample : samples)
        for (std::size_t j = 0; j < sample.size(); j += step)
            if (use(sample[j])) grid.push_back(sample[j]);
    if (grid.empty()) return result;
    std::sort(grid.begin(), grid.end());
    grid.erase(std::unique(grid.begin(), grid.end()), grid.end());
    if (step > 1 && grid.size() > kKsGridPoints) {
        std::vector<double> chosen;
        for (std::size_t j = 0; j < kKsGridPoints; ++j) chosen.push_back(grid[j * (grid.size() - 1) / (kKsGridPoints - 1)]);
        chosen.erase(std::unique(chosen.begin(), chosen.end()), chosen.end());
        grid = std::move(chosen);
    }
    const std::size_t points = grid.size();

    // The interval of a value (the first point not below it; `points` past the last) is looked
    // up in a table of cells of even width between the second and the last but one point (the
    // outer points, which can lie far out, share the outer cells), each giving the points it
    // spans, and found among them. The cells of positive values are even in their bit patterns,
    // nearly even in log v, so that the many low intensities get their share of the cells.
    const std::size_t cells = std::min<std::size_t>(kKsCells, 4 * points);
    const double from = points >= 4 ? grid[1] : grid.front(), to = points >= 4 ? grid[points - 2] : grid.back();
    const double scale = to > from ? static_cast<double>(cells) / (to - from) : 0.0;
    const auto bitsFrom = std::bit_cast<std::uint64_t>(from), bitsTo = std::bit_cast<std::uint64_t>(to);
    int shift = 0;
    while (((bitsTo - bitsFrom) >> shift) >= cells) ++shift;
    auto cellOf = [&](double v) {
        if constexpr (kPositive) {
            const auto bits = std::bit_cast<std::uint64_t>(v);
            return bits <= bitsFrom ? std::size_t{0} : std::min(cells - 1, static_cast<std::size_t>((bits - bitsFrom) >> shift));
        } else {
            const double c = (v - from) * scale;
            return c <= 0.0 ? std::size_t{0} : std::min(cells - 1, static_cast<std::size_t>(c));
        }
    };
    // firstPoint[c]: the first point in cell c or after it (`points` when none); the interval
    // of a value of cell c lies from the first point of c to the first point after c. Points not
    // below any value after the last let the search of a short span go without branches.
    std::vector<std::uint32_t> firstPoint(cells + 1, static_cast<std::uint32_t>(points));
    for (std::size_t j = points; j-- > 0;) firstPoint[cellOf(grid[j])] = static_cast<std::uint32_t>(j);
    for (std::size_t c = cells; c-- > 0;) firstPoint[c] = std::min(firstPoint[c], firstPoint[c + 1]);
    grid.resize(points + kKsShortSpan, std::numeric_limits<double>::infinity());

    // counts[i * (points + 1) + j]: sample i's values in (point j-1, point j], the last past the
    // last point.
    const std::size_t bins = points + 1;
    std::vector<std::uint32_t> counts(ns * bins, 0);
    parallelFor(ns, [&](std::size_t i) {
        std::uint32_t* h = &counts[i * bins];
        for (double v : samples[i]) {
            if (!use(v)) continue;
            const std::size_t c = cellOf(v);
            std::size_t j = firstPoint[c];
            if (firstPoint[c + 1] - j < kKsShortSpan) {
                // The first point not below v is among the next kKsShortSpan, those after it are
                // not below it either.
                std::size_t below = 0;
                for (std::size_t k = 0; k < kKsShortSpan; ++k) below += grid[j + k] < v ? 1 : 0;
                j += below;
            } else {
                j = static_cast<std::size_t>(std::lower_bound(grid.data() + j, grid.data() + firstPoint[c + 1], v) - grid.data());
            }
            ++h[j];
        }
    });
    std::vector<std::uint64_t> pool(bins, 0);
    std::vector<std::uint64_t> count(ns, 0);
    for (std::size_t i = 0; i < ns; ++i)
        for (std::size_t j = 0; j < bins; ++j) {
            pool[j] += counts[i * bins + j];
            count[i] += counts[i * bins + j];
        }
    std::uint64_t total = 0;
    for (std::uint64_t c : count) total += c;
    const double poolShare = 1.0 / static_cast<double>(total);
    parallelFor(ns, [&](std::size_t i) {
        if (count[i] == 0) return;
        const double share = 1.0 / static_cast<double>(count[i]);
        std::uint64_t below = 0, pooled = 0;
        double d = 0.0;
        for (std::size_t j = 0; j < points; ++j) {
            below += counts[i * bins + j];
            pooled += pool[j];
            d = std::max(d, std::fabs(static_cast<double>(below) * share - static_cast<double>(pooled) * poolShare));
        }
        result[i] = d;
    });
    return result;
}

// The ties of y for Hoeffding's D: twice each tie's average rank, how many pairs of the tie lie
// left of the x being looked at, and how many such pairs lie in the ties below a tie: the
// counts of a block of kBlock ties summed in a Fenwick tree (small enough to stay in the
// cache), the ties of a query's own block counted one by one.
class YTies {
public:
    explicit YTies(std::size_t n) : tie_(n), blocks_(n / kBlock + 2, 0) {}
    void setTwiceRank(std::size_t t, std::uint32_t twice) { tie_[t].twiceRank = twice; }
    std::uint32_t twiceRank(std::size_t t) const { return tie_[t].twiceRank; }
    std::uint32_t left(std::size_t t) const { return tie_[t].left; }
    void add(std::size_t t) {
        ++tie_[t].left;
        for (std::size_t b = t / kBlock + 1; b < blocks_.size(); b += b & (~b + 1)) ++blocks_[b];
    }
    // Pairs left of the x in the ties below t.
    std::uint32_t leftBelow(std::size_t t) const {
        std::uint32_t s = 0;
        for (std::size_t b = t / kBlock; b > 0; b -= b & (~b + 1)) s += blocks_[b];
        for (std::size_t j = t / kBlock * kBlock; j < t; ++j) s += tie_[j].left;
        return s;
    }

private:
    static constexpr std::size_t kBlock = 16;
    struct Tie {
        std::uint32_t twiceRank = 0, left = 0;
    };
    std::vector<Tie> tie_;
    std::vector<std::uint32_t> blocks_;
};

// Fit spots of array a, case k: M and A.
std::span<const double> spanOf(const DArray& table, int a, int k, int n) { return table[a][k].span(1, static_cast<std::size_t>(n)); }

// Keeps in `into` the largest of the finite values it is given (NaN until one comes).
void takeLargest(double& into, double v) {
    if (std::isnan(v)) return;
    if (std::isnan(into) || v > into) into = v;
}

// The mean absolute differences of M between every pair of arrays. Every array's M (each case)
// is copied as whole numbers of kDistanceStep (so that the differences are summed in integer
// vector registers) into blocks of kDistanceBlock spots, missing values and the padding after
// the last spot as kDistanceMissing; a task takes a fixed range of blocks (the same for any
// thread count) and sums every pair's differences over it, block by block so that all arrays'
// values of a block stay in the cache. The sums are added up in task order.
std::vector<std::vector<double>> distances(const Dimensions& dims, const MaTables& ma) {
    const int NA = dims.NumArrays, NK = dims.NumCases, NS = fitSpots(dims);
    const auto na = static_cast<std::size_t>(NA);
    std::vector<std::vector<double>> d(na, std::vector<double>(na, 0.0));
    if (NA < 2 || NS < 1) return d;
    // At most kDistanceSpots spots, evenly taken.
    const std::size_t stride = (static_cast<std::size_t>(NS) + kDistanceSpots - 1) / kDistanceSpots;
    const std::size_t used = (static_cast<std::size_t>(NS) + stride - 1) / stride;
    const std::size_t blocks = (used + kDistanceBlock - 1) / kDistanceBlock;
    const std::size_t padded = blocks * kDistanceBlock;
    // [k][a]: case k of array a.
    std::vector<std::vector<std::int16_t>> values(static_cast<std::size_t>(NK) * na);
    parallelFor(values.size(), [&](std::size_t i) {
        const int k = static_cast<int>(i / na) + 1, a = static_cast<int>(i % na) + 1;
        std::vector<std::int16_t>& v = values[i];
        v.assign(padded, kDistanceMissing);
        const auto m = spanOf(ma.M, a, k, NS);
        constexpr double kLargest = 32767.0;  // M beyond +-32 counts as +-32
        for (std::size_t j = 0; j < used; ++j) {
            const double x = m[j * stride];
            if (!std::isnan(x)) v[j] = static_cast<std::int16_t>(std::lround(std::clamp(x / kDistanceStep, -kLargest, kLargest)));
        }
    });
    const std::size_t pairs = na * (na - 1) / 2;
    const std::size_t perTask =
        std::max((kDistanceTask + kDistanceBlock - 1) / kDistanceBlock, (blocks + kDistanceTasksMax - 1) / kDistanceTasksMax);
    const std::size_t tasks = (blocks + perTask - 1) / perTask;
    // [task][k * pairs + pair]
    std::vector<std::vector<std::int64_t>> sums(tasks);
    std::vector<std::vector<std::int64_t>> counts(tasks);
    parallelFor(tasks, [&](std::size_t t) {
        std::vector<std::int64_t>& sum = sums[t];
        std::vector<std::int64_t>& count = counts[t];
        sum.assign(static_cast<std::size_t>(NK) * pairs, 0);
        count.assign(sum.size(), 0);
        const std::size_t lastBlock = std::min(blocks, (t + 1) * perTask);
        for (std::size_t b = t * perTask; b < lastBlock; ++b) {
            const std::size_t first = b * kDistanceBlock;
            for (std::size_t k = 0; k < static_cast<std::size_t>(NK); ++k) {
                std::size_t pair = k * pairs;
                for (std::size_t a = 0; a < na; ++a) {
                    const std::int16_t* x = values[k * na + a].data() + first;
                    for (std::size_t c = a + 1; c < na; ++c, ++pair) {
                        const std::int16_t* y = values[k * na + c].data() + first;
                        int blockSum = 0, blockCount = 0;
                        for (std::size_t s = 0; s < kDistanceBlock; ++s) {
                            const int u = x[s], w = y[s];
                            const bool ok = (u != kDistanceMissing) & (w != kDistanceMissing);
                            const int diff = u < w ? w - u : u - w;
                            blockSum += ok ? diff : 0;
                            blockCount += ok ? 1 : 0;
                        }
                        sum[pair] += blockSum;
                        count[pair] += blockCount;
                    }
                }
            }
        }
    });
    std::size_t pair = 0;
    for (std::size_t a = 0; a < na; ++a)
        for (std::size_t c = a + 1; c < na; ++c, ++pair) {
            double mean = 0.0;
            int cases = 0;
            for (std::size_t k = 0; k < static_cast<std::size_t>(NK); ++k) {
                std::int64_t s = 0, n = 0;
                for (std::size_t t = 0; t < tasks; ++t) {
                    s += sums[t][k * pairs + pair];
                    n += counts[t][k * pairs + pair];
                }
                if (n > 0) {
                    mean += kDistanceStep * static_cast<double>(s) / static_cast<double>(n);
                    ++cases;
                }
            }
            d[a][c] = d[c][a] = cases > 0 ? mean / cases : kNaN;
        }
    return d;
}

// The tiles of the spatial score: t x t tiles over the image, each with at most kTileSpots of
// the spots that lie in it (0-based spot indices, evenly taken in spot order). Empty when the
// spots with a place are too few for 2 x 2 tiles.
struct TilePlan {
    std::vector<std::vector<std::uint32_t>> tiles;
};

TilePlan tilePlan(const SpotGrid& grid, std::size_t spots) {
    TilePlan plan;
    if (grid.width <= 0 || grid.height <= 0) return plan;
    const std::size_t m = std::min({spots, grid.x.empty() ? 0 : grid.x.size() - 1, grid.y.empty() ? 0 : grid.y.size() - 1});
    auto placed = [&](std::size_t i) {
        const int x = grid.x[i + 1], y = grid.y[i + 1];
        return x >= 0 && y >= 0 && x < grid.width && y < grid.height;
    };
    std::size_t n = 0;
    for (std::size_t i = 0; i < m; ++i) n += placed(i) ? 1 : 0;
    const int t = std::min(kMaxTilesPerSide, static_cast<int>(std::floor(std::sqrt(static_cast<double>(n) / kSpotsPerTile))));
    if (t < 2) return plan;
    const auto side = static_cast<std::size_t>(t);
    std::vector<std::vector<std::uint32_t>> all(side * side);
    for (std::size_t i = 0; i < m; ++i) {
        if (!placed(i)) continue;
        const auto tx = static_cast<std::size_t>(static_cast<long long>(grid.x[i + 1]) * t / grid.width);
        const auto ty = static_cast<std::size_t>(static_cast<long long>(grid.y[i + 1]) * t / grid.height);
        all[ty * side + tx].push_back(static_cast<std::uint32_t>(i));
    }
    plan.tiles.resize(all.size());
    for (std::size_t k = 0; k < all.size(); ++k) {
        const std::size_t stride = (all[k].size() + kTileSpots - 1) / kTileSpots;
        for (std::size_t j = 0; j < all[k].size(); j += stride) plan.tiles[k].push_back(all[k][j]);
    }
    return plan;
}

// The spatial score of valueAt(i) (spot i + 1; NaN where missing) over the plan's tiles.
template <class ValueAt>
double scoreTiles(ValueAt valueAt, const TilePlan& plan) {
    if (plan.tiles.empty()) return kNaN;
    const std::size_t tiles = plan.tiles.size();
    // Each kept tile's median; the values' absolute deviations from it.
    std::vector<double> median(tiles, kNaN), deviation, work;
    std::vector<std::size_t> size(tiles, 0);
    double weighted = 0.0;
    std::size_t used = 0, kept = 0;
    for (std::size_t k = 0; k < tiles; ++k) {
        work.clear();
        for (std::uint32_t i : plan.tiles[k]) {
            const double v = valueAt(i);
            if (std::isfinite(v)) work.push_back(v);
        }
        if (work.size() < kMinTileSpots) continue;
        size[k] = work.size();
        median[k] = medianOf(work);
        for (double v : work) deviation.push_back(std::fabs(v - median[k]));
        weighted += static_cast<double>(size[k]) * median[k];
        used += size[k];
        ++kept;
    }
    if (kept < 4) return kNaN;
    const double sd = kMadToSd * medianOf(deviation);
    const double centre = weighted / static_cast<double>(used);
    double between = 0.0;
    for (std::size_t k = 0; k < tiles; ++k)
        if (!std::isnan(median[k])) {
            const double e = median[k] - centre;
            between += static_cast<double>(size[k]) * e * e;
        }
    between /= static_cast<double>(used);
    const double noise = 0.5 * std::numbers::pi * sd * sd * static_cast<double>(kept - 1) / static_cast<double>(used);
    const double structure = std::max(0.0, between - noise);
    if (structure + sd * sd == 0.0) return kNaN;
    return structure / (structure + sd * sd);
}

// At most `most` of the values, evenly taken (every k-th from the first): the values themselves
// when there are no more, else a copy in `work`.
std::span<const double> evenly(std::span<const double> values, std::size_t most, std::vector<double>& work) {
    if (values.size() <= most) return values;
    const std::size_t stride = (values.size() + most - 1) / most;
    work.clear();
    for (std::size_t i = 0; i < values.size(); i += stride) work.push_back(values[i]);
    return work;
}

// What each array's own task computes.
struct ArrayValues {
    double hoeffding = kNaN, spatialM = kNaN, spatialBg = kNaN;
    double missing = kNaN, belowBg = kNaN;
};

ArrayValues arrayValues(const ArrayQualityInput& in, const TilePlan& plan, int a) {
    const Dimensions& dims = *in.dims;
    const int NS = fitSpots(dims), NC = dims.NumChannels;
    const auto ns = static_cast<std::size_t>(std::max(NS, 0));
    ArrayValues r;
    r.missing = 0;
    std::vector<double> work[2];
    for (int k = 1; k <= dims.NumCases; ++k) {
        const auto M = spanOf(in.ma->M, a, k, NS), A = spanOf(in.ma->A, a, k, NS);
        takeLargest(r.hoeffding, hoeffdingD(evenly(A, kHoeffdingSpots, work[0]), evenly(M, kHoeffdingSpots, work[1])));
        takeLargest(r.spatialM, scoreTiles([&](std::size_t i) { return M[i]; }, plan));
        r.missing = std::max(r.missing, static_cast<double>(std::count_if(M.begin(), M.end(), [](double m) { return std::isnan(m); })));
    }
    std::vector<char> below(ns, 0);
    for (int c = 1; c <= NC; ++c) {
        const auto I = spanOf(*in.Intensity, a, c, NS);
        for (std::size_t s = 0; s < ns; ++s) below[s] |= I[s] <= 0.0;
    }
    r.belowBg = static_cast<double>(std::count(below.begin(), below.end(), 1));
    if (!plan.tiles.empty() && in.background) {
        for (int c = 1; c <= NC; ++c) {
            const std::vector<float>& bg = (*in.background)[static_cast<std::size_t>((a - 1) * NC + (c - 1))];
            auto logBg = [&](std::size_t i) { return i < bg.size() && bg[i] > 0.0f ? std::log2(static_cast<double>(bg[i])) : kNaN; };
            takeLargest(r.spatialBg, scoreTiles(logBg, plan));
        }
    }
    return r;
}

std::string formatFloor(double v, const char* unit) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%g%s", v, unit);
    return buf;
}

void addMetric(ArrayQuality& q, const char* name, const char* description, std::vector<double> values, double floor,
               const std::string& floorWords) {
    QualityMetric m;
    m.name = name;
    m.description = description;
    m.rule = "flagged above Q3 + 1.5 IQR of all arrays' values and above " + floorWords;
    m.limit = outlierLimit(values, floor);
    m.flagged.assign(values.size(), 0);
    for (std::size_t a = 0; a < values.size(); ++a) m.flagged[a] = values[a] > m.limit ? 1 : 0;  // false for NaN
    m.values = std::move(values);
    q.metrics.push_back(std::move(m));
}

// A number cell: six significant digits, a whole number in full, NA for NaN.
void putQualityNumber(OutSink& out, double v) {
    if (std::isfinite(v) && v == std::trunc(v) && std::fabs(v) < 1e15) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.0f", v);
        out.put(buf);
        return;
    }
    if (!std::isfinite(v)) {
        putTidyNumber(out, v);
        return;
    }
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.6g", v);
    out.put(buf);
}

const CannotWriteDataFile cannotWrite{": <"};

}  // namespace

double outlierLimit(std::span<const double> values, double floor) {
    std::vector<double> v;
    for (double x : values)
        if (std::isfinite(x)) v.push_back(x);
    if (v.size() < kRuleArrays) return kNaN;
    std::sort(v.begin(), v.end());
    const double q1 = quantile7(v, 0.25), q3 = quantile7(v, 0.75);
    return std::max(q3 + kFenceIqr * (q3 - q1), floor);
}

std::vector<double> ksAgainstPool(const std::vector<std::span<const double>>& samples) {
    return ksPool<false>(samples);
}

double hoeffdingD(std::span<const double> x, std::span<const double> y) {
    // The pairs with both values, as order keys, each with its number.
    const std::size_t m = std::min(x.size(), y.size());
    std::vector<std::uint64_t> kx, ky, spare;
    kx.reserve(m);
    ky.reserve(m);
    for (std::size_t i = 0; i < m; ++i)
        if (std::isfinite(x[i]) && std::isfinite(y[i])) {
            kx.push_back(orderKey(x[i]));
            ky.push_back(orderKey(y[i]));
        }
    const std::size_t n = kx.size();
    if (n < 5) return kNaN;
    // y's ties in the order of y (the pairs' tie numbers), then x in its order carrying them.
    std::vector<int> iy(n), tieOf(n), atSpare(n);
    spare.resize(n);
    for (std::size_t i = 0; i < n; ++i) iy[i] = static_cast<int>(i);
    radixSort(ky, spare, iy, atSpare);
    std::size_t ties = 0;
    for (std::size_t p = 0; p < n; ++ties) {
        std::size_t q = p + 1;
        while (q < n && ky[q] == ky[p]) ++q;
        for (std::size_t r = p; r < q; ++r) tieOf[static_cast<std::size_t>(iy[r])] = static_cast<int>(ties);
        p = q;
    }
    YTies yTies(ties);
    for (std::size_t p = 0, t = 0; p < n; ++t) {
        std::size_t q = p + 1;
        while (q < n && ky[q] == ky[p]) ++q;
        yTies.setTwiceRank(t, static_cast<std::uint32_t>(p + 1 + q));
        p = q;
    }
    radixSort(kx, spare, tieOf, atSpare);

    // Hoeffding's sums with R, S the average ranks of x and y and Q - 1 the bivariate rank
    // #{x_j < x_i, y_j < y_i} + (#{x_j = x_i, y_j < y_i} + #{x_j < x_i, y_j = y_i}) / 2 +
    // #{j != i: x_j = x_i, y_j = y_i} / 4, taken exactly in whole numbers (2R, 2S, 4(Q - 1)):
    //   16 D1 = sum 4(Q-1) (4(Q-1) - 4), 16 D2 = sum (2R-2)(2R-4)(2S-2)(2S-4),
    //   16 D3 = sum (2R-4)(2S-4) 4(Q-1).
    // x's ties are taken one at a time in the order of x; the pairs left of the tie are counted
    // in y's ties.
    Int128 d1 = 0, d2 = 0, d3 = 0;
    auto add = [&](std::int64_t twiceR, std::int64_t twiceS, std::int64_t fourQ) {
        d1 += static_cast<Int128>(fourQ) * (fourQ - 4);
        d2 += static_cast<Int128>(twiceR - 2) * (twiceR - 4) * (twiceS - 2) * (twiceS - 4);
        d3 += static_cast<Int128>(twiceR - 4) * (twiceS - 4) * fourQ;
    };
    std::vector<std::uint32_t> group;
    for (std::size_t p = 0; p < n;) {
        std::size_t q = p + 1;
        while (q < n && kx[q] == kx[p]) ++q;
        const auto twiceR = static_cast<std::int64_t>(p + 1 + q);
        if (q == p + 1) {
            const auto t = static_cast<std::size_t>(tieOf[p]);
            add(twiceR, yTies.twiceRank(t), 4 * std::int64_t{yTies.leftBelow(t)} + 2 * std::int64_t{yTies.left(t)});
            yTies.add(t);
        } else {
            group.assign(tieOf.begin() + static_cast<std::ptrdiff_t>(p), tieOf.begin() + static_cast<std::ptrdiff_t>(q));
            std::sort(group.begin(), group.end());
            for (std::size_t r = p; r < q; ++r) {
                const auto t = static_cast<std::uint32_t>(tieOf[r]);
                const auto lo = std::lower_bound(group.begin(), group.end(), t);
                const auto hi = std::upper_bound(lo, group.end(), t);
                const auto sameX = static_cast<std::int64_t>(lo - group.begin());
                const auto both = static_cast<std::int64_t>(hi - lo) - 1;
                add(twiceR, yTies.twiceRank(t),
                    4 * std::int64_t{yTies.leftBelow(t)} + 2 * (sameX + std::int64_t{yTies.left(t)}) + both);
            }
            for (std::uint32_t t : group) yTies.add(t);
        }
        p = q;
    }
    // D = 30 ((n-2)(n-3) D1 + D2 - 2(n-2) D3) / (n (n-1) (n-2) (n-3) (n-4)); the numerator is
    // exact, times 16.
    const auto N = static_cast<Int128>(n);
    const Int128 numerator = (N - 2) * (N - 3) * d1 + d2 - 2 * (N - 2) * d3;
    const long double denominator = 16.0L * static_cast<long double>(n) * static_cast<long double>(n - 1) *
                                    static_cast<long double>(n - 2) * static_cast<long double>(n - 3) *
                                    static_cast<long double>(n - 4);
    return static_cast<double>(30.0L * static_cast<long double>(numerator) / denominator);
}

double spatialScore(std::span<const double> value, const SpotGrid& grid) {
    return scoreTiles([&](std::size_t i) { return value[i]; }, tilePlan(grid, value.size()));
}

ArrayQuality assessArrays(const ArrayQualityInput& in) {
    const Dimensions& dims = *in.dims;
    const int NA = dims.NumArrays, NK = dims.NumCases, NC = dims.NumChannels, NS = fitSpots(dims);
    const auto na = static_cast<std::size_t>(std::max(NA, 0));
    const double spots = static_cast<double>(std::max(NS, 0));
    ArrayQuality q;

    // The pooled KS statistics (each shares its work among the threads), then every array's own
    // values, an array a task.
    std::vector<std::vector<double>> ksM(static_cast<std::size_t>(std::max(NK, 0)));
    for (std::size_t k = 0; k < ksM.size(); ++k) {
        std::vector<std::span<const double>> samples;
        for (int a = 1; a <= NA; ++a) samples.push_back(spanOf(in.ma->M, a, static_cast<int>(k) + 1, NS));
        ksM[k] = ksAgainstPool(samples);
    }
    std::vector<double> ksLogI;
    {
        // KS is blind to a monotone change of scale: the intensities stand for their logs.
        std::vector<std::span<const double>> samples;
        for (int a = 1; a <= NA; ++a)
            for (int c = 1; c <= NC; ++c) samples.push_back(spanOf(*in.Intensity, a, c, NS));
        ksLogI = ksPool<true>(samples);
    }
    std::vector<ArrayValues> own(na);
    const TilePlan plan = in.grid ? tilePlan(*in.grid, static_cast<std::size_t>(std::max(NS, 0))) : TilePlan{};
    parallelFor(na, [&](std::size_t a) { own[a] = arrayValues(in, plan, static_cast<int>(a) + 1); });
    q.distance = distances(dims, *in.ma);

    std::vector<double> distance(na, kNaN), ks(na, kNaN), logI(na, kNaN);
    for (std::size_t a = 0; a < na; ++a) {
        double sum = 0.0;
        std::size_t n = 0;
        for (std::size_t b = 0; b < na; ++b)
            if (b != a && std::isfinite(q.distance[a][b])) {
                sum += q.distance[a][b];
                ++n;
            }
        if (n > 0) distance[a] = sum * static_cast<double>(na - 1) / static_cast<double>(n);
        for (const auto& byCase : ksM) takeLargest(ks[a], byCase[a]);
        for (std::size_t c = 0; c < static_cast<std::size_t>(NC); ++c) takeLargest(logI[a], ksLogI[a * static_cast<std::size_t>(NC) + c]);
    }
    auto column = [&](double ArrayValues::*field) {
        std::vector<double> v(na);
        for (std::size_t a = 0; a < na; ++a) v[a] = own[a].*field;
        return v;
    };
    auto counts = [&](const std::vector<int>& perArray) {
        std::vector<double> v(na, kNaN);
        if (perArray.size() >= na)
            for (std::size_t a = 0; a < na; ++a) v[a] = perArray[a];
        return v;
    };
    const QualityFloors& f = kQualityFloors;
    auto share = [](double s) { return formatFloor(100.0 * s, " % of the spots"); };
    std::vector<double> finite;
    for (double v : distance)
        if (std::isfinite(v)) finite.push_back(v);
    const double typical = finite.empty() ? kNaN : medianOf(finite);
    addMetric(q, "Distance", "Mean absolute difference of the normalized log ratio M to every other array, summed.",
              distance, f.distanceOverMedian * typical, formatFloor(f.distanceOverMedian, " times the median array's"));
    addMetric(q, "KS.M", "Kolmogorov-Smirnov statistic of the array's M against all arrays' M pooled.", ks, f.ksM,
              formatFloor(f.ksM, ""));
    addMetric(q, "KS.logI",
              "Kolmogorov-Smirnov statistic of each channel's log2 intensity against all channels of all arrays pooled.",
              logI, f.ksLogI, formatFloor(f.ksLogI, ""));
    addMetric(q, "HoeffdingD", "Hoeffding's D of M on A: the dependence of M on intensity the loess left.",
              column(&ArrayValues::hoeffding), f.hoeffdingD, formatFloor(f.hoeffdingD, ""));
    addMetric(q, "Spatial.M", "Share of M's variation carried by a coarse tiling of the slide (smears, gradients).",
              column(&ArrayValues::spatialM), f.spatialM, formatFloor(f.spatialM, ""));
    addMetric(q, "Spatial.Bg", "Share of the log2 background's variation carried by a coarse tiling of the slide.",
              column(&ArrayValues::spatialBg), f.spatialBg, formatFloor(f.spatialBg, ""));
    addMetric(q, "Flagged.spots", "Spots the scanner flagged.", counts(in.flagged), f.flaggedShare * spots,
              share(f.flaggedShare));
    addMetric(q, "Missing", "Spots without a log ratio M.", column(&ArrayValues::missing), f.missingShare * spots,
              share(f.missingShare));
    addMetric(q, "Saturated", "Spots the scanner marked saturated.", counts(in.saturated), f.saturatedShare * spots,
              share(f.saturatedShare));
    addMetric(q, "Below.bg", "Spots not above their background in some channel.", column(&ArrayValues::belowBg),
              f.belowBgShare * spots, share(f.belowBgShare));

    q.flaggedBy.assign(na, {});
    for (const QualityMetric& m : q.metrics)
        for (std::size_t a = 0; a < na; ++a)
            if (m.flagged[a]) q.flaggedBy[a].push_back(m.name);
    return q;
}

std::string writeQualityTable(Console& con, const std::string& dir, const ArrayQuality& quality,
                              const std::vector<std::string>& files, const std::vector<std::string>& sampleColumns,
                              const std::vector<std::vector<std::string>>& samples) {
    const std::string name = inFolder(dir, kQualityTableName);
    writeOutputFile(
        con, name,
        [&](OutSink& out) {
            out.put("Array\tFile");
            for (const std::string& c : sampleColumns) {
                out.put('\t');
                putTidyText(out, c);
            }
            for (const QualityMetric& m : quality.metrics) {
                out.put('\t');
                out.put(m.name);
            }
            out.put("\tFlagged\n");
            for (std::size_t a = 0; a < quality.flaggedBy.size(); ++a) {
                putInt(out, static_cast<int>(a) + 1);
                out.put('\t');
                if (a < files.size()) putTidyText(out, files[a]);
                for (std::size_t j = 0; j < sampleColumns.size(); ++j) {
                    out.put('\t');
                    if (a < samples.size() && j < samples[a].size()) putTidyText(out, samples[a][j]);
                }
                for (const QualityMetric& m : quality.metrics) {
                    out.put('\t');
                    putQualityNumber(out, a < m.values.size() ? m.values[a] : kNaN);
                }
                out.put('\t');
                for (std::size_t i = 0; i < quality.flaggedBy[a].size(); ++i) {
                    if (i) out.put(',');
                    out.put(quality.flaggedBy[a][i]);
                }
                out.put('\n');
            }
        },
        cannotWrite);
    return name;
}

}  // namespace virelda
