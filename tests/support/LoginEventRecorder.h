/*
 * Turns each delegate callback into an Event appended to one list under a mutex, then wakes the
 * threads blocked in waitFor(). Callbacks may come from another thread than the test's, so readers
 * get copies taken under the lock. The connection callback skips add() because it puts its state
 * in the code field without an error.
 */
#pragma once
// Records the chat manager's sign-in events in the order they reach it, for tests to wait on.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ChatService/KQChatManager/KQChatManagerDelegate.h"
#include "ChatService/KQChatManager/types/KQError.h"
#include "platform/Value.h"

namespace kqtest {

class LoginEventRecorder : public KQChatManagerDelegate {
public:
    struct Event {
        std::string name;
        std::optional<platform::Value> info;
        std::int64_t code = 0;  // the error's code, or the connection state; 0 without error
        // Needed beside code: an error whose code is 0, or a connection state other than 0, would
        // mislead a test that looks at code alone.
        bool hasError = false;
    };

    bool respondsTo(std::string_view) const override { return true; }

    void willAutoLoginWithInfo(const kqchat::Info& info, kqchat::Error e) override { add("willAutoLogin", info, e); }
    void didAutoLoginWithInfo(const kqchat::Info& info, kqchat::Error e) override { add("didAutoLogin", info, e); }
    void didLoginWithInfo(const kqchat::Info& info, kqchat::Error e) override { add("didLogin", info, e); }
    void didLogoffWithError(kqchat::Error e) override { add("didLogoff", std::nullopt, e); }
    void didLoginFromOtherDevice() override { add("didLoginFromOtherDevice", std::nullopt, nullptr); }
    void didRemovedFromServer() override { add("didRemovedFromServer", std::nullopt, nullptr); }
    void didServersChanged() override { add("didServersChanged", std::nullopt, nullptr); }
    void didAppkeyChanged() override { add("didAppkeyChanged", std::nullopt, nullptr); }
    void didConnectionStateChanged(std::int64_t state) override {
        std::lock_guard lock(mutex_);
        events_.push_back(Event{"connection", std::nullopt, state, false});
        cv_.notify_all();
    }

    std::vector<Event> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    // Filters a copy from events(), so the lock is not held during the search and new events are
    // not kept waiting by it.
    std::vector<Event> named(const std::string& name) const {
        std::vector<Event> out;
        for (auto& e : events())
            if (e.name == name) out.push_back(e);
        return out;
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (auto& e : events()) out.push_back(e.name);
        return out;
    }
    // Waits (bounded by a real-time safety limit) until `count` events of that name arrived.
    bool waitFor(const std::string& name, std::size_t count = 1,
                 std::chrono::seconds limit = std::chrono::seconds(60)) {
        std::unique_lock lock(mutex_);
        // Counts from the start of the list, so events that came before the call count too: with
        // one didLogin recorded, a count of 2 is met by the next one. After clear() the count
        // begins again at 0. The result is false when the limit passes first.
        return cv_.wait_for(lock, limit, [&] {
            std::size_t n = 0;
            for (auto& e : events_) n += e.name == name;
            return n >= count;
        });
    }
    void clear() {
        std::lock_guard lock(mutex_);
        events_.clear();
    }

private:
    void add(const char* name, const std::optional<platform::Value>& info, const kqchat::Error& e) {
        std::lock_guard lock(mutex_);
        events_.push_back(Event{name, info, e ? e->errorCode() : 0, e != nullptr});
        cv_.notify_all();
    }

    // Mutable so that the const readers can lock it.
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<Event> events_;
};

}  // namespace kqtest
