/*
 * Turns each listener callback into a name in one ordered event list and, where the payload is
 * kept, an entry in a second list for that kind of payload. Callbacks go through record(), group
 * events by way of group(), and it stores the payload, appends the name and wakes the waiters in
 * one locked step. A test therefore waits for an event name with waitFor() and then reads a copy
 * through a getter such as messages() or groupEvents(). One mutex guards all the lists, so
 * callbacks and the test may run on different threads. clear() empties everything, including what
 * count() and waitFor() count.
 */
#pragma once
// An XMPPManager listener that records the session's events in order, on a serial queue of
// its own, and lets a test wait (bounded) until a condition on them holds.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Utility/IMCommon/XMPPManager/XMPPDelegate.h"
#include "platform/dispatch/DispatchQueue.h"

namespace kqtest {

class XMPPDelegateRecorder : public XMPPDelegate {
public:
    // The arguments of one login callback. A default-made one, with a null error, is also what
    // lastLogin() returns before any login was recorded.
    struct Login {
        platform::Value info;
        std::shared_ptr<KQError> error;
    };

    // The recorder never dispatches onto this queue itself: its callbacks run on whatever thread
    // calls them, and the mutex, not the queue, protects the lists.
    const std::shared_ptr<platform::DispatchQueue> queue = platform::DispatchQueue::serial("xmpp-recorder");

    // Recorded as "login" whether or not there is an error, so waiting for the event does not
    // prove success; check lastLogin().error for that.
    void xmppDidLoginWithInfo(XMPPManager&, const platform::Value& info, const std::shared_ptr<KQError>& error) override {
        record("login", [&] { logins_.push_back({info, error}); });
    }
    // This callback and the five after it bring no arguments, so their name in the event list is
    // the whole record.
    void xmppDidLogoff() override { record("logoff"); }
    void xmppDidLoginFromOtherDevice() override { record("otherDevice"); }
    void xmppDidRemovedFromServer() override { record("removed"); }
    void xmppWillReconnect() override { record("willReconnect"); }
    void xmppDidReconnect() override { record("didReconnect"); }
    void xmppDidDisconnect() override { record("disconnect"); }
    void xmppDidReceiveMessage(XMPPManager&, const XMPPChatdataPtr& chat) override {
        record("message", [&] { messages_.push_back(chat); });
    }
    // Success, read and delivered receipts share one list in order of arrival, and only the event
    // names tell them apart. After "sendSuccess" and then "hasRead", receipts()[0] is the success
    // and receipts()[1] the read receipt.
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
    // The list and the number are dropped; a test can see only that the fetch succeeded.
    void xmppDidFetchBlockedListSucceed(XMPPManager&, const std::vector<std::string>&, std::uint64_t) override {
        record("blockedList");
    }
    void xmppDidFetchBlockedListFailure(XMPPManager&, const std::shared_ptr<KQError>&, std::uint64_t) override {
        record("blockedListFailure");
    }

