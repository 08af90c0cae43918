// Speed of the LOWESS smoother and of the lowess normalization at the run's parameters
// (f = 2/3, three robustness iterations, delta = 1% of the range of x).
//
//   bench_lowess                          smoother and normalization at 20,000 to 1,000,000 points
//   LOWESS_POINTS=points.tsv bench_lowess also the smoother on the points of that file (two
//                                         tab-separated columns x, y, x sorted), for a comparison
//                                         with another implementation on the same points
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <ostream>
#include <random>
#include <streambuf>
#include <vector>

#include "normalize/lowess.hpp"
#include "normalize/lowess_normalization.hpp"
#include "numeric/arrays.hpp"

namespace {

using namespace virelda;

struct Points {
    std::vector<double> x, y;
};

// Sorted x from N(8, 2), y = 0.3 sin(x) + N(0, 0.3): a scatter like an MA plot.
Points scatter(int n) {
    std::mt19937_64 rng(1);
    std::normal_distribution<double> ax(8.0, 2.0), noise(0.0, 0.3);
    Points p;
    p.x.resize(static_cast<std::size_t>(n));
    for (double& v : p.x) v = ax(rng);
    std::sort(p.x.begin(), p.x.end());
    for (double v : p.x) p.y.push_back(0.3 * std::sin(v) + noise(rng));
    return p;
}

void smooth(benchmark::State& state, const Points& p) {
    const std::size_t n = p.x.size();
    std::vector<double> ys(n), rw(n), res(n);
    const double delta = 0.01 * (p.x.back() - p.x.front());
    for (auto _ : state) {
        clowess(p.x, p.y, 2.0 / 3.0, 3, delta, ys, rw, res);
        benchmark::DoNotOptimize(ys.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<long>(n));
}

void BM_clowess(benchmark::State& state) { smooth(state, scatter(static_cast<int>(state.range(0)))); }
BENCHMARK(BM_clowess)->Arg(20000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

struct NullBuffer : std::streambuf {
    int overflow(int c) override { return c; }
};

// Two channels of lognormal intensities with an intensity-dependent dye bias and a few
// non-positive spots. The matrix is refilled before every call (outside the timing).
void BM_lowess_normalization(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    std::mt19937_64 rng(2);
    std::normal_distribution<double> level(0.0, 1.2), noise(0.0, 0.25);
    std::vector<double> ch1(static_cast<std::size_t>(n) + 1), ch2(static_cast<std::size_t>(n) + 1);
    for (int s = 1; s <= n; ++s) {
        const double l = level(rng);
        ch1[static_cast<std::size_t>(s)] = std::exp(l + noise(rng)) - 0.05;
        ch2[static_cast<std::size_t>(s)] = std::exp(l + 0.2 * std::tanh(l) + noise(rng)) - 0.05;
    }
    DMatrix x = dmatrix(1, 2, 1, n);
    NullBuffer nullBuffer;
    std::ostream progress(&nullBuffer);
    const LowessProgress dots = progressDots(progress);
    for (auto _ : state) {
        state.PauseTiming();
        for (int s = 1; s <= n; ++s) {
            x[1][s] = ch1[static_cast<std::size_t>(s)];
            x[2][s] = ch2[static_cast<std::size_t>(s)];
        }
        state.ResumeTiming();
        lowess_normalization(x, n, 2, kLowessSpan, kLowessIterations, kLowessDeltaFraction, dots);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_lowess_normalization)->Arg(20000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    static Points filePoints;
    if (const char* path = std::getenv("LOWESS_POINTS")) {
        std::ifstream in(path);
        double x, y;
        while (in >> x >> y) {
            filePoints.x.push_back(x);
            filePoints.y.push_back(y);
        }
        if (!filePoints.x.empty())
            benchmark::RegisterBenchmark("BM_clowess_points_file", [](benchmark::State& s) { smooth(s, filePoints); })
                ->Unit(benchmark::kMillisecond);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
