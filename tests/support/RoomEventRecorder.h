/*
 * Turns room callbacks into text lines that a test can wait for or compare. On the recorder's
 * queue, add appends a line and its IQ under the mutex and wakes the waiters, while the test
 * thread blocks in waitFor or waitUntil, or looks with has and snapshot. Attach the recorder
 * before triggering the events, since earlier ones leave no line.
 */
#pragma once
// Records the events of XMPP rooms as short lines ("join", "leave:2", "fetched:owner:a@x b@x"),
// on a serial queue of its own; waits are bounded in real time.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Utility/IMCommon/XMPPManager/XMPPRoom.h"
#include "platform/dispatch/DispatchQueue.h"

namespace kqtest {

class RoomEventRecorder : public XMPPRoomDelegate {
public:
    // Listens to the room (on the recorder's queue).
    static std::shared_ptr<RoomEventRecorder> on(const std::shared_ptr<XMPPRoom>& room) {
        auto recorder = std::make_shared<RoomEventRecorder>();
        room->addDelegate(recorder, recorder->queue);
        return recorder;
    }

    void xmppRoomDidCreate(XMPPRoom&) override { add("create"); }
    void xmppRoomDidFetchConfigurationForm(XMPPRoom&, const XMPPElementPtr& f) override {
        // Stored under the same lock as its line, so a test woken by "form" finds the form set.
        add("form", [&] { form = f; });
    }
    void xmppRoomDidConfigure(XMPPRoom&, const XMPPIQPtr& iq) override { add("configured", iq); }
    void xmppRoomDidNotConfigure(XMPPRoom&, const XMPPIQPtr& iq) override { add("notConfigured", iq); }
    void xmppRoomDidFailToJoinWithElement(XMPPRoom&, const XMPPElementPtr& error) override {
        add("joinFailed", [&] { joinError = error; });
    }
    void xmppRoomDidSucceedToJoinWithElement(XMPPRoom&, const XMPPElementPtr&) override { add("join"); }
    void xmppRoomDidLeave(XMPPRoom&, XMPPRoomLeaveReason reason) override { add("leave:" + std::to_string(reason)); }
    void xmppRoomDidChangeDescription(XMPPRoom&, const XMPPIQPtr& iq) override { add(withResult("description", iq), iq); }
    void xmppRoomDidNotChangeDescription(XMPPRoom&, const XMPPIQPtr& iq) override {
        add(withResult("notDescription", iq), iq);
    }
    void xmppRoomDidChangeRoomName(XMPPRoom&, const XMPPIQPtr& iq) override { add(withResult("name", iq), iq); }
    void xmppRoomDidNotChangeRoomName(XMPPRoom&, const XMPPIQPtr& iq) override { add(withResult("notName", iq), iq); }
    void xmppRoomDidKickOccupants(XMPPRoom&, const XMPPIQPtr& iq) override { add("kicked", iq); }
    void xmppRoomDidNotKickOccupants(XMPPRoom&, const XMPPIQPtr& iq) override { add("notKicked", iq); }
    void xmppRoomDidBlockOccupants(XMPPRoom&, const XMPPIQPtr& iq) override { add("blocked", iq); }
    void xmppRoomDidNotBlockOccupants(XMPPRoom&, const XMPPIQPtr& iq) override { add("notBlocked", iq); }
    void xmppRoomDidUnblockOccupants(XMPPRoom&, const XMPPIQPtr& iq) override { add("unblocked", iq); }
    void xmppRoomDidNotUnblockOccupants(XMPPRoom&, const XMPPIQPtr& iq) override { add("notUnblocked", iq); }
    void xmppRoomDidChangeAffiliations(XMPPRoom&, const XMPPIQPtr& iq) override { add("affiliations", iq); }
    void xmppRoomDidNotChangeAffiliations(XMPPRoom&, const XMPPIQPtr& iq) override { add("notAffiliations", iq); }
    void xmppRoomDidChangeRole(XMPPRoom&, const XMPPPresencePtr&) override { add("role"); }
    void xmppRoomDidFetchOccupants(XMPPRoom&, const std::vector<XMPPJID>& jids, const std::string& type) override {
        std::string line = "fetched:" + type + ":";
        // The JIDs keep the order in which they were delivered, so a comparison with the whole
        // line depends on it. An empty list of type owner gives "fetched:owner:".
        for (std::size_t i = 0; i < jids.size(); ++i) line += (i ? " " : "") + jids[i].bare();
        add(line);
    }
    void xmppRoomDidNotFetchOccupants(XMPPRoom&, const XMPPIQPtr& iq, const std::string& type) override {
        add("notFetched:" + type, iq);
    }
    void xmppRoomDidDestroy(XMPPRoom&, const XMPPIQPtr& iq) override { add("destroyed", iq); }
    void xmppRoomDidNotDestroy(XMPPRoom&, const XMPPIQPtr& iq) override { add("notDestroyed", iq); }
    void xmppRoomOccupantDidJoin(XMPPRoom&, const XMPPJID& jid, const XMPPPresencePtr&) override {
        // In a room JID the resource is the occupant's nickname, so room@host/ann gives
        // "occupantJoin:ann".
        add("occupantJoin:" + jid.resource());
    }
    void xmppRoomOccupantDidLeave(XMPPRoom&, const XMPPJID& jid, const XMPPPresencePtr&) override {
        add("occupantLeave:" + jid.resource());
    }
    void xmppRoomDidEditPrivileges(XMPPRoom&, const XMPPIQPtr& iq) override { add("edited", iq); }