    // Group and chatroom events, each with its string arguments ("(nil)" for an absent one)
    // and whether it carried an error.
    struct GroupEvent {
        std::string name;
        std::vector<std::string> args;
        // Only the presence of an error is kept, not the error itself.
        bool hasError = false;
    };
    void xmppDidReceiveGroupInvitationFrom(XMPPManager&, const std::string& room, const std::optional<std::string>& inviter,
                                           const std::optional<std::string>& message,
                                           const std::shared_ptr<KQError>& error) override {
        // The position in args is fixed for each event: an absent inviter still takes index 1 as
        // "(nil)", so the message stays at index 2.
        group("groupInvitation", {room, text(inviter), text(message)}, error);
    }
    void xmppDidReceiveChatroomInvitationFrom(XMPPManager&, const std::string& room,
                                              const std::optional<std::string>& inviter,
                                              const std::optional<std::string>& message,
                                              const std::shared_ptr<KQError>& error) override {
        group("chatroomInvitation", {room, text(inviter), text(message)}, error);
    }
    void xmppDidReceiveGroupRejectFrom(XMPPManager&, const std::string& room, const std::optional<std::string>& invitee,
                                       const std::optional<std::string>& reason,
                                       const std::shared_ptr<KQError>& error) override {
        group("groupReject", {room, text(invitee), text(reason)}, error);
    }
    void xmppDidReceiveApplyJoinGroup(XMPPManager&, const std::string& room, const std::string& from,
                                      const std::string& groupname, const std::string& reason,
                                      const std::shared_ptr<KQError>& error) override {
        group("applyJoinGroup", {room, from, groupname, reason}, error);
    }
    void xmppDidReceiveRejectApplyJoinGroupFrom(XMPPManager&, const std::string& room, const std::string& groupname,
                                                const std::string& reason,
                                                const std::shared_ptr<KQError>& error) override {
        group("rejectApplyJoinGroup", {room, groupname, reason}, error);
    }
    void xmppDidReceiveAcceptApplyJoinGroup(XMPPManager&, const std::string& room, const std::string& from,
                                            const std::string& groupname,
                                            const std::shared_ptr<KQError>& error) override {
        group("acceptApplyJoinGroup", {room, from, groupname}, error);
    }
    void xmppDidReceiveBeKickFromGroup(XMPPManager&, const std::string& room, const std::string& from,
                                       const std::optional<std::string>& groupname,
                                       const std::shared_ptr<KQError>& error) override {
        group("beKick", {room, from, text(groupname)}, error);
    }
    void xmppDidReceiveDestroyedFromGroup(XMPPManager&, const std::string& room, const std::string& from,
                                          const std::optional<std::string>& groupname,
                                          const std::shared_ptr<KQError>& error) override {
        group("destroyed", {room, from, text(groupname)}, error);
    }
    std::vector<GroupEvent> groupEvents() const {
        std::lock_guard lock(mutex_);
        return groupEvents_;
    }

    // How many times `event` was recorded.
    int count(const std::string& event) const {
        std::lock_guard lock(mutex_);
        int n = 0;
        // The comparison binds tighter than +=, so each match adds 1 and each other event adds 0.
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
        // The predicate is checked before the first sleep, so an event that came earlier returns
        // true at once. The count covers everything since the last clear(): to wait for a second
        // "message" after a first, pass times = 2. The loop is repeated here because count() would
        // lock the mutex this thread already holds.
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
        // An empty list gives a null error, just as a login without one does, so wait for "login"
        // before reading this.
        return logins_.empty() ? Login{} : logins_.back();
    }
    void clear() {
        // All lists are emptied under one lock, so no callback can land between them and leave an
        // event without its payload.
        std::lock_guard lock(mutex_);
        events_.clear();
        logins_.clear();
        messages_.clear();
        receipts_.clear();
        failures_.clear();
        groupEvents_.clear();
    }

private:
    static std::string text(const std::optional<std::string>& v) { return v ? *v : "(nil)"; }
    void group(const std::string& name, std::vector<std::string> args, const std::shared_ptr<KQError>& error) {
        // Moving args out is fine because record() runs the lambda once, before it returns, while
        // args is still alive.
        record(name, [&] { groupEvents_.push_back({name, std::move(args), error != nullptr}); });
    }
    void record(const std::string& event, const std::function<void()>& store = {}) {
        std::lock_guard lock(mutex_);  // notified under the lock: a waiter may destroy us next
        // The payload goes in before the name and under the same lock, so a test woken by the
        // event finds its data already there. store runs with the mutex held and must not call the
        // recorder's locking methods, or it would deadlock.
        if (store) store();
        events_.push_back(event);
        cv_.notify_all();
    }

    // Mutable so that the const getters can lock it.
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::string> events_;
    std::vector<Login> logins_;
    std::vector<XMPPChatdataPtr> messages_;
    std::vector<XMPPReceiptRespPtr> receipts_;
    std::vector<XMPPMessagePtr> failures_;
    std::vector<GroupEvent> groupEvents_;
};

}  // namespace kqtest
