/*
 * Holds a command's action and parameters and adds them to the base object's JSON description.
 */
#include "ChatService/KQChatManager/internal/KQChatCommandInternal.h"

#include "ChatService/KQChatManager/internal/KQModelJSON.h"

std::string KQChatCommandInternal::cmd() const {
    // Because the default is stored, description() shows it once cmd() has run; setCmd(nullopt)
    // brings it back at the next call.
    if (!command_) command_ = "tessavo cmd chat";
    return *command_;
}

void KQChatCommandInternal::setCmd(const std::optional<std::string>& cmd) { command_ = cmd; }

std::string KQChatCommandInternal::description() const {
    return KQModelJSON::extendDescription(KQChatObjectInternal::description(), [this](platform::Value& o) {
        o["type"] = "KQChatCommandInternal";
        if (command_) o["command"] = *command_;
        if (!params_.is_null()) o["params"] = params_;
    });
}
