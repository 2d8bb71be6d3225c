// Serial-queue round trips (post a block, the block signals back, wait, repeat) and streams
// (post N blocks, wait for the last) against a plain std::thread + condition_variable
// hand-off doing the same work.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchSemaphore.h"

namespace {

constexpr int kStream = 1000;

// One worker thread fed through a mutex + condition variable.
class HandOffThread {
public:
    HandOffThread() : worker_([this] { loop(); }) {}
    ~HandOffThread() {
        {
            std::lock_guard lock(mutex_);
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
            if (jobs_.empty()) return;
            auto job = std::move(jobs_.front());
            jobs_.pop_front();
            lock.unlock();
            job();
            lock.lock();
        }
    }
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> jobs_;
    bool stop_ = false;
    std::thread worker_;
};

// The signal back for the baseline.
struct Signal {
    std::mutex mutex;
    std::condition_variable cv;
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
Rates baselineRoundTrip, queueRoundTrip, baselineStream, queueStream;

template <class Body>
void measure(benchmark::State& state, Rates& rates, Body body) {
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        body();
        rates.seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        rates.items += kStream;
    }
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
BENCHMARK(BM_SerialQueueRoundTrip)->UseRealTime();
BENCHMARK(BM_BaselineStream)->UseRealTime();
BENCHMARK(BM_SerialQueueStream)->UseRealTime();

void summary(const char* what, const Rates& queue, const Rates& baseline) {
    if (queue.seconds == 0 || baseline.seconds == 0) return;
    std::printf("%-32s serial queue %12.0f/s   thread+cv %12.0f/s   ratio %.2f\n", what, queue.perSecond(),
                baseline.perSecond(), queue.perSecond() / baseline.perSecond());
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("\n");
    summary("async round trips", queueRoundTrip, baselineRoundTrip);
    summary("async stream (blocks)", queueStream, baselineStream);
    return 0;
}
