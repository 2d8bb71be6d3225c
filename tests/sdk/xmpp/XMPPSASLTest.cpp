#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <optional>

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

// RFC 5802 on the server's side: the final message proving it knows `password`.
std::string serverFinalFor(const std::string& password, const std::string& serverFirst) {
    auto field = [&](char key) {
        auto at = serverFirst.find(std::string(1, key) + "=");
        auto comma = serverFirst.find(',', at);
        return serverFirst.substr(at + 2, comma == std::string::npos ? std::string::npos : comma - at - 2);
    };
    platform::Data salt;
    EXPECT_TRUE(XMPPSASLAuthentication::base64Decode(field('s'), salt));
    unsigned char salted[20], serverKey[20], signature[20];
    unsigned int len = 0;
    PKCS5_PBKDF2_HMAC_SHA1(password.data(), static_cast<int>(password.size()), salt.data(),
                           static_cast<int>(salt.size()), std::stoi(field('i')), 20, salted);
    HMAC(EVP_sha1(), salted, 20, reinterpret_cast<const unsigned char*>("Server Key"), 10, serverKey, &len);
    const std::string authMessage = std::string("n=user,r=") + kClientNonce + "," + serverFirst + ",c=biws,r=" + field('r');
    HMAC(EVP_sha1(), serverKey, 20, reinterpret_cast<const unsigned char*>(authMessage.data()), authMessage.size(),
         signature, &len);
    return "v=" + XMPPSASLAuthentication::base64Encode(platform::Data(signature, signature + 20));
}

// One exchange for `password` against `serverFirst`; the server ends it with `serverFinal`
// (none: the exchange stops after the client's proof). Gives the client's final message.
std::string clientFinal(const std::string& password, const std::string& serverFirst,
                        const std::optional<std::string>& serverFinal = std::nullopt) {
    XMPPSCRAMSHA1Authentication scram("user", password, kClientNonce);
    scram.start();
    XMPPElementPtr reply;
    EXPECT_EQ(scram.handleAuth(sasl("challenge", serverFirst), reply), XMPPHandleAuthResponseContinue);
    const std::string final = reply ? decoded(reply) : std::string();
    if (serverFinal) scram.handleAuth(sasl("success", *serverFinal), reply);
    return final;
}

TEST(XMPPSCRAMSHA1Authentication, KeepsAcceptedSaltedPasswordsOnlyForTheirOwnPasswordSaltAndCount) {
    using Scram = XMPPSCRAMSHA1Authentication;
    Scram::forgetSaltedPasswords();
    const std::string otherSalt = "r=fyko+d2lbbFgONRv9qkxdawL3rfcNHYJY1ZVvWVs7j,s=AAAAAAAAAAAAAAAA,i=4096";
    const std::string otherCount = "r=fyko+d2lbbFgONRv9qkxdawL3rfcNHYJY1ZVvWVs7j,s=QSXCR+Q6sek8bf92,i=4097";
    ASSERT_EQ(serverFinalFor("pencil", kServerFirst), kServerFinal);  // the oracle itself
    // Derived afresh, with nothing kept.
    const std::string wrongFresh = clientFinal("pencil2", kServerFirst);
    const std::string otherSaltFresh = clientFinal("pencil", otherSalt);
    const std::string otherCountFresh = clientFinal("pencil", otherCount);
    EXPECT_EQ(Scram::cachedSaltedPasswordCount(), 0u);

    // Kept only once the server proves it knows the password.
    clientFinal("pencil", kServerFirst, "v=AAAAAAAAAAAAAAAAAAAAAAAAAAA=");
    EXPECT_EQ(Scram::cachedSaltedPasswordCount(), 0u);
    EXPECT_EQ(clientFinal("pencil", kServerFirst, kServerFinal), kClientFinal);
    EXPECT_EQ(Scram::cachedSaltedPasswordCount(), 1u);
    // The next authentication takes the kept value and gives the same proof.
    EXPECT_EQ(clientFinal("pencil", kServerFirst, kServerFinal), kClientFinal);
    EXPECT_EQ(Scram::cachedSaltedPasswordCount(), 1u);

    // Another password, salt or count never takes it.
    EXPECT_EQ(clientFinal("pencil2", kServerFirst), wrongFresh);
    EXPECT_EQ(clientFinal("pencil", otherSalt), otherSaltFresh);
    EXPECT_EQ(clientFinal("pencil", otherCount), otherCountFresh);
    for (const auto& other : {wrongFresh, otherSaltFresh, otherCountFresh}) EXPECT_NE(other, kClientFinal);

    // Bounded: the least recently used goes first.
    for (int i = 0; i < 6; ++i) {
        const std::string password = "p" + std::to_string(i);
        clientFinal(password, kServerFirst, serverFinalFor(password, kServerFirst));
    }
    EXPECT_EQ(Scram::cachedSaltedPasswordCount(), Scram::kSaltedPasswordCacheSize);
    EXPECT_EQ(clientFinal("pencil", kServerFirst, kServerFinal), kClientFinal);

    Scram::forgetSaltedPasswords();
    EXPECT_EQ(Scram::cachedSaltedPasswordCount(), 0u);
    EXPECT_EQ(clientFinal("pencil", kServerFirst), kClientFinal);
}

