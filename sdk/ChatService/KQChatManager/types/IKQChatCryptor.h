#pragma once
// The replaceable cipher of message payloads and attachments. Implementations must be safe
// for concurrent calls. `args` carries context (the chat manager passes a one-element array
// holding the message concerned); nullopt means failure.
#include <memory>
#include <optional>
#include <vector>

#include "platform/Value.h"

class KQMessage;

class IKQChatCryptor {
public:
    using Args = std::vector<std::shared_ptr<KQMessage>>;

    virtual ~IKQChatCryptor() = default;
    virtual std::optional<platform::Data> encryptData(const platform::Data& data, const Args& args) const = 0;
    virtual std::optional<platform::Data> decryptData(const platform::Data& data, const Args& args) const = 0;
};
