#pragma once
// The process-wide notification centre: named notifications with an optional sender object
// and a userInfo value, delivered to block observers.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/Value.h"
#include "platform/NeverDestroyed.h"

namespace platform {

class DispatchQueue;

struct Notification {
    std::string name;
    std::shared_ptr<void> object;
    Value userInfo;  // null when none
};

class NotificationCenter {
public:
    using ObserverToken = std::uint64_t;  // 0 is never a valid token
    using Block = std::function<void(const Notification&)>;

    static NotificationCenter& defaultCenter();

    // Observes notifications named `name` (empty = any name) sent by `object` (null = any
    // sender; the sender is matched by identity and not kept alive). With a queue the block
    // runs there with `async`; with none it runs synchronously on the posting thread.
    ObserverToken addObserver(std::string name, const std::shared_ptr<void>& object,
                              std::shared_ptr<DispatchQueue> queue, Block block);
    // Deliveries that have not started yet are dropped, queued ones included (a block
    // already running finishes). Safe from inside any observer block, its own included.
    void removeObserver(ObserverToken token);
    // Delivers to every matching observer. Safe from inside an observer block.
    void post(const std::string& name, std::shared_ptr<void> object = nullptr, Value userInfo = Value());

    NotificationCenter() = default;
    friend class NeverDestroyed<NotificationCenter>;
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;

private:
    struct Observer;

    std::mutex mutex_;
    std::map<ObserverToken, std::shared_ptr<Observer>> observers_;  // in order of adding
    ObserverToken nextToken_ = 1;
};

}  // namespace platform
