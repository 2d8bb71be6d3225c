/*
 * Runs the client side of a SCRAM-SHA-1 sign-in and shares salted passwords between sign-ins of
 * the process. A sign-in begins with start, after which handleAuth feeds the server's challenge to
 * clientFinalMessage and checks the server's signature in the next element; step_ holds the
 * exchange to that order. clientFinalMessage looks for the salted password in the accepted
 * entries, then among those derived ahead, and runs PBKDF2 only when both miss. A value that was
 * not already an accepted entry waits in the object until the signature is verified, and
 * keepSaltedPassword then moves it to the shared cache. The cache locks itself, while the members
 * of a sign-in object have no lock.
 */
#include "xmpp/XMPPSCRAMSHA1Authentication.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <deque>
#include <map>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include "platform/Mutex.h"
#include "platform/NeverDestroyed.h"
#include "xmpp/XMPPJID.h"

namespace {

// The buffer starts at the largest digest size and is cut to the length HMAC reports, 20 bytes for
// SHA-1.
platform::Data hmacSha1(const platform::Data& key, std::string_view message) {
    platform::Data out(EVP_MAX_MD_SIZE);
    unsigned int len = 0;
    HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()),
         reinterpret_cast<const unsigned char*>(message.data()), message.size(), out.data(), &len);
    out.resize(len);
    return out;
}

platform::Data sha1(const platform::Data& data) {
    platform::Data out(SHA_DIGEST_LENGTH);
    SHA1(data.data(), data.size(), out.data());
    return out;
}

// saslname: "=" -> "=3D", "," -> "=2C".
std::string escapeName(const std::string& name) {
    std::string out;
    // A single pass, so the "=" of an inserted escape is not escaped again: "a=b,c" becomes
    // "a=3Db=2Cc".
    for (char c : name) {
        if (c == '=') out += "=3D";
        else if (c == ',') out += "=2C";
        else out += c;
    }
    return out;
}

// "k=v,k=v" -> map; nullopt on a malformed attribute.
std::optional<std::map<char, std::string>> parseAttributes(const std::string& text) {
    std::map<char, std::string> out;
    std::size_t pos = 0;
    // The bound includes text.size(), so an empty text or a trailing comma yields one more, empty
    // part, which is refused. "a=1," has size 4: after the comma at 3, pos is 4 and the part is
    // empty. "a=1" ends with pos at 4, past its size of 3.
    while (pos <= text.size()) {
        std::size_t comma = text.find(',', pos);
        if (comma == std::string::npos) comma = text.size();
        std::string_view part(text.data() + pos, comma - pos);
        if (part.size() < 2 || part[1] != '=') return std::nullopt;
        // Only the second character has to be "=", so Base64 padding survives: "s=QQ==" gives s
        // the value "QQ==". For a repeated name emplace keeps the first value.
        out.emplace(part[0], std::string(part.substr(2)));
        pos = comma + 1;
    }
    return out;
}

// Salted passwords by HMAC-SHA-256 under a random key of the process over the length-prefixed
// (hash, password, salt, iteration count): the key reveals nothing of the password, and a
// different password, salt or count never hits. Most recently used first.
class SaltedPasswordCache {
public:
    using Key = platform::Data;

    static SaltedPasswordCache& shared() {
        static platform::NeverDestroyed<SaltedPasswordCache> cache;
        return *cache;
    }

    // If no random key can be had, ready_ stays false and keyFor gives no key. Sign-ins still work
    // then, but each one runs PBKDF2 and nothing is cached.
    SaltedPasswordCache() { ready_ = RAND_bytes(secret_.data(), static_cast<int>(secret_.size())) == 1; }

    std::optional<Key> keyFor(std::string_view hash, std::string_view password, const platform::Data& salt,
                              long iterations) const {
        if (!ready_) return std::nullopt;
        std::string message;
        // Puts an 8-byte length before each field so that bytes cannot shift between neighbours:
        // password "ab" with salt "c" and password "a" with salt "bc" give different messages.
        // Host byte order is enough, since the keys are compared only within this process.
        auto append = [&](const void* bytes, std::size_t size) {
            const std::uint64_t length = size;
            message.append(reinterpret_cast<const char*>(&length), sizeof length);
            message.append(static_cast<const char*>(bytes), size);
        };
        const std::int64_t count = iterations;
        append(hash.data(), hash.size());
        append(password.data(), password.size());
        append(salt.data(), salt.size());
        append(&count, sizeof count);
        Key key(EVP_MAX_MD_SIZE);
        unsigned int len = 0;
        const bool ok = HMAC(EVP_sha256(), secret_.data(), static_cast<int>(secret_.size()),
                             reinterpret_cast<const unsigned char*>(message.data()), message.size(), key.data(),
                             &len) != nullptr &&
                        len == 32;
        key.resize(len);
        // The message contains the password in clear, so it is wiped before either return.
        OPENSSL_cleanse(message.data(), message.size());
        if (!ok) return std::nullopt;
        return key;
    }

