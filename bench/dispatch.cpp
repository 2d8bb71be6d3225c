// Serial-queue round trips (post a block, the block signals back, wait, repeat) and streams
// (post N blocks, wait for the last) against a plain std::thread + condition_variable
// hand-off doing the same work.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <algorithm>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "BenchMain.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchSemaphore.h"

namespace {

// Measures how fast a platform::DispatchQueue runs small blocks compared with a plain worker
// thread fed through a mutex and a condition variable. Both sides do the same two jobs, kStream
// round trips and a stream of kStream additions closed by one signal. measure() times them for the
// benchmark library and adds to global totals, from which the queue benchmarks take their ratio,
// so the baselines have to run first. summaries() then times the same jobs again by itself and
// prints medians.
constexpr int kStream = 1000;

// One worker thread fed through a mutex + condition variable.
class HandOffThread {
public:
    HandOffThread() : worker_([this] { loop(); }) {}
    ~HandOffThread() {
        {
            std::lock_guard lock(mutex_);
            // Set under the lock so that the worker cannot check its condition, miss the change
            // and then sleep through the notification.
            stop_ = true;
        }
        cv_.notify_one();
        worker_.join();
    }
    void post(std::function<void()> job) {
        {
            std::lock_guard lock(mutex_);
            jobs_.push_back(std::move(job));
        }
        cv_.notify_one();
    }

private:
    void loop() {
        std::unique_lock lock(mutex_);
        for (;;) {
            cv_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
            // Reached with an empty queue only after stop_ was set, so jobs posted before the
            // destructor still run before the thread ends.
            if (jobs_.empty()) return;
            auto job = std::move(jobs_.front());
            jobs_.pop_front();
            // The job runs unlocked, so post() is not held up by a running job.
            lock.unlock();
            job();
            lock.lock();
        }
    }
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> jobs_;
    bool stop_ = false;
    // Declared last so that the mutex, condition variable, queue and flag exist before the thread
    // starts to use them in loop().
    std::thread worker_;
};

// The signal back for the baseline.
struct Signal {
    std::mutex mutex;
    std::condition_variable cv;
    // Remembers signals that arrive before the wait: the worker may finish first, and wait() then
    // finds count at 1 and returns at once.
    long count = 0;
    void signal() {
        {
            std::lock_guard lock(mutex);
            ++count;
        }
        cv.notify_one();
    }
    void wait() {
        std::unique_lock lock(mutex);
        cv.wait(lock, [this] { return count > 0; });
        --count;
    }
};

struct Rates {
    double items = 0;
    double seconds = 0;
    double perSecond() const { return seconds > 0 ? items / seconds : 0; }
};
// These totals keep growing over every run of a benchmark, including the short trial runs the
// library makes to settle its iteration count.
Rates baselineRoundTrip, queueRoundTrip, baselineStream, queueStream;

template <class Body>
void measure(benchmark::State& state, Rates& rates, Body body) {
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        body();
        rates.seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        rates.items += kStream;
    }
    // The library divides this by the elapsed time: 500 iterations in 2 seconds give 500 * 1000 /
    // 2 = 250,000 per second.
    state.counters["per_second"] = benchmark::Counter(double(state.iterations()) * kStream, benchmark::Counter::kIsRate);
}

void BM_BaselineRoundTrip(benchmark::State& state) {
    HandOffThread worker;
    Signal back;
    measure(state, baselineRoundTrip, [&] {
        for (int i = 0; i < kStream; ++i) {
            worker.post([&back] { back.signal(); });
            back.wait();
        }
    });
}

void BM_SerialQueueRoundTrip(benchmark::State& state) {
    auto q = platform::DispatchQueue::serial("bench.roundtrip");
    platform::DispatchSemaphore back(0);
    measure(state, queueRoundTrip, [&] {
        for (int i = 0; i < kStream; ++i) {
            // The block captures a copy of the semaphore, so the wait on the original returns only
            // because copies share one count.
            q->async([back]() mutable { back.signal(); });
            back.waitForever();
        }
    });
    state.counters["ratio_vs_baseline"] = queueRoundTrip.perSecond() / baselineRoundTrip.perSecond();
}

