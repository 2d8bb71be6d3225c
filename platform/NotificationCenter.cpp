/*
 * Keeps observers in a map ordered by token and delivers posted notifications to them. A post
 * copies the matching observers out under the lock and calls or queues their blocks after
 * releasing it, so a block may add, remove or post without deadlocking. An observer is shared by
 * the map, the posts under way and the queued deliveries; its removed flag tells the latter two
 * that it has left the map.
 */
#include "platform/NotificationCenter.h"

#include <atomic>
#include <vector>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/NeverDestroyed.h"

namespace platform {

struct NotificationCenter::Observer {
    std::string name;
    const void* object = nullptr;       // identity of the sender filter
    std::weak_ptr<void> objectAlive;     // so a dead sender's address matches nothing
    std::shared_ptr<DispatchQueue> queue;
    Block block;
    std::atomic<bool> removed{false};

    bool matches(const std::string& postedName, const std::shared_ptr<void>& postedObject) const {
        if (!name.empty() && name != postedName) return false;
        if (!object) return true;
        return postedObject.get() == object && !objectAlive.expired();
    }
};

NotificationCenter& NotificationCenter::defaultCenter() {
    static NeverDestroyed<NotificationCenter> center;  // posted to at exit
    return *center;
}

NotificationCenter::ObserverToken NotificationCenter::addObserver(std::string name,
                                                                  const std::shared_ptr<void>& object,
                                                                  std::shared_ptr<DispatchQueue> queue,
                                                                  Block block) {
    auto observer = std::make_shared<Observer>();
    observer->name = std::move(name);
    observer->object = object.get();
    observer->objectAlive = object;
    observer->queue = std::move(queue);
    observer->block = std::move(block);
    std::lock_guard lock(mutex_);
    const ObserverToken token = nextToken_++;
    observers_.emplace(token, std::move(observer));
    return token;
}

void NotificationCenter::removeObserver(ObserverToken token) {
    std::shared_ptr<Observer> observer;
    {
        std::lock_guard lock(mutex_);
        auto it = observers_.find(token);
        if (it == observers_.end()) return;
        // Moved out so that the block and its captures, if this is the last reference, are
        // destroyed after the lock is released.
        observer = std::move(it->second);
        observers_.erase(it);
    }
    // Posts that copied this observer earlier no longer look at the map; the flag is what stops
    // them.
    observer->removed = true;
}

void NotificationCenter::post(const std::string& name, std::shared_ptr<void> object, Value userInfo) {
    std::vector<std::shared_ptr<Observer>> matching;
    {
        std::lock_guard lock(mutex_);
        // Walks in token order, so observers are served in order of adding, and one added during
        // delivery waits for the next post.
        for (const auto& [token, observer] : observers_)
            if (observer->matches(name, object)) matching.push_back(observer);
    }
    if (matching.empty()) return;
    // All deliveries share this one notification, which keeps the sender alive until the last
    // queued block has run.
    auto note = std::make_shared<const Notification>(Notification{name, std::move(object), std::move(userInfo)});
    for (auto& observer : matching) {
        if (observer->removed) continue;  // removed by an earlier observer of this post
        if (observer->queue) {
            observer->queue->async([observer, note] {
                if (!observer->removed) observer->block(*note);
            });
        } else {
            observer->block(*note);
        }
    }
}

}  // namespace platform
