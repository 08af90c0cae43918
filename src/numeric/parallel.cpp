#include "numeric/parallel.hpp"

#include <pthread.h>
#include <sched.h>
#include <signal.h>

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace virelda {

namespace {

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// True on a worker, and on the calling thread while it runs a task: work asked for from there
// runs in order on that thread.
thread_local bool insideTask = false;
// True on the pool's workers.
thread_local bool isWorker = false;

// One call of parallelFor or parallelOrdered.
struct Job {
    std::size_t n = 0;
    std::size_t window = 0;  // 0: no bound (parallelFor)
    const std::function<void(std::size_t)>* task = nullptr;
    std::size_t next = 0;       // the next index to start
    std::size_t delivered = 0;  // indices delivered (parallelOrdered)
    std::size_t running = 0;    // tasks under way
    std::vector<char> done;
    std::size_t failed = kNone;  // the lowest index that failed
    std::exception_ptr error;

    bool startable() const {
        return failed == kNone && next < n && (window == 0 || next < delivered + window);
    }
};

class Pool {
public:
    ~Pool() { stopWorkers(); }

    void setThreads(int n) {
        const int wanted = n > 0 ? n : availableCores();
        if (wanted == threads_) return;
        stopWorkers();
        threads_ = wanted;
    }
    int threads() {
        if (threads_ == 0) threads_ = availableCores();
        return threads_;
    }

    void run(std::size_t n, const std::function<void(std::size_t)>& task,
             const std::function<void(std::size_t)>* deliver, std::size_t window) {
        startWorkers();
        Job job;
        job.n = n;
        job.window = deliver != nullptr ? window : 0;
        job.task = &task;
        job.done.assign(n, 0);
        std::unique_lock lock(mutex_);
        job_ = &job;
        work_.notify_all();
        for (;;) {
            // Deliveries first: the text of finished tasks goes out while others run.
            if (deliver != nullptr && job.delivered < n && job.done[job.delivered] &&
                (job.failed == kNone || job.delivered <= job.failed)) {
                const std::size_t i = job.delivered;
                lock.unlock();
                std::exception_ptr deliverError;
                try {
                    (*deliver)(i);
                } catch (...) {
                    deliverError = std::current_exception();
                }
                lock.lock();
                ++job.delivered;
                if (deliverError && (job.failed == kNone || i <= job.failed)) {
                    job.failed = i;
                    job.error = deliverError;
                }
                if (i == job.failed) job.delivered = n;  // nothing after the failure is delivered
                work_.notify_all();
                continue;
            }
            if (job.startable()) {
                runOne(job, lock);
                continue;
            }
            const bool allStarted = job.next == n || job.failed != kNone;
            const bool allDelivered = deliver == nullptr || job.delivered == n;
            if (job.running == 0 && allStarted && allDelivered) break;
            progress_.wait(lock);
        }
        job_ = nullptr;
        lock.unlock();
        if (job.error) std::rethrow_exception(job.error);
    }

private:
    // Takes the next index of the job and runs its task with the lock released.
    void runOne(Job& job, std::unique_lock<std::mutex>& lock) {
        const std::size_t i = job.next++;
        ++job.running;
        lock.unlock();
        std::exception_ptr error;
        insideTask = true;
        try {
            (*job.task)(i);
        } catch (...) {
            error = std::current_exception();
        }
        insideTask = false;
        lock.lock();
        --job.running;
        job.done[i] = 1;
        if (error && (job.failed == kNone || i < job.failed)) {
            job.failed = i;
            job.error = error;
        }
        progress_.notify_all();
    }

    void workerLoop() {
        std::unique_lock lock(mutex_);
        for (;;) {
            work_.wait(lock, [&] { return stop_ || (job_ != nullptr && job_->startable()); });
            if (stop_) return;
            runOne(*job_, lock);
            insideTask = true;  // a worker never starts work of its own
        }
    }

    void startWorkers() {
        const int wanted = threads() - 1;
        if (static_cast<int>(workers_.size()) == wanted) return;
        // Signals are left to the calling thread: the workers start with every signal blocked.
        sigset_t all, before;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &before);
        try {
            while (static_cast<int>(workers_.size()) < wanted) workers_.emplace_back([this] {
                insideTask = true;
                isWorker = true;
                workerLoop();
            });
        } catch (...) {
            // Fewer workers than asked for: the work is shared among those that started.
        }
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
    }

    void stopWorkers() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        work_.notify_all();
        for (std::thread& t : workers_) t.join();
        workers_.clear();
        stop_ = false;
    }

    int threads_ = 0;
    std::mutex mutex_;
    std::condition_variable work_;      // workers wait here for a task to start
    std::condition_variable progress_;  // the calling thread waits here for a task to end
    Job* job_ = nullptr;
    bool stop_ = false;
    std::vector<std::thread> workers_;
};

Pool& pool() {
    static Pool p;
    return p;
}

void runInOrder(std::size_t n, const std::function<void(std::size_t)>& task,
                const std::function<void(std::size_t)>* deliver) {
    for (std::size_t i = 0; i < n; ++i) {
        try {
            task(i);
        } catch (...) {
            if (deliver != nullptr) (*deliver)(i);
            throw;
        }
        if (deliver != nullptr) (*deliver)(i);
    }
}

void runTasks(std::size_t n, const std::function<void(std::size_t)>& task,
              const std::function<void(std::size_t)>* deliver, std::size_t window) {
    if (n == 0) return;
    if (insideTask || n == 1 || pool().threads() == 1) return runInOrder(n, task, deliver);
    pool().run(n, task, deliver, window != 0 ? window : 2 * static_cast<std::size_t>(pool().threads()));
}

}  // namespace

int availableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) return n;
    }
    const unsigned hw = std::thread::hardware_concurrency();
    return hw > 0 ? static_cast<int>(hw) : 1;
}

void setThreadCount(int n) { pool().setThreads(n); }

int threadCount() { return pool().threads(); }

bool onWorker() { return isWorker; }

void parallelFor(std::size_t n, const std::function<void(std::size_t)>& task) { runTasks(n, task, nullptr, 0); }

void parallelOrdered(std::size_t n, const std::function<void(std::size_t)>& task,
                     const std::function<void(std::size_t)>& deliver, std::size_t window) {
    runTasks(n, task, &deliver, window);
}

Blocks blocksOf(std::size_t count, std::size_t minimum) {
    const std::size_t pieces = 4 * static_cast<std::size_t>(threadCount());
    std::size_t size = (count + pieces - 1) / pieces;
    return Blocks{count, std::max<std::size_t>({size, minimum, 1})};
}

}  // namespace virelda
