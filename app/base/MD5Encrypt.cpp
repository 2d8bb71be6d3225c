/*
 * Computes MD5 through an OpenSSL context: updateWith() feeds bytes, and final() closes the digest
 * and writes its hex text. After final(), reset() must come before more data is fed.
 */
#include "base/MD5Encrypt.h"

#include <openssl/evp.h>

#include <cstdio>

struct MD5Encrypt::Context {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    ~Context() { EVP_MD_CTX_free(ctx); }
};

MD5Encrypt::MD5Encrypt() : context_(std::make_unique<Context>()) { reset(); }

// Defined here because unique_ptr needs the complete Context to delete it.
MD5Encrypt::~MD5Encrypt() = default;

std::shared_ptr<MD5Encrypt> MD5Encrypt::md5WithString(const std::optional<std::string>& text) {
    auto digest = std::make_shared<MD5Encrypt>();
    digest->updateWithString(text);
    digest->final();
    return digest;
}

void MD5Encrypt::reset() {
    EVP_DigestInit_ex(context_->ctx, EVP_md5(), nullptr);
    digest_.fill(0);
    text_ = "'final' not called";
}

int MD5Encrypt::updateWith(const void* bytes, std::uint32_t length) {
    if (!bytes) return 0;
    EVP_DigestUpdate(context_->ctx, bytes, length);
    return 1;
}

const std::uint8_t* MD5Encrypt::final() {
    unsigned int length = 0;
    EVP_DigestFinal_ex(context_->ctx, digest_.data(), &length);
    text_.clear();
    // Two digits and the NUL; "%02x" keeps a leading zero, so 10 becomes "0a".
    char hex[3];
    for (std::uint8_t b : digest_) {
        std::snprintf(hex, sizeof hex, "%02x", b);
        text_ += hex;
    }
    return digest_.data();
}
