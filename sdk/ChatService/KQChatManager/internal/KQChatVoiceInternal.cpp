#include "ChatService/KQChatManager/internal/KQChatVoiceInternal.h"

#include <filesystem>
#include <system_error>

#include "ChatService/KQChatManager/internal/KQModelJSON.h"

namespace fs = std::filesystem;

void KQChatVoiceInternal::initWithData(const platform::Data& data, const std::optional<std::string>& displayName) {
    KQChatFileInternal::initWithData(data, displayName);
    if (auto path = localPath()) {
        renameAdoptedFile(KQModelJSON::appendingPathExtension(KQModelJSON::deletingPathExtension(*path), "amr"),
                          "audio");
    }
}

void KQChatVoiceInternal::initWithFile(const std::string& path, const std::optional<std::string>& displayName) {
    KQChatFileInternal::initWithFile(path, displayName);
    updateVoice();
}

void KQChatVoiceInternal::setLocalPath(const std::optional<std::string>& localPath) {
    KQChatFileInternal::setLocalPath(localPath);
    updateVoice();
}

bool KQChatVoiceInternal::updateVoice() {
    auto path = localPath();
    std::error_code ec;
    const bool exists = path && fs::exists(*path, ec);
    duration_ = durationOfVoice(path);
    return exists;
}

std::int64_t KQChatVoiceInternal::durationOfVoice(const std::optional<std::string>&) const { return duration_; }

std::string KQChatVoiceInternal::description() const {
    return KQModelJSON::extendDescription(KQChatFileInternal::description(),
                                          [](platform::Value& o) { o["type"] = "KQChatVoiceInternal"; });
}
