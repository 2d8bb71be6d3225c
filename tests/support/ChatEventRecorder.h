#pragma once
// Records what the chat manager tells its delegates, in the order it reaches the recorder's
// queue, for tests to read and wait on from any thread: the chat events, buddies, the buddy
// list and the blocked list, the connection, the app key and servers, the group list,
// leaving, applications and refusals, and chatroom occupants (sign-in events:
// LoginEventRecorder), prompts and registrations. Each event keeps the queue it arrived on,
// its selector (the delegate's constant, e.g. KQChatManagerChatDelegate::kDidSendMessage), its
// text and number arguments as words (a receipt: its chat id and chatter), its error, and the
// objects it carried.
//
// A recorder records every event, or only the selectors it is given; it answers respondsTo
// only for the selectors named as answered (as a delegate that implements just those would),
// so it changes nothing the manager decides by asking.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ChatService/KQChatManager/KQChatManagerDelegate.h"
#include "ChatService/KQChatManager/types/KQError.h"
#include "ChatService/KQChatManager/types/KQReceipt.h"
#include "platform/dispatch/DispatchQueue.h"

namespace kqtest {

class ChatEventRecorder : public KQChatManagerDelegate {
public:
    struct Event {
        std::string selector;
        std::vector<std::string> words;  // the text and number arguments, in order
        kqchat::Error error;
        std::int64_t code = 0;  // the error's code; 0 without error
        bool hasError = false;
        kqchat::Message message;
        kqchat::Messages messages;
        std::shared_ptr<KQReceipt> receipt;
        kqchat::Group group;
        kqchat::Groups groups;
        std::optional<kqchat::Strings> names;
        kqchat::Buddies buddies, changedBuddies;
        std::shared_ptr<KQChatroom> chatroom;
        std::vector<std::shared_ptr<KQConversation>> conversations;
        std::shared_ptr<platform::DispatchQueue> queue;  // the queue it arrived on

        // The selector and the words, one space apart.
        std::string line() const {
            std::string out = selector;
            for (const auto& w : words) out += " " + w;
            return out;
        }
    };

    using Selectors = std::set<std::string, std::less<>>;
    static constexpr std::chrono::seconds kLimit{60};

    // `record`: the selectors kept (empty: every one); `answer`: those respondsTo names.
    explicit ChatEventRecorder(Selectors record = {}, Selectors answer = {})
        : record_(std::move(record)), answer_(std::move(answer)) {}
    // One whose respondsTo names every event.
    static std::shared_ptr<ChatEventRecorder> answeringAll(Selectors record = {}) {
        auto recorder = std::make_shared<ChatEventRecorder>(std::move(record));
        recorder->answerAll_ = true;
        return recorder;
    }

    bool respondsTo(std::string_view event) const override { return answerAll_ || answer_.count(event) > 0; }

