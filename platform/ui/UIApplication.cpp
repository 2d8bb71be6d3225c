#include "platform/ui/UIApplication.h"

#include <utility>
#include <vector>

namespace platform {

std::shared_ptr<UIApplication> UIApplication::sharedApplication() {
    static const std::shared_ptr<UIApplication> instance = std::make_shared<UIApplication>();
    return instance;
}

UIBackgroundTaskIdentifier UIApplication::beginBackgroundTaskWithExpirationHandler(
    std::function<void()> handler) {
    std::lock_guard lock(mutex_);
    UIBackgroundTaskIdentifier identifier = nextIdentifier_++;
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
