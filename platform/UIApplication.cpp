/*
 * Holds the shared application instance and the table of running background tasks. Expiry works on
 * a snapshot of the table and asks the live table again before each handler, so a task ended by an
 * earlier handler is passed over. The instance and the table have separate mutexes, and expiry
 * holds neither while a handler runs.
 */
#include "platform/UIApplication.h"

#include <utility>
#include <vector>

namespace platform {

namespace {

std::mutex sharedMutex;
std::shared_ptr<UIApplication>& sharedInstance() {
    static std::shared_ptr<UIApplication> instance;
    return instance;
}

}  // namespace

std::shared_ptr<UIApplication> UIApplication::sharedApplication() {
    std::lock_guard lock(sharedMutex);
    auto& instance = sharedInstance();
    if (!instance) instance = std::make_shared<UIApplication>();
    return instance;
}

void UIApplication::installSharedApplication(std::shared_ptr<UIApplication> app) {
    std::lock_guard lock(sharedMutex);
    // Callers that already hold the previous instance keep it alive; later calls get the new one.
    sharedInstance() = std::move(app);
}

UIBackgroundTaskIdentifier UIApplication::beginBackgroundTaskWithExpirationHandler(
    std::function<void()> handler) {
    std::lock_guard lock(mutex_);
    UIBackgroundTaskIdentifier identifier = nextIdentifier_++;
    // The shared pointer lets the expiry snapshot keep a handler alive while it runs, even if it
    // ends its own task and erases this entry.
    tasks_.emplace(identifier, std::make_shared<std::function<void()>>(std::move(handler)));
    return identifier;
}

void UIApplication::endBackgroundTask(UIBackgroundTaskIdentifier identifier) {
    std::lock_guard lock(mutex_);
    tasks_.erase(identifier);
}

void UIApplication::expireBackgroundTasks() {
    std::vector<std::pair<UIBackgroundTaskIdentifier, std::shared_ptr<std::function<void()>>>> running;
    {
        std::lock_guard lock(mutex_);
        running.assign(tasks_.begin(), tasks_.end());
    }
    for (auto& [identifier, handler] : running) {
        if (!isBackgroundTaskRunning(identifier)) continue;
        if (*handler) (*handler)();
        // Does nothing if the handler has already ended the task.
        endBackgroundTask(identifier);
    }
}

bool UIApplication::isBackgroundTaskRunning(UIBackgroundTaskIdentifier identifier) const {
    std::lock_guard lock(mutex_);
    return tasks_.count(identifier) != 0;
}

std::size_t UIApplication::runningBackgroundTaskCount() const {
    std::lock_guard lock(mutex_);
    return tasks_.size();
}

}  // namespace platform