    // Copies the value out under the lock and moves the hit to the front, so that pushBounded
    // evicts the least recently used entry. On a miss `salted` is left untouched; the callers rely
    // on this, because saltPassword then writes into the size they gave it.
    bool find(const Key& key, platform::Data& salted) {
        platform::MutexLock lock(mutex_);
        const auto it = lookup(entries_, key);
        if (it == entries_.end()) return false;
        salted = it->salted;
        if (it != entries_.begin()) {
            // Moved out before the erase, which invalidates the iterator.
            Entry hit = std::move(*it);
            entries_.erase(it);
            entries_.push_front(std::move(hit));
        }
        return true;
    }

    void insert(const Key& key, const platform::Data& salted) {
        platform::MutexLock lock(mutex_);
        pushBounded(entries_, Entry{key, salted});
    }

    // Leaves salts_ alone, so deriveAhead still has a salt and count to work with after the salted
    // passwords are forgotten.
    void clear() {
        platform::MutexLock lock(mutex_);
        wipeAll(entries_);
        wipeAll(ahead_);
    }

    // Derived ahead, not yet accepted by the server: taken (and removed) by the next
    // authentication with the same key.
    void insertAhead(const Key& key, const platform::Data& salted) {
        // A list of its own with its own bound: values no server has confirmed can neither evict
        // accepted ones nor be returned by find.
        platform::MutexLock lock(mutex_);
        pushBounded(ahead_, Entry{key, salted});
    }

    bool takeAhead(const Key& key, platform::Data& salted) {
        platform::MutexLock lock(mutex_);
        const auto it = lookup(ahead_, key);
        if (it == ahead_.end()) return false;
        // Copied before the wipe, which clears the entry's own bytes.
        salted = it->salted;
        wipe(*it);
        ahead_.erase(it);
        return true;
    }

    std::size_t aheadSize() {
        platform::MutexLock lock(mutex_);
        return ahead_.size();
    }

    void clearAhead() {
        platform::MutexLock lock(mutex_);
        wipeAll(ahead_);
    }

    // The salt and count the server last gave an accepted user (public values).
    void rememberSalt(const std::string& user, const platform::Data& salt, long iterations) {
        platform::MutexLock lock(mutex_);
        // Dropping the user's earlier entry first keeps one salt per user, the latest.
        std::erase_if(salts_, [&](const Salt& s) { return s.user == user; });
        salts_.push_front(Salt{user, salt, iterations});
        while (salts_.size() > XMPPSCRAMSHA1Authentication::kSaltedPasswordCacheSize) salts_.pop_back();
    }

    // Returns a copy, so the caller can run PBKDF2 without holding the lock.
    std::optional<std::pair<platform::Data, long>> saltFor(const std::string& user) {
        platform::MutexLock lock(mutex_);
        for (const auto& s : salts_)
            if (s.user == user) return std::pair(s.salt, s.iterations);
        return std::nullopt;
    }

    std::size_t size() {
        platform::MutexLock lock(mutex_);
        return entries_.size();
    }

private:
    struct Entry {
        Key key;
        platform::Data salted;
    };
    struct Salt {
        std::string user;
        platform::Data salt;
        long iterations = 0;
    };
    // OPENSSL_cleanse rather than memset, which a compiler may drop when the memory is freed right
    // after.
    static void wipe(Entry& entry) { OPENSSL_cleanse(entry.salted.data(), entry.salted.size()); }
    static void wipeAll(std::deque<Entry>& list) {
        for (auto& entry : list) wipe(entry);
        list.clear();
    }
    // The caller must hold mutex_ for as long as it uses the iterator. Sizes are compared first
    // because CRYPTO_memcmp reads the same number of bytes from both sides.
    static std::deque<Entry>::iterator lookup(std::deque<Entry>& list, const Key& key) {
        return std::find_if(list.begin(), list.end(), [&](const Entry& e) {
            return e.key.size() == key.size() && CRYPTO_memcmp(e.key.data(), key.data(), key.size()) == 0;
        });
    }
    // Newest first; the oldest past the cache's size are wiped.
    static void pushBounded(std::deque<Entry>& list, Entry entry) {
        list.push_front(std::move(entry));
        while (list.size() > XMPPSCRAMSHA1Authentication::kSaltedPasswordCacheSize) {
            wipe(list.back());
            list.pop_back();
        }
    }

