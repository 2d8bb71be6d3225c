#pragma once
// One chat message: sender, receiver, conversation, time, kind, delivery progress,
// acknowledgements, encryption, the app's extension dictionary and an ordered list of bodies.
// Always held as std::shared_ptr (bodies point back to it weakly). Thread-safe: the body
// list is guarded by the body lock, the other fields by a field lock or atomics.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ChatService/KQChatManager/types/IKQMessageBody.h"
#include "platform/Mutex.h"
#include "platform/Value.h"
#include "platform/media/CGGeometry.h"

class DXDBManager;
class IKQMessageDatabase;
class KQConversation;

enum KQMessageType : std::int64_t {
    KQMessageTypeChat = 0,
    KQMessageTypeGroupChat = 1,
    KQMessageTypeChatRoom = 2,
};

enum KQMessageDeliveryState : int {
    KQMessageDeliveryStatePending = 0,
    KQMessageDeliveryStateDelivering = 1,
    KQMessageDeliveryStateDelivered = 2,
    KQMessageDeliveryStateFailed = 3,
};

class KQMessage : public std::enable_shared_from_this<KQMessage> {
public:
    using BodyList = std::vector<std::shared_ptr<IKQMessageBody>>;

    // Empty body list, no identifier, time 0, every flag off, a pending one-to-one message.
    KQMessage();
    static std::shared_ptr<KQMessage> init();
    // An outgoing message from the signed-in account ("" when nobody is): to and the
    // conversation chatter are the receiver lower-cased; a new time stamp and identifier.
    static std::shared_ptr<KQMessage> initWithReceiver(const std::optional<std::string>& receiver,
                                                       const BodyList& bodies);
    // As above from the given sender; the conversation chatter is the receiver as given.
    static std::shared_ptr<KQMessage> initWithReceiver(const std::optional<std::string>& receiver,
                                                       const std::optional<std::string>& sender,
                                                       const BodyList& bodies);
    // A message that has its identifier already; time stamp 0.
    static std::shared_ptr<KQMessage> initMessageWithID(const std::optional<std::string>& messageId,
                                                        const std::optional<std::string>& sender,
                                                        const std::optional<std::string>& receiver,
                                                        const BodyList& bodies);
    // The keyed archive; nullptr when "bodies" is not the text of a JSON array.
    static std::shared_ptr<KQMessage> initWithCoder(const platform::Value& coder);
    void encodeWithCoder(platform::Value& coder) const;

    // Setters of from and to store the lower-cased text.
    std::optional<std::string> from() const;
    void setFrom(const std::optional<std::string>& from);
    std::optional<std::string> to() const;
    void setTo(const std::optional<std::string>& to);
    std::optional<std::string> messageId() const;
    void setMessageId(std::optional<std::string> messageId);
    std::optional<std::string> conversationChatter() const;
    void setConversationChatter(std::optional<std::string> chatter);
    std::optional<std::string> groupSenderName() const;
    void setGroupSenderName(std::optional<std::string> name);
    std::optional<platform::Value> ext() const;
    void setExt(std::optional<platform::Value> ext);

    bool requireEncryption() const { return requireEncryption_; }
    void setRequireEncryption(bool v) { requireEncryption_ = v; }
    bool isEncryptedOnServer() const { return isEncryptedOnServer_; }
    void setIsEncryptedOnServer(bool v) { isEncryptedOnServer_ = v; }
    std::int64_t timestamp() const { return timestamp_; }
    void setTimestamp(std::int64_t v) { timestamp_ = v; }
    bool isRead() const { return isRead_; }
    void setIsRead(bool v) { isRead_ = v; }
    bool isReadAcked() const { return isReadAcked_; }
    void setIsReadAcked(bool v) { isReadAcked_ = v; }
    bool isAcked() const { return isReadAcked(); }
    void setIsAcked(bool v) { setIsReadAcked(v); }
    bool isDeliveredAcked() const { return isDeliveredAcked_; }
    void setIsDeliveredAcked(bool v) { isDeliveredAcked_ = v; }
    bool isDelivered() const { return isDeliveredAcked(); }
    void setIsDelivered(bool v) { setIsDeliveredAcked(v); }
    bool isOfflineMessage() const { return isOfflineMessage_; }
    // For the receive path and the archive decoder.
    void setIsOfflineMessage(bool v) { isOfflineMessage_ = v; }
    KQMessageDeliveryState deliveryState() const { return deliveryState_; }
    void setDeliveryState(KQMessageDeliveryState v) { deliveryState_ = v; }
    bool isAnonymous() const { return isAnonymous_; }
    void setIsAnonymous(bool v) { isAnonymous_ = v; }
    KQMessageType messageType() const { return messageType_; }
    void setMessageType(KQMessageType v) { messageType_ = v; }
    // Types 1 and 2; setting YES makes a group message, NO a one-to-one message.
    bool isGroup() const { return messageType_ != KQMessageTypeChat; }
    void setIsGroup(bool v) { messageType_ = v ? KQMessageTypeGroupChat : KQMessageTypeChat; }