    std::vector<Event> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    // The events since the last take.
    std::vector<Event> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(events_, {});
    }
    void clear() {
        std::lock_guard lock(mutex_);
        events_.clear();
    }
    std::vector<Event> named(std::string_view selector) const {
        std::vector<Event> out;
        for (auto& e : events())
            if (e.selector == selector) out.push_back(e);
        return out;
    }
    std::size_t count(std::string_view selector) const { return named(selector).size(); }
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        for (auto& e : events()) out.push_back(e.line());
        return out;
    }
    // Waits (bounded by a real-time safety limit) until the events so far meet `condition`,
    // which reads only the events it is given (the recorder is locked while it runs).
    bool waitUntil(const std::function<bool(const std::vector<Event>&)>& condition,
                   std::chrono::steady_clock::duration limit = kLimit) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return condition(events_); });
    }
    // Until `times` events of the selector came.
    bool waitFor(std::string_view selector, std::size_t times = 1, std::chrono::steady_clock::duration limit = kLimit) {
        return waitUntil(
            [&](const std::vector<Event>& all) {
                return std::size_t(std::count_if(all.begin(), all.end(),
                                                 [&](const Event& e) { return e.selector == selector; })) >= times;
            },
            limit);
    }
    // Until an event of the selector whose first word is `word` came.
    bool waitForEvent(std::string_view selector, const std::string& word,
                      std::chrono::steady_clock::duration limit = kLimit) {
        return waitUntil(
            [&](const std::vector<Event>& all) {
                return std::any_of(all.begin(), all.end(), [&](const Event& e) {
                    return e.selector == selector && !e.words.empty() && e.words[0] == word;
                });
            },
            limit);
    }
    // The first words of the selector's events so far.
    std::set<std::string> firstWords(std::string_view selector) const {
        std::set<std::string> out;
        for (const auto& e : named(selector))
            if (!e.words.empty()) out.insert(e.words[0]);
        return out;
    }
    // Until an event with this line came.
    bool waitForLine(const std::string& line, std::chrono::steady_clock::duration limit = kLimit) {
        return waitUntil(
            [&](const std::vector<Event>& all) {
                return std::any_of(all.begin(), all.end(), [&](const Event& e) { return e.line() == line; });
            },
            limit);
    }

    // ---- chat
    void willSendMessage(kqchat::Message m, kqchat::Error e) override { add(make(kWillSendMessage, e).with(m)); }
    void didSendMessage(kqchat::Message m, kqchat::Error e) override { add(make(kDidSendMessage, e).with(m)); }
    void didReceiveMessage(kqchat::Message m) override { add(make(kDidReceiveMessage).with(m)); }
    void didReceiveCmdMessage(kqchat::Message m) override { add(make(kDidReceiveCmdMessage).with(m)); }
    void didReceiveMessageId(const std::string& id, const std::string& chatter, kqchat::Error e) override {
        add(make(kDidReceiveMessageId, e, {id, chatter}));
    }
    void didFetchingMessageAttachments(kqchat::Message m, float progress) override {
        add(make(kDidFetchingMessageAttachments, nullptr, {std::to_string(progress)}).with(m));
    }
    void didMessageAttachmentsStatusChanged(kqchat::Message m, kqchat::Error e) override {
        add(make(kDidMessageAttachmentsStatusChanged, e).with(m));
    }
    void didReceiveHasReadResponse(std::shared_ptr<KQReceipt> r) override {
        add(receipt(kDidReceiveHasReadResponse, std::move(r)));
    }
    void didReceiveHasDeliveredResponse(std::shared_ptr<KQReceipt> r) override {
        add(receipt(kDidReceiveHasDeliveredResponse, std::move(r)));
    }
    void didUpdateConversationList(const std::vector<std::shared_ptr<KQConversation>>& list) override {
        Event e = make(kDidUpdateConversationList);
        e.conversations = list;
        add(std::move(e));
    }
    void didUnreadMessagesCountChanged() override { add(make(kDidUnreadMessagesCountChanged)); }
    void willReceiveOfflineMessages() override { add(make(kWillReceiveOfflineMessages)); }
    void didReceiveOfflineMessages(const kqchat::Messages& m) override { add(make(kDidReceiveOfflineMessages).with(m)); }
    void didReceiveOfflineCmdMessages(const kqchat::Messages& m) override {
        add(make(kDidReceiveOfflineCmdMessages).with(m));
    }
    void didFinishedReceiveOfflineMessages() override { add(make(kDidFinishedReceiveOfflineMessages)); }
    void didFinishedReceiveOfflineCmdMessages() override { add(make(kDidFinishedReceiveOfflineCmdMessages)); }
    void didFinishedReceiveOfflineCmdMessages(const kqchat::Messages& m) override {
        add(make(kDidFinishedReceiveOfflineCmdMessagesList).with(m));
    }
    void didFinishedReceiveOfflineMessages(const kqchat::Messages& m) override {
        add(make(kDidFinishedReceiveOfflineMessagesList).with(m));
    }

    // ---- buddies and the blocked list
    void didReceiveBuddyRequest(const std::string& u, const std::optional<std::string>& m) override {
        add(make(kDidReceiveBuddyRequest, nullptr, {u, m.value_or("-")}));
    }
    void didAcceptedByBuddy(const std::string& u) override { add(make(kDidAcceptedByBuddy, nullptr, {u})); }
    void didRejectedByBuddy(const std::string& u) override { add(make(kDidRejectedByBuddy, nullptr, {u})); }
    void didAcceptBuddySucceed(const std::string& u) override { add(make(kDidAcceptBuddySucceed, nullptr, {u})); }
    void didRemovedByBuddy(const std::string& u) override { add(make(kDidRemovedByBuddy, nullptr, {u})); }
    void didUpdateBuddyList(const kqchat::Buddies& list, const kqchat::Buddies& changed, bool isAdd) override {
        Event e = make(kDidUpdateBuddyList, nullptr, {isAdd ? "add" : "remove"});
        e.buddies = list;
        e.changedBuddies = changed;
        add(std::move(e));
    }
    void didUpdateBlockedList(const std::optional<kqchat::Strings>& list) override {
        Event e = make(kDidUpdateBlockedList);
        e.names = list;
        add(std::move(e));
    }
    void didBlockBuddy(const std::string& u, kqchat::Error e) override { add(make(kDidBlockBuddy, e, {u})); }
    void didUnblockBuddy(const std::string& u, kqchat::Error e) override { add(make(kDidUnblockBuddy, e, {u})); }

    // ---- sign-in and the connection
    void didAppkeyChanged() override { add(make(kDidAppkeyChanged)); }
    void didServersChanged() override { add(make(kDidServersChanged)); }
    void didConnectionStateChanged(std::int64_t state) override {
        add(make(kDidConnectionStateChanged, nullptr, {std::to_string(state)}));
    }

    // ---- prompts and registration
    void didReceivePromptStr(const std::string& prompt) override { add(make(kDidReceivePromptStr, nullptr, {prompt})); }
    void didRegisterNewAccount(const std::string& username, const std::string& password,
                               std::shared_ptr<KQError> error) override {
        add(make(kDidRegisterNewAccount, error, {username, password}));
    }

    // ---- groups
    void didUpdateGroupList(const kqchat::Groups& groups, kqchat::Error e) override {
        Event event = make(kDidUpdateGroupList, e);
        event.groups = groups;
        add(std::move(event));
    }
    void groupDidLeave(kqchat::Group g, std::int64_t reason, kqchat::Error e) override {
        Event event = make(kGroupDidLeave, e, {std::to_string(reason)});
        event.group = std::move(g);
        add(std::move(event));
    }
    void didReceiveApplyToJoinGroup(const std::string& id, const std::string& name, const std::string& who,
                                    const std::string& reason) override {
        add(make(kDidReceiveApplyToJoinGroup, nullptr, {id, name, who, reason}));
    }
    void didReceiveGroupRejectFrom(const std::string& id, const std::string& who, const std::string& reason) override {
        add(make(kDidReceiveGroupRejectFrom, nullptr, {id, who, reason}));
    }

    // ---- chatrooms
    void chatroomOccupantDidJoin(std::shared_ptr<KQChatroom> c, const std::string& who) override {
        Event e = make(kChatroomOccupantDidJoin, nullptr, {who});
        e.chatroom = std::move(c);
        add(std::move(e));
    }
    void chatroomOccupantDidLeave(std::shared_ptr<KQChatroom> c, const std::string& who) override {
        Event e = make(kChatroomOccupantDidLeave, nullptr, {who});
        e.chatroom = std::move(c);
        add(std::move(e));
    }

