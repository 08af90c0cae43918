// The run's worker threads: a fixed set of workers that share the independent work of a phase
// (the arrays of the reading and the normalization, the ratios of the statistics, the blocks of
// rows of the large files) with the calling thread.
//
// Work is handed out as tasks numbered 0..n-1. Whatever the number of threads, the outcome is
// the one of running the tasks in order on the calling thread:
//   - a task writes only what belongs to its own index (its array, its block of rows), or
//     something the caller keeps per index;
//   - nothing is printed from a task: a task keeps its text, and the caller prints it in task
//     order (parallelOrdered's deliver runs on the calling thread, in index order);
//   - when tasks fail, the error that comes out is the one of the lowest failed index, the one
//     the sequential run would have met first; tasks above it that have not started are not
//     started.
// With one thread (threadCount() == 1), or when called from inside a task, every task runs on
// the calling thread in order, and deliver(i) right after task(i).
#pragma once

#include <cstddef>
#include <functional>

namespace virelda {

// Cores the process may run on (its CPU affinity); at least 1.
int availableCores();

// Threads the parallel phases use, the calling thread included: n >= 1, or 0 for
// availableCores(). Workers are started when first needed and kept for the rest of the process;
// call it only while no parallel work runs.
void setThreadCount(int n);
int threadCount();

// True on one of the pool's workers. Work done there can take its memory from blocks given back
// when freed (numeric/table_memory.hpp): what a worker's heap keeps for reuse serves only that
// worker, while the calling thread's heap serves the rest of the run.
bool onWorker();

// Runs task(0) .. task(n-1) on the workers and the calling thread and returns when all have
// ended; a failure is rethrown as described above.
void parallelFor(std::size_t n, const std::function<void(std::size_t)>& task);

// As parallelFor; besides, deliver(i) is called on the calling thread for every task in index
// order as soon as it and all before it have ended, so that their text comes out in order
// while later tasks run. When a task fails, deliver is still called for it (after all before it)
// with whatever it kept before failing, and then its error is rethrown. At most `window` tasks
// past the last one delivered are under way or waiting for delivery (0: twice the number of
// threads), which bounds the memory the kept results take.
void parallelOrdered(std::size_t n, const std::function<void(std::size_t)>& task,
                     const std::function<void(std::size_t)>& deliver, std::size_t window = 0);

// Blocks of `count` items for parallel work: at least `minimum` items each, and about four per
// thread so that a slow block does not leave the others idle. Block b covers items
// [first(b), first(b + 1)).
struct Blocks {
    std::size_t count = 0, size = 1;
    std::size_t number() const { return count == 0 ? 0 : (count + size - 1) / size; }
    std::size_t first(std::size_t b) const { return b * size < count ? b * size : count; }
};
Blocks blocksOf(std::size_t count, std::size_t minimum);

}  // namespace virelda
