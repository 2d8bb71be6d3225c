/*
 * Encrypts and decrypts bytes or text by handing them to the AES helpers with the built-in key.
 * Each call fetches the key again, and nothing is kept between calls, so concurrent calls share no
 * member state.
 */
#include "ChatService/KQChatManager/types/KQChatCryptor.h"

#include "Utility/Category/NSData+KQEncryption.h"
#include "Utility/Category/NSString+KQEncryption.h"
#include "Utility/utils/KQBuiltInKey.h"

// A missing setting becomes an empty key, which still goes to the helpers.
platform::Data KQChatCryptor::defaultKey() const { return KQBuiltInKey().value_or(platform::Data{}); }

std::optional<platform::Data> KQChatCryptor::encryptData(const platform::Data& data, const Args&) const {
    return KQAES256EncryptWithKey(data, defaultKey());
}

std::optional<platform::Data> KQChatCryptor::decryptData(const platform::Data& data, const Args&) const {
    return KQAES256DecryptWithKey(data, defaultKey());
}

std::string KQChatCryptor::encryptString(const std::string& text, const Args&) const {
    return KQAES256Base64EncryptWithKey(text, defaultKey());
}

std::optional<std::string> KQChatCryptor::decryptString(const std::string& text, const Args&) const {
    return KQAES256Base64DecryptWithKey(text, defaultKey());
}
