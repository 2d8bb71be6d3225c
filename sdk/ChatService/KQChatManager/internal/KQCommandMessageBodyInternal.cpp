#include "ChatService/KQChatManager/internal/KQCommandMessageBodyInternal.h"

#include "ChatService/KQChatManager/internal/KQModelJSON.h"
#include "ChatService/KQChatManager/types/KQChatCommand.h"

namespace {
std::shared_ptr<KQChatCommand> content(const std::shared_ptr<IKQChatObject>& object) {
    return std::dynamic_pointer_cast<KQChatCommand>(object);
}
}  // namespace

std::optional<std::string> KQCommandMessageBodyInternal::action() const {
    auto c = content(chatObject_);
    if (!c) return std::nullopt;
    return c->cmd();
}
void KQCommandMessageBodyInternal::setAction(const std::optional<std::string>& action) {
    if (auto c = content(chatObject_)) c->setCmd(action);
}
platform::Value KQCommandMessageBodyInternal::params() const {
    auto c = content(chatObject_);
    return c ? c->params() : platform::Value();
}
void KQCommandMessageBodyInternal::setParams(const platform::Value& params) {
    if (auto c = content(chatObject_)) c->setParams(params);
}

std::string KQCommandMessageBodyInternal::description() const {
    return KQModelJSON::extendDescription(KQMessageBodyInternal::description(), [this](platform::Value& o) {
        o["type"] = messageBodyTypeToString(messageBodyType());
        if (auto a = action()) o["action"] = *a;
        auto p = params();
        if (p.is_array() && !p.empty()) o["param"] = p;
    });
}
