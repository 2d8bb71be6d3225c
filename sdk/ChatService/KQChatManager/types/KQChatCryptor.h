#pragma once
// The default cryptor: AES-256 in ECB mode with PKCS#7 padding under the client's built-in
// key (a bundle setting). Stateless; the arguments are ignored.
#include <optional>
#include <string>

#include "ChatService/KQChatManager/types/IKQChatCryptor.h"

class KQChatCryptor : public IKQChatCryptor {
public:
    // The built-in key's bytes, new each call (empty when the setting is missing).
    platform::Data defaultKey() const;

    std::optional<platform::Data> encryptData(const platform::Data& data, const Args& args) const override;
    std::optional<platform::Data> decryptData(const platform::Data& data, const Args& args) const override;

    // Base64 of the cipher bytes of the text's UTF-8 form; "" on failure.
    std::string encryptString(const std::string& text, const Args& args) const;
    // The Base64 text deciphered, trailing zero bytes removed: "" when it decodes or
    // deciphers to nothing, nullopt when the bytes are not UTF-8.
    std::optional<std::string> decryptString(const std::string& text, const Args& args) const;
};
