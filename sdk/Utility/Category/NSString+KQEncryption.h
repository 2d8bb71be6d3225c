#pragma once
// Base64, AES-256 and MD5 on texts (UTF-8). Stateless; safe on any thread.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Value.h"

// Decodes Base64 text (leniently) and reads the bytes as UTF-8; nullopt when nothing decodes
// or the bytes are not UTF-8.
std::optional<std::string> kq_stringWithBase64EncodedString(std::string_view base64);

// Base64 of the text's UTF-8 bytes.
std::string kq_base64EncodedStringWithWrapWidth(std::string_view text, std::size_t wrapWidth);
std::string kq_base64EncodedString(std::string_view text);

// The receiver read as Base64, as text or as bytes.
std::optional<std::string> kq_base64DecodedString(std::string_view base64);
std::optional<platform::Data> kq_base64DecodedData(std::string_view base64);

// One-line Base64 of the AES-256 cipher bytes of the text; "" when enciphering fails.
std::string KQAES256Base64EncryptWithKey(std::string_view text, const platform::Data& key);
// Base64-decodes, deciphers, drops trailing zero bytes and reads UTF-8: "" when decoding or
// deciphering gives nothing, nullopt when the bytes are not UTF-8.
std::optional<std::string> KQAES256Base64DecryptWithKey(std::string_view base64, const platform::Data& key);

// The same with the client's built-in key ("" when that key is not configured).
std::string KQAES256Base64Encrypt(std::string_view text);
std::optional<std::string> KQAES256Base64Decrypt(std::string_view base64);

// Upper-case hexadecimal MD5 of the bytes the Base64 text decodes to; nullopt when nothing
// decodes.
std::optional<std::string> KQMD5HexDigest(std::string_view base64);
