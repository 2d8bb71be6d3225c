#pragma once
// The one clock every timer, delay, time-out and date reads. Tests install a ManualClock and
// advance it instead of waiting.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace platform {

using Duration = std::chrono::nanoseconds;
using TimePoint = std::chrono::time_point<std::chrono::steady_clock, Duration>;

inline Duration seconds(double s) {
    return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(s));
}

class Clock {
public:
    virtual ~Clock() = default;

    // Monotonic time for timers and time-outs.
    virtual TimePoint now() const = 0;
    // Wall time: seconds since 1970-01-01 UTC.
    virtual double secondsSince1970() const = 0;
    // A manual clock only moves when advanced: sleepers must wait for a change notice
    // instead of a real-time deadline.
    virtual bool isManual() const { return false; }

    // The clock in force (the system clock unless a test installed another).
    static std::shared_ptr<Clock> current();
    // Installs a clock; nullptr restores the system clock. Observers are told.
    static void install(std::shared_ptr<Clock> clock);

    // Observers are called (on the thread that moved the time) whenever the time in force
    // jumps: a manual clock advanced or set, or another clock installed. Sleepers re-check
    // their deadlines then.
    using ObserverId = std::uint64_t;
    static ObserverId addObserver(std::function<void()> observer);
    static void removeObserver(ObserverId id);

protected:
    static void notifyObservers();
};

class SystemClock final : public Clock {
public:
    TimePoint now() const override;
    double secondsSince1970() const override;
};

// Starts at the given wall time and a fixed monotonic origin; moves only when told.
class ManualClock final : public Clock {
public:
    explicit ManualClock(double secondsSince1970 = 1'700'000'000.0);

    TimePoint now() const override;
    double secondsSince1970() const override;
    bool isManual() const override { return true; }

    // Moves both the monotonic and the wall time forward, then tells the observers.
    void advance(Duration by);
    void advanceSeconds(double s) { advance(seconds(s)); }
    // Sets the wall time only (the monotonic time does not go back).
    void setSecondsSince1970(double s);

private:
    mutable std::mutex mutex_;
    TimePoint now_;
    double wall_;
};

// Installs a manual clock for the life of the guard and restores the system clock after.
class ScopedManualClock {
public:
    explicit ScopedManualClock(double secondsSince1970 = 1'700'000'000.0);
    ~ScopedManualClock();
    ScopedManualClock(const ScopedManualClock&) = delete;
    ScopedManualClock& operator=(const ScopedManualClock&) = delete;
    ManualClock& clock() { return *clock_; }
    ManualClock* operator->() { return clock_.get(); }

private:
    std::shared_ptr<ManualClock> clock_;
};

}  // namespace platform
