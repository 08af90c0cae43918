// rMedian over a channel-sized array: distinct values against long runs of one value.
//
// A channel whose intensities are mostly equal (saturated spots, background-subtracted zeros,
// integer exports with few levels) must cost about what distinct values cost: the selection
// counts values into buckets and searches only the buckets of the middle ranks, whatever
// their runs. std::sort on a copy is the yardstick.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <vector>

#include "numeric/stats.hpp"

namespace {

enum class Kind { Distinct, NinetyPercentEqual, AllEqual, ByteLevels };

std::vector<double> makeValues(Kind kind, std::size_t n) {
    std::mt19937_64 gen(12345);
    std::uniform_real_distribution<double> uniform(0.0, 65535.0);
    std::vector<double> v(n);
    switch (kind) {
    case Kind::Distinct:
        for (double& x : v) x = uniform(gen);
        break;
    case Kind::NinetyPercentEqual:
        // 90% one value, in the middle of the range, the rest spread on both sides.
        for (std::size_t i = 0; i < n; ++i) v[i] = (i % 10 == 0) ? uniform(gen) : 1000.0;
        std::shuffle(v.begin(), v.end(), gen);
        break;
    case Kind::AllEqual:
        std::fill(v.begin(), v.end(), 1000.0);
        break;
    case Kind::ByteLevels:
        for (double& x : v) x = static_cast<double>(std::uniform_int_distribution<int>(0, 255)(gen));
        break;
    }
    return v;
}

void BM_rMedian(benchmark::State& state, Kind kind) {
    const std::vector<double> values = makeValues(kind, static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(virelda::rMedian(values));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_StdSortMedian(benchmark::State& state, Kind kind) {
    const std::vector<double> values = makeValues(kind, static_cast<std::size_t>(state.range(0)));
    std::vector<double> scratch(values.size());
    for (auto _ : state) {
        std::copy(values.begin(), values.end(), scratch.begin());
        std::sort(scratch.begin(), scratch.end());
        const std::size_t n = scratch.size();
        benchmark::DoNotOptimize(n % 2 ? scratch[n / 2] : (scratch[n / 2 - 1] + scratch[n / 2]) * 0.5);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

constexpr long kN = 1000000;

BENCHMARK_CAPTURE(BM_rMedian, distinct, Kind::Distinct)->Arg(kN)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_rMedian, ninety_percent_equal, Kind::NinetyPercentEqual)->Arg(kN)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_rMedian, all_equal, Kind::AllEqual)->Arg(kN)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_rMedian, byte_levels, Kind::ByteLevels)->Arg(kN)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_StdSortMedian, distinct, Kind::Distinct)->Arg(kN)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_StdSortMedian, ninety_percent_equal, Kind::NinetyPercentEqual)->Arg(kN)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
