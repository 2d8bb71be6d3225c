#pragma once
// MD5 as a MessageDigest; description() is the finished digest in lower-case hexadecimal.
#include <array>
#include <memory>
#include <string>

#include "base/MessageDigest.h"

class MD5Encrypt : public MessageDigest {
public:
    MD5Encrypt();
    ~MD5Encrypt() override;

    // A digest of the text, finished.
    static std::shared_ptr<MD5Encrypt> md5WithString(const std::optional<std::string>& text);

    void reset() override;
    int updateWith(const void* bytes, std::uint32_t length) override;
    const std::uint8_t* final() override;
    const std::uint8_t* buffer() const override { return digest_.data(); }
    std::uint32_t bufferSize() const override { return 16; }
    // "'final' not called" until final().
    const std::string& description() const { return text_; }

private:
    struct Context;
    std::unique_ptr<Context> context_;
    std::array<std::uint8_t, 16> digest_{};
    std::string text_;
};
