/*
 * Wraps one OpenSSL cipher context: the constructor keys it, update feeds data and finish settles
 * the padding, in that order; run does all three for a buffer in memory. A context that could not
 * be set up stays null, and update and finish then return false.
 */
#include "Utility/utils/KQAESCipher.h"

#include <algorithm>
#include <climits>

#include <openssl/evp.h>

namespace {
// EVP takes int lengths; longer inputs go through in slices of this size.
constexpr std::size_t kSlice = std::size_t(1) << 30;
}  // namespace

KQAESCipher::KQAESCipher(const platform::Data& key, bool encipher) {
    if (key.size() < kKeyLength) return;
    ctx_ = EVP_CIPHER_CTX_new();
    // ECB takes no initialisation vector, hence the null argument; a failed set-up frees the
    // context so that valid reports it.
    if (ctx_ && EVP_CipherInit_ex(ctx_, EVP_aes_256_ecb(), nullptr, key.data(), nullptr, encipher ? 1 : 0) != 1) {
        EVP_CIPHER_CTX_free(ctx_);
        ctx_ = nullptr;
    }
}

KQAESCipher::~KQAESCipher() { EVP_CIPHER_CTX_free(ctx_); }

bool KQAESCipher::update(const std::uint8_t* in, std::size_t n, std::uint8_t* out, std::size_t& written) {
    written = 0;
    if (!ctx_) return false;
    for (std::size_t offset = 0; offset < n; offset += kSlice) {
        const std::size_t len = std::min(kSlice, n - offset);
        int got = 0;
        if (EVP_CipherUpdate(ctx_, out + written, &got, in + offset, static_cast<int>(len)) != 1) return false;
        written += static_cast<std::size_t>(got);
    }
    return true;
}

bool KQAESCipher::finish(std::uint8_t* out, std::size_t& written) {
    written = 0;
    if (!ctx_) return false;
    int got = 0;
    if (EVP_CipherFinal_ex(ctx_, out, &got) != 1) return false;
    written = static_cast<std::size_t>(got);
    return true;
}

std::optional<platform::Data> KQAESCipher::run(const std::uint8_t* in, std::size_t n, const platform::Data& key,
                                               bool encipher) {
    KQAESCipher cipher(key, encipher);
    if (!cipher.valid()) return std::nullopt;
    // The extra block holds the padding: 16 plain bytes give 16 from update and 16 more from
    // finish, 32 in all.
    platform::Data out(n + kBlockLength);
    std::size_t body = 0, tail = 0;
    if (!cipher.update(in, n, out.data(), body) || !cipher.finish(out.data() + body, tail)) return std::nullopt;
    out.resize(body + tail);
    return out;
}
