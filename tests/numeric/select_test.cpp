// Order statistics by buckets against a full sort.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "numeric/select.hpp"

namespace virelda {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(OrderStatistics, EveryRankAsAFullSortGivesIt) {
    std::mt19937_64 random(7);
    std::lognormal_distribution<double> intensity(7, 2);
    std::normal_distribution<double> ratio(0, 1);
    // Lists of every shape: skewed, signed, with NaN and infinities, few distinct values, one
    // value repeated, a value far from the rest (most buckets empty, one crowded).
    std::vector<std::vector<double>> lists(6);
    for (int i = 0; i < 20000; ++i) {
        lists[0].push_back(intensity(random));
        lists[1].push_back(ratio(random));
        lists[3].push_back(std::floor(ratio(random) * 3));
        lists[5].push_back(ratio(random) * 1e-3);
    }
    lists[2] = {3, kNaN, -kInf, 0.0, -0.0, 2, kInf, kNaN, -5, 2};
    lists[4] = {4.5, kNaN, 4.5, 4.5};
    lists[5].push_back(1e300);
    for (const std::vector<double>& x : lists) {
        std::vector<double> sorted;
        for (double v : x)
            if (!std::isnan(v)) sorted.push_back(v);
        // -0 before +0, as the bit patterns order them.
        std::sort(sorted.begin(), sorted.end(),
                  [](double a, double b) { return a < b || (a == b && std::signbit(a) && !std::signbit(b)); });
        std::vector<std::size_t> ranks = {0, sorted.size() - 1, sorted.size() / 2, sorted.size() / 4, sorted.size() / 2};
        for (std::size_t r = 1; r < sorted.size(); r += sorted.size() / 7 + 1) ranks.push_back(r);
        std::vector<double> out(ranks.size());
        orderStatistics(x, ranks, out);
        for (std::size_t i = 0; i < ranks.size(); ++i) {
            EXPECT_EQ(out[i], sorted[ranks[i]]) << "rank " << ranks[i] << " of " << sorted.size();
            EXPECT_EQ(std::signbit(out[i]), std::signbit(sorted[ranks[i]])) << "rank " << ranks[i];
        }
    }
}

}  // namespace
}  // namespace virelda
