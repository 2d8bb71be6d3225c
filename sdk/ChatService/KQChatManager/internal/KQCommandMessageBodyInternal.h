#pragma once
#include <optional>
#include <string>

#include "ChatService/KQChatManager/internal/KQMessageBodyInternal.h"
#include "platform/Value.h"

class KQCommandMessageBodyInternal : public KQMessageBodyInternal {
public:
    using KQMessageBodyInternal::KQMessageBodyInternal;
    std::int64_t messageBodyType() const override { return 7; }
    // The command object's action; none without a command object.
    std::optional<std::string> action() const;
    void setAction(const std::optional<std::string>& action);
    platform::Value params() const;
    void setParams(const platform::Value& params);
    std::string description() const override;
};
