#pragma once
// A file body: an attachment of any kind.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "ChatService/KQChatManager/types/KQFileMessageBodyBase.h"
#include "platform/Value.h"

class KQFileMessageBody : public KQFileMessageBodyBase<KQFileMessageBodyInternal> {
public:
    // A body without content object: every content property reads empty.
    KQFileMessageBody();
    static std::shared_ptr<KQFileMessageBody> initWithChatObject(const std::shared_ptr<IKQChatObject>& chatObject);

    KQMessageBodyType messageBodyType() const override;
    // A received-style body from a body dictionary in the server's form for the chatter;
    // nullptr (logged) for no chatter, a foreign "type" or no "url".
    static std::shared_ptr<KQFileMessageBody> fileMessageBodyFromBodyDict(const platform::Value& bodyDict, const std::string& chatter);
};
