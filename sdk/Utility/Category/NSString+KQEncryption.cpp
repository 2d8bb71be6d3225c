/*
 * Converts texts to and from Base64, with AES enciphering as an optional layer between. The AES
 * paths work in slices: enciphering feeds text to the cipher and encodes its output at once, while
 * deciphering decodes a slice and passes the bytes on to the cipher. Both write into one result
 * buffer sized beforehand, so no second full-length copy is held. The public functions choose the
 * key and hand over to these two helpers or to the Data versions of the Base64 and MD5 functions.
 */
#include "Utility/Category/NSString+KQEncryption.h"

#include <algorithm>
#include <cstdint>

#include "Utility/Category/NSData+KQEncryption.h"
#include "Utility/utils/KQAESCipher.h"
#include "Utility/utils/KQBase64Codec.h"
#include "Utility/utils/KQBuiltInKey.h"
#include "Utility/utils/KQUTF8.h"

namespace {

// Cipher bytes go through a small slice buffer straight into the one result buffer.
// 48 KiB: whole AES blocks and whole Base64 groups.
constexpr std::size_t kSlice = 3 * 16 * 1024;

std::string encipherToBase64(std::string_view text, const platform::Data& key) {
    KQAESCipher cipher(key, true);
    if (!cipher.valid()) return {};
    // Padding adds 1 to 16 bytes, so a text that fills its last block gains a whole extra one: 20
    // bytes give 32 cipher bytes, and so do 16.
    const std::size_t cipherLength = (text.size() / KQAESCipher::kBlockLength + 1) * KQAESCipher::kBlockLength;
    std::string out(KQBase64Codec::encodedLength(cipherLength, 0), '\0');
    char* o = out.data();

    // The two spare blocks hold the up to 2 pending bytes in front and the part block the cipher
    // may release on top of a full slice.
    platform::Data slice(kSlice + 2 * KQAESCipher::kBlockLength);
    std::size_t pending = 0;  // cipher bytes not yet encoded (fewer than 3)
    const auto* in = reinterpret_cast<const std::uint8_t*>(text.data());
    for (std::size_t offset = 0; offset < text.size(); offset += kSlice) {
        const std::size_t n = std::min(kSlice, text.size() - offset);
        std::size_t written = 0;
        if (!cipher.update(in + offset, n, slice.data() + pending, written)) return {};
        const std::size_t ready = pending + written;
        // Encoding whole groups of three keeps "=" padding out of the middle of the output. For a
        // 20-byte text, update gives 16 bytes, 15 are encoded and 1 stays pending; finish adds 16,
        // and the last 17 are encoded with padding, 44 characters in total.
        const std::size_t whole = ready / 3 * 3;
        o = KQBase64Codec::encode(slice.data(), whole, 0, o);
        pending = ready - whole;
        std::copy(slice.begin() + static_cast<std::ptrdiff_t>(whole),
                  slice.begin() + static_cast<std::ptrdiff_t>(ready), slice.begin());
    }
    std::size_t tail = 0;
    if (!cipher.finish(slice.data() + pending, tail)) return {};
    o = KQBase64Codec::encode(slice.data(), pending + tail, 0, o);
    out.resize(static_cast<std::size_t>(o - out.data()));
    return out;
}

std::optional<std::string> decipherFromBase64(std::string_view base64, const platform::Data& key) {
    KQAESCipher cipher(key, false);
    // Deciphering never writes more than it reads, plus one block of slack for EVP.
    std::string out(KQBase64Codec::decodedCapacity(base64.size()) + KQAESCipher::kBlockLength, '\0');
    auto* o = reinterpret_cast<std::uint8_t*>(out.data());

    platform::Data slice(KQBase64Codec::decodedCapacity(kSlice / 3 * 4));
    KQBase64Codec codec;
    std::size_t decoded = 0;
    // Deciphers the n bytes just decoded into slice and moves the write position on; the running
    // count tells an input that decoded to nothing from one that did not.
    const auto decipher = [&](std::size_t n) {
        decoded += n;
        std::size_t written = 0;
        const bool ok = cipher.update(slice.data(), n, o, written);
        o += written;
        return ok;
    };
    const std::size_t textSlice = kSlice / 3 * 4;
    // The slices cut the text without regard to line breaks or stray characters, so one codec
    // object serves the whole loop and its finish() must be called for what is left over.
    for (std::size_t offset = 0; offset < base64.size(); offset += textSlice) {
        const std::size_t n = std::min(textSlice, base64.size() - offset);
        if (!decipher(codec.decode(base64.data() + offset, n, slice.data()))) return std::string();
    }
    if (!decipher(codec.finish(slice.data()))) return std::string();
    // Nothing decoded, or the cipher failed: the empty text.
    std::size_t tail = 0;
    if (decoded == 0 || !cipher.finish(o, tail)) return std::string();
    o += tail;

    // Zero bytes at the end are dropped before the UTF-8 check, which also takes off the unused
    // rest of the buffer; a text that itself ended in zero bytes comes back without them.
    std::size_t length = static_cast<std::size_t>(reinterpret_cast<char*>(o) - out.data());
    while (length > 0 && out[length - 1] == '\0') --length;
    out.resize(length);
    if (!kq_isValidUTF8(out)) return std::nullopt;
    return out;
}

}  // namespace

std::optional<std::string> kq_stringWithBase64EncodedString(std::string_view base64) {
    auto bytes = kq_dataWithBase64EncodedString(base64);
    if (!bytes) return std::nullopt;
    std::string text(bytes->begin(), bytes->end());
    if (!kq_isValidUTF8(text)) return std::nullopt;
    return text;
}

std::string kq_base64EncodedStringWithWrapWidth(std::string_view text, std::size_t wrapWidth) {
    std::string out(KQBase64Codec::encodedLength(text.size(), wrapWidth), '\0');
    // Nothing is trimmed afterwards, so encodedLength must match exactly what encode writes, line
    // breaks included.
    KQBase64Codec::encode(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), wrapWidth, out.data());
    return out;
}

std::string kq_base64EncodedString(std::string_view text) { return kq_base64EncodedStringWithWrapWidth(text, 0); }

std::optional<std::string> kq_base64DecodedString(std::string_view base64) {
    return kq_stringWithBase64EncodedString(base64);
}

std::optional<platform::Data> kq_base64DecodedData(std::string_view base64) {
    return kq_dataWithBase64EncodedString(base64);
}

std::string KQAES256Base64EncryptWithKey(std::string_view text, const platform::Data& key) {
    return encipherToBase64(text, key);
}

std::optional<std::string> KQAES256Base64DecryptWithKey(std::string_view base64, const platform::Data& key) {
    return decipherFromBase64(base64, key);
}

std::string KQAES256Base64Encrypt(std::string_view text) {
    const auto key = KQBuiltInKey();
    if (!key) return {};
    return encipherToBase64(text, *key);
}

std::optional<std::string> KQAES256Base64Decrypt(std::string_view base64) {
    const auto key = KQBuiltInKey();
    // A missing key gives the empty text, as a failed deciphering does; nullopt is kept for bytes
    // that are not UTF-8.
    if (!key) return std::string();
    return decipherFromBase64(base64, *key);
}

std::optional<std::string> KQMD5HexDigest(std::string_view base64) {
    const auto bytes = kq_dataWithBase64EncodedString(base64);
    if (!bytes) return std::nullopt;
    return KQMD5HexDigest(*bytes);
}
