#pragma once
// AES-256 in ECB mode with PKCS#7 padding through OpenSSL EVP, one-shot or in slices.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "platform/Value.h"

struct evp_cipher_ctx_st;

class KQAESCipher {
public:
    static constexpr std::size_t kKeyLength = 32;
    static constexpr std::size_t kBlockLength = 16;

    // Keyed with the first 32 bytes of `key`; not valid() when the key is shorter.
    KQAESCipher(const platform::Data& key, bool encipher);
    ~KQAESCipher();
    KQAESCipher(const KQAESCipher&) = delete;
    KQAESCipher& operator=(const KQAESCipher&) = delete;

    bool valid() const { return ctx_ != nullptr; }

    // Each call writes at most n + 16 bytes to `out`; false when the cipher reports an error.
    bool update(const std::uint8_t* in, std::size_t n, std::uint8_t* out, std::size_t& written);
    // The last block (enciphering) or the unpadded tail (deciphering): at most 16 bytes.
    // False on a cipher text that is not whole blocks or whose padding does not check out.
    bool finish(std::uint8_t* out, std::size_t& written);

    // One-shot: the bytes the cipher wrote, or nullopt on any error.
    static std::optional<platform::Data> run(const std::uint8_t* in, std::size_t n, const platform::Data& key,
                                             bool encipher);

private:
    evp_cipher_ctx_st* ctx_ = nullptr;
};
