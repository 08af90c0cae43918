// Ordering permutations (forder, iorder) and the radix sort of keys.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <numeric>
#include <random>
#include <vector>

#include "numeric/order.hpp"

namespace virelda {
namespace {

std::vector<int> forderOf(const std::vector<double>& x) {
    std::vector<int> order(x.size(), -7);
    forder(x, order);
    return order;
}

std::vector<int> iorderOf(const std::vector<int>& x) {
    std::vector<int> order(x.size(), -7);
    iorder(x, order);
    return order;
}

TEST(Order, PermutationsOfSmallArrays) {
    struct DoubleCase {
        std::vector<double> x;
        std::vector<int> order;
    };
    const DoubleCase doubles[] = {
        {{3.0, 1.0, 2.0}, {2, 3, 1}},
        {{5.0, 1.0, 5.0, 1.0}, {2, 4, 1, 3}},  // equal values keep their input order
        {{1.0, 2.0, 3.0}, {1, 2, 3}},
        {{-0.5}, {1}},
        {{}, {}},
        {{2.0, 2.0, 2.0, 2.0}, {1, 2, 3, 4}},
        {{0.0, -0.0, -1e-300}, {3, 1, 2}},  // 0 and -0 are equal values, so they keep their order
        {{-0.0, 0.0}, {1, 2}},
        {{1e308, -1e308, 1e-308}, {2, 3, 1}},
    };
    for (const DoubleCase& c : doubles) EXPECT_EQ(forderOf(c.x), c.order) << "forder, n = " << c.x.size();

    struct IntCase {
        std::vector<int> x;
        std::vector<int> order;
    };
    const IntCase ints[] = {
        {{2, 3, 1}, {3, 1, 2}},  // applied to a permutation: its inverse
        {{3, 1, 2}, {2, 3, 1}},
        {{1, 2, 3}, {1, 2, 3}},
        {{1}, {1}},
        {{4, 4, 2, 4}, {3, 1, 2, 4}},
        {{INT_MAX, INT_MIN, 0, INT_MIN}, {2, 4, 3, 1}},
    };
    for (const IntCase& c : ints) EXPECT_EQ(iorderOf(c.x), c.order) << "iorder, n = " << c.x.size();

    // An output with room to spare gets exactly n entries.
    std::vector<int> roomy(5, -7);
    forder(std::vector<double>{3.0, 1.0, 2.0}, roomy);
    EXPECT_EQ(roomy, (std::vector<int>{2, 3, 1, -7, -7}));
}

TEST(Order, StablePermutationOnRandomDataWithTies) {
    std::mt19937 gen(7);
    for (int trial = 0; trial < 200; ++trial) {
        const std::size_t n = std::uniform_int_distribution<std::size_t>(1, trial < 150 ? 30 : 20000)(gen);
        std::vector<double> x(n);
        const int distinct = 1 + trial % 12;
        for (double& v : x) v = 0.25 * std::uniform_int_distribution<int>(-distinct, distinct)(gen);
        const std::vector<int> order = forderOf(x);

        std::vector<int> seen(n + 1, 0);
        for (std::size_t k = 0; k < n; ++k) {
            ASSERT_GE(order[k], 1);
            ASSERT_LE(order[k], static_cast<int>(n));
            ++seen[static_cast<std::size_t>(order[k])];
            if (k > 0) {
                const double prev = x[static_cast<std::size_t>(order[k - 1] - 1)];
                const double cur = x[static_cast<std::size_t>(order[k] - 1)];
                ASSERT_LE(prev, cur) << "trial " << trial << ", k = " << k;
                if (prev == cur) {
                    ASSERT_LT(order[k - 1], order[k]) << "ties must keep the positions' order";
                }
            }
        }
        for (std::size_t p = 1; p <= n; ++p) ASSERT_EQ(seen[p], 1) << "position " << p;

        // iorder of the ordering gives each position's rank: the inverse permutation.
        const std::vector<int> rank = iorderOf(order);
        for (std::size_t k = 0; k < n; ++k) ASSERT_EQ(rank[static_cast<std::size_t>(order[k] - 1)], static_cast<int>(k + 1));
    }
}

TEST(Order, NotANumberComesAfterEveryNumberInInputOrder) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(forderOf({nan, 2.0, nan, 1.0}), (std::vector<int>{4, 2, 1, 3}));
    EXPECT_EQ(forderOf({inf, nan, -inf, 0.0}), (std::vector<int>{3, 4, 1, 2}));
    EXPECT_EQ(forderOf({nan, nan, nan}), (std::vector<int>{1, 2, 3}));
}

// A long array (ordered by other means than a short one) with every kind of value: ties, both
// zeros, infinities, denormals and not-a-numbers. The order is the stable sort's.
TEST(Order, LongArraysAreOrderedAsTheStableSortOrdersThem) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const double special[] = {nan, -nan, inf, -inf, 0.0, -0.0, 5e-324, -5e-324, 2.2250738585072014e-308, 1e308, -1e308};
    std::mt19937 gen(3);
    for (std::size_t n : {600u, 5000u}) {
        std::vector<double> x(n);
        for (double& v : x) {
            const unsigned pick = gen() % 10;
            if (pick == 0) v = special[gen() % std::size(special)];
            else if (pick < 5) v = 0.5 * static_cast<int>(gen() % 21) - 5.0;  // many ties
            else v = std::ldexp(static_cast<double>(gen()) - 2147483648.0, static_cast<int>(gen() % 60) - 40);
        }
        std::vector<int> expected(n);
        std::iota(expected.begin(), expected.end(), 1);
        std::stable_sort(expected.begin(), expected.end(), [&](int i, int j) {
            const double a = x[static_cast<std::size_t>(i - 1)], b = x[static_cast<std::size_t>(j - 1)];
            if (std::isnan(a) || std::isnan(b)) return !std::isnan(a) && std::isnan(b);
            return a < b;
        });
        EXPECT_EQ(forderOf(x), expected) << n;
    }
}