    // Set in the constructor and not changed afterwards, as is ready_, which is why keyFor reads
    // both without the lock.
    std::array<unsigned char, 32> secret_{};
    bool ready_ = false;
    platform::Mutex mutex_;
    std::deque<Entry> entries_ GUARDED_BY(mutex_);
    std::deque<Entry> ahead_ GUARDED_BY(mutex_);
    std::deque<Salt> salts_ GUARDED_BY(mutex_);
};

// SCRAM's salted password: PBKDF2-HMAC-SHA1 over the prepared password, into `salted`'s size.
bool saltPassword(const std::string& prepared, const platform::Data& salt, long iterations, platform::Data& salted) {
    // The size of `salted` decides how many bytes are derived, so callers size it to
    // SHA_DIGEST_LENGTH beforehand. The count fits an int because clientFinalMessage accepts at
    // most kMaxIterations, and deriveAhead uses only counts that passed there.
    return PKCS5_PBKDF2_HMAC_SHA1(prepared.data(), static_cast<int>(prepared.size()), salt.data(),
                                  static_cast<int>(salt.size()), static_cast<int>(iterations),
                                  static_cast<int>(salted.size()), salted.data()) == 1;
}

// 24 bytes encode to 32 Base64 characters without padding, and that alphabet has no comma that
// could split the attribute list. An empty result means no randomness was available, and
// clientFirstMessage then refuses to start.
std::string randomNonce() {
    unsigned char bytes[24];
    if (RAND_bytes(bytes, sizeof(bytes)) != 1) return {};
    return XMPPSASLAuthentication::base64Encode(platform::Data(bytes, bytes + sizeof(bytes)));
}

}  // namespace

XMPPSCRAMSHA1Authentication::XMPPSCRAMSHA1Authentication(std::string username, std::string password,
                                                         std::optional<std::string> clientNonce)
    : username_(std::move(username)),
      password_(std::move(password)),
      clientNonce_(clientNonce ? std::move(*clientNonce) : randomNonce()) {}

std::optional<std::string> XMPPSCRAMSHA1Authentication::clientFirstMessage() {
    auto user = XMPPJID::saslprep(username_);
    if (!user || user->empty() || clientNonce_.empty()) return std::nullopt;
    // Kept without the "n,," header because the signed message in clientFinalMessage begins with
    // this bare part. User "a,b" with nonce "xyz" gives "n=a=2Cb,r=xyz".
    clientFirstBare_ = "n=" + escapeName(*user) + ",r=" + clientNonce_;
    step_ = Step::SentFirst;
    return "n,," + clientFirstBare_;
}

