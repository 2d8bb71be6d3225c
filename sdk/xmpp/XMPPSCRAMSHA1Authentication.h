#pragma once
// SASL SCRAM-SHA-1 (RFC 5802) without channel binding. The server's final signature is
// checked: a server that cannot prove it knows the password fails the authentication.
//
// The salted password (PBKDF2, the costly step) that the server accepted is kept in memory for
// the process, a few entries keyed by a keyed hash of (hash, password, salt, iteration count),
// so a reconnect or a second sign-in against the same salt skips it. Never logged nor stored; the session forgets
// it at sign-off (forgetSaltedPasswords). Thread-safe.
#include <cstddef>
#include <optional>
#include <string>

#include "xmpp/XMPPSASLAuthentication.h"

class XMPPSCRAMSHA1Authentication : public XMPPSASLAuthentication {
public:
    // A fixed client nonce is for tests; normally it is random.
    XMPPSCRAMSHA1Authentication(std::string username, std::string password,
                                std::optional<std::string> clientNonce = std::nullopt);
    ~XMPPSCRAMSHA1Authentication() override;

    static constexpr const char* kMechanism = "SCRAM-SHA-1";
    // Bound on the server's iteration count (each costs a HMAC).
    static constexpr long kMaxIterations = 1'000'000;
    // Salted passwords kept for the process.
    static constexpr std::size_t kSaltedPasswordCacheSize = 4;

    // Wipes the kept salted passwords, and those derived ahead.
    static void forgetSaltedPasswords();
    // Derives ahead of a sign-in, off its path, the salted password for the salt and count the
    // server gave `username` when it last accepted one, so that sign-in skips PBKDF2 when the
    // server gives them again. Salt and count are public (the server sends them to whoever
    // asks); the derived value is used once, or wiped by forgetDerivedAhead or
    // forgetSaltedPasswords. False when nothing is known for `username`.
    static bool deriveAhead(const std::string& username, const std::string& password);
    static void forgetDerivedAhead();
    static std::size_t derivedAheadCount();
    static std::size_t cachedSaltedPasswordCount();

    std::string mechanismName() const override { return kMechanism; }
    XMPPElementPtr start() override;
    XMPPHandleAuthResponse handleAuth(const XMPPElementPtr& element, XMPPElementPtr& reply) override;

    // The protocol steps on plain texts (what travels Base64-encoded).
    // "n,,n=user,r=nonce"; nullopt when the credentials fail SASLprep.
    std::optional<std::string> clientFirstMessage();
    // Takes "r=..,s=..,i=.." and gives "c=biws,r=..,p=.."; nullopt when the message is bad.
    std::optional<std::string> clientFinalMessage(const std::string& serverFirst);
    // Checks "v=..." against the expected server signature.
    bool verifyServerFinalMessage(const std::string& serverFinal) const;

private:
    enum class Step { Start, SentFirst, SentFinal, Done };

    void keepSaltedPassword();

    std::string username_;
    std::string password_;
    std::string clientNonce_;
    std::string clientFirstBare_;
    platform::Data serverSignature_;
    Step step_ = Step::Start;
    bool verified_ = false;  // the server's signature was checked in a challenge
    // A freshly derived salted password and its cache key, kept once the server accepts it.
    platform::Data cacheKey_;
    platform::Data saltedToKeep_;
    // The server's salt and count, remembered for deriveAhead once it accepts.
    platform::Data salt_;
    long iterations_ = 0;
};
