#pragma once
// An XMPPManager listener that records the session's events in order, on a serial queue of
// its own, and lets a test wait (bounded) until a condition on them holds.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "Utility/IMCommon/XMPPManager/XMPPDelegate.h"
#include "platform/dispatch/DispatchQueue.h"

namespace kqtest {

class XMPPDelegateRecorder : public XMPPDelegate {
public:
    struct Login {
        platform::Value info;
        std::shared_ptr<KQError> error;
    };

    const std::shared_ptr<platform::DispatchQueue> queue = platform::DispatchQueue::serial("xmpp-recorder");

    void xmppDidLoginWithInfo(XMPPManager&, const platform::Value& info, const std::shared_ptr<KQError>& error) override {
        record("login", [&] { logins_.push_back({info, error}); });
    }
    void xmppDidLogoff() override { record("logoff"); }
    void xmppDidLoginFromOtherDevice() override { record("otherDevice"); }
    void xmppDidRemovedFromServer() override { record("removed"); }
    void xmppWillReconnect() override { record("willReconnect"); }
    void xmppDidReconnect() override { record("didReconnect"); }
    void xmppDidDisconnect() override { record("disconnect"); }
    void xmppDidReceiveMessage(XMPPManager&, const XMPPChatdataPtr& chat) override {
        record("message", [&] { messages_.push_back(chat); });
    }
    void xmppDidMessageSendSuccess(XMPPManager&, const XMPPReceiptRespPtr& resp) override {
        record("sendSuccess", [&] { receipts_.push_back(resp); });
    }
    void xmppDidReceiveHasReadResponse(XMPPManager&, const XMPPReceiptRespPtr& resp) override {
        record("hasRead", [&] { receipts_.push_back(resp); });
    }
    void xmppDidReceiveHasDeliveredResponse(XMPPManager&, const XMPPReceiptRespPtr& resp) override {
        record("hasDelivered", [&] { receipts_.push_back(resp); });
    }
    void xmppDidMessageSendFailure(XMPPManager&, const XMPPMessagePtr& message) override {
        record("sendFailure", [&] { failures_.push_back(message); });
    }

    // How many times `event` was recorded.
    int count(const std::string& event) const {
        std::lock_guard lock(mutex_);
        int n = 0;
        for (const auto& e : events_) n += e == event;
        return n;
    }
    std::vector<std::string> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    // Waits (at most `limit` of real time) until `event` was recorded `times` times.
    bool waitFor(const std::string& event, int times = 1, std::chrono::seconds limit = std::chrono::seconds(30)) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, limit, [&] {
            int n = 0;
            for (const auto& e : events_) n += e == event;
            return n >= times;
        });
    }
    // Copies, taken under the lock.
    std::vector<XMPPChatdataPtr> messages() const {
        std::lock_guard lock(mutex_);
        return messages_;
    }
    std::vector<XMPPReceiptRespPtr> receipts() const {
        std::lock_guard lock(mutex_);
        return receipts_;
    }
    std::vector<XMPPMessagePtr> failures() const {
        std::lock_guard lock(mutex_);
        return failures_;
    }
    Login lastLogin() const {
        std::lock_guard lock(mutex_);
        return logins_.empty() ? Login{} : logins_.back();
    }
    void clear() {
        std::lock_guard lock(mutex_);
        events_.clear();
        logins_.clear();
        messages_.clear();
        receipts_.clear();
        failures_.clear();
    }

private:
    void record(const std::string& event, const std::function<void()>& store = {}) {
        std::lock_guard lock(mutex_);  // notified under the lock: a waiter may destroy us next
        if (store) store();
        events_.push_back(event);
        cv_.notify_all();
    }

    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::string> events_;
    std::vector<Login> logins_;
    std::vector<XMPPChatdataPtr> messages_;
    std::vector<XMPPReceiptRespPtr> receipts_;
    std::vector<XMPPMessagePtr> failures_;
};

}  // namespace kqtest
