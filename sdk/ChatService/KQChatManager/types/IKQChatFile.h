#pragma once
// Content objects that own a file in the chat buffer directory.
#include <cstdint>
#include <optional>
#include <string>

#include "ChatService/KQChatManager/types/IKQChatObject.h"

class IKQChatFile : public IKQChatObject {
public:
    virtual std::optional<std::string> displayName() const = 0;
    virtual void setDisplayName(const std::optional<std::string>& displayName) = 0;
    // Reading re-roots a path recorded under an earlier home of the app at the current one.
    virtual std::optional<std::string> localPath() const = 0;
    virtual void setLocalPath(const std::optional<std::string>& localPath) = 0;
    virtual std::int64_t fileLength() const = 0;
    virtual void setFileLength(std::int64_t fileLength) = 0;
};
