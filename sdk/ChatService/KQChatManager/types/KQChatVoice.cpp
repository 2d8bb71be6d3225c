/*
 * Connects the voice type to the shared file base by giving it a voice internal. Both factories
 * delegate to the base's adopting templates, and the duration is kept in the internal, not in this
 * object.
 */
#include "ChatService/KQChatManager/types/KQChatVoice.h"

#include "ChatService/KQChatManager/internal/KQChatVoiceInternal.h"

KQChatVoice::KQChatVoice() : KQChatFileBase(std::make_shared<KQChatVoiceInternal>()) {}

std::shared_ptr<KQChatVoice> KQChatVoice::initWithData(const platform::Data& data, const std::optional<std::string>& displayName) {
    return adoptingData<KQChatVoice>(data, displayName);
}

std::shared_ptr<KQChatVoice> KQChatVoice::initWithFile(const std::string& path, const std::optional<std::string>& displayName) {
    return adoptingFile<KQChatVoice>(path, displayName);
}

std::int64_t KQChatVoice::duration() const { return internal_->duration(); }
void KQChatVoice::setDuration(std::int64_t duration) { internal_->setDuration(duration); }
