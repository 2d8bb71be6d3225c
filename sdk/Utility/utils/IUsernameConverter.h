#pragma once
// Maps user names and group ids onto the JIDs that carry the application key, and back.
#include <optional>
#include <string>

#include "platform/Value.h"

class IUsernameConverter {
public:
    virtual ~IUsernameConverter() = default;
    using Info = const platform::Value*;  // accepted and not used
    virtual std::string username2Key(const std::string& username, Info info) const = 0;
    virtual std::string key2Username(const std::string& key, Info info) const = 0;
    virtual std::string groupId2Key(const std::string& groupId, Info info) const = 0;
    virtual std::string key2GroupId(const std::string& key, Info info) const = 0;
    virtual std::string groupId2Key(const std::string& groupId, const std::string& nickname,
                                    Info info) const = 0;
    virtual std::string key2Chatter(const std::string& key, Info info) const = 0;
};