// The radix sort on its own, keys alone and with entries carried along, over both digit widths
// (short and long lists) and key sets that differ in every digit, in one digit only (the keys
// end in the spare array after an odd number of passes and come back), in the top bits only, or
// not at all.
TEST(Order, RadixSortSortsKeysAsTheStableSortDoes) {
    std::mt19937_64 gen(5);
    const std::uint64_t top = std::uint64_t{1} << 63;
    for (std::size_t n : {0u, 1u, 2u, 7u, 300u, 2047u, 2048u, 9000u}) {
        for (int kind = 0; kind < 5; ++kind) {
            std::vector<std::uint64_t> keys(n);
            for (std::uint64_t& k : keys) {
                const std::uint64_t r = gen();
                k = kind == 0 ? r                         // every digit differs
                  : kind == 1 ? (r & 0x7) << 20           // one digit of either width
                  : kind == 2 ? top | (r % 5) << 57       // the top bits only, many ties
                  : kind == 3 ? 42                        // all equal
                              : ~(r % 3);                 // near the largest key
            }
            std::vector<int> at(n);
            std::iota(at.begin(), at.end(), 1);
            std::vector<int> expected = at;
            std::stable_sort(expected.begin(), expected.end(), [&](int i, int j) {
                return keys[static_cast<std::size_t>(i - 1)] < keys[static_cast<std::size_t>(j - 1)];
            });
            std::vector<std::uint64_t> sorted = keys, spare(n);
            std::sort(sorted.begin(), sorted.end());

            std::vector<std::uint64_t> alone = keys;
            radixSort(alone, spare);
            EXPECT_EQ(alone, sorted) << "keys alone, n = " << n << ", kind " << kind;

            std::vector<std::uint64_t> carried = keys;
            std::vector<int> atSpare(n);
            radixSort(carried, spare, at, atSpare);
            EXPECT_EQ(carried, sorted) << "n = " << n << ", kind " << kind;
            EXPECT_EQ(at, expected) << "n = " << n << ", kind " << kind;
        }
    }
}

}  // namespace
}  // namespace virelda
