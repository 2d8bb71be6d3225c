/*
 * Creates file content objects. The constructor supplies the internal object first, and the base
 * helpers then let it adopt the bytes or the file.
 */
#include "ChatService/KQChatManager/types/KQChatFile.h"

#include "ChatService/KQChatManager/internal/KQChatFileInternal.h"

KQChatFile::KQChatFile() : KQChatFileBase(std::make_shared<KQChatFileInternal>()) {}

std::shared_ptr<KQChatFile> KQChatFile::initWithData(const platform::Data& data, const std::optional<std::string>& displayName) {
    return adoptingData<KQChatFile>(data, displayName);
}

std::shared_ptr<KQChatFile> KQChatFile::initWithFile(const std::string& path, const std::optional<std::string>& displayName) {
    return adoptingFile<KQChatFile>(path, displayName);
}
