/*
 * Converts byte buffers to and from Base64 text and AES ciphertext, and computes MD5 digests. The
 * coding itself is done by KQBase64Codec, KQAESCipher and OpenSSL, while the functions here size
 * the buffers and hand results on. The AES pair without a key argument fetches the built-in key on
 * every call and then goes through the keyed pair.
 */
#include "Utility/Category/NSData+KQEncryption.h"

#include <cstdint>

#include <openssl/evp.h>

#include "Utility/utils/KQAESCipher.h"
#include "Utility/utils/KQBase64Codec.h"
#include "Utility/utils/KQBuiltInKey.h"

std::optional<platform::Data> kq_dataWithBase64EncodedString(std::string_view text) {
    // Sized from the text length before decoding and trimmed to the n bytes really written at the
    // end.
    platform::Data out(KQBase64Codec::decodedCapacity(text.size()));
    KQBase64Codec codec;
    std::size_t n = codec.decode(text.data(), text.size(), out.data());
    // Must follow decode: it writes directly behind the bytes already produced, and its own count
    // joins the total.
    n += codec.finish(out.data() + n);
    if (n == 0) return std::nullopt;
    out.resize(n);
    return out;
}

std::string kq_base64EncodedStringWithWrapWidth(const platform::Data& data, std::size_t wrapWidth) {
    std::string out(KQBase64Codec::encodedLength(data.size(), wrapWidth), '\0');
    KQBase64Codec::encode(data.data(), data.size(), wrapWidth, out.data());
    return out;
}

std::string kq_base64EncodedString(const platform::Data& data) {
    return kq_base64EncodedStringWithWrapWidth(data, 0);
}

std::optional<platform::Data> KQAES256EncryptWithKey(const platform::Data& data, const platform::Data& key) {
    return KQAESCipher::run(data.data(), data.size(), key, true);
}

std::optional<platform::Data> KQAES256DecryptWithKey(const platform::Data& data, const platform::Data& key) {
    return KQAESCipher::run(data.data(), data.size(), key, false);
}

std::optional<platform::Data> KQAES256Encrypt(const platform::Data& data) {
    const auto key = KQBuiltInKey();
    if (!key) return std::nullopt;
    return KQAES256EncryptWithKey(data, *key);
}

std::optional<platform::Data> KQAES256Decrypt(const platform::Data& data) {
    const auto key = KQBuiltInKey();
    if (!key) return std::nullopt;
    return KQAES256DecryptWithKey(data, *key);
}

platform::Data KQMD5Digest(const platform::Data& data) {
    platform::Data digest(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    // A failed digest leaves length at 0, so callers get empty data and KQMD5HexDigest an empty
    // string.
    if (EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_md5(), nullptr) != 1) length = 0;
    digest.resize(length);
    return digest;
}

std::string KQMD5HexDigest(const platform::Data& data) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    const platform::Data digest = KQMD5Digest(data);
    std::string hex;
    hex.reserve(digest.size() * 2);
    for (std::uint8_t b : digest) {
        // High half first: the byte 0x3F becomes "3", then "F".
        hex.push_back(kHex[b >> 4]);
        hex.push_back(kHex[b & 0x0F]);
    }
    return hex;
}
