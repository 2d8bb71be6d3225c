#pragma once
// Event names recorded in arrival order from any thread; a test takes what came so far.
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace kqtest {

class EventLog {
public:
    void add(std::string event) {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(event));
    }
    // The events since the last take.
    std::vector<std::string> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(events_, {});
    }

private:
    std::mutex mutex_;
    std::vector<std::string> events_;
};

}  // namespace kqtest
