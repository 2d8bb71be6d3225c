#pragma once
// One chat user's profile as the profile cache keeps it: the record id at the member corner
// (its member id), the messaging user name (the cache key), the display name and the address
// of the picture. Every field is text, "" when unknown. Main thread (a plain value).
#include <string>

struct UserProfileEntity {
    std::string objectId;
    std::string username;
    std::string nickname;
    std::string imageUrl;
};
