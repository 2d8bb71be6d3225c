#pragma once
// The record behind a conversation: chatter (lower-cased), type, unread count, whether
// unread-count changes are reported, the extension dictionary and the newest message, with
// the conversation's message operations on the account database and the message pool.
//
// Thread-safe: called from chat_queue, the send queues and the main thread. The fields sit
// behind one lock, taken alone and never across a database call or an event; the unread count
// changes in place under it (no lost updates). Database calls run synchronously on the
// database's own queue. "Signed in" below means KQModelSignedInAccount() is not empty; its
// lower-cased text is the account handed to the database.
#include <functional>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ChatService/KQChatManager/internal/IKQMessageDatabase.h"
#include "platform/Mutex.h"
#include "ChatService/KQChatManager/types/IKQMessageBody.h"
#include "platform/Value.h"
#include "platform/dispatch/MulticastDelegate.h"

class IKQMessageDatabase;
class KQMessage;

enum KQConversationType : std::int64_t {
    KQConversationTypeChat = 0,
    KQConversationTypeGroupChat = 1,
    KQConversationTypeChatRoom = 2,
};

// Told when a record's unread count changes (while its events are enabled). A delegate names
// the event in respondsTo to receive it.
class ConversationDelegate : public virtual platform::DelegateBase {
public:
    static constexpr const char* kDidUnreadMessagesChanged = "didUnreadMessagesChanged";
    virtual void didUnreadMessagesChanged() {}
};

class KQConversationInternal {
public:
    using MessagePtr = std::shared_ptr<KQMessage>;
    using MessageList = std::vector<std::shared_ptr<KQMessage>>;

    // The chatter lower-cased, unread count 0, unread-count events on, the default delegate.
    static std::shared_ptr<KQConversationInternal> initWithChatter(const std::string& chatter,
                                                                   KQConversationType type);
    // Type 1 for YES, 0 for NO.
    static std::shared_ptr<KQConversationInternal> initWithChatter(const std::string& chatter, bool isGroup);
    // The delegate every record made from now on gets (the chat manager registers itself).
    static void setDefaultDelegate(std::weak_ptr<ConversationDelegate> delegate);

    std::weak_ptr<ConversationDelegate> delegate() const;
    void setDelegate(std::weak_ptr<ConversationDelegate> delegate);
    // The database service (KQMessage::database()).
    std::shared_ptr<IKQMessageDatabase> dbman() const;

    // ---- plain fields (no database work) ------------------------------------------------
    std::string chatter() const;
    void setChatter(const std::string& chatter);  // stored lower-cased
    KQConversationType conversationType() const;
    bool isGroup() const;
    bool enableUnreadMessagesCountEvent() const;
    void setEnableUnreadMessagesCountEvent(bool v);
    std::optional<platform::Value> ext() const;
    void setExt(const std::optional<platform::Value>& ext);
    MessagePtr latestMessage() const;
    void setLatestMessage(const MessagePtr& message);
    // A negative stored count is reset to 0.
    std::int64_t unreadMessagesCount();
    void setUnreadMessagesCount(std::int64_t count);
    // Adds `delta` to the unread count in place (no lost update between queues).
    void addUnread(std::int64_t delta);

    // ---- flags and extension, written to the conversation row while signed in -----------
    // Nothing when unchanged.
    void updateUnreadMessagesCountEventToEnable(bool v);
    void updateConversationExt(const std::optional<platform::Value>& ext);

    // ---- acknowledgement flags: the pooled message and the row ---------------------------
    bool updateMessageWithIdReadAcked(const std::string& messageId, bool readAcked);
    bool updateMessageWithIdDeliveredAcked(const std::string& messageId, bool deliveredAcked);
    // A message being sent, appended without waiting for its row: pooled and made the latest
    // now; `stored` gets the write's success once the row is committed (on the database's
    // queue). False, and `stored` not called, when it does not belong here.
    bool appendSentMessage(const MessagePtr& message, std::function<void(bool ok)> stored);
    // The pooled message flagged read- or delivered-acknowledged, and its row's write handed
    // over without waiting for it.
    void markMessageAcked(const std::string& messageId, bool read);

    // ---- read flags ---------------------------------------------------------------------
    // Marking read with no unread message: NO at once. The count becomes 0 (read) or the
    // number of stored messages (unread); the pooled messages follow whatever the database
    // answered; the event only when the database write succeeded. Returns that write.
    bool markAllMessagesAsRead(bool asRead);
    // Only a message of this chatter whose flag differs; changes memory only when the row
    // was written.
    bool markMessageWithId(const std::string& messageId, bool asRead);

