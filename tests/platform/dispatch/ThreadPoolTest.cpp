#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <openssl/err.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/dispatch/ThreadPool.h"
#include "Helpers.h"
#include "support/ProgramMode.h"

extern "C" char** environ;

using platform::ThreadPool;

namespace {

// The child of the test below: a thread holds OpenSSL's per-thread error state and ends only
// in an exit handler that runs after every handler registered later (OpenSSL's own teardown
// among them, if it registered one).
int lateOpenSslThread(const std::vector<std::string>&) {
    static std::mutex mutex;
    static std::condition_variable cv;
    static bool go = false;
    static std::thread worker;
    std::atexit([] {
        {
            std::lock_guard lock(mutex);
            go = true;
        }
        cv.notify_all();
        worker.join();
    });
    std::promise<void> holding;
    worker = std::thread([&holding] {
        ERR_raise(ERR_LIB_USER, 1);
        holding.set_value();
        std::unique_lock lock(mutex);
        cv.wait(lock, [] { return go; });
    });
    holding.get_future().wait();
    return 0;
}
const bool kLateOpenSslThreadMode = kqtest::registerProgramMode("--late-openssl-thread", lateOpenSslThread);

// Starts threads as usual after failing the first `failures` attempts.
ThreadPool::ThreadStarter failingFirst(std::shared_ptr<std::atomic<int>> failures) {
    return [failures](std::function<void()> body) {
        if (failures->fetch_sub(1) > 0) return false;
        return ThreadPool::startDetachedThread(std::move(body));
    };
}

// A job whose thread could not be started still runs: alone in the pool, and when the only
// worker is blocked waiting for that very job.
TEST(ThreadPool, JobRunsWhenStartingItsThreadFails) {
    {
        auto failures = std::make_shared<std::atomic<int>>(3);
        ThreadPool pool(failingFirst(failures));
        std::promise<void> ran;
        pool.submit([&] { ran.set_value(); });
        EXPECT_EQ(ran.get_future().wait_for(dispatchtest::kPrompt), std::future_status::ready);
        EXPECT_LE(failures->load(), 0);
    }
    {
        auto failures = std::make_shared<std::atomic<int>>(0);
        ThreadPool pool(failingFirst(failures));
        std::promise<void> second;
        auto secondRan = second.get_future().share();
        std::promise<bool> first;
        pool.submit([&] { first.set_value(secondRan.wait_for(dispatchtest::kPrompt) == std::future_status::ready); });
        failures->store(2);  // the next two thread starts fail
        pool.submit([&] { second.set_value(); });
        EXPECT_TRUE(first.get_future().get());
    }
}

// Concurrent jobs blocked on what only a serial queue's drain would do fill the pool: the
// drain still gets a thread, and the cap on concurrent jobs holds while it runs.
TEST(ThreadPool, SerialDrainRunsWhenBlockedJobsFillThePool) {
    constexpr std::size_t kMax = 4;
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t running = 0, mostRunning = 0, finished = 0;
    bool released = false;
    ThreadPool pool(ThreadPool::startDetachedThread, kMax);  // joined before the above go
    auto blocked = [&] {
        std::unique_lock lock(mutex);
        mostRunning = std::max(mostRunning, ++running);
        changed.notify_all();
        const bool woken = changed.wait_for(lock, dispatchtest::kPrompt, [&] { return released; });
        --running;
        finished += woken;
        changed.notify_all();
    };
    for (std::size_t i = 0; i < kMax + 2; ++i) pool.submit(blocked);
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, dispatchtest::kPrompt, [&] { return running == kMax; }));
    }
    pool.submitOvercommit([&] {
        std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    });
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, dispatchtest::kPrompt, [&] { return finished == kMax + 2; }));
    EXPECT_EQ(mostRunning, kMax);
}

// Past the workers started at once, threads start after a grace: jobs that can only finish
// together (each waits until all run) still all get a thread, in both lanes.
TEST(ThreadPool, JobsBeyondTheEagerWorkersThatWaitForEachOtherAllRun) {
    constexpr std::size_t kJobs = ThreadPool::kEagerThreads * 3;
    for (const bool overcommit : {false, true}) {
        SCOPED_TRACE(overcommit ? "overcommit lane" : "regular lane");
        std::mutex mutex;
        std::condition_variable changed;
        std::size_t running = 0, finished = 0;
        ThreadPool pool;  // joined before the above go
        auto together = [&] {
            std::unique_lock lock(mutex);
            ++running;
            changed.notify_all();
            finished += changed.wait_for(lock, dispatchtest::kPrompt, [&] { return running == kJobs; });
            changed.notify_all();
        };
        for (std::size_t i = 0; i < kJobs; ++i) overcommit ? pool.submitOvercommit(together) : pool.submit(together);
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, dispatchtest::kPrompt, [&] { return running == kJobs; }));
        EXPECT_GE(pool.threadCount(), kJobs);  // all running at once, one thread each
        changed.wait_for(lock, dispatchtest::kPrompt, [&] { return finished == kJobs; });
        EXPECT_EQ(finished, kJobs);
    }
}

}  // namespace

// A thread still running as the process exits keeps OpenSSL usable and frees its own state as
// it ends: under the leak checker the program exits cleanly.
TEST(ThreadPool, AThreadEndingAfterTheExitHandlersLeavesNoOpenSslStateBehind) {
    ASSERT_TRUE(kLateOpenSslThreadMode);
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    self[n] = 0;
    std::string flag = "--late-openssl-thread";
    char* argv[] = {self, flag.data(), nullptr};
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    pid_t child = -1;
    const int spawned = posix_spawn(&child, self, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ASSERT_EQ(spawned, 0);
    std::string said;
    char buffer[4096];
    for (ssize_t got; (got = ::read(out[0], buffer, sizeof buffer)) != 0;)
        if (got > 0) said.append(buffer, std::size_t(got));
        else if (errno != EINTR) break;
    ::close(out[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << said;
    EXPECT_EQ(said.find("LeakSanitizer"), std::string::npos) << said;
}
