/*
 * Signs a field string and checks the result through OpenSSL's EVP interface. Signing appends the
 * marker, the percent-encoded Base64 signature and the fixed tail to the fields; checking cuts at
 * the same two constants, undoes the encodings in reverse order and verifies the bytes before the
 * marker. Both read their key from PEM on each call and keep nothing between calls.
 */
#include "platform/services/AlipayOrderSignature.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <memory>

namespace platform::services {

namespace {

constexpr const char* kSignAt = "&sign=\"";
constexpr const char* kSignTypeTail = "\"&sign_type=\"RSA2\"";

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using DigestContext = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

// Gives a null key when the PEM is empty, does not parse or holds a key of another kind. OpenSSL
// would also load an elliptic-curve key here, whose signature would contradict the RSA2 tail.
Key readKey(const std::string& pem, bool isPrivate) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
    if (!bio || pem.empty()) return Key(nullptr, EVP_PKEY_free);
    Key key(isPrivate ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr)
                      : PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr),
            EVP_PKEY_free);
    if (key && EVP_PKEY_base_id(key.get()) != EVP_PKEY_RSA) key.reset();
    return key;
}

std::string pemOf(EVP_PKEY* key, bool isPrivate) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    if (!bio) return {};
    const int written = isPrivate ? PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr)
                                  : PEM_write_bio_PUBKEY(bio.get(), key);
    if (written != 1) return {};
    char* data = nullptr;
    // The pointer refers to memory the BIO owns, so the text is copied out before the BIO is freed
    // at return.
    const long n = BIO_get_mem_data(bio.get(), &data);
    return n > 0 ? std::string(data, static_cast<std::size_t>(n)) : std::string();
}

std::optional<std::string> base64Decoded(const std::string& text) {
    if (text.empty() || text.size() % 4 != 0) return std::nullopt;
    std::size_t padding = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
                            c == '/';
        // Padding counts only in the last two places, and nothing but padding may follow it.
        // "QQ==" passes with two, while "QQ=Q" fails at its last letter.
        if (c == '=' && i + 2 >= text.size()) ++padding;
        else if (!letter || padding) return std::nullopt;
    }
    std::string out(text.size() / 4 * 3, '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    // EVP_DecodeBlock counts padding as zero bytes: "QQ==" gives 3, and taking off the padding of
    // 2 leaves the single byte "A".
    if (n < 0 || static_cast<std::size_t>(n) < padding) return std::nullopt;
    out.resize(static_cast<std::size_t>(n) - padding);
    return out;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Everything but letters and digits escaped: Base64's "+", "/" and "=" travel as %2B, %2F, %3D.
std::string percentEncoded(const std::string& text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            // The loop variable is unsigned so that bytes above 0x7F still give an index from 0 to
            // 15; a signed char could shift to a negative one.
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// Strict: a broken escape is no text at all.
std::optional<std::string> percentDecoded(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (i + 2 >= text.size()) return std::nullopt;
        const int high = hexDigit(text[i + 1]), low = hexDigit(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return out;
}

}  // namespace

std::optional<AlipayKeyPair> AlipayOrderSignature::makeKeyPair() {
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr),
                                                                    EVP_PKEY_CTX_free);
    EVP_PKEY* made = nullptr;
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), 2048) != 1 ||
        EVP_PKEY_keygen(ctx.get(), &made) != 1)
        return std::nullopt;
    Key key(made, EVP_PKEY_free);
    AlipayKeyPair pair{pemOf(key.get(), true), pemOf(key.get(), false)};
    if (pair.privatePem.empty() || pair.publicPem.empty()) return std::nullopt;
    return pair;
}

std::optional<std::string> AlipayOrderSignature::sign(const std::string& fields, const std::string& privatePem) {
    const Key key = readKey(privatePem, true);
    DigestContext ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    std::size_t length = 0;
    // The first EVP_DigestSign has no output buffer and only asks for the largest signature
    // length; the second one signs and sets the length really used.
    if (!key || !ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1 ||
        EVP_DigestSign(ctx.get(), nullptr, &length, reinterpret_cast<const unsigned char*>(fields.data()),
                       fields.size()) != 1)
        return std::nullopt;
    std::string signature(length, '\0');
    if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                       reinterpret_cast<const unsigned char*>(fields.data()), fields.size()) != 1)
        return std::nullopt;
    signature.resize(length);
    // Four characters for every three bytes begun, plus one for the NUL that EVP_EncodeBlock
    // writes. A 2048-bit key signs in 256 bytes, so 4 * 86 + 1 = 345; the resize to n then drops
    // the NUL.
    std::string base64(4 * ((length + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(base64.data()),
                                  reinterpret_cast<const unsigned char*>(signature.data()), static_cast<int>(length));
    base64.resize(static_cast<std::size_t>(n));
    return fields + kSignAt + percentEncoded(base64) + kSignTypeTail;
}

bool AlipayOrderSignature::verify(const std::string& orderString, const std::string& publicPem) {
    const std::string tail = kSignTypeTail;
    // The last marker is taken because the fields may contain the same text themselves; sign
    // always puts its own after them.
    const auto signAt = orderString.rfind(kSignAt);
    if (signAt == std::string::npos || orderString.size() < tail.size() ||
        orderString.compare(orderString.size() - tail.size(), tail.size(), tail) != 0)
        return false;
    const std::size_t from = signAt + std::char_traits<char>::length(kSignAt);
    const std::size_t to = orderString.size() - tail.size();
    // Marker and tail can share a quote: in `a=1&sign="&sign_type="RSA2"` the tail starts one
    // character before the marker ends. Without this check to - from would wrap round to a huge
    // length.
    if (to < from) return false;
    const auto base64 = percentDecoded(orderString.substr(from, to - from));
    const auto signature = base64 ? base64Decoded(*base64) : std::nullopt;
    const Key key = readKey(publicPem, false);
    DigestContext ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!signature || !key || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1)
        return false;
    // Passing signAt as the length covers just the fields. The call returns 0 or a negative value
    // on failure, hence the comparison with 1.
    return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature->data()), signature->size(),
                            reinterpret_cast<const unsigned char*>(orderString.data()), signAt) == 1;
}

}  // namespace platform::services