void BM_BaselineStream(benchmark::State& state) {
    HandOffThread worker;
    Signal back;
    measure(state, baselineStream, [&] {
        // sum needs no lock: one worker runs the additions in order, and this thread reads it only
        // after the signal posted behind them. The wait also keeps sum alive while jobs refer to
        // it. The result is 499,500.
        long sum = 0;
        for (int i = 0; i < kStream; ++i) worker.post([&sum, i] { sum += i; });
        worker.post([&back] { back.signal(); });
        back.wait();
        benchmark::DoNotOptimize(sum);
    });
}

void BM_SerialQueueStream(benchmark::State& state) {
    auto q = platform::DispatchQueue::serial("bench.stream");
    platform::DispatchSemaphore back(0);
    measure(state, queueStream, [&] {
        long sum = 0;
        for (int i = 0; i < kStream; ++i) q->async([&sum, i] { sum += i; });
        q->async([back]() mutable { back.signal(); });
        back.waitForever();
        benchmark::DoNotOptimize(sum);
    });
    state.counters["ratio_vs_baseline"] = queueStream.perSecond() / baselineStream.perSecond();
}

// Baselines first: the queue figures compare against them.
BENCHMARK(BM_BaselineRoundTrip)->UseRealTime();
// Wall-clock time matters here because the default, the CPU time of the main thread, would miss
// work done on the other thread and time spent waiting.
BENCHMARK(BM_SerialQueueRoundTrip)->UseRealTime();
BENCHMARK(BM_BaselineStream)->UseRealTime();
BENCHMARK(BM_SerialQueueStream)->UseRealTime();

// The machine may be shared and busy: the summary alternates baseline and queue rounds so both
// see the same conditions, and reports the median of each.
template <class Baseline, class Queue>
void summary(const char* what, Baseline baseline, Queue queue) {
    constexpr int kRounds = 15;
    std::vector<double> b, q;
    auto rate = [](auto& body) {
        const auto start = std::chrono::steady_clock::now();
        body();
        return kStream / std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    for (int i = 0; i < kRounds; ++i) {
        b.push_back(rate(baseline));
        q.push_back(rate(queue));
    }
    auto median = [](std::vector<double>& v) {
        // Only the middle element has to be in place, so a full sort is not needed; with 15 rounds
        // that is index 7, with seven values on either side.
        std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
        return v[v.size() / 2];
    };
    const double mb = median(b), mq = median(q);
    // The ratio is queue over baseline, so above 1 the queue is faster: 300,000/s against
    // 200,000/s prints 1.50.
    std::printf("%-24s serial queue %12.0f/s   thread+cv %12.0f/s   ratio %.2f (medians of %d alternating rounds)\n",
                what, mq, mb, mq / mb, kRounds);
}

void summaries() {
    HandOffThread worker;
    Signal signal;
    auto q = platform::DispatchQueue::serial("bench.summary");
    platform::DispatchSemaphore back(0);
    summary(
        "async round trips",
        [&] {
            for (int i = 0; i < kStream; ++i) {
                worker.post([&signal] { signal.signal(); });
                signal.wait();
            }
        },
        [&] {
            for (int i = 0; i < kStream; ++i) {
                q->async([back]() mutable { back.signal(); });
                back.waitForever();
            }
        });
    summary(
        "async stream",
        [&] {
            long sum = 0;
            for (int i = 0; i < kStream; ++i) worker.post([&sum, i] { sum += i; });
            worker.post([&signal] { signal.signal(); });
            signal.wait();
            benchmark::DoNotOptimize(sum);
        },
        [&] {
            long sum = 0;
            for (int i = 0; i < kStream; ++i) q->async([&sum, i] { sum += i; });
            q->async([back]() mutable { back.signal(); });
            back.waitForever();
            benchmark::DoNotOptimize(sum);
        });
}

}  // namespace

int main(int argc, char** argv) {
    return bench::runAndSummarise(argc, argv, [](const bench::Figures&) {
        std::printf("\n");
        summaries();
        return true;
    });
}
