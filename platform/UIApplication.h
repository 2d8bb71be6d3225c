#pragma once
// The application object as the messaging client sees it: background tasks and whether it
// is active. A task is
// begun with an expiry handler and ended by its identifier; when the platform's background
// time runs out it calls the handler of every task still running (expireBackgroundTasks,
// which tests call to stand for that moment). The UI layer's application (ui::UIApplication)
// extends this class and becomes the shared instance once made.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace platform {

using UIBackgroundTaskIdentifier = std::uint64_t;
inline constexpr UIBackgroundTaskIdentifier UIBackgroundTaskInvalid = 0;

class UIApplication {
public:
    // The installed instance, else a plain one made on first use.
    static std::shared_ptr<UIApplication> sharedApplication();
    UIApplication() = default;
    virtual ~UIApplication() = default;

    // A new task identifier (never UIBackgroundTaskInvalid); the handler runs at most once,
    // on the thread that expires the tasks, and only while the task is still running.
    UIBackgroundTaskIdentifier beginBackgroundTaskWithExpirationHandler(std::function<void()> handler);
    // Ends the task; an unknown or invalid identifier is ignored.
    void endBackgroundTask(UIBackgroundTaskIdentifier identifier);
    // Calls the handlers of the running tasks (outside the lock; a handler may end its task).
    // Tasks a handler did not end are ended afterwards.
    void expireBackgroundTasks();

    bool isBackgroundTaskRunning(UIBackgroundTaskIdentifier identifier) const;
    std::size_t runningBackgroundTaskCount() const;

    // Whether the application state is active (not inactive, not in the background); read
    // from any thread. The UI layer's application keeps it with its state; a plain one is
    // active until told otherwise.
    bool isActive() const { return active_.load(); }
    void setActive(bool active) { active_.store(active); }

protected:
    // Makes `app` the shared instance from now on.
    static void installSharedApplication(std::shared_ptr<UIApplication> app);

private:
    std::atomic<bool> active_{true};
    mutable std::mutex mutex_;
    UIBackgroundTaskIdentifier nextIdentifier_ = 1;
    std::map<UIBackgroundTaskIdentifier, std::shared_ptr<std::function<void()>>> tasks_;
};

}  // namespace platform
