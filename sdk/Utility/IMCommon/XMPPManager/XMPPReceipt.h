#pragma once
// A receipt about one chat message: what the peers and the server tell each other about it.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "xmpp/XMPPMessage.h"

class XMPPReceipt {
public:
    virtual ~XMPPReceipt() = default;

    bool isGroup() const { return isGroup_; }
    void setIsGroup(bool v) { isGroup_ = v; }
    bool isAnonymous() const { return isAnonymous_; }
    void setIsAnonymous(bool v) { isAnonymous_ = v; }
    const std::string& fromJid() const { return fromJid_; }
    void setFromJid(std::string_view v) { fromJid_ = v; }
    const std::string& toJid() const { return toJid_; }
    void setToJid(std::string_view v) { toJid_ = v; }
    const std::string& chatId() const { return chatId_; }
    void setChatId(std::string_view v) { chatId_ = v; }
    const std::string& mid() const { return mid_; }
    void setMid(std::string_view v) { mid_ = v; }
    std::int64_t timestamp() const { return timestamp_; }
    void setTimestamp(std::int64_t v) { timestamp_ = v; }
    const std::string& anonymousNick() const { return anonymousNick_; }
    void setAnonymousNick(std::string_view v) { anonymousNick_ = v; }

    // The base record has no stanza of its own.
    virtual XMPPMessagePtr toXMPPMessage() const { return nullptr; }

protected:
    // Message with "from", "to", "id" (empty strings when missing) and one child `element` in
    // the receipts namespace whose "id" is the chat id.
    XMPPMessagePtr receiptMessage(std::string_view element) const;

private:
    bool isGroup_ = false;
    bool isAnonymous_ = false;
    std::string fromJid_;
    std::string toJid_;
    std::string chatId_;
    std::string mid_;
    std::int64_t timestamp_ = 0;
    std::string anonymousNick_;
};

using XMPPReceiptPtr = std::shared_ptr<XMPPReceipt>;

// The bare form of a JID text; "" when the text is missing or no JID.
std::string XMPPReceiptBareJid(const std::optional<std::string>& jid);
// The resource of a JID text; "" when it has none.
std::string XMPPReceiptResource(const std::optional<std::string>& jid);
