// The worker pool: every task runs once, deliveries come in order, a failure comes out as the
// sequential run would meet it, and tables are built and released across threads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "numeric/arrays.hpp"
#include "numeric/fatal.hpp"
#include "numeric/parallel.hpp"
#include "numeric/table_memory.hpp"

namespace virelda {
namespace {

// Runs the test body with each number of threads in turn and puts the default back.
class Threads : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override { setThreadCount(GetParam()); }
    void TearDown() override { setThreadCount(0); }
};

// Tasks of uneven length, so that they end out of order on several threads.
void unevenWork(std::size_t i) { std::this_thread::sleep_for(std::chrono::microseconds((i * 7919) % 5 * 200)); }

TEST_P(Threads, EveryTaskRunsOnceAndDeliveriesComeInOrderWithinTheWindow) {
    constexpr std::size_t n = 200, window = 3;
    std::vector<std::atomic<int>> runs(n);
    parallelFor(n, [&](std::size_t i) {
        unevenWork(i);
        ++runs[i];
    });
    for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(runs[i].load(), 1) << i;

    std::vector<std::size_t> delivered;
    std::atomic<std::size_t> started{0};
    std::mutex m;
    parallelOrdered(
        n,
        [&](std::size_t i) {
            ++started;
            unevenWork(i);
            std::lock_guard lock(m);
            // The window: no task runs ahead of the last delivery by more than `window`.
            EXPECT_LT(i, delivered.size() + window);
        },
        [&](std::size_t i) {
            std::lock_guard lock(m);
            delivered.push_back(i);
        },
        window);
    ASSERT_EQ(delivered.size(), n);
    for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(delivered[i], i);
    EXPECT_EQ(started.load(), n);
}

// Tasks 5 and 9 fail (9 possibly first on the clock): the error of 5 comes out, after task 0..5
// have been delivered, and nothing after 5 is delivered. Works for Fatal as for any exception.
TEST_P(Threads, TheLowestFailedTaskGivesTheError) {
    constexpr std::size_t n = 40;
    std::vector<std::size_t> delivered;
    try {
        parallelOrdered(
            n,
            [&](std::size_t i) {
                if (i == 9) ErrorMessage("task 9");
                if (i == 5) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                    ErrorMessage("task 5");
                }
            },
            [&](std::size_t i) { delivered.push_back(i); });
        FAIL() << "no error came out";
    } catch (const Fatal& f) {
        EXPECT_EQ(f.message, "task 5");
    }
    EXPECT_EQ(delivered, (std::vector<std::size_t>{0, 1, 2, 3, 4, 5}));

    EXPECT_THROW(parallelFor(n, [](std::size_t i) {
                     if (i % 3 == 2) throw std::runtime_error("task " + std::to_string(i));
                 }),
                 std::runtime_error);
    try {
        parallelFor(n, [](std::size_t i) {
            if (i >= 11) throw std::runtime_error("task " + std::to_string(i));
        });
        FAIL() << "no error came out";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "task 11");
    }
}

// Work asked for from inside a task runs there, in order; the pool is usable again afterwards.
TEST_P(Threads, WorkFromInsideATaskRunsInOrderOnItsThread) {
    std::vector<std::vector<std::size_t>> inner(8);
    parallelFor(inner.size(), [&](std::size_t i) {
        const auto me = std::this_thread::get_id();
        parallelFor(5, [&](std::size_t j) {
            EXPECT_EQ(std::this_thread::get_id(), me);
            inner[i].push_back(j);
        });
    });
    for (const auto& v : inner) EXPECT_EQ(v, (std::vector<std::size_t>{0, 1, 2, 3, 4}));
}

// Tables built in blocks on several threads at once (each thread its own block), released by
// other threads in another order: every block goes back to the system, and no piece of one
// thread's block serves another thread's table.
TEST_P(Threads, TablesBuiltAndReleasedAcrossThreads) {
    constexpr std::size_t n = 12;
    std::vector<DMatrix> tables(n);
    parallelFor(n, [&](std::size_t i) {
        tables[i] = dmatrix(1, 40, 1, 20000);  // 6.4 MB: a block of its own
        for (long r = 1; r <= 40; ++r)
            for (long c = 1; c <= 20000; c += 997) tables[i][r][c] = static_cast<double>(i);
    });
    for (std::size_t i = 0; i < n; ++i)
        for (long r = 1; r <= 40; ++r) ASSERT_EQ(tables[i][r][1], static_cast<double>(i));
    parallelFor(n, [&](std::size_t i) { free_dmatrix(tables[n - 1 - i]); });
    EXPECT_EQ(detail::tableBlocksHeld(), 0u);
}

INSTANTIATE_TEST_SUITE_P(OneTwoSeven, Threads, ::testing::Values(1, 2, 7));

TEST(Blocks, CoverEveryItemOnce) {
    setThreadCount(3);
    for (std::size_t count : {0u, 1u, 11u, 12u, 1000u, 100001u}) {
        const Blocks b = blocksOf(count, 10);
        std::size_t covered = 0;
        for (std::size_t i = 0; i < b.number(); ++i) {
            EXPECT_EQ(b.first(i), covered);
            EXPECT_GT(b.first(i + 1), b.first(i));
            covered = b.first(i + 1);
        }
        EXPECT_EQ(covered, count);
        if (count >= 10) {
            EXPECT_GE(b.size, 10u);
        }
    }
    setThreadCount(0);
    EXPECT_GE(threadCount(), 1);
    EXPECT_EQ(threadCount(), availableCores());
}

}  // namespace
}  // namespace virelda
