#pragma once
// The one scheduler behind `after` and timer sources. Deadlines are read from the one clock:
// with the system clock a scheduler thread sleeps until the next one; with a manual clock,
// advancing the clock fires everything due before `advance` returns (each entry's action only
// hands work to a queue). When another clock is installed, the time left carries over.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/Clock.h"
#include "platform/NeverDestroyed.h"

namespace platform {

class TimerScheduler {
public:
    using EntryId = std::uint64_t;

    static TimerScheduler& shared();

    // Calls action once `delay` has passed, then every `interval` when it is positive. A
    // repeating entry that fell behind fires once and resumes on its grid after now.
    // The action must be quick and must not call into the scheduler's clock.
    EntryId schedule(Duration delay, Duration interval, std::function<void()> action);
    // Removes an entry; an action already handed out may still be running.
    void cancel(EntryId id);

    // Entries not yet fired (for tests and diagnostics).
    std::size_t pendingCount() const;

private:
    struct Key {
        TimePoint deadline;
        EntryId id;
        bool operator<(const Key& o) const {
            return deadline != o.deadline ? deadline < o.deadline : id < o.id;
        }
    };
    struct Entry {
        Duration interval;
        std::shared_ptr<std::function<void()>> action;
    };

    TimerScheduler();
    friend class NeverDestroyed<TimerScheduler>;
    void threadLoop();
    void fireDue();
    void followClockLocked();

    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::mutex firingMutex_;  // one batch at a time, so due work reaches queues in order
    std::shared_ptr<Clock> clock_;
    std::map<Key, Entry> entries_;
    std::unordered_map<EntryId, Key> index_;
    EntryId nextId_ = 1;
    bool clockChanged_ = false;
};

}  // namespace platform