std::optional<std::string> XMPPSCRAMSHA1Authentication::clientFinalMessage(const std::string& serverFirst) {
    // Accepts one server-first message per exchange: success moves step_ on to SentFinal, so a
    // second call is refused.
    if (step_ != Step::SentFirst) return std::nullopt;
    auto attrs = parseAttributes(serverFirst);
    if (!attrs || attrs->count('m')) return std::nullopt;  // unknown mandatory extension
    auto r = attrs->find('r'), s = attrs->find('s'), i = attrs->find('i');
    if (r == attrs->end() || s == attrs->end() || i == attrs->end()) return std::nullopt;
    // It must begin with our nonce and be strictly longer: for "abc", "abcX" passes while "abc"
    // and "abX1" are refused. This ties the challenge to this exchange.
    const std::string& nonce = r->second;
    // The server's nonce extends ours.
    if (nonce.size() <= clientNonce_.size() || nonce.compare(0, clientNonce_.size(), clientNonce_) != 0) {
        return std::nullopt;
    }
    platform::Data salt;
    if (!base64Decode(s->second, salt) || salt.empty()) return std::nullopt;
    long iterations = 0;
    // The whole text must be a number: "4096" passes, while "4096x" stops before the x and is
    // refused. The upper limit bounds the PBKDF2 work a server can demand.
    auto [end, ec] = std::from_chars(i->second.data(), i->second.data() + i->second.size(), iterations);
    if (ec != std::errc() || end != i->second.data() + i->second.size() || iterations < 1 ||
        iterations > kMaxIterations) {
        return std::nullopt;
    }
    auto password = XMPPJID::saslprep(password_);
    if (!password) return std::nullopt;

    auto& cache = SaltedPasswordCache::shared();
    const auto key = cache.keyFor("SHA-1", *password, salt, iterations);
    platform::Data salted(SHA_DIGEST_LENGTH);
    bool ok = key && cache.find(*key, salted);
    if (!ok) {
        ok = (key && cache.takeAhead(*key, salted)) || saltPassword(*password, salt, iterations, salted);
        // Kept once the server has proved the password right.
        if (ok && key) {
            // Set only when the accepted entries missed. After a hit both stay empty, so
            // keepSaltedPassword does not insert the entry a second time.
            cacheKey_ = *key;
            saltedToKeep_ = salted;
        }
    }
    // Recorded on a cache hit too, so that an accepted sign-in always refreshes what deriveAhead
    // will use.
    salt_ = salt;
    iterations_ = iterations;
    OPENSSL_cleanse(password->data(), password->size());
    if (!ok) return std::nullopt;
    // "biws" is Base64 of "n,,", the header clientFirstMessage sends. The two must change
    // together.
    const std::string withoutProof = "c=biws,r=" + nonce;
    // Uses the server's message exactly as received, not rebuilt from its attributes: both sides
    // must sign identical bytes.
    const std::string authMessage = clientFirstBare_ + "," + serverFirst + "," + withoutProof;
    platform::Data clientKey = hmacSha1(salted, "Client Key");
    platform::Data storedKey = sha1(clientKey);
    platform::Data clientSignature = hmacSha1(storedKey, authMessage);
    platform::Data proof(clientKey.size());
    // The server undoes the XOR with its own copy of the signature and checks that the SHA-1 of
    // the result is the stored key. For one byte, 5A ^ 3C = 66 is sent and 66 ^ 3C = 5A is
    // recovered.
    for (std::size_t k = 0; k < proof.size(); ++k) proof[k] = clientKey[k] ^ clientSignature[k];
    platform::Data serverKey = hmacSha1(salted, "Server Key");
    // Computed now, while the salted password is at hand, for verifyServerFinalMessage to compare
    // later.
    serverSignature_ = hmacSha1(serverKey, authMessage);
    OPENSSL_cleanse(salted.data(), salted.size());
    OPENSSL_cleanse(clientKey.data(), clientKey.size());
    step_ = Step::SentFinal;
    return withoutProof + ",p=" + base64Encode(proof);
}

// Wipes a derived value that is still pending, as when the server never accepted the sign-in.
XMPPSCRAMSHA1Authentication::~XMPPSCRAMSHA1Authentication() {
    OPENSSL_cleanse(saltedToKeep_.data(), saltedToKeep_.size());
}

// Call only after the server's signature has been verified. It can run twice in one sign-in, for a
// final challenge and again for the success after it; by then the key is cleared, so only the salt
// is remembered again.
void XMPPSCRAMSHA1Authentication::keepSaltedPassword() {
    if (!salt_.empty()) SaltedPasswordCache::shared().rememberSalt(username_, salt_, iterations_);
    if (!cacheKey_.empty() && !saltedToKeep_.empty()) SaltedPasswordCache::shared().insert(cacheKey_, saltedToKeep_);
    OPENSSL_cleanse(saltedToKeep_.data(), saltedToKeep_.size());
    saltedToKeep_.clear();
    cacheKey_.clear();
}

void XMPPSCRAMSHA1Authentication::forgetSaltedPasswords() { SaltedPasswordCache::shared().clear(); }

void XMPPSCRAMSHA1Authentication::forgetDerivedAhead() { SaltedPasswordCache::shared().clearAhead(); }

std::size_t XMPPSCRAMSHA1Authentication::derivedAheadCount() { return SaltedPasswordCache::shared().aheadSize(); }

