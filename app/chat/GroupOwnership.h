#pragma once
// The signed-in member as the group screens compare him: the name the chat engine signed in
// with (its login info's "username"), against a group's owner and the grids' tiles.
#include <memory>
#include <string>

#include "ChatService/KQChatManager/KQChatManager.h"
#include "ChatService/KQChatManager/types/KQGroup.h"

inline std::string signedInName(const KQChatManager& chat) {
    const auto info = chat.loginInfo();
    if (!info || !info->is_object()) return {};
    const auto it = info->find("username");
    return it != info->end() && it->is_string() ? it->get<std::string>() : std::string();
}

inline bool isGroupOwner(const KQChatManager& chat, const KQGroup& group) {
    const auto owner = group.owner();
    const auto me = signedInName(chat);
    return owner && !me.empty() && *owner == me;
}
