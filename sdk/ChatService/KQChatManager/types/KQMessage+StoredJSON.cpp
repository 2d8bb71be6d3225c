// The stored form of bodies: the JSON array kept in the database and the message archive.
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

using platform::Value;
namespace J = KQModelJSON;

namespace {

void putIfSet(Value& o, const char* key, const std::optional<std::string>& v) {
    if (v) o[key] = *v;
}

Value typed(KQMessageBodyType type) {
    Value o = Value::object();
    o["messageBodyType"] = std::int64_t(type);
    return o;
}

Value textDict(const KQTextMessageBody& b) {
    Value o = typed(KQMessageBodyTypeText);
    putIfSet(o, "text", b.text());
    return o;
}

Value locationDict(const KQLocationMessageBody& b) {
    Value o = typed(KQMessageBodyTypeLocation);
    putIfSet(o, "address", b.address());
    o["latitude"] = J::number(b.latitude());
    o["longitude"] = J::number(b.longitude());
    return o;
}

Value commandDict(const KQCommandMessageBody& b) {
    Value o = typed(KQMessageBodyTypeCommand);
    // Written even when empty: a missing action reads back as the default one.
    if (auto action = b.action()) o["action"] = *action;
    return o;
}

Value fileDict(const KQFileMessageBody& b) {
    Value o = typed(KQMessageBodyTypeFile);
    putIfSet(o, "url", b.remotePath());
    putIfSet(o, "filename", b.displayName());
    putIfSet(o, "localPath", b.localPath());
    putIfSet(o, "secret", b.secretKey());
    o["length"] = b.fileLength();
    o["attachmentDownloadStatus"] = std::uint64_t(b.attachmentDownloadStatus());
    return o;
}

Value voiceDict(const KQVoiceMessageBody& b) {
    Value o = typed(KQMessageBodyTypeVoice);
    putIfSet(o, "url", b.remotePath());
    putIfSet(o, "filename", b.displayName());
    o["duration"] = b.duration();
    putIfSet(o, "localPath", b.localPath());
    putIfSet(o, "secret", b.secretKey());
    o["attachmentDownloadStatus"] = std::uint64_t(b.attachmentDownloadStatus());
    o["length"] = b.fileLength();
    return o;
}

Value imageDict(const KQImageMessageBody& b) {
    Value o = typed(KQMessageBodyTypeImage);
    putIfSet(o, "url", b.remotePath());
    putIfSet(o, "filename", b.displayName());
    putIfSet(o, "localPath", b.localPath());
    putIfSet(o, "secret", b.secretKey());
    const auto size = b.size();
    o["size"] = {{"width", J::number(size.width)}, {"height", J::number(size.height)}};
    o["length"] = b.fileLength();
    putIfSet(o, "thumbUrl", b.thumbnailRemotePath());
    putIfSet(o, "thumbFilename", b.thumbnailDisplayName());
    putIfSet(o, "thumbLocalPath", b.thumbnailLocalPath());
    putIfSet(o, "thumbSecret", b.thumbnailSecretKey());
    o["thumbnailDownloadStatus"] = std::uint64_t(b.thumbnailDownloadStatus());
    o["attachmentDownloadStatus"] = std::uint64_t(b.attachmentDownloadStatus());
    const auto thumb = b.thumbnailSize();
    o["thumbSize"] = {{"thumbWidth", J::number(thumb.width)}, {"thumbHeight", J::number(thumb.height)}};
    o["thumbFileLength"] = b.thumbnailFileLength();
    return o;
}

Value videoDict(const KQVideoMessageBody& b) {
    Value o = typed(KQMessageBodyTypeVideo);
    putIfSet(o, "url", b.remotePath());
    putIfSet(o, "filename", b.displayName());
    o["duration"] = b.duration();
    putIfSet(o, "localPath", b.localPath());
    putIfSet(o, "secret", b.secretKey());
    putIfSet(o, "thumbUrl", b.thumbnailRemotePath());
    putIfSet(o, "thumbLocalPath", b.thumbnailLocalPath());
    putIfSet(o, "thumbSecret", b.thumbnailSecretKey());
    o["thumbnailDownloadStatus"] = std::uint64_t(b.thumbnailDownloadStatus());
    o["attachmentDownloadStatus"] = std::uint64_t(b.attachmentDownloadStatus());
    const auto size = b.size();
    o["size"] = {{"width", J::number(size.width)}, {"height", J::number(size.height)}};
    o["length"] = b.fileLength();
    return o;
}

KQAttachmentDownloadStatus status(const Value& d, const char* key) {
    return KQAttachmentDownloadStatus(std::uint64_t(J::integerValue(d, key)));
}

std::optional<std::string> lastComponent(const std::optional<std::string>& path) {
    if (!path) return std::nullopt;
    return J::lastPathComponent(*path);
}

platform::CGSize readSize(const Value& d, const char* key, const char* w, const char* h) {
    const Value* s = J::objectValue(d, key);
    if (!s) return {};
    return {J::doubleValue(*s, w), J::doubleValue(*s, h)};
}

std::shared_ptr<IKQMessageBody> textBody(const std::optional<std::string>& text) {
    auto object = text ? KQChatText::initWithText(*text) : std::make_shared<KQChatText>();
    auto body = KQTextMessageBody::initWithChatObject(object);
    object->setMessageBody(body);
    return body;
}

std::shared_ptr<IKQMessageBody> readText(const Value& d) { return textBody(J::stringValue(d, "text")); }

std::shared_ptr<IKQMessageBody> readLocation(const Value& d) {
    auto object = KQChatLocation::initWithLatitude(J::doubleValue(d, "latitude"), J::doubleValue(d, "longitude"),
                                                   J::stringValue(d, "address"));
    auto body = KQLocationMessageBody::initWithChatObject(object);
    object->setMessageBody(body);
    return body;
}

std::shared_ptr<IKQMessageBody> readCommand(const Value& d) {
    auto object = std::make_shared<KQChatCommand>();
    object->setCmd(J::stringValue(d, "action"));
    auto body = KQCommandMessageBody::initWithChatObject(object);
    object->setMessageBody(body);
    return body;
}

std::shared_ptr<IKQMessageBody> readFile(const Value& d) {
    auto object = KQChatFile::initWithFile(J::kPlaceholderFilePath, J::stringValue(d, "filename"));
    auto body = KQFileMessageBody::initWithChatObject(object);
    body->setLocalPath(J::stringValue(d, "localPath"));
    body->setRemotePath(J::stringValue(d, "url"));
    body->setFileLength(J::integerValue(d, "length"));
    body->setSecretKey(J::stringValue(d, "secret").value_or(""));
    body->setAttachmentDownloadStatus(status(d, "attachmentDownloadStatus"));
    object->setMessageBody(body);
    return body;
}

std::shared_ptr<IKQMessageBody> readVoice(const Value& d) {
    auto object = KQChatVoice::initWithFile(J::kPlaceholderFilePath, J::stringValue(d, "filename"));
    auto body = KQVoiceMessageBody::initWithChatObject(object);
    body->setLocalPath(J::stringValue(d, "localPath"));
    body->setRemotePath(J::stringValue(d, "url"));
    body->setDuration(J::integerValue(d, "duration"));
    body->setFileLength(J::integerValue(d, "length"));
    body->setSecretKey(J::stringValue(d, "secret").value_or(""));
    body->setAttachmentDownloadStatus(status(d, "attachmentDownloadStatus"));
    object->setMessageBody(body);
    return body;
}

std::shared_ptr<IKQMessageBody> readImage(const Value& d) {
    auto image = KQChatImage::initWithFile(J::kPlaceholderFilePath, J::stringValue(d, "filename"));
    image->setLocalPath(J::stringValue(d, "localPath"));
    image->setFileLength(J::integerValue(d, "length"));
    image->setSize(readSize(d, "size", "width", "height"));
    auto thumbnail = KQChatImage::initWithFile(J::kPlaceholderFilePath, J::stringValue(d, "thumbFilename"));
    thumbnail->setLocalPath(J::stringValue(d, "thumbLocalPath"));
    thumbnail->setFileLength(J::integerValue(d, "thumbFileLength"));
    thumbnail->setSize(readSize(d, "thumbSize", "thumbWidth", "thumbHeight"));

    auto body = KQImageMessageBody::initWithImage(image, thumbnail);
    const auto url = J::stringValue(d, "url");
    const auto thumbUrl = J::stringValue(d, "thumbUrl");
    body->setRemotePath(url);
    body->setUuid(lastComponent(url));
    body->setThumbnailRemotePath(thumbUrl);
    body->setThumbnailUuid(lastComponent(thumbUrl));
    body->setSecretKey(J::stringValue(d, "secret").value_or(""));
    body->setThumbnailSecretKey(J::stringValue(d, "thumbSecret").value_or(""));
    body->setAttachmentDownloadStatus(status(d, "attachmentDownloadStatus"));
    body->setThumbnailDownloadStatus(status(d, "thumbnailDownloadStatus"));
    image->setMessageBody(body);
    thumbnail->setMessageBody(body);
    return body;
}

std::shared_ptr<IKQMessageBody> readVideo(const Value& d) {
    auto video = KQChatVideo::initWithFile(J::kPlaceholderFilePath, J::stringValue(d, "filename"));
    video->setShouldGenerateThumbnail(false);
    auto body = KQVideoMessageBody::initWithChatObject(video);
    const auto url = J::stringValue(d, "url");
    const auto thumbUrl = J::stringValue(d, "thumbUrl");
    body->setLocalPath(J::stringValue(d, "localPath"));
    body->setRemotePath(url);
    body->setUuid(lastComponent(url));
    body->setFileLength(J::integerValue(d, "length"));
    body->setDuration(J::integerValue(d, "duration"));
    body->setThumbnailSecretKey(J::stringValue(d, "thumbSecret"));
    body->setThumbnailRemotePath(thumbUrl);
    body->setThumbnailLocalPath(J::stringValue(d, "thumbLocalPath"));
    body->setThumbnailUuid(lastComponent(thumbUrl));
    body->setSize(readSize(d, "size", "width", "height"));
    body->setSecretKey(J::stringValue(d, "secret").value_or(""));
    body->setAttachmentDownloadStatus(status(d, "attachmentDownloadStatus"));
    body->setThumbnailDownloadStatus(status(d, "thumbnailDownloadStatus"));
    video->setMessageBody(body);
    return body;
}

// The length of the well-formed UTF-8 sequence starting at s[i] that JSON text may hold (no
// overlong form, no surrogate, nothing above U+10FFFF); 0 when none starts there.
std::size_t utf8Length(std::string_view s, std::size_t i) {
    const auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
    const unsigned char lead = at(0);
    std::size_t n;
    unsigned char low = 0x80, high = 0xBF;  // range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        n = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        n = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        n = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (i + n > s.size() || at(1) < low || at(1) > high) return 0;
    for (std::size_t k = 2; k < n; ++k)
        if (at(k) < 0x80 || at(k) > 0xBF) return 0;
    return n;
}

// The text of a list holding one text body exactly as the writer stores it, read without a
// JSON tree; nullopt for any other text (a \u escape included), left to the JSON parser. What
// it reads is what the parser reads: quotes, backslashes and control characters only as
// two-character escapes, well-formed UTF-8.
std::optional<std::string> plainTextBody(std::string_view stored) {
    constexpr std::string_view kHead = R"([{"messageBodyType":1,"text":")";
    constexpr std::string_view kTail = R"("}])";
    if (stored.size() < kHead.size() + kTail.size() || stored.size() > platform::kMaxJSONSize ||
        !stored.starts_with(kHead) || !stored.ends_with(kTail))
        return std::nullopt;
    const std::string_view quoted = stored.substr(kHead.size(), stored.size() - kHead.size() - kTail.size());
    std::string text;
    text.reserve(quoted.size());
    for (std::size_t i = 0; i < quoted.size();) {
        const auto c = static_cast<unsigned char>(quoted[i]);
        if (c == '"' || c < 0x20) return std::nullopt;
        if (c == '\\') {
            if (i + 1 == quoted.size()) return std::nullopt;
            switch (quoted[i + 1]) {
                case '"': text += '"'; break;
                case '\\': text += '\\'; break;
                case '/': text += '/'; break;
                case 'b': text += '\b'; break;
                case 'f': text += '\f'; break;
                case 'n': text += '\n'; break;
                case 'r': text += '\r'; break;
                case 't': text += '\t'; break;
                default: return std::nullopt;
            }
            i += 2;
        } else if (c < 0x80) {
            text += char(c);
            ++i;
        } else {
            const std::size_t n = utf8Length(quoted, i);
            if (n == 0) return std::nullopt;
            text.append(quoted, i, n);
            i += n;
        }
    }
    return text;
}

}  // namespace

