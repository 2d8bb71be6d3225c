#pragma once
// One member found by the add-friend search.
#include <memory>
#include <optional>
#include <string>
#include <vector>

class KQBuddy;

struct chatterModel {
    bool isStorekeeper = false;
    std::shared_ptr<KQBuddy> buddy;
    std::optional<std::string> nickname;
    std::optional<std::string> avatarURLPath;
    std::optional<std::string> userId;     // the member's messaging name
    std::optional<std::string> userName;   // his nickname (none when the server gave none)
    std::optional<std::string> userImage;  // his picture's address
    std::optional<std::string> userGender;
};
