#pragma once
// Sends waiting for a connection: each waits on a semaphore filed under its message id until a
// wake-all or its time-out, blocking its thread or as a continuation. The buffer hears the chat manager's events on
// the main queue: the device losing its network, a finished reconnect and a finished
// sign-in wake every waiting send.
//
// Threading: the table is guarded by its own lock; the blocking addMessageToBuffer blocks the
// caller, every other operation returns at once.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "ChatService/KQChatManager/KQChatManagerDelegate.h"
#include "platform/Mutex.h"
#include "platform/dispatch/DispatchSemaphore.h"

class KQChatManager;
class KQMessage;
class KQNetworkMonitor;

class KQMessageSendBuffer : public KQChatManagerDelegate,
                            public std::enable_shared_from_this<KQMessageSendBuffer> {
public:
    static std::shared_ptr<KQMessageSendBuffer> initWithNetworkMonitor(std::shared_ptr<KQNetworkMonitor> monitor);

    // Registers the buffer as a delegate of the chat manager on the main queue.
    void activeWithChatManager(KQChatManager& chatManager);
    // Blocks until a wake-all or `timeOut` seconds; nothing for no message or an empty id. A
    // newer wait of the same id replaces the older entry; an entry that timed out stays filed
    // until the next wake-all.
    void addMessageToBuffer(const std::shared_ptr<KQMessage>& message, double timeOut);
    // The same wait without a thread: `then` runs on `queue` once the wait ends (at once, on
    // `queue`, for no message or an empty id).
    void addMessageToBuffer(const std::shared_ptr<KQMessage>& message, double timeOut,
                            std::shared_ptr<platform::DispatchQueue> queue, std::function<void()> then);
    // Signals every filed semaphore and empties the table.
    void sendAllSemaphoreSignal();
    void clearAllBuffer() { sendAllSemaphoreSignal(); }
    std::size_t count() const;

    std::shared_ptr<KQNetworkMonitor> networkMonitor() const { return networkMonitor_; }

    // ---- chat-manager events -----------------------------------------------------------
    bool respondsTo(std::string_view event) const override;
    // The manager's per-message events are kept off the main queue.
    bool ignores(std::string_view event) const override { return !respondsTo(event); }
    // State 1: the device has no network.
    void didConnectionStateChanged(std::int64_t connectionState) override;
    void didAutoReconnectFinishedWithError(kqchat::Error error) override;
    void didLoginWithInfo(const kqchat::Info& info, kqchat::Error error) override;
    void willAutoReconnect() override {}

private:
    KQMessageSendBuffer() = default;

    std::shared_ptr<KQNetworkMonitor> networkMonitor_;  // kept, not consulted
    mutable platform::Mutex lock_;
    std::map<std::string, platform::DispatchSemaphore> semaphoreDictionary_ GUARDED_BY(lock_);
};
