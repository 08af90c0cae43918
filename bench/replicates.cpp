// Speed of the results phase on large experiments: the replicate statistics, and the
// normalized-data and merge result files written to /dev/null (formatting and buffering only);
// and the two users of the radix sort: a gene's ratios, the order of every spot's average log
// intensity.
//
//   bench_replicates    up to 100 arrays x 100,000 spots
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "console/cells.hpp"
#include "console/format.hpp"
#include "console/output_file.hpp"
#include "numeric/order.hpp"
#include "results/merge_files.hpp"
#include "results/normalized_file.hpp"
#include "results/replicates.hpp"

namespace {

using namespace virelda;

Dimensions dimensionsOf(int arrays, int spots, int replicates) {
    Dimensions d;
    d.NumArrays = arrays;
    d.NumReplicates = replicates;
    d.NumChannels = 2;
    d.NumCases = 1;
    d.SpotNumber = spots;
    // The division drops a remainder: 20,000 spots in triplicate give 6666 genes and leave two
    // spots over, 100,000 give 33,333 and leave one.
    d.NumGenes = spots / replicates;
    return d;
}

// Log-normal ratios around 1 with one spot in fifty unusable and one in a hundred far off.
DArray ratios(const Dimensions& d) {
    std::mt19937_64 rng(7);
    std::normal_distribution<double> logRatio(0.0, 0.4);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    DArray r = darray(1, d.NumArrays, 1, d.NumCases, 1, d.SpotNumber);
    for (int a = 1; a <= d.NumArrays; ++a)
        for (int s = 1; s <= d.SpotNumber; ++s) {
            // One uniform draw decides the kind of spot: below 0.02 the ratio is 0, above 0.99 it
            // is multiplied by 30, and otherwise it is the plain log-normal value.
            const double p = u(rng);
            r[a][1][s] = p < 0.02 ? 0.0 : std::exp(logRatio(rng)) * (p > 0.99 ? 30.0 : 1.0);
        }
    return r;
}

// Turns ratios stored by array and spot into one run per gene, the replicates of array 1 first,
// then those of array 2. With three replicates, replicate 1 of array 2 goes to index (2 - 1) * 3 +
// 1 = 4, and 100 arrays give 300 values per gene.
DArray geneRatios(const Dimensions& d, const DArray& ratio) {
    const int M = d.NumArrays * d.NumReplicates;
    DArray g = darray(1, d.NumGenes, 1, d.NumCases, 1, M);
    for (int gene = 1; gene <= d.NumGenes; ++gene)
        for (int a = 1; a <= d.NumArrays; ++a)
            for (int r = 1; r <= d.NumReplicates; ++r)
                g[gene][1][(a - 1) * d.NumReplicates + r] = ratio[a][1][spotOf(d, gene, r)];
    return g;
}

void BM_ReplicateStats(benchmark::State& state) {
    const Dimensions d = dimensionsOf(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), 3);
    // The input is built once before the loop, so only the statistics are timed.
    const DArray gr = geneRatios(d, ratios(d));
    for (auto _ : state) {
        ReplicateStats st = computeReplicateStats(d, gr);
        benchmark::DoNotOptimize(st.PValue[1][1]);
    }
    state.counters["genes/s"] = benchmark::Counter(static_cast<double>(d.NumGenes) * static_cast<double>(state.iterations()),
                                                   benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReplicateStats)->Args({4, 20000})->Args({100, 100000})->Unit(benchmark::kMillisecond);

// A gene's ratios sorted as the statistics sort them, against a sort by comparison. Each
// iteration takes the next of many lists, so that no branch predictor learns them.
std::vector<std::vector<double>> ratioLists(std::size_t n) {
    std::mt19937_64 rng(3);
    std::normal_distribution<double> logRatio(0.0, 0.4);
    std::vector<std::vector<double>> lists(1024, std::vector<double>(n));
    for (auto& list : lists)
        for (double& v : list) v = std::exp(logRatio(rng));
    return lists;
}

template <class Sort>
void sortLists(benchmark::State& state, Sort sort) {
    const auto lists = ratioLists(static_cast<std::size_t>(state.range(0)));
    std::vector<double> v(lists[0].size());
    std::size_t next = 0;
    for (auto _ : state) {
        // The sort works in place, so each iteration needs a fresh unsorted copy. The copy is
        // timed, but equally for both sorts, so it narrows their ratio without favouring either.
        std::copy(lists[next].begin(), lists[next].end(), v.begin());
        next = (next + 1) % lists.size();
        sort(v);
        benchmark::DoNotOptimize(v.data());
    }
}

void BM_SortRatios(benchmark::State& state) {
    // The work arrays are as long as a list and are allocated once, which keeps allocation out of
    // the timing.
    std::vector<std::uint64_t> keys(static_cast<std::size_t>(state.range(0))), spare(keys.size());
    sortLists(state, [&](std::vector<double>& v) { sortRatios(v, keys, spare); });
}
BENCHMARK(BM_SortRatios)->Arg(48)->Arg(64)->Arg(96)->Arg(300)->Arg(1000);

void BM_SortRatiosByComparison(benchmark::State& state) {
    sortLists(state, [](std::vector<double>& v) { std::sort(v.begin(), v.end()); });
}
BENCHMARK(BM_SortRatiosByComparison)->Arg(48)->Arg(64)->Arg(96)->Arg(300)->Arg(1000);

// forder of average log2 intensities of integer-valued exports (many ties).
void BM_OrderOfIntensities(benchmark::State& state) {
    std::mt19937_64 rng(5);
    // Starting at 1 keeps the logarithm finite.
    std::uniform_int_distribution<int> intensity(1, 60000);
    std::vector<double> A(static_cast<std::size_t>(state.range(0)));
    for (double& v : A) v = 0.5 * (std::log2(intensity(rng)) + std::log2(intensity(rng)));
    std::vector<int> order(A.size());
    for (auto _ : state) {
        forder(A, order);
        benchmark::DoNotOptimize(order.data());
    }
}
BENCHMARK(BM_OrderOfIntensities)->Arg(1000)->Arg(2000)->Arg(4000)->Arg(10000)->Arg(100000);

// Holds everything the two file writers need, built once outside their timed loops. The replicate
// count is fixed at 3, and the gene names follow it: (s + 2) / 3 names spots 1 to 3 gene1 and spot
// 4 gene2.
struct Experiment {
    Dimensions d;
    CharMatrix names, genes;
    Design design;
    DMatrix mean, median;
    DArray intensity, ratio;
    explicit Experiment(int arrays, int spots) : d(dimensionsOf(arrays, spots, 3)) {
        names = cmatrix(1, arrays, 50);
        genes = cmatrix(1, spots, 500);
        for (int a = 1; a <= arrays; ++a) names.set(a, "array" + std::to_string(a) + ".txt");
        for (int s = 1; s <= spots; ++s) genes.set(s, "gene" + std::to_string((s + 2) / 3));
        design.Dye = carray(1, arrays, 1, 2, 10);
        design.ChannelName = carray(1, arrays, 1, 2, 10);
        design.ImageFile = carray(1, arrays, 1, 2, 100);
        design.ControlChannel = ivector(1, arrays);
        design.Case = imatrix(1, arrays, 1, 1);
        mean = dmatrix(1, arrays, 1, 2);
        median = dmatrix(1, arrays, 1, 2);
        for (int a = 1; a <= arrays; ++a) {
            design.Dye[a].set(1, "Cy5"), design.Dye[a].set(2, "Cy3");
            design.ControlChannel[a] = 1, design.Case[a][1] = 2;
        }
        ratio = ratios(d);
        intensity = darray(1, arrays, 1, 2, 1, spots);
        for (int a = 1; a <= arrays; ++a)
            for (int s = 1; s <= spots; ++s) {
                // Channel 1 is a plain ramp and channel 2 is channel 1 times the ratio, so
                // intensities and ratios agree. Where the ratio is 0, channel 2 is 0 as well.
                intensity[a][1][s] = 0.5 + 1e-3 * s;
                intensity[a][2][s] = intensity[a][1][s] * ratio[a][1][s];
            }
    }
};

void BM_NormalizedFile(benchmark::State& state) {
    const Experiment e(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    std::FILE* null = std::fopen("/dev/null", "w");
    for (auto _ : state) {
        // A new sink for each iteration makes every pass start with nothing buffered, and the
        // flush puts the last partial buffer into the measured time.
        OutSink out(null);
        writeNormalizedBody(out, e.d, {e.names, e.genes, e.design, 1, e.mean, e.median, e.intensity, e.ratio});
        out.flush();
    }
    std::fclose(null);
    // Counts three cells per array and spot, so 4 arrays of 20,000 spots make 240,000 cells per
    // iteration.
    state.counters["cells/s"] = benchmark::Counter(
        3.0 * e.d.NumArrays * e.d.SpotNumber * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_NormalizedFile)->Args({4, 20000})->Args({100, 100000})->Unit(benchmark::kMillisecond);

void BM_MergeFile(benchmark::State& state) {
    const Experiment e(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    // The statistics are computed before the loop, so only the writing of the merge file is timed.
    const ReplicateStats st = computeReplicateStats(e.d, geneRatios(e.d, e.ratio));
    std::FILE* null = std::fopen("/dev/null", "w");
    for (auto _ : state) {
        OutSink out(null);
        writeMergeBody(out, e.d, 1, e.names, e.genes, e.design, st);
        out.flush();
    }
    std::fclose(null);
}
BENCHMARK(BM_MergeFile)->Args({100, 100000})->Unit(benchmark::kMillisecond);

// One "%lf" cell: std::to_chars against printf-style formatting through OutSink.
void BM_CellToChars(benchmark::State& state) {
    std::FILE* null = std::fopen("/dev/null", "w");
    OutSink out(null);
    double v = 0.123456789;
    for (auto _ : state) {
        putFixed(out, v);
        // The step changes the digits each time, so no single value is formatted over and over.
        // The number also grows, to about 1,000,900 after a million iterations, so longer runs
        // format more digits on average.
        v += 1.0009;
    }
    // The sink outlives the fclose below, so its buffered text has to be written while the file is
    // still open.
    out.flush();
    std::fclose(null);
}
BENCHMARK(BM_CellToChars);

void BM_CellPrintf(benchmark::State& state) {
    std::FILE* null = std::fopen("/dev/null", "w");
    OutSink out(null);
    double v = 0.123456789;
    for (auto _ : state) {
        // Takes the same start value and step as BM_CellToChars, so the two differ in how the cell
        // is formatted and handed to the sink.
        out.put(sformat("%lf", v));
        v += 1.0009;
    }
    out.flush();
    std::fclose(null);
}
BENCHMARK(BM_CellPrintf);

}  // namespace

BENCHMARK_MAIN();
