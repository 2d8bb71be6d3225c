// KQChatManager: the upload of a sent message's attachments to the service's file store, with
// enciphered copies when the message asks for encryption, and the upload progress.
#include <filesystem>

#include "ChatService/KQChatManager/KQChatManager.h"
#include "ChatService/KQChatManager/internal/KQUploadReply.h"
#include "ChatService/KQChatManager/types/IKQFileMessageBody.h"
#include "ChatService/KQChatManager/types/KQChatImage.h"
#include "ChatService/KQChatManager/types/KQImageMessageBody.h"
#include "ChatService/KQChatManager/types/KQMessage.h"
#include "ChatService/KQChatManager/types/KQVideoMessageBody.h"
#include "Utility/DNS/KQConfigManager.h"
#include "Utility/IMCommon/XDHttpManager.h"
#include "platform/foundation/FileIO.h"
#include "platform/foundation/Home.h"
#include "platform/foundation/UUID.h"

namespace {

namespace fs = std::filesystem;
using platform::Value;
using MessagePtr = std::shared_ptr<KQMessage>;
using BodyPtr = std::shared_ptr<IKQMessageBody>;

// These keys tie planning to sending: _filePathForUploadWithMessageBody stores a path under them
// and _uploadMessage reads it back. A key that is absent means there is nothing to send, while a
// key holding an empty string means the enciphered copy could not be made.
constexpr const char* kAppendix = "uploadAppendixPath";
constexpr const char* kThumbnail = "uploadThumbnailPath";

bool fileExists(const std::string& path) {
    std::error_code ec;
    // The error_code overload turns a failed lookup into false instead of an exception. A
    // directory also gives false.
    return !path.empty() && fs::is_regular_file(path, ec);
}

// Gives an empty string both for an absent key and for a stored empty path, so a caller that must
// tell them apart has to ask plan.contains as well.
std::string pathIn(const Value& plan, const char* key) {
    auto it = plan.find(key);
    return it == plan.end() ? std::string() : it->get<std::string>();
}

}  // namespace

// Reads the whole file into memory, enciphers it and writes the result to a new file in the
// temporary directory. Every failure it detects comes back as an empty string. The source file is
// left untouched, and the caller has to delete the copy.
std::string KQChatManager::encryptedFile(const std::string& path, const MessagePtr& message) {
    if (!fileExists(path)) return "";
    auto cryptor = chatCryptor();
    auto plain = platform::readFileData(path);
    if (!cryptor || !plain) return "";
    auto cipher = cryptor->encryptData(*plain, {message});
    if (!cipher) return "";
    // A name of its own: two sends of files with one name never share a copy.
    std::error_code ec;
    // A failure here is not checked on its own; without the directory the write below fails and
    // the result is empty.
    fs::create_directories(platform::Home::tmpPath(), ec);
    // Only the last path component is kept, after the UUID: for /x/a.jpg the copy's name is the
    // UUID, a hyphen and a.jpg.
    const std::string copy =
        (fs::path(platform::Home::tmpPath()) / (platform::makeUUIDString() + "-" + fs::path(path).filename().string()))
            .string();
    return platform::writeFileAtomically(copy, *cipher) ? copy : "";
}

// Works out which local files a body has to send, without sending them. When the message asks for
// encryption this also writes the copies to disk, so whoever takes the plan must remove them. A
// null argument, another body type or a failed cast gives an empty plan.
Value KQChatManager::_filePathForUploadWithMessageBody(const BodyPtr& body, const MessagePtr& message) {
    Value plan = Value::object();
    if (!body || !message) return plan;
    const bool encrypt = message->requireEncryption();
    // With encryption an entry is made even when the copy fails, so the send fails instead of
    // dropping the file.
    auto record = [&](const char* key, const std::string& path) {
        // A body with no path gets no entry even under encryption, so it is not mistaken for a
        // failed copy.
        if (path.empty()) return;
        if (encrypt) plan[key] = encryptedFile(path, message);
        else plan[key] = path;
    };
    switch (body->messageBodyType()) {
        case KQMessageBodyTypeImage: {
            auto image = std::dynamic_pointer_cast<KQImageMessageBody>(body);
            if (!image) break;
            if (image->localPath().value_or("") != "") {
                // The save has to come before record, which under encryption reads the file at
                // once.
                if (auto content = image->image()) content->saveOptimizedImageToDisk();
                record(kAppendix, image->localPath().value_or(""));
            }
            // An image's thumbnail is planned only under encryption; a plain image sends just its
            // main file. Video below plans both in either case.
            if (encrypt) {
                if (auto thumbnail = image->thumbnailImage()) thumbnail->saveOptimizedImageToDisk();
                record(kThumbnail, image->thumbnailLocalPath().value_or(""));
            }
            break;
        }
        case KQMessageBodyTypeVideo: {
            auto video = std::dynamic_pointer_cast<KQVideoMessageBody>(body);
            if (!video) break;
            record(kAppendix, video->localPath().value_or(""));
            record(kThumbnail, video->thumbnailLocalPath().value_or(""));
            break;
        }
        case KQMessageBodyTypeVoice:
        case KQMessageBodyTypeFile:
            if (auto file = std::dynamic_pointer_cast<IKQFileMessageBody>(body))
                record(kAppendix, file->localPath().value_or(""));
            break;
        default: break;
    }
    return plan;
}