private:
    struct Made : Event {
        Made&& with(kqchat::Message m) && {
            message = std::move(m);
            return std::move(*this);
        }
        Made&& with(const kqchat::Messages& m) && {
            messages = m;
            return std::move(*this);
        }
    };
    static Made make(const char* selector, const kqchat::Error& e = nullptr, std::vector<std::string> words = {}) {
        Made out;
        out.selector = selector;
        out.words = std::move(words);
        out.error = e;
        out.code = e ? e->errorCode() : 0;
        out.hasError = e != nullptr;
        return out;
    }
    static Made receipt(const char* selector, std::shared_ptr<KQReceipt> r) {
        Made out = make(selector);
        if (r) out.words = {r->chatId().value_or(""), r->conversationChatter().value_or("")};
        out.receipt = std::move(r);
        return out;
    }
    void add(Event event) {
        if (!record_.empty() && record_.count(event.selector) == 0) return;
        event.queue = platform::DispatchQueue::current();
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(event));
        changed_.notify_all();
    }

    const Selectors record_, answer_;
    bool answerAll_ = false;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Event> events_;
};

// The recorder read in a test's own wording: each event becomes the word `wording` gives it;
// take, events and waitFor work on those words.
class WordedChatEvents : public ChatEventRecorder {
public:
    using Wording = std::function<std::string(const Event&)>;
    WordedChatEvents(Selectors record, Wording wording)
        : ChatEventRecorder(std::move(record)), wording_(std::move(wording)) {}

    std::vector<std::string> take() { return words(ChatEventRecorder::take()); }
    std::vector<std::string> events() const { return words(ChatEventRecorder::events()); }
    // Whether an event worded `word` came (or comes within `limit`).
    bool waitFor(const std::string& word, std::chrono::steady_clock::duration limit = kLimit) {
        return waitUntil(
            [&](const std::vector<Event>& all) {
                return std::any_of(all.begin(), all.end(), [&](const Event& e) { return wording_(e) == word; });
            },
            limit);
    }

private:
    std::vector<std::string> words(const std::vector<Event>& all) const {
        std::vector<std::string> out;
        for (const auto& e : all) out.push_back(wording_(e));
        return out;
    }
    Wording wording_;
};

}  // namespace kqtest