std::optional<Value> KQMessage::createBodyDictFromMessageBody(const std::shared_ptr<IKQMessageBody>& body) {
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

KQMessage::BodyList KQMessage::createMessageBodysFromDicts(const Value& dicts) {
    BodyList bodies;
    if (!dicts.is_array()) return bodies;
    for (const Value& d : dicts) {
        if (!d.is_object()) continue;
        std::shared_ptr<IKQMessageBody> body;
        switch (J::integerValue(d, "messageBodyType")) {
            case KQMessageBodyTypeText: body = readText(d); break;
            case KQMessageBodyTypeImage: body = readImage(d); break;
            case KQMessageBodyTypeVideo: body = readVideo(d); break;
            case KQMessageBodyTypeLocation: body = readLocation(d); break;
            case KQMessageBodyTypeVoice: body = readVoice(d); break;
            case KQMessageBodyTypeFile: body = readFile(d); break;
            case KQMessageBodyTypeCommand: body = readCommand(d); break;
            default: break;
        }
        if (body) bodies.push_back(std::move(body));
    }
    return bodies;
}

KQMessage::BodyList KQMessage::storedBodies(std::string_view text) {
    if (auto plain = plainTextBody(text)) return {textBody(plain)};
    auto parsed = platform::parseJSON(text);
    return parsed && parsed->is_array() ? createMessageBodysFromDicts(*parsed) : BodyList{};
}
