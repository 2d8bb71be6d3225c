/*
 * Holds the addressing, text and flags of a single chat message as plain values, with no behaviour
 * beyond a text description. Most texts are kept as optionals, so a text never set stays distinct
 * from one set to empty, though the getters read both as "". Nothing here locks, so a record
 * shared through XMPPChatdataPtr must not be changed while another thread uses it.
 */
#pragma once
// One chat message as it travels over XMPP.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

class XMPPChatdata {
public:
    bool isGroup() const { return isGroup_; }
    void setIsGroup(bool v) { isGroup_ = v; }
    bool isEncrypted() const { return isEncrypted_; }
    void setIsEncrypted(bool v) { isEncrypted_ = v; }
    bool isAnonymous() const { return isAnonymous_; }
    void setIsAnonymous(bool v) { isAnonymous_ = v; }
    bool isOfflineMessage() const { return offlineMessage_; }
    void setOfflineMessage(bool v) { offlineMessage_ = v; }
    bool isChatroom() const { return isChatroom_; }
    void setIsChatroom(bool v) { isChatroom_ = v; }

    // Texts read "" while unset; `description` tells unset ones apart as "(null)".
    std::string fromJid() const { return fromJid_.value_or(""); }
    // Setting "" still counts as set: fromJid() reads "" as before, but description() then prints
    // nothing for it rather than "(null)". No setter returns a text to unset; this holds for the
    // other optional texts too.
    void setFromJid(std::string_view v) { fromJid_ = std::string(v); }
    std::string toJid() const { return toJid_.value_or(""); }
    void setToJid(std::string_view v) { toJid_ = std::string(v); }
    std::int64_t timestamp() const { return timestamp_; }
    void setTimestamp(std::int64_t v) { timestamp_ = v; }
    std::string groupSenderJid() const { return groupSenderJid_.value_or(""); }
    void setGroupSenderJid(std::string_view v) { groupSenderJid_ = std::string(v); }
    std::string chatId() const { return chatId_.value_or(""); }
    void setChatId(std::string_view v) { chatId_ = std::string(v); }
    std::string rawMessage() const { return rawMessage_.value_or(""); }
    void setRawMessage(std::string_view v) { rawMessage_ = std::string(v); }
    std::string anonymousNick() const { return anonymousNick_.value_or(""); }
    void setAnonymousNick(std::string_view v) { anonymousNick_ = std::string(v); }
    // The client id of a group message this account sent, on the service's copy back to it.
    std::string ownClientId() const { return ownClientId_; }
    // Held as a plain string, so never set and set to empty are the same here.
    void setOwnClientId(std::string_view v) { ownClientId_ = std::string(v); }

    std::string description() const;

private:
    bool isGroup_ = false;
    bool isEncrypted_ = false;
    bool isAnonymous_ = false;
    bool offlineMessage_ = false;
    bool isChatroom_ = false;
    std::optional<std::string> fromJid_;
    std::optional<std::string> toJid_;
    // Stays 0 until set, so 0 cannot be told from a timestamp that was never given.
    std::int64_t timestamp_ = 0;
    std::optional<std::string> groupSenderJid_;
    std::optional<std::string> chatId_;
    std::optional<std::string> rawMessage_;
    std::optional<std::string> anonymousNick_;
    std::string ownClientId_;
};

using XMPPChatdataPtr = std::shared_ptr<XMPPChatdata>;