// A sign-in derives the salted password ahead from the salt and count of the user's last
// accepted exchange; the next exchange takes it once, and only for the same password, salt and
// count. It is never kept without the server's proof, and a sign-off wipes it.
TEST(XMPPSCRAMSHA1Authentication, DerivesAheadFromTheLastAcceptedSaltAndUsesItOnce) {
    using Scram = XMPPSCRAMSHA1Authentication;
    Scram::forgetSaltedPasswords();
    const std::string otherSalt = "r=fyko+d2lbbFgONRv9qkxdawL3rfcNHYJY1ZVvWVs7j,s=AAAAAAAAAAAAAAAA,i=4096";
    // Nothing accepted yet for this user: no salt to derive from.
    EXPECT_FALSE(Scram::deriveAhead("nobody-yet", "pencil"));
    EXPECT_EQ(Scram::derivedAheadCount(), 0u);

    EXPECT_EQ(clientFinal("pencil", kServerFirst, kServerFinal), kClientFinal);
    Scram::forgetSaltedPasswords();  // the sign-off
    ASSERT_TRUE(Scram::deriveAhead("user", "pencil"));
    EXPECT_EQ(Scram::derivedAheadCount(), 1u);
    EXPECT_EQ(Scram::cachedSaltedPasswordCount(), 0u);
    // Taken by the next exchange, with the proof of one derived afresh; not kept unproven.
    EXPECT_EQ(clientFinal("pencil", kServerFirst), kClientFinal);
    EXPECT_EQ(Scram::derivedAheadCount(), 0u);
    EXPECT_EQ(Scram::cachedSaltedPasswordCount(), 0u);

    // Another password or salt leaves it in place and derives its own.
    ASSERT_TRUE(Scram::deriveAhead("user", "pencil2"));
    EXPECT_EQ(clientFinal("pencil", kServerFirst), kClientFinal);
    ASSERT_TRUE(Scram::deriveAhead("user", "pencil"));
    EXPECT_NE(clientFinal("pencil", otherSalt), kClientFinal);
    EXPECT_EQ(Scram::derivedAheadCount(), 2u);
    Scram::forgetDerivedAhead();
    EXPECT_EQ(Scram::derivedAheadCount(), 0u);

    // Accepted: kept like one derived afresh. The sign-off wipes both kinds.
    ASSERT_TRUE(Scram::deriveAhead("user", "pencil"));
    EXPECT_EQ(clientFinal("pencil", kServerFirst, kServerFinal), kClientFinal);
    EXPECT_EQ(Scram::cachedSaltedPasswordCount(), 1u);
    Scram::forgetSaltedPasswords();
    ASSERT_TRUE(Scram::deriveAhead("user", "pencil2"));
    Scram::forgetSaltedPasswords();
    EXPECT_EQ(Scram::derivedAheadCount(), 0u);
    EXPECT_EQ(Scram::cachedSaltedPasswordCount(), 0u);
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
