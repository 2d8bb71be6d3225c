/*
 * Builds and splits chatter ids that join a group id and a nickname with a fixed separator.
 * Neither direction checks its input.
 */
#include "ChatService/KQChatManager/types/KQAnonymousHelper.h"

#include <vector>

namespace {
constexpr std::string_view kSeparator = "__";
}

std::string KQAnonymousHelper::generateChatterWithGroupID(const std::string& groupId,
                                                          const std::string& anonymousNick) {
    return groupId + std::string(kSeparator) + anonymousNick;
}

void KQAnonymousHelper::parseAnonymousChatter(const std::optional<std::string>& chatter,
                                              std::optional<std::string>* outGroupID,
                                              std::optional<std::string>* outAnonymousNick) {
    if (!chatter) {
        // Both results are reset, so a caller reusing its variables keeps no earlier value.
        if (outGroupID) *outGroupID = std::nullopt;
        if (outAnonymousNick) *outAnonymousNick = std::nullopt;
        return;
    }
    std::vector<std::string> pieces;
    std::string::size_type start = 0;
    // For "7__a__b" the hits at 1 and 4 move start to 3 and then 6.
    for (auto at = chatter->find(kSeparator); at != std::string::npos; at = chatter->find(kSeparator, start)) {
        pieces.push_back(chatter->substr(start, at - start));
        start = at + kSeparator.size();
    }
    // The rest after the last separator is always added, so front() exists even for empty text.
    // The example ends as "7" and "ab".
    pieces.push_back(chatter->substr(start));
    if (outGroupID) *outGroupID = pieces.front();
    if (outAnonymousNick) {
        std::string nick;
        for (std::size_t i = 1; i < pieces.size(); ++i) nick += pieces[i];
        *outAnonymousNick = nick;
    }
}