// Sends the thumbnail and stores the returned uuid, remote path and secret in the body's thumbnail
// fields, apart from those of the main file. It passes no progress callback, so the reported
// progress covers the attachment alone.
KQChatManager::ErrorPtr KQChatManager::_uploadThumbnailWithMessageBody(const BodyPtr& body, const MessagePtr& message,
                                                                       const std::string& localPath,
                                                                       const std::string& token,
                                                                       const std::string& uploadApi) {
    ErrorPtr error;
    auto reply = XDHttpManager::shareManager()->uploadWithApiAfterServerAddress(
        uploadApi, localPath, Value{{"Authorization", token}}, Value::object(), -1, nullptr, nullptr, &error);
    if (error) return error;
    auto stored = KQUploadReply::fromReply(reply);
    if (!stored) return nullptr;
    if (auto video = std::dynamic_pointer_cast<KQVideoMessageBody>(body)) {
        video->setThumbnailUuid(stored->uuid);
        video->setThumbnailRemotePath(stored->remotePath);
        video->setThumbnailSecretKey(stored->secret);
    } else if (auto image = std::dynamic_pointer_cast<KQImageMessageBody>(body)) {
        image->setThumbnailUuid(stored->uuid);
        image->setThumbnailRemotePath(stored->remotePath);
        image->setThumbnailSecretKey(stored->secret);
    }
    (void)message;
    return nullptr;
}

// Sends the main file, reporting progress from 0 upwards, and on success copies the reply's uuid,
// remote path and secret into the body. A null progress only silences the reports.
KQChatManager::ErrorPtr KQChatManager::_uploadAppendixWithMessageBody(const BodyPtr& body, const MessagePtr& message,
                                                                      const std::string& localPath,
                                                                      const std::string& token,
                                                                      const std::string& uploadApi,
                                                                      const Progress& progress) {
    if (progress) progress->setProgress(0.0f, message, body);
    bool finished = false;  // this transfer's own mark; the REST client reports on this thread
    auto onProgress = [&](std::uint64_t sent, std::uint64_t total) {
        // A zero total would make the division below meaningless, and once the full size has been
        // reported later calls are ignored. With 512 of 2048 bytes sent the report is 0.25.
        if (finished || total == 0) return;
        if (progress) progress->setProgress(static_cast<float>(double(sent) / double(total)), message, body);
        if (sent == total) finished = true;
    };
    ErrorPtr error;
    auto reply = XDHttpManager::shareManager()->uploadWithApiAfterServerAddress(
        uploadApi, localPath, Value{{"Authorization", token}}, Value::object(), -1, onProgress, nullptr, &error);
    // Covers a transfer whose callbacks never reached the full size, such as one with a zero
    // total: success still ends at 1 and failure goes back to 0.
    if (!finished && progress) progress->setProgress(error ? 0.0f : 1.0f, message, body);
    if (error) return error;
    if (auto stored = KQUploadReply::fromReply(reply)) {
        if (auto file = std::dynamic_pointer_cast<IKQFileMessageBody>(body)) {
            file->setUuid(stored->uuid);
            file->setRemotePath(stored->remotePath);
            file->setSecretKey(stored->secret);
        }
    }
    return nullptr;
}

// Handles the bodies one after another and stops at the first error. Bodies already sent keep the
// remote fields they were given. A null message counts as nothing to do.
KQChatManager::ErrorPtr KQChatManager::_uploadMessage(const MessagePtr& message, const Progress& progress) {
    if (!message) return nullptr;
    auto config = KQConfigManager::shareManager();
    std::string uploadApi = config->urlAppkey();
    // The suffix is added only to a non-empty base, so an empty base stays empty rather than
    // becoming a bare /chatfiles.
    if (!uploadApi.empty()) uploadApi += "/chatfiles";
    const bool encrypt = message->requireEncryption();
    for (const auto& body : message->messageBodies()) {
        const Value plan = _filePathForUploadWithMessageBody(body, message);
        const std::string thumbnail = pathIn(plan, kThumbnail);
        const std::string appendix = pathIn(plan, kAppendix);
        ErrorPtr error;
        // An entry that is present but empty is a failed copy. If a video's thumbnail was
        // enciphered but its main file was not, this stops both uploads, and the thumbnail's copy
        // is still removed below.
        if ((plan.contains(kThumbnail) && thumbnail.empty()) || (plan.contains(kAppendix) && appendix.empty()))
            error = KQError::errorWithCodeAndKey(KQErrorAttachmentNotFound, "KQErrorAttachmentNotFound");
        if (!error && !thumbnail.empty())
            error = _uploadThumbnailWithMessageBody(body, message, thumbnail, config->restToken(), uploadApi);
        // The attachment goes only after the thumbnail has succeeded or was not needed.
        if (!error && !appendix.empty())
            error = _uploadAppendixWithMessageBody(body, message, appendix, config->restToken(), uploadApi, progress);
        // The encrypt test protects the user's data: without encryption these paths are the
        // original files, and removing them would destroy the attachments. With it they are the
        // temporary copies.
        if (encrypt) {
            std::error_code ec;
            for (const auto& copy : {thumbnail, appendix})
                if (!copy.empty()) fs::remove(copy, ec);
        }
        // Returning only after the removal means a failed upload leaves its copies to the same
        // clean-up as a successful one.
        if (error) return error;
    }
    return nullptr;
}
