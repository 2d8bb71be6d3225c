#include <gtest/gtest.h>

#include "xmpp/XMPPPlainAuthentication.h"
#include "xmpp/XMPPSCRAMSHA1Authentication.h"

namespace {

// RFC 5802, section 5.
const char* kClientNonce = "fyko+d2lbbFgONRv9qkxdawL";
const char* kServerFirst = "r=fyko+d2lbbFgONRv9qkxdawL3rfcNHYJY1ZVvWVs7j,s=QSXCR+Q6sek8bf92,i=4096";
const char* kClientFinal = "c=biws,r=fyko+d2lbbFgONRv9qkxdawL3rfcNHYJY1ZVvWVs7j,p=v0X8v3Bz2T0CJGbJQyF0X+HI4Ts=";
const char* kServerFinal = "v=rmF9pqV8S7suAoZWja4dJRkFsKQ=";

XMPPElementPtr sasl(const std::string& name, const std::string& text) {
    auto e = XMPPElement::elementWithName(name, XMPPSASLNamespace);
    e->setStringValue(XMPPSASLAuthentication::base64Encode(text));
    return e;
}

std::string decoded(const XMPPElementPtr& e) {
    platform::Data d;
    EXPECT_TRUE(XMPPSASLAuthentication::base64Decode(e->stringValue(), d));
    return platform::stringFromData(d);
}

TEST(XMPPSCRAMSHA1Authentication, MatchesTheRFC5802Exchange) {
    XMPPSCRAMSHA1Authentication scram("user", "pencil", kClientNonce);
    auto auth = scram.start();
    ASSERT_TRUE(auth);
    EXPECT_EQ(auth->attributeStringValueForName("mechanism"), "SCRAM-SHA-1");
    EXPECT_EQ(decoded(auth), std::string("n,,n=user,r=") + kClientNonce);

    XMPPElementPtr reply;
    ASSERT_EQ(scram.handleAuth(sasl("challenge", kServerFirst), reply), XMPPHandleAuthResponseContinue);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->name(), "response");
    EXPECT_EQ(decoded(reply), kClientFinal);

    EXPECT_EQ(scram.handleAuth(sasl("success", kServerFinal), reply), XMPPHandleAuthResponseSuccess);
    EXPECT_FALSE(reply);
}

TEST(XMPPSCRAMSHA1Authentication, RefusesAServerThatCannotProveItself) {
    struct Case {
        const char* label;
        const char* serverFirst;
        const char* serverFinal;  // nullptr: the first step already fails
    };
    const Case cases[] = {
        {"wrong server signature", kServerFirst, "v=AAAAAAAAAAAAAAAAAAAAAAAAAAA="},
        {"missing signature", kServerFirst, ""},
        {"server error", kServerFirst, "e=invalid-proof"},
        {"nonce not extending ours", "r=other3rfcNHYJY1ZVvWVs7j,s=QSXCR+Q6sek8bf92,i=4096", nullptr},
        {"nonce equal to ours", "r=fyko+d2lbbFgONRv9qkxdawL,s=QSXCR+Q6sek8bf92,i=4096", nullptr},
        {"no salt", "r=fyko+d2lbbFgONRv9qkxdawLx,i=4096", nullptr},
        {"zero iterations", "r=fyko+d2lbbFgONRv9qkxdawLx,s=QSXCR+Q6sek8bf92,i=0", nullptr},
        {"absurd iterations", "r=fyko+d2lbbFgONRv9qkxdawLx,s=QSXCR+Q6sek8bf92,i=2000000000", nullptr},
        {"mandatory extension", "m=ext,r=fyko+d2lbbFgONRv9qkxdawLx,s=QSXCR+Q6sek8bf92,i=4096", nullptr},
        {"garbage", "hello", nullptr},
    };
    for (const auto& c : cases) {
        XMPPSCRAMSHA1Authentication scram("user", "pencil", kClientNonce);
        ASSERT_TRUE(scram.start());
        XMPPElementPtr reply;
        auto first = scram.handleAuth(sasl("challenge", c.serverFirst), reply);
        if (c.serverFinal == nullptr) {
            EXPECT_EQ(first, XMPPHandleAuthResponseFailed) << c.label;
            continue;
        }
        ASSERT_EQ(first, XMPPHandleAuthResponseContinue) << c.label;
        EXPECT_EQ(scram.handleAuth(sasl("success", c.serverFinal), reply), XMPPHandleAuthResponseFailed)
            << c.label;
    }
    // A <failure/> at any step fails.
    XMPPSCRAMSHA1Authentication scram("user", "pencil", kClientNonce);
    scram.start();
    XMPPElementPtr reply;
    auto failure = XMPPElement::elementWithName("failure", XMPPSASLNamespace);
    failure->addChild(XMPPElement::elementWithName("not-authorized"));
    EXPECT_EQ(scram.handleAuth(failure, reply), XMPPHandleAuthResponseFailed);
}

TEST(XMPPSCRAMSHA1Authentication, EscapesTheUserNameAndUsesRandomNonces) {
    XMPPSCRAMSHA1Authentication a("a=b,c", "p");
    XMPPSCRAMSHA1Authentication b("a=b,c", "p");
    auto first = a.clientFirstMessage();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->substr(0, 15), "n,,n=a=3Db=2Cc,");
    EXPECT_NE(*first, *b.clientFirstMessage());
}

TEST(XMPPPlainAuthentication, SendsAuthzidUserPassword) {
    XMPPPlainAuthentication plain("user", "secret");
    auto auth = plain.start();
    ASSERT_TRUE(auth);
    EXPECT_EQ(auth->attributeStringValueForName("mechanism"), "PLAIN");
    EXPECT_EQ(decoded(auth), std::string("\0user\0secret", 12));
}

}  // namespace
