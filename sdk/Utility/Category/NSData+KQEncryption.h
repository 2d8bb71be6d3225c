#pragma once
// Base64, AES-256 (ECB, PKCS#7) and MD5 on bytes. Stateless; safe on any thread.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Value.h"

// Lenient Base64 decoding: bytes outside the standard alphabet (padding, white space, line
// breaks, URL-safe characters, non-ASCII) are skipped. nullopt when no byte results.
std::optional<platform::Data> kq_dataWithBase64EncodedString(std::string_view text);

// Base64 with the standard alphabet and "=" padding. A wrap width rounded down to a multiple
// of 4 and not 0 puts CRLF after every full line of whole-group output.
std::string kq_base64EncodedStringWithWrapWidth(const platform::Data& data, std::size_t wrapWidth);
std::string kq_base64EncodedString(const platform::Data& data);

// AES-256 in ECB mode with PKCS#7 padding, keyed with the first 32 bytes of `key`.
// nullopt when the cipher fails (bad length, bad padding) or the key is shorter than 32 bytes.
std::optional<platform::Data> KQAES256EncryptWithKey(const platform::Data& data, const platform::Data& key);
std::optional<platform::Data> KQAES256DecryptWithKey(const platform::Data& data, const platform::Data& key);

// The same with the client's built-in key; nullopt when that key is not configured.
std::optional<platform::Data> KQAES256Encrypt(const platform::Data& data);
std::optional<platform::Data> KQAES256Decrypt(const platform::Data& data);

// MD5 digest (16 bytes) and its 32 upper-case hexadecimal digits.
platform::Data KQMD5Digest(const platform::Data& data);
std::string KQMD5HexDigest(const platform::Data& data);
