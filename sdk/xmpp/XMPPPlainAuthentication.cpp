/*
 * Performs the PLAIN exchange in one step: start() sends both credentials at once, and
 * handleAuth() accepts nothing but a "success" element, with no further reply.
 */
#include "xmpp/XMPPPlainAuthentication.h"

#include "xmpp/XMPPJID.h"

XMPPPlainAuthentication::XMPPPlainAuthentication(std::string username, std::string password)
    : username_(std::move(username)), password_(std::move(password)) {}

XMPPElementPtr XMPPPlainAuthentication::start() {
    auto user = XMPPJID::saslprep(username_);
    auto pass = XMPPJID::saslprep(password_);
    if (!user || !pass) return nullptr;
    std::string payload;
    // The empty part before the first NUL is the authorization identity. "user" and "pass" give
    // 1+4+1+4 = 10 bytes, 16 characters in base64.
    payload += '\0';
    payload += *user;
    payload += '\0';
    payload += *pass;
    auto auth = saslElement("auth", base64Encode(payload));
    auth->addAttributeWithName("mechanism", kMechanism);
    return auth;
}

XMPPHandleAuthResponse XMPPPlainAuthentication::handleAuth(const XMPPElementPtr& element,
                                                           XMPPElementPtr& reply) {
    reply = nullptr;
    if (element && element->localName() == "success") return XMPPHandleAuthResponseSuccess;
    return XMPPHandleAuthResponseFailed;
}
