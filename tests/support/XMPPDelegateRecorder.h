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
        record("login", [&] { logins.push_back({info, error}); });
    }
    void xmppDidLogoff() override { record("logoff"); }
    void xmppDidLoginFromOtherDevice() override { record("otherDevice"); }
    void xmppDidRemovedFromServer() override { record("removed"); }
    void xmppWillReconnect() override { record("willReconnect"); }
    void xmppDidReconnect() override { record("didReconnect"); }
    void xmppDidDisconnect() override { record("disconnect"); }
    void xmppDidReceiveMessage(XMPPManager&, const XMPPChatdataPtr& chat) override {
        record("message", [&] { messages.push_back(chat); });
    }
    void xmppDidMessageSendSuccess(XMPPManager&, const XMPPReceiptRespPtr& resp) override {
        record("sendSuccess", [&] { receipts.push_back(resp); });
    }
    void xmppDidReceiveHasReadResponse(XMPPManager&, const XMPPReceiptRespPtr& resp) override {
        record("hasRead", [&] { receipts.push_back(resp); });
    }
    void xmppDidReceiveHasDeliveredResponse(XMPPManager&, const XMPPReceiptRespPtr& resp) override {
        record("hasDelivered", [&] { receipts.push_back(resp); });
    }
    void xmppDidMessageSendFailure(XMPPManager&, const XMPPMessagePtr& message) override {
        record("sendFailure", [&] { failures.push_back(message); });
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
    Login lastLogin() const {
        std::lock_guard lock(mutex_);
        return logins.empty() ? Login{} : logins.back();
    }
    void clear() {
        std::lock_guard lock(mutex_);
        events_.clear();
        logins.clear();
        messages.clear();
        receipts.clear();
        failures.clear();
    }

    // Read these only after waiting for their event.
    std::vector<Login> logins;
    std::vector<XMPPChatdataPtr> messages;
    std::vector<XMPPReceiptRespPtr> receipts;
    std::vector<XMPPMessagePtr> failures;

private:
    void record(const std::string& event, const std::function<void()>& store = {}) {
        {
            std::lock_guard lock(mutex_);
            if (store) store();
            events_.push_back(event);
        }
        cv_.notify_all();
    }

    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::string> events_;
};

}  // namespace kqtest
