#pragma once
#include <optional>
#include <string>

#include "ChatService/KQChatManager/internal/KQChatObjectInternal.h"
#include "platform/Value.h"

class KQChatCommandInternal : public KQChatObjectInternal {
public:
    // The action; when none was set, the default "tessavo cmd chat" is stored and returned.
    std::string cmd() const;
    void setCmd(const std::optional<std::string>& cmd);
    // The internal object's own parameters (the public command keeps its own list).
    platform::Value params() const { return params_; }
    void setParams(const platform::Value& params) { params_ = params; }

    std::string description() const override;

private:
    mutable std::optional<std::string> command_;
    platform::Value params_;
};
