#pragma once
// A <message/> stanza.
#include <optional>
#include <string>
#include <string_view>

#include "xmpp/XMPPElement.h"
#include "xmpp/XMPPJID.h"

class XMPPMessage;
using XMPPMessagePtr = std::shared_ptr<XMPPMessage>;

class XMPPMessage : public XMPPElement {
public:
    using XMPPElement::XMPPElement;

    // A handle of this kind on the same element; nullptr when it is not a "message".
    static XMPPMessagePtr messageFromElement(const XMPPElementPtr& element);

    static XMPPMessagePtr message();
    static XMPPMessagePtr messageWithType(std::string_view type);
    static XMPPMessagePtr messageWithType(std::string_view type, const std::optional<XMPPJID>& to);
    static XMPPMessagePtr messageWithType(std::string_view type, const std::optional<XMPPJID>& to,
                                          std::string_view elementID);

    bool isChatMessage() const { return type() == "chat"; }
    bool isChatMessageWithBody() const { return isChatMessage() && isMessageWithBody(); }
    bool isGroupChatMessage() const { return type() == "groupchat"; }
    bool isGroupChatMessageWithBody() const { return isGroupChatMessage() && isMessageWithBody(); }
    bool isErrorMessage() const { return type() == "error"; }
    // Has a "body" element (its text may be empty).
    bool isMessageWithBody() const { return elementForName("body") != nullptr; }

    // Texts of the children; "" when missing.
    std::string body() const;
    std::string subject() const;
    std::string thread() const;

    void addBody(std::string_view body);
    void addSubject(std::string_view subject);
    void addThread(std::string_view thread);
};
