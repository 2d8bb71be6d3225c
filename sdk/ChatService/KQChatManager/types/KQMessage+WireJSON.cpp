// The wire form of bodies: the objects of the "bodies" array in a message's JSON envelope.
#include <filesystem>

#include "ChatService/KQChatManager/internal/DirectoryUtils.h"
#include "ChatService/KQChatManager/internal/KQModelJSON.h"
#include "ChatService/KQChatManager/types/KQChatCommand.h"
#include "ChatService/KQChatManager/types/KQChatFile.h"
#include "ChatService/KQChatManager/types/KQChatImage.h"
#include "ChatService/KQChatManager/types/KQChatLocation.h"
#include "ChatService/KQChatManager/types/KQChatText.h"
#include "ChatService/KQChatManager/types/KQChatVideo.h"
#include "ChatService/KQChatManager/types/KQChatVoice.h"
#include "ChatService/KQChatManager/types/KQCommandMessageBody.h"
#include "ChatService/KQChatManager/types/KQFileMessageBody.h"
#include "ChatService/KQChatManager/types/KQImageMessageBody.h"
#include "ChatService/KQChatManager/types/KQLocationMessageBody.h"
#include "ChatService/KQChatManager/types/KQMessage.h"
#include "ChatService/KQChatManager/types/KQTextMessageBody.h"
#include "ChatService/KQChatManager/types/KQVideoMessageBody.h"
#include "ChatService/KQChatManager/types/KQVoiceMessageBody.h"
#include "Utility/Category/UIImage+Data.h"
#include "Utility/utils/KQLog.h"

using platform::Value;
namespace J = KQModelJSON;

