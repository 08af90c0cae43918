// Speed of the ANOVA fit: one pass per table over the A x V x G cells. The largest case is
// 100 arrays of 5 channels and 50,000 genes (25 million cells, 200 MB of log means), which
// must fit both models well under a second each.
#include <benchmark/benchmark.h>

#include <random>

#include "anova/fit.hpp"
#include "numeric/arrays.hpp"

namespace {

using namespace virelda;

// Log means around 7 with gene, array and variety effects and noise.
DArray logMeans(int A, int V, int G) {
    std::mt19937_64 rng(7);
    std::normal_distribution<double> gene(0.0, 1.5), noise(0.0, 0.3);
    DVector geneEff = dvector(1, G);
    for (int g = 1; g <= G; ++g) geneEff[g] = gene(rng);
    DArray y = darray(1, A, 1, V, 1, G);
    for (int i = 1; i <= A; ++i)
        for (int k = 1; k <= V; ++k)
            for (int g = 1; g <= G; ++g) y[i][k][g] = 7.0 + 0.01 * i - 0.02 * k + geneEff[g] + noise(rng);
    return y;
}

void BM_FitAnovaModel(benchmark::State& state) {
    const int A = static_cast<int>(state.range(0)), V = static_cast<int>(state.range(1)),
              G = static_cast<int>(state.range(2)), model = static_cast<int>(state.range(3));
    const DArray y = logMeans(A, V, G);
    for (auto _ : state) {
        AnovaFit fit = FitAnovaModel(y, A, V, G, model);
        benchmark::DoNotOptimize(fit.RSquare);
    }
    state.SetItemsProcessed(state.iterations() * A * V * G);
}

BENCHMARK(BM_FitAnovaModel)
    ->ArgNames({"arrays", "channels", "genes", "model"})
    ->Args({3, 3, 10000, 1})
    ->Args({10, 2, 20000, 1})
    ->Args({100, 5, 50000, 1})
    ->Args({100, 5, 50000, 2})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
