// The chat manager's move of a sent message's attachment files into the messages folder of
// its receiver, before the message is stored and sent.
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "ChatService/KQChatManager/KQChatManager.h"
#include "ChatService/KQChatManager/internal/DirectoryUtils.h"
#include "ChatService/KQChatManager/internal/KQModelJSON.h"
#include "ChatService/KQChatManager/types/KQChatFile.h"
#include "ChatService/KQChatManager/types/KQChatImage.h"
#include "ChatService/KQChatManager/types/KQChatVideo.h"
#include "ChatService/KQChatManager/types/KQChatVoice.h"
#include "ChatService/KQChatManager/types/KQFileMessageBody.h"
#include "ChatService/KQChatManager/types/KQImageMessageBody.h"
#include "ChatService/KQChatManager/types/KQMessage.h"
#include "ChatService/KQChatManager/types/KQVideoMessageBody.h"
#include "ChatService/KQChatManager/types/KQVoiceMessageBody.h"
#include "Utility/utils/KQLog.h"

namespace fs = std::filesystem;

namespace {

// Tries of numbered names before a move gives up on a crowded folder.
constexpr int kFreeNameTries = 10000;

enum class Placed { Moved, NameTaken, Failed };

// Moves the file to `to` unless something stands there already: a hard link then the source
// removed (atomic against a concurrent move to the same name), or, across volumes or without
// hard links, an exclusive copy then the source removed.
Placed placeWithoutReplacing(const std::string& from, const std::string& to) {
    std::error_code ec;
    if (::link(from.c_str(), to.c_str()) == 0) {
        fs::remove(from, ec);
        return Placed::Moved;
    }
    if (errno == EEXIST) return Placed::NameTaken;
    if (fs::copy_file(from, to, fs::copy_options::none, ec)) {
        fs::remove(from, ec);
        return Placed::Moved;
    }
    return ec == std::errc::file_exists ? Placed::NameTaken : Placed::Failed;
}

// "<stem>_<n>.<extension>" for the n-th try after the name itself.
std::string numberedName(const std::string& name, int n) {
    if (n == 0) return name;
    const std::string extension = KQModelJSON::pathExtension(name);
    std::string numbered = KQModelJSON::deletingPathExtension(name) + "_" + std::to_string(n);
    return extension.empty() ? numbered : KQModelJSON::appendingPathExtension(numbered, extension);
}

// Moves one content object's file into `folder` (the chatter's messages folder, nullopt when
// the chatter cannot have one) and points the object at its new place.
void moveIntoFolder(IKQChatFile* file, const std::optional<std::string>& folder) {
    if (file == nullptr || !folder) return;
    const auto localPath = file->localPath();
    if (!localPath) return;
    const std::string prefix = *folder + "/";
    if (localPath->compare(0, prefix.size(), prefix) == 0) return;  // already in place
    std::error_code ec;
    if (!fs::is_regular_file(fs::symlink_status(*localPath, ec))) return;  // nothing to move
    const std::string name = KQModelJSON::lastPathComponent(*localPath);
    if (!KQModelJSON::isSafePathComponent(name)) return;
    for (int n = 0; n < kFreeNameTries; ++n) {
        const std::string target = KQModelJSON::appendingPathComponent(*folder, numberedName(name, n));
        switch (placeWithoutReplacing(*localPath, target)) {
            case Placed::Moved:
                file->setLocalPath(target);
                return;
            case Placed::NameTaken:
                continue;
            case Placed::Failed:
                KQLog("failed to move %s to %s", localPath->c_str(), target.c_str());
                return;
        }
    }
    KQLog("no free name for %s in %s", name.c_str(), folder->c_str());
}

}  // namespace

std::shared_ptr<KQMessage> KQChatManager::_adjustMessageDirectoryForSendMessage(const std::shared_ptr<KQMessage>& message) {
    if (!message) return message;
    const std::string chatter = message->to().value_or("");
    for (const auto& body : message->messageBodies()) _adjustMessageBodyDirectory(body, chatter);
    return message;
}

std::shared_ptr<IKQMessageBody> KQChatManager::_adjustMessageBodyDirectory(const std::shared_ptr<IKQMessageBody>& body,
                                                                           const std::string& chatter) {
    if (!body) return body;
    switch (body->messageBodyType()) {
        case KQMessageBodyTypeImage:
            if (auto image = std::dynamic_pointer_cast<KQImageMessageBody>(body)) {
                _adjustChatImage(image->image(), chatter);
                _adjustChatImage(image->thumbnailImage(), chatter);
            }
            break;
        case KQMessageBodyTypeVideo:
            _adjustChatVideo(std::dynamic_pointer_cast<KQChatVideo>(body->chatObject()), chatter);
            break;
        case KQMessageBodyTypeVoice:
            _adjustChatVoice(std::dynamic_pointer_cast<KQChatVoice>(body->chatObject()), chatter);
            break;
        case KQMessageBodyTypeFile:
            _adjustChatFile(std::dynamic_pointer_cast<KQChatFile>(body->chatObject()), chatter);
            break;
        default:
            break;
    }
    return body;
}

std::shared_ptr<KQChatImage> KQChatManager::_adjustChatImage(const std::shared_ptr<KQChatImage>& image,
                                                             const std::string& chatter) {
    if (image) moveIntoFolder(image.get(), DirectoryUtils::chatImageDirForChatter(chatter));
    return image;
}

std::shared_ptr<KQChatVideo> KQChatManager::_adjustChatVideo(const std::shared_ptr<KQChatVideo>& video,
                                                             const std::string& chatter) {
    if (video) moveIntoFolder(video.get(), DirectoryUtils::chatVideoDirForChatter(chatter));
    return video;
}

std::shared_ptr<KQChatVoice> KQChatManager::_adjustChatVoice(const std::shared_ptr<KQChatVoice>& voice,
                                                             const std::string& chatter) {
    if (voice) moveIntoFolder(voice.get(), DirectoryUtils::chatAudioDirForChatter(chatter));
    return voice;
}

std::shared_ptr<KQChatFile> KQChatManager::_adjustChatFile(const std::shared_ptr<KQChatFile>& file,
                                                           const std::string& chatter) {
    if (file) moveIntoFolder(file.get(), DirectoryUtils::chatFileDirForChatter(chatter));
    return file;
}
