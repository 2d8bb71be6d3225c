#pragma once
// A digest fed piece by piece. The base class digests nothing: update() feeds nothing and
// returns 0, finish() gives no buffer. Typed updates feed the value's bytes in the machine's
// own order. One object is used by one thread.
#include <cstdint>
#include <optional>
#include <string>

class MessageDigest {
public:
    MessageDigest() = default;
    virtual ~MessageDigest() = default;

    virtual void reset() {}
    // Feeds `length` bytes; 1 when fed, 0 otherwise.
    virtual int updateWith(const void* bytes, std::uint32_t length);
    // The UTF-8 bytes up to the first NUL; 0 and nothing fed for nil or empty text.
    int updateWithString(const std::optional<std::string>& text);
    int updateWithBool(bool v) { return updateWith(&v, 1); }
    int updateWithChar(char v) { return updateWith(&v, 1); }
    int updateWithShort(std::int16_t v) { return updateWith(&v, 2); }
    int updateWithInt(std::int32_t v) { return updateWith(&v, 4); }
    int updateWithLong(std::int64_t v) { return updateWith(&v, 8); }
    int updateWithLongLong(std::int64_t v) { return updateWith(&v, 8); }
    int updateWithFloat(float v) { return updateWith(&v, 4); }
    int updateWithDouble(double v) { return updateWith(&v, 8); }
    // Finishes the digest; its bytes, or null.
    virtual const std::uint8_t* final() { return nullptr; }
    virtual const std::uint8_t* buffer() const { return nullptr; }
    virtual std::uint32_t bufferSize() const { return 0; }
};