bool XMPPSCRAMSHA1Authentication::deriveAhead(const std::string& username, const std::string& password) {
    auto& cache = SaltedPasswordCache::shared();
    // Looked up by the name as given to the constructor, before SASLprep, so the caller must pass
    // the same spelling.
    auto known = cache.saltFor(username);
    if (!known) return false;
    const auto& [salt, iterations] = *known;
    auto prepared = XMPPJID::saslprep(password);
    if (!prepared) return false;
    bool ok = false;
    // Without a cache key the result could not be stored, so PBKDF2 is not run and the answer is
    // false. An already accepted entry counts as success.
    if (const auto key = cache.keyFor("SHA-1", *prepared, salt, iterations)) {
        platform::Data salted(SHA_DIGEST_LENGTH);
        // Already kept: nothing to derive.
        ok = cache.find(*key, salted) ||
             (saltPassword(*prepared, salt, iterations, salted) && (cache.insertAhead(*key, salted), true));
        OPENSSL_cleanse(salted.data(), salted.size());
    }
    OPENSSL_cleanse(prepared->data(), prepared->size());
    return ok;
}

std::size_t XMPPSCRAMSHA1Authentication::cachedSaltedPasswordCount() { return SaltedPasswordCache::shared().size(); }

bool XMPPSCRAMSHA1Authentication::verifyServerFinalMessage(const std::string& serverFinal) const {
    // Empty until clientFinalMessage has succeeded, so nothing verifies before that. A server
    // message without "v", such as an "e=" error, fails below.
    if (serverSignature_.empty()) return false;
    auto attrs = parseAttributes(serverFinal);
    if (!attrs) return false;
    auto v = attrs->find('v');
    if (v == attrs->end()) return false;
    platform::Data signature;
    if (!base64Decode(v->second, signature) || signature.size() != serverSignature_.size()) {
        return false;
    }
    return CRYPTO_memcmp(signature.data(), serverSignature_.data(), signature.size()) == 0;
}

XMPPElementPtr XMPPSCRAMSHA1Authentication::start() {
    auto first = clientFirstMessage();
    if (!first) return nullptr;
    auto auth = saslElement("auth", base64Encode(*first));
    auth->addAttributeWithName("mechanism", kMechanism);
    return auth;
}

XMPPHandleAuthResponse XMPPSCRAMSHA1Authentication::handleAuth(const XMPPElementPtr& element,
                                                               XMPPElementPtr& reply) {
    reply = nullptr;
    // Returns without touching step_, unlike the other failures here, which end the exchange.
    if (!element || element->xmlns() != XMPPSASLNamespace) return XMPPHandleAuthResponseFailed;
    const std::string name = element->localName();
    platform::Data payload;
    // The name is tested first, so the content of a failure is not decoded.
    if (name == "failure" || !base64Decode(element->stringValue(), payload)) {
        step_ = Step::Done;
        return XMPPHandleAuthResponseFailed;
    }
    const std::string text = platform::stringFromData(payload);
    if (name == "challenge" && step_ == Step::SentFirst) {
        auto final = clientFinalMessage(text);
        if (!final) {
            step_ = Step::Done;
            return XMPPHandleAuthResponseFailed;
        }
        reply = saslElement("response", base64Encode(*final));
        return XMPPHandleAuthResponseContinue;
    }
    if (name == "challenge" && step_ == Step::SentFinal) {
        // Some servers send the final message as a challenge and expect an empty response.
        if (!verifyServerFinalMessage(text)) {
            step_ = Step::Done;
            return XMPPHandleAuthResponseFailed;
        }
        step_ = Step::Done;
        // step_ is already Done, so this flag is what lets the success that follows be accepted.
        verified_ = true;
        keepSaltedPassword();
        reply = saslElement("response", "");
        return XMPPHandleAuthResponseContinue;
    }
    if (name == "success") {
        // Success counts only with proof: either it carries a valid signature itself after our
        // final message, or it is empty and the signature was verified in a challenge. A success
        // sent straight after the first message fails.
        bool ok = (step_ == Step::SentFinal && verifyServerFinalMessage(text)) ||
                  (verified_ && text.empty());
        step_ = Step::Done;
        if (ok) keepSaltedPassword();
        return ok ? XMPPHandleAuthResponseSuccess : XMPPHandleAuthResponseFailed;
    }
    // Reached by a challenge out of turn or an unknown element name; either ends the exchange.
    step_ = Step::Done;
    return XMPPHandleAuthResponseFailed;
}
