#pragma once
// Content object of a file body: any file, adopted into the chat buffer directory.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "ChatService/KQChatManager/types/KQChatFileBase.h"
#include "platform/Value.h"

class KQChatFile : public KQChatFileBase<KQChatFileInternal> {
public:
    // No file, no display name, length 0.
    KQChatFile();
    // Writes the bytes to a new file (no extension) in the chat buffer directory.
    static std::shared_ptr<KQChatFile> initWithData(const platform::Data& data, const std::optional<std::string>& displayName);
    // Copies the file (moves it when it already lies in the chat buffer directory) to a new
    // name there with the same extension; a missing source leaves no local path.
    static std::shared_ptr<KQChatFile> initWithFile(const std::string& path, const std::optional<std::string>& displayName);
};