    // Waits until a line equal to `line` was recorded.
    bool waitFor(const std::string& line) {
        // Lines recorded before the call count too, so call clear() before repeating an action
        // that gives the same line.
        return waitUntil([&] { return indexOf(line) >= 0; });
    }
    // The condition runs with the mutex held. It may read the fields and call indexOf, but not
    // has, snapshot, clear or iqOf, which would lock the mutex a second time. It is tested before
    // the first wait, and the result is false if it still fails after 30 seconds.
    bool waitUntil(const std::function<bool()>& condition) {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, std::chrono::seconds(30), condition);
    }
    // Position of the line, -1 when absent (call with the mutex held, or via has()).
    int indexOf(const std::string& line) const {
        for (std::size_t i = 0; i < lines.size(); ++i)
            if (lines[i] == line) return static_cast<int>(i);
        return -1;
    }
    bool has(const std::string& line) {
        std::lock_guard lock(mutex);
        return indexOf(line) >= 0;
    }
    std::vector<std::string> snapshot() {
        // Copied under the lock, so the caller can go through the lines while more events arrive.
        std::lock_guard lock(mutex);
        return lines;
    }
    void clear() {
        std::lock_guard lock(mutex);
        // Both lists must be emptied together, or iqOf would pair a line with an older event's IQ.
        // form and joinError keep their last values.
        lines.clear();
        iqs.clear();
    }
    // The IQ that came with the first event of that line (nullptr for none or a time-out).
    XMPPIQPtr iqOf(const std::string& line) {
        // Does not wait, so call waitFor first; an event still to come gives nullptr.
        std::lock_guard lock(mutex);
        const int i = indexOf(line);
        return i < 0 ? nullptr : iqs[static_cast<std::size_t>(i)];
    }

    // Being serial, it runs the callbacks one at a time, so the lines keep the order of delivery.
    const std::shared_ptr<platform::DispatchQueue> queue = platform::DispatchQueue::serial("room-events");
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::string> lines;
    std::vector<XMPPIQPtr> iqs;
    XMPPElementPtr form;
    XMPPElementPtr joinError;

private:
    // Appends the text of the IQ's result child: a child holding 0 gives "name:0", and a missing
    // IQ or child gives "name:(none)".
    static std::string withResult(const std::string& name, const XMPPIQPtr& iq) {
        auto result = iq ? iq->elementForName("result") : nullptr;
        return name + ":" + (result ? result->stringValue() : std::string("(none)"));
    }
    void add(const std::string& line, const XMPPIQPtr& iq = nullptr) {
        add(line, [] {}, iq);
    }
    // The other overload ends here too. iqs gets an entry even when the event has no IQ, which
    // keeps its positions equal to those of lines: "join" and then "configured" store nullptr and
    // the IQ, so iqOf("configured") reads index 1.
    void add(const std::string& line, const std::function<void()>& also, const XMPPIQPtr& iq = nullptr) {
        std::lock_guard lock(mutex);
        also();
        lines.push_back(line);
        iqs.push_back(iq);
        cv.notify_all();
    }
};

}  // namespace kqtest