    // ---- inserting ----------------------------------------------------------------------
    // Needs the message's conversationChatter to equal this chatter exactly. The row is
    // written under the chatter (tried twice); with append2Chat, on success, the message is
    // pooled, may become the latest message (an equal time wins), raises the unread count
    // when unread and, with sendEvent, sends the event.
    bool insertMessage(const MessagePtr& message, bool append2Chat);
    bool insertMessage(const MessagePtr& message, bool append2Chat, bool sendEvent);
    // A received message's row handed over without waiting (see
    // IKQMessageDatabase::insertReceivedMessageThen); `stored` gets the outcome once committed,
    // on the database's queue. False (and `stored` not called) when the message is not this
    // conversation's or nobody is signed in.
    bool appendReceivedMessage(const MessagePtr& message, std::function<void(IKQMessageDatabase::ReceivedRow)> stored);
    // Once its row is stored: pooled (the pooled object of its id, if a read put one there
    // first, is returned and stays), made the latest when newest, counted when unread, and with
    // sendEvent the unread event sent.
    MessagePtr didAppendReceivedMessage(const MessagePtr& message, bool sendEvent);
    // One write for the list; with append2Chat each is pooled and considered for latest, the
    // count rises by the unread ones and the event is sent once when any was unread.
    bool insertMessages(const MessageList& messages, bool append2Chat);

    // ---- removing -----------------------------------------------------------------------
    // Files, pool entry, row (while signed in; its result is returned), a new latest message
    // when it was the latest; an unread message lowers the count and sends the event, a read
    // one sends it only when the latest message was replaced.
    bool removeMessage(const MessagePtr& message);
    bool _removeMessage(const MessagePtr& message);
    // Deletes every body's files; YES when every deletion that was tried succeeded.
    bool _removeMessageFiles(const MessagePtr& message);
    bool _removeMessageBodyFile(const std::shared_ptr<IKQMessageBody>& body);
    // The pooled message, else the stored one; NO when found nowhere.
    bool removeMessageWithId(const std::string& messageId);
    std::uint64_t removeMessageWithIds(const std::vector<std::string>& messageIds);
    // While signed in: pool entries and rows of the chatter, no latest message; always: count
    // 0 and the event. 1 when the rows were deleted, else 0.
    std::uint64_t removeAllMessages();

    // ---- loading ------------------------------------------------------------------------
    // While signed in the count becomes the stored unread rows; returns the count.
    std::uint64_t loadUnreadMessagesCount();
    // The pooled message, else the stored one (then pooled); nullptr when found nowhere or not
    // signed in.
    MessagePtr loadMessageWithId(const std::string& messageId);
    // In the list's order, ids found nowhere skipped; empty when not signed in.
    MessageList loadMessagesWithIds(const std::vector<std::string>& messageIds);
    // Lists pass through the pool (live objects returned); a last element not older than the
    // latest message becomes it. nullopt when not signed in or refused by the database.
    std::optional<MessageList> loadAllMessagesFromDB();
    // At most `limit` messages strictly older than `before`, the newest of them, oldest first.
    std::optional<MessageList> loadMessagesBefore(std::int64_t before, std::int64_t limit);
    std::optional<MessageList> loadMessagesBefore(std::int64_t before, std::int64_t limit,
                                                  KQMessageBodyType bodyType);
    // The newest stored message sent by the chatter, through the pool.
    MessagePtr latestMessageFromOthers();

private:
    // The account to hand to the database; "" when nobody is signed in.
    static std::string signedInAccount();
    // The pooled message of the id, else the stored one pooled; nullptr when none.
    MessagePtr liveMessage(const std::string& messageId);
    // Makes `message` the latest one when there is none or it is not older.
    void considerLatest(const MessagePtr& message);
    std::optional<MessageList> takePage(std::optional<MessageList> rows);
    // didUnreadMessagesChanged to the delegate when the events are enabled.
    void sendUnreadEvent();

    mutable platform::Mutex lock_;
    std::weak_ptr<ConversationDelegate> delegate_ GUARDED_BY(lock_);
    MessagePtr latestMessage_ GUARDED_BY(lock_);
    bool enableUnreadMessagesCountEvent_ GUARDED_BY(lock_) = true;
    std::string chatter_ GUARDED_BY(lock_);
    std::int64_t unreadMessagesCount_ GUARDED_BY(lock_) = 0;
    std::optional<platform::Value> ext_ GUARDED_BY(lock_);
    KQConversationType conversationType_ GUARDED_BY(lock_) = KQConversationTypeChat;
};
