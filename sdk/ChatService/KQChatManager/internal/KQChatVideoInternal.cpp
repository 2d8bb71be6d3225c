/*
 * Adds video details to an adopted file: size, duration and whether a thumbnail should be made.
 * The base class does the adoption and calls back into setLocalPath() here once the file is in
 * place.
 */
#include "ChatService/KQChatManager/internal/KQChatVideoInternal.h"

#include <filesystem>
#include <system_error>

#include "ChatService/KQChatManager/internal/KQModelJSON.h"

namespace fs = std::filesystem;

void KQChatVideoInternal::initWithData(const platform::Data& data, const std::optional<std::string>& displayName) {
    KQChatFileInternal::initWithData(data, displayName);
    // Without a stored path, as when the write failed on a new object, there is nothing to rename.
    if (auto path = localPath()) {
        renameAdoptedFile(KQModelJSON::appendingPathExtension(KQModelJSON::deletingPathExtension(*path), ""),
                          "video");
    }
}

void KQChatVideoInternal::initWithFile(const std::string& path, const std::optional<std::string>& displayName) {
    KQChatFileInternal::initWithFile(path, displayName);
    updateVideo();
    // Set even when the base could not adopt the file, so it does not prove that a local file
    // exists.
    shouldGenerateThumbnail_ = true;
}

void KQChatVideoInternal::setLocalPath(const std::optional<std::string>& localPath) {
    KQChatFileInternal::setLocalPath(localPath);
    updateVideo();
}

bool KQChatVideoInternal::updateVideo() {
    auto path = localPath();
    std::error_code ec;
    // Only reports whether the file exists; size and duration are not touched.
    return path && fs::exists(*path, ec);
}

std::string KQChatVideoInternal::description() const {
    return KQModelJSON::extendDescription(KQChatFileInternal::description(), [this](platform::Value& o) {
        o["type"] = "KQChatVideoInternal";
        o["video_size_width"] = KQModelJSON::number(size_.width);
        o["video_size_height"] = KQModelJSON::number(size_.height);
        o["duration"] = duration_;
    });
}