    // A snapshot of the body list.
    BodyList messageBodies() const;
    void setMessageBodies(const BodyList& bodies);
    BodyList addMessageBody(const std::shared_ptr<IKQMessageBody>& body);
    BodyList removeMessageBody(const std::shared_ptr<IKQMessageBody>& body);

    // The conversation of the conversation chatter, read from the database on every call.
    std::shared_ptr<KQConversation> conversation() const;

    bool updateMessageDeliveryStateToDB();
    bool updateMessageExtToDB();
    bool updateMessageBodiesToDB();
    // Own delivering message -> failed; someone else's downloading attachments -> failed.
    bool updateMessageStatusFailedToDB();
    // Moves the download states (thumbnail, then attachment) equal to `from` to `to`.
    bool changeBodiesDownloadStatusFrom(KQAttachmentDownloadStatus from, KQAttachmentDownloadStatus to);

    // JSON text for logs; nullopt when it cannot be written.
    std::optional<std::string> description() const;

    // Wire form of one body (type tag and server keys); nullopt for an unknown kind.
    std::optional<platform::Value> createMessageBodyDictFromBody(const std::shared_ptr<IKQMessageBody>& body) const;
    // A body from a received body object; the envelope names the chatter whose folder gets
    // the files ("to" for group messages, else "from"). nullptr for an unknown "type".
    static std::shared_ptr<IKQMessageBody> createMessageBodyFromBodyDict(const platform::Value& bodyDict,
                                                                         const platform::Value& messageDict,
                                                                         bool isGroup);
    // "txt" 1, "img" 2, "video" 3, "loc" 4, "audio" 5, "file" 6, "cmd" 7, else 0.
    static std::int64_t _messageBodyTypeFromString(const std::string& tag);
    // The size fitted within 120 x 90 (unchanged when it fits).
    static platform::CGSize _calculateThumbSize(platform::CGSize size);
    // The body class methods' shared steps: chatter and "type"/"url" checks, "type" and
    // "size" completed, then read as a received one-to-one body from the chatter.
    static std::shared_ptr<IKQMessageBody> _messageBodyFromServerDict(const platform::Value& bodyDict,
                                                                      const std::string& chatter,
                                                                      const std::string& tag, bool takesSize);

    // Stored form of one body ("messageBodyType" and camel-case keys, local paths and
    // download states); nullopt for no body or an unknown kind.
    static std::optional<platform::Value> createBodyDictFromMessageBody(const std::shared_ptr<IKQMessageBody>& body);
    // Bodies from stored objects, in order; objects of unknown kinds are skipped.
    static BodyList createMessageBodysFromDicts(const platform::Value& dicts);
    // The stored body list as compact JSON text; "" for no bodies.
    static std::string storedBodiesString(const BodyList& bodies);
    // Bodies from a stored body list text: those createMessageBodysFromDicts reads from it,
    // none when it is no JSON array. One plain text body is read without a JSON tree.
    static BodyList storedBodies(std::string_view text);

    // The database write-backs go through; nullptr detaches it.
    static void setDatabase(std::shared_ptr<IKQMessageDatabase> database);
    static std::shared_ptr<IKQMessageDatabase> database();

private:
    // Builds messages from stored rows: every field in one pass, the bodies left as stored.
    friend class DXDBManager;

    void attach(const std::shared_ptr<IKQMessageBody>& body) const REQUIRES(bodyLock_);
    // The stored body text a message read from the database keeps until its bodies are first
    // asked for: decoded then, once.
    void decodeStoredBodies() const REQUIRES(bodyLock_);
    void replacePoolEntry();
    void stampNewIdentifier();

    mutable platform::Mutex fieldsLock_;
    std::optional<std::string> from_ GUARDED_BY(fieldsLock_);
    std::optional<std::string> to_ GUARDED_BY(fieldsLock_);
    std::optional<std::string> messageId_ GUARDED_BY(fieldsLock_);
    std::optional<std::string> conversationChatter_ GUARDED_BY(fieldsLock_);
    std::optional<std::string> groupSenderName_ GUARDED_BY(fieldsLock_);
    std::optional<platform::Value> ext_ GUARDED_BY(fieldsLock_);

    std::atomic<bool> requireEncryption_{false};
    std::atomic<bool> isEncryptedOnServer_{false};
    std::atomic<std::int64_t> timestamp_{0};
    std::atomic<bool> isRead_{false};
    std::atomic<bool> isReadAcked_{false};
    std::atomic<bool> isDeliveredAcked_{false};
    std::atomic<bool> isOfflineMessage_{false};
    std::atomic<KQMessageDeliveryState> deliveryState_{KQMessageDeliveryStatePending};
    std::atomic<bool> isAnonymous_{false};
    std::atomic<KQMessageType> messageType_{KQMessageTypeChat};

    mutable platform::Mutex bodyLock_;
    mutable BodyList bodies_ GUARDED_BY(bodyLock_);
    mutable std::optional<std::string> storedBodies_ GUARDED_BY(bodyLock_);
};