namespace {

Value sizeObject(platform::CGSize size) {
    Value o = Value::object();
    o["width"] = J::number(size.width);
    o["height"] = J::number(size.height);
    return o;
}

platform::CGSize readSize(const Value& dict, const char* key) {
    const Value* s = J::objectValue(dict, key);
    if (!s) return {};
    return {J::doubleValue(*s, "width"), J::doubleValue(*s, "height")};
}

void putIfSet(Value& o, const char* key, const std::optional<std::string>& v) {
    if (v) o[key] = *v;
}

void putIfNotEmpty(Value& o, const char* key, const std::optional<std::string>& v) {
    if (v && !v->empty()) o[key] = *v;
}

// A path inside the chatter's folder for a file named by a peer; nullopt when the folder is
// not available or the name would leave it.
std::optional<std::string> fileInFolder(const std::optional<std::string>& folder, const std::string& name) {
    if (!folder || !J::isSafePathComponent(name)) return std::nullopt;
    return J::appendingPathComponent(*folder, name);
}

std::optional<std::string> lastComponent(const std::optional<std::string>& path) {
    if (!path) return std::nullopt;
    return J::lastPathComponent(*path);
}

Value textDict(const KQTextMessageBody& body) {
    Value o = Value::object();
    o["type"] = "txt";
    putIfSet(o, "msg", body.text());
    return o;
}

Value imageDict(const KQImageMessageBody& body) {
    Value o = Value::object();
    o["type"] = "img";
    putIfSet(o, "url", body.remotePath());
    putIfSet(o, "filename", body.displayName());
    putIfNotEmpty(o, "thumb_secret", body.thumbnailSecretKey());
    putIfNotEmpty(o, "secret", body.secretKey());
    putIfSet(o, "thumb", body.thumbnailRemotePath());
    o["size"] = sizeObject(body.size());
    o["file_length"] = body.fileLength();
    return o;
}

Value videoDict(const KQVideoMessageBody& body) {
    Value o = Value::object();
    o["type"] = "video";
    putIfSet(o, "url", body.remotePath());
    putIfSet(o, "filename", body.displayName());
    putIfNotEmpty(o, "secret", body.secretKey());
    putIfNotEmpty(o, "thumb_secret", body.thumbnailSecretKey());
    putIfNotEmpty(o, "thumb", body.thumbnailRemotePath());
    o["length"] = body.duration();
    o["file_length"] = body.fileLength();
    o["size"] = sizeObject(body.size());
    return o;
}

Value locationDict(const KQLocationMessageBody& body) {
    Value o = Value::object();
    o["type"] = "loc";
    putIfSet(o, "addr", body.address());
    o["lat"] = J::number(body.latitude());
    o["lng"] = J::number(body.longitude());
    return o;
}

Value voiceDict(const KQVoiceMessageBody& body) {
    Value o = Value::object();
    o["type"] = "audio";
    putIfSet(o, "url", body.remotePath());
    putIfSet(o, "filename", body.displayName());
    putIfNotEmpty(o, "secret", body.secretKey());
    o["length"] = body.duration();
    o["file_length"] = body.fileLength();
    return o;
}

Value fileDict(const KQFileMessageBody& body) {
    Value o = Value::object();
    o["type"] = "file";
    putIfSet(o, "url", body.remotePath());
    putIfSet(o, "filename", body.displayName());
    putIfNotEmpty(o, "secret", body.secretKey());
    o["file_length"] = body.fileLength();
    return o;
}

Value commandDict(const KQCommandMessageBody& body) {
    Value o = Value::object();
    o["type"] = "cmd";
    putIfSet(o, "action", body.action());
    const Value params = body.params();
    if (params.is_array() && !params.empty()) o["param"] = params;
    return o;
}

// ---- readers

std::shared_ptr<IKQMessageBody> readText(const Value& d) {
    auto text = J::stringValue(d, "msg");
    auto object = text ? KQChatText::initWithText(*text) : std::make_shared<KQChatText>();
    return KQTextMessageBody::initWithChatObject(object);
}

std::shared_ptr<IKQMessageBody> readLocation(const Value& d) {
    auto object = KQChatLocation::initWithLatitude(J::doubleValue(d, "lat"), J::doubleValue(d, "lng"),
                                                   J::stringValue(d, "addr"));
    return KQLocationMessageBody::initWithChatObject(object);
}

std::shared_ptr<IKQMessageBody> readCommand(const Value& d) {
    auto object = std::make_shared<KQChatCommand>();
    object->setCmd(J::stringValue(d, "action"));
    if (auto p = d.find("param"); p != d.end() && p->is_array() && !p->empty()) object->setParams(*p);
    return KQCommandMessageBody::initWithChatObject(object);
}

template <class Body>
void finishAttachment(Body& body, const Value& d, const std::optional<std::string>& url) {
    body.setRemotePath(url);
    body.setUuid(lastComponent(url));
    body.setAttachmentDownloadStatus(KQAttachmentDownloadPending);
    body.setSecretKey(J::stringValue(d, "secret").value_or(""));
}

std::shared_ptr<IKQMessageBody> readVoice(const Value& d, const std::string& chatter) {
    auto url = J::stringValue(d, "url");
    auto object = KQChatVoice::initWithFile(J::kPlaceholderFilePath, J::stringValue(d, "filename"));
    if (url) {
        if (auto path = fileInFolder(DirectoryUtils::chatAudioDirForChatter(chatter), J::lastPathComponent(*url)))
            object->setLocalPath(path);
    }
    object->setDuration(J::integerValue(d, "length"));
    object->setFileLength(J::integerValue(d, "file_length"));
    auto body = KQVoiceMessageBody::initWithChatObject(object);
    finishAttachment(*body, d, url);
    return body;
}

std::shared_ptr<IKQMessageBody> readFile(const Value& d, const std::string& chatter) {
    auto url = J::stringValue(d, "url");
    auto object = KQChatFile::initWithFile(J::kPlaceholderFilePath, J::stringValue(d, "filename"));
    if (url) {
        if (auto path = fileInFolder(DirectoryUtils::chatFileDirForChatter(chatter), J::lastPathComponent(*url)))
            object->setLocalPath(path);
    }
    object->setFileLength(J::integerValue(d, "file_length"));
    auto body = KQFileMessageBody::initWithChatObject(object);
    finishAttachment(*body, d, url);
    return body;
}

std::shared_ptr<IKQMessageBody> readImage(const Value& d, const std::string& chatter) {
    auto url = J::stringValue(d, "url");
    auto displayName = J::stringValue(d, "filename");
    const auto folder = DirectoryUtils::chatImageDirForChatter(chatter);
    const std::string imageName = url ? J::lastPathComponent(*url) : "";

    auto image = KQChatImage::initWithFile(J::kPlaceholderFilePath, displayName);
    if (auto path = fileInFolder(folder, imageName)) image->setLocalPath(path);
    image->setFileLength(J::integerValue(d, "file_length"));
    const platform::CGSize size = readSize(d, "size");
    image->setSize(size);

    const auto thumbRemote = J::stringValue(d, "thumb") ? J::stringValue(d, "thumb") : url;
    std::string thumbName = thumbRemote ? J::lastPathComponent(*thumbRemote) : "";
    if (thumbName == imageName) thumbName = "thumb_" + imageName;
    auto thumbnail = KQChatImage::initWithFile(J::kPlaceholderFilePath, displayName);
    if (auto path = fileInFolder(folder, thumbName)) thumbnail->setLocalPath(path);
    thumbnail->setSize(KQMessage::_calculateThumbSize(size));

    auto body = KQImageMessageBody::initWithImage(image, thumbnail);
    finishAttachment(*body, d, url);
    body->setThumbnailDownloadStatus(KQAttachmentDownloadPending);
    body->setThumbnailUuid(lastComponent(thumbRemote));
    body->setThumbnailRemotePath(thumbRemote);
    auto thumbSecret = J::stringValue(d, "thumb_secret");
    body->setThumbnailSecretKey(thumbSecret ? thumbSecret : body->secretKey());
    return body;
}

std::shared_ptr<IKQMessageBody> readVideo(const Value& d, const std::string& chatter) {
    auto url = J::stringValue(d, "url");
    const auto folder = DirectoryUtils::chatVideoDirForChatter(chatter);
    const std::string videoName = url ? J::lastPathComponent(*url) + ".mp4" : "";

    auto video = KQChatVideo::initWithFile(J::kPlaceholderFilePath, J::stringValue(d, "filename"));
    if (url) {
        if (auto path = fileInFolder(folder, J::lastPathComponent(*url)))
            video->setLocalPath(J::appendingPathExtension(*path, "mp4"));
    }
    video->setDuration(J::integerValue(d, "length"));
    video->setFileLength(J::integerValue(d, "file_length"));
    auto body = KQVideoMessageBody::initWithChatObject(video);
    finishAttachment(*body, d, url);
    body->setThumbnailDownloadStatus(KQAttachmentDownloadPending);

    const auto thumbRemote = J::stringValue(d, "thumb") ? J::stringValue(d, "thumb") : url;
    std::string thumbName = thumbRemote ? J::lastPathComponent(*thumbRemote) : "";
    if (thumbName == videoName) thumbName = "thumb_" + videoName;
    if (auto path = fileInFolder(folder, thumbName)) body->setThumbnailLocalPath(path);
    auto thumbSecret = J::stringValue(d, "thumb_secret");
    body->setThumbnailSecretKey(thumbSecret ? thumbSecret : body->secretKey());
    body->setSize(readSize(d, "size"));
    body->setThumbnailUuid(lastComponent(thumbRemote));
    body->setThumbnailRemotePath(thumbRemote);
    return body;
}

}  // namespace

