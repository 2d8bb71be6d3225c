/*
 * Connects the video type to the shared file base: the constructor gives the base a video
 * internal, and the two factories leave the file handling to the base's adopting templates.
 * Duration, size and the thumbnail switch are forwarded to that same internal.
 */
#include "ChatService/KQChatManager/types/KQChatVideo.h"

#include "ChatService/KQChatManager/internal/KQChatVideoInternal.h"

KQChatVideo::KQChatVideo() : KQChatFileBase(std::make_shared<KQChatVideoInternal>()) {}

std::shared_ptr<KQChatVideo> KQChatVideo::initWithData(const platform::Data& data, const std::optional<std::string>& displayName) {
    // The template argument names the type to build, so the base can return a KQChatVideo and not
    // a base object.
    return adoptingData<KQChatVideo>(data, displayName);
}

std::shared_ptr<KQChatVideo> KQChatVideo::initWithFile(const std::string& path, const std::optional<std::string>& displayName) {
    return adoptingFile<KQChatVideo>(path, displayName);
}

std::int64_t KQChatVideo::duration() const { return internal_->duration(); }
void KQChatVideo::setDuration(std::int64_t duration) { internal_->setDuration(duration); }
platform::CGSize KQChatVideo::size() const { return internal_->size(); }
void KQChatVideo::setSize(platform::CGSize size) { internal_->setSize(size); }
bool KQChatVideo::shouldGenerateThumbnail() const { return internal_->shouldGenerateThumbnail(); }
void KQChatVideo::setShouldGenerateThumbnail(bool should) { internal_->setShouldGenerateThumbnail(should); }
