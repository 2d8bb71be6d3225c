#pragma once
// SASL PLAIN (RFC 4616). The stream offers it only on an encrypted stream.
#include "xmpp/XMPPSASLAuthentication.h"

class XMPPPlainAuthentication : public XMPPSASLAuthentication {
public:
    XMPPPlainAuthentication(std::string username, std::string password);

    static constexpr const char* kMechanism = "PLAIN";
    std::string mechanismName() const override { return kMechanism; }
    XMPPElementPtr start() override;
    XMPPHandleAuthResponse handleAuth(const XMPPElementPtr& element, XMPPElementPtr& reply) override;

private:
    std::string username_;
    std::string password_;
};