std::optional<Value> KQMessage::createMessageBodyDictFromBody(const std::shared_ptr<IKQMessageBody>& body) const {
    if (!body) return std::nullopt;
    switch (body->messageBodyType()) {
        case KQMessageBodyTypeText:
            if (auto b = std::dynamic_pointer_cast<KQTextMessageBody>(body)) return textDict(*b);
            break;
        case KQMessageBodyTypeImage:
            if (auto b = std::dynamic_pointer_cast<KQImageMessageBody>(body)) return imageDict(*b);
            break;
        case KQMessageBodyTypeVideo:
            if (auto b = std::dynamic_pointer_cast<KQVideoMessageBody>(body)) return videoDict(*b);
            break;
        case KQMessageBodyTypeLocation:
            if (auto b = std::dynamic_pointer_cast<KQLocationMessageBody>(body)) return locationDict(*b);
            break;
        case KQMessageBodyTypeVoice:
            if (auto b = std::dynamic_pointer_cast<KQVoiceMessageBody>(body)) return voiceDict(*b);
            break;
        case KQMessageBodyTypeFile:
            if (auto b = std::dynamic_pointer_cast<KQFileMessageBody>(body)) return fileDict(*b);
            break;
        case KQMessageBodyTypeCommand:
            if (auto b = std::dynamic_pointer_cast<KQCommandMessageBody>(body)) return commandDict(*b);
            break;
    }
    return std::nullopt;
}

