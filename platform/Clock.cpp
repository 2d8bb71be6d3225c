/*
 * Holds the process-wide clock and the list of observers told when its time jumps. Installing a
 * clock, or moving a manual one, changes the value under a lock, releases it and then notifies, so
 * observers can read the new time without deadlock.
 */
#include "platform/Clock.h"

#include <map>
#include <vector>

#include "platform/NeverDestroyed.h"

namespace platform {

namespace {

// Two separate mutexes: one for the clock in force, one for the observers and their ids.
struct ClockState {
    std::mutex mutex;
    std::shared_ptr<Clock> clock = std::make_shared<SystemClock>();
    std::mutex observerMutex;
    std::map<Clock::ObserverId, std::shared_ptr<std::function<void()>>> observers;
    Clock::ObserverId nextId = 1;
};

ClockState& state() {
    static NeverDestroyed<ClockState> s;  // used by threads at exit
    return *s;
}

}  // namespace

// The caller shares ownership, so a clock replaced meanwhile stays alive until it is done.
std::shared_ptr<Clock> Clock::current() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return s.clock;
}

void Clock::install(std::shared_ptr<Clock> clock) {
    auto& s = state();
    {
        std::lock_guard lock(s.mutex);
        s.clock = clock ? std::move(clock) : std::make_shared<SystemClock>();
    }
    notifyObservers();
}

Clock::ObserverId Clock::addObserver(std::function<void()> observer) {
    auto& s = state();
    std::lock_guard lock(s.observerMutex);
    ObserverId id = s.nextId++;
    s.observers.emplace(id, std::make_shared<std::function<void()>>(std::move(observer)));
    return id;
}

void Clock::removeObserver(ObserverId id) {
    auto& s = state();
    std::lock_guard lock(s.observerMutex);
    s.observers.erase(id);
}

// Copies the list under the lock and calls without it, so an observer may add or remove observers.
// One removed after the copy is taken can still be called once more.
void Clock::notifyObservers() {
    auto& s = state();
    std::vector<std::shared_ptr<std::function<void()>>> copy;
    {
        std::lock_guard lock(s.observerMutex);
        copy.reserve(s.observers.size());
        for (auto& [id, fn] : s.observers) copy.push_back(fn);
    }
    for (auto& fn : copy) (*fn)();
}

TimePoint SystemClock::now() const {
    return std::chrono::time_point_cast<Duration>(std::chrono::steady_clock::now());
}

double SystemClock::secondsSince1970() const {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

// Monotonic time starts at one hour, whatever the wall time given.
ManualClock::ManualClock(double secondsSince1970)
    : now_(TimePoint(std::chrono::hours(1))), wall_(secondsSince1970) {}

TimePoint ManualClock::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

double ManualClock::secondsSince1970() const {
    std::lock_guard lock(mutex_);
    return wall_;
}

void ManualClock::advance(Duration by) {
    {
        std::lock_guard lock(mutex_);
        now_ += by;
        // Nanoseconds become fractional seconds: advancing by 1,500,000,000 ns adds 1.5.
        wall_ += std::chrono::duration<double>(by).count();
    }
    notifyObservers();
}

void ManualClock::setSecondsSince1970(double s) {
    {
        std::lock_guard lock(mutex_);
        wall_ = s;
    }
    notifyObservers();
}

ScopedManualClock::ScopedManualClock(double secondsSince1970)
    : clock_(std::make_shared<ManualClock>(secondsSince1970)) {
    Clock::install(clock_);
}

// Passing null brings in a system clock, not the clock that was installed before the guard.
ScopedManualClock::~ScopedManualClock() { Clock::install(nullptr); }

}  // namespace platform
