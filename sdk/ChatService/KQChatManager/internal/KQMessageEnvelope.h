#pragma once
// The JSON envelope a message travels in over XMPP ({"from", "to", "bodies", "ext"}), its
// encipherment, and the rules that turn a received chat record into a message. The chat
// manager applies these when it sends and receives.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/Value.h"

class IKQChatCryptor;
class KQMessage;

// What the receive path takes from a received chat record: names already converted from the
// stanza's JIDs.
struct KQReceivedChatRecord {
    std::string fromUsername;   // user name of the stanza's sender (one-to-one)
    std::string fromGroupId;    // group or chatroom id of the stanza's sender
    std::string toUsername;     // user name of the stanza's receiver
    std::string anonymousNick;  // sender's nickname in an anonymous group
    std::string chatId;         // the stanza id: the message id
    std::int64_t timestamp = 0;
    bool isGroup = false;
    bool isChatroom = false;
    bool isAnonymous = false;
    bool isEncrypted = false;
    bool isOfflineMessage = false;
    std::string rawMessage;     // the envelope text, or its Base64 cipher text when encrypted
};

class KQMessageEnvelope {
public:
    // The sender field: for an anonymous message the anonymous chatter id of the group in
    // `to` and the nickname; for a group or chatroom message the nickname when not empty,
    // else `from`; otherwise `from`.
    static std::optional<std::string> senderField(const KQMessage& message, const std::string& senderNickname);
    // The envelope object; "from" and "to" only when set, "ext" only when set.
    static platform::Value envelope(const KQMessage& message, const std::string& senderNickname);
    // The envelope as compact UTF-8 JSON text.
    static std::optional<std::string> rawString(const KQMessage& message, const std::string& senderNickname);
    // One-line Base64 of the cryptor's cipher bytes of the text; nullopt when it fails.
    static std::optional<std::string> encryptedRawString(const std::string& rawString, const IKQChatCryptor& cryptor,
                                                         const std::shared_ptr<KQMessage>& message);

    // The message of a received record, or nullptr (logged) when it cannot be deciphered, is
    // no JSON object, or carries a null "from" or "to". The sender of a one-to-one message is
    // the stanza's sender and the group of a group message the stanza's room; an envelope
    // claiming another is logged and overruled.
    static std::shared_ptr<KQMessage> messageFromRecord(const KQReceivedChatRecord& record,
                                                        const IKQChatCryptor* cryptor,
                                                        const std::string& loginAccount);

    // Removes null values from each body object; false when "from" or "to" is null (true
    // also for a non-object).
    static bool _isContainNullWithMessage(platform::Value& envelope);
};
