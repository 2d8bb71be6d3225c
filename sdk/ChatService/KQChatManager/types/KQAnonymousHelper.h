#pragma once
// The chatter id of a member of an anonymous group: group id, "__", nickname.
#include <optional>
#include <string>

class KQAnonymousHelper {
public:
    static std::string generateChatterWithGroupID(const std::string& groupId, const std::string& anonymousNick);
    // Splits at every "__": the group id is the first piece (the whole text without "__"; nullopt
    // for no text), the nickname the other pieces joined without separator ("" for one piece).
    // Either out-parameter may be nullptr.
    static void parseAnonymousChatter(const std::optional<std::string>& chatter, std::optional<std::string>* outGroupID,
                                      std::optional<std::string>* outAnonymousNick);
};
