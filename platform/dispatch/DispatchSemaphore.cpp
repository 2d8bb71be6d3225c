#include "platform/dispatch/DispatchSemaphore.h"

#include <condition_variable>
#include <mutex>

#include "platform/dispatch/ClockWait.h"

namespace platform {

struct DispatchSemaphore::State {
    std::mutex mutex;
    std::condition_variable cv;
    long count;
};

DispatchSemaphore::DispatchSemaphore(long count) : state_(std::make_shared<State>()) {
    state_->count = count;
}

void DispatchSemaphore::signal() {
    {
        std::lock_guard lock(state_->mutex);
        ++state_->count;
    }
    state_->cv.notify_one();
}

bool DispatchSemaphore::wait(Duration timeout) {
    auto& s = *state_;
    return waitWithClock(s.mutex, s.cv, timeout, [&s] {
        if (s.count <= 0) return false;
        --s.count;
        return true;
    });
}

void DispatchSemaphore::waitForever() {
    auto& s = *state_;
    std::unique_lock lock(s.mutex);
    s.cv.wait(lock, [&s] { return s.count > 0; });
    --s.count;
}

}  // namespace platform