std::int64_t KQMessage::_messageBodyTypeFromString(const std::string& tag) {
    if (tag == "txt") return KQMessageBodyTypeText;
    if (tag == "img") return KQMessageBodyTypeImage;
    if (tag == "audio") return KQMessageBodyTypeVoice;
    if (tag == "loc") return KQMessageBodyTypeLocation;
    if (tag == "video") return KQMessageBodyTypeVideo;
    if (tag == "file") return KQMessageBodyTypeFile;
    if (tag == "cmd") return KQMessageBodyTypeCommand;
    return 0;
}

platform::CGSize KQMessage::_calculateThumbSize(platform::CGSize size) {
    const double factor = UIImageData::_calculateInSampleSize({120, 90}, size);
    if (factor == 1.0) return size;
    return {size.width * factor, size.height * factor};
}

std::shared_ptr<IKQMessageBody> KQMessage::createMessageBodyFromBodyDict(const Value& bodyDict, const Value& messageDict,
                                                                         bool isGroup) {
    if (!bodyDict.is_object()) return nullptr;
    const std::string chatter = J::stringValue(messageDict, isGroup ? "to" : "from").value_or("");
    switch (_messageBodyTypeFromString(J::stringValue(bodyDict, "type").value_or(""))) {
        case KQMessageBodyTypeText: return readText(bodyDict);
        case KQMessageBodyTypeImage: return readImage(bodyDict, chatter);
        case KQMessageBodyTypeVideo: return readVideo(bodyDict, chatter);
        case KQMessageBodyTypeLocation: return readLocation(bodyDict);
        case KQMessageBodyTypeVoice: return readVoice(bodyDict, chatter);
        case KQMessageBodyTypeFile: return readFile(bodyDict, chatter);
        case KQMessageBodyTypeCommand: return readCommand(bodyDict);
        default: return nullptr;
    }
}

std::shared_ptr<IKQMessageBody> KQMessage::_messageBodyFromServerDict(const Value& bodyDict, const std::string& chatter,
                                                                      const std::string& tag, bool takesSize) {
    if (chatter.empty()) {
        KQLog("invalid chatter");
        return nullptr;
    }
    auto type = bodyDict.is_object() ? bodyDict.find("type") : bodyDict.end();
    const bool hasType = bodyDict.is_object() && type != bodyDict.end();
    if (hasType && !(type->is_string() && type->get<std::string>() == tag)) {
        KQLog("invalid body type");
        return nullptr;
    }
    auto url = J::stringValue(bodyDict, "url");
    if (!url || url->empty()) {
        KQLog("invalid url");
        return nullptr;
    }
    Value copy = bodyDict;
    if (!hasType) copy["type"] = tag;
    if (takesSize && copy.contains("width") && copy.contains("height") && !J::objectValue(copy, "size")) {
        copy["size"] = {{"width", copy["width"]}, {"height", copy["height"]}};
    }
    Value messageDict = Value::object();
    messageDict["from"] = chatter;
    return createMessageBodyFromBodyDict(copy, messageDict, false);
}
