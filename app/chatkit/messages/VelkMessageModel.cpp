/*
 * Turns a chat message and its first body into the values a row shows, all inside the constructor.
 * The sender's name is settled first and compared with the signed-in user's, because the picture
 * case picks its source by that result. A switch on the body type then downcasts the body and
 * copies what that type offers. Fields that no case fills keep the initial values from the header.
 * Nothing here runs again later, so a body that changes after construction needs a new model.
 */
#include "chatkit/messages/VelkMessageModel.h"

#include <cstdio>

#include "ChatService/KQChatManager/KQChatManager.h"
#include "ChatService/KQChatManager/types/KQFileMessageBody.h"
#include "ChatService/KQChatManager/types/KQImageMessageBody.h"
#include "ChatService/KQChatManager/types/KQLocationMessageBody.h"
#include "ChatService/KQChatManager/types/KQTextMessageBody.h"
#include "ChatService/KQChatManager/types/KQVideoMessageBody.h"
#include "ChatService/KQChatManager/types/KQVoiceMessageBody.h"
#include "chatkit/input/VelkConvertToCommonEmoticonsHelper.h"
#include "chatkit/input/VelkEmotionEscape.h"

namespace {

// Gives no name when there is no manager, no login info, no "username" entry or an entry that
// isn't text. The constructor then treats the message as someone else's.
std::optional<std::string> signedInName(const std::shared_ptr<KQChatManager>& chat) {
    const auto info = chat ? chat->loginInfo() : std::nullopt;
    if (!info) return std::nullopt;
    const auto it = info->find("username");
    if (it == info->end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// A missing or empty path gives a null image without touching the disk; otherwise the file is read
// during construction.
std::shared_ptr<ui::UIImage> pictureAt(const std::optional<std::string>& path) {
    return path && !path->empty() ? ui::UIImage::imageWithContentsOfFile(*path) : nullptr;
}

ui::CGSize toUI(platform::CGSize s) { return {s.width, s.height}; }

// The boolean value of an extension entry: a boolean, a number other than 0, or a text that
// begins with Y, y, T, t or a digit 1-9.
bool boolValue(const platform::Value& v) {
    if (v.is_boolean()) return v.get<bool>();
    if (v.is_number()) return v.get<double>() != 0;
    if (v.is_string()) {
        const auto s = v.get<std::string>();
        // Only the first character after leading blanks counts: "  yes" is true, while "05" and
        // "-1" are false.
        const auto at = s.find_first_not_of(" \t\n");
        if (at == std::string::npos) return false;
        const char c = s[at];
        return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
    }
    // Null, arrays and objects count as false.
    return false;
}

}  // namespace

std::shared_ptr<VelkMessageModel> VelkMessageModel::initWithMessage(const std::shared_ptr<KQChatManager>& chatManager,
                                                                    const std::shared_ptr<KQMessage>& message) {
    // The constructor dereferences the message at once, so null is turned away here and the caller
    // gets a null model.
    if (!message) return nullptr;
    return std::make_shared<VelkMessageModel>(chatManager, message);
}

std::string VelkMessageModel::fileSizeDescription(double bytes) {
    char buf[64];
    // 1536 bytes give 1536 / 1024 = "1.50kB". Just under a limit the rounding shows: 1048575 bytes
    // become "1024.00kB", not "1.00MB".
    if (bytes < 1024)
        std::snprintf(buf, sizeof buf, "%fB", bytes);
    else if (bytes < 1048576)
        std::snprintf(buf, sizeof buf, "%.2fkB", bytes / 1024);
    else if (bytes < 2111832064.0)
        std::snprintf(buf, sizeof buf, "%.2fMB", bytes / 1048576);
    else
        return {};
    return buf;
}

VelkMessageModel::VelkMessageModel(const std::shared_ptr<KQChatManager>& chatManager, std::shared_ptr<KQMessage> message)
    : message_(std::move(message)) {
    const auto bodies = message_->messageBodies();
    if (!bodies.empty()) firstMessageBody_ = bodies.front();
    // In a one-to-one chat the sender is from(); for other message types from() is passed over and
    // the group sender name is used. A missing name becomes empty text.
    nickname_ = (message_->messageType() != KQMessageTypeChat ? message_->groupSenderName() : message_->from()).value_or("");
    const auto me = signedInName(chatManager);
    isSender_ = me && *me == nickname_;
    if (!firstMessageBody_) return;
    switch (firstMessageBody_->messageBodyType()) {
        case KQMessageBodyTypeText: {
            const auto body = std::dynamic_pointer_cast<KQTextMessageBody>(firstMessageBody_);
            // The attributed text is built from the converted text, so this order keeps the emoji
            // the same in both.
            text_ = VelkConvertToCommonEmoticonsHelper::convertToSystemEmoticons(body ? body->text() : std::nullopt);
            attrBody_ = VelkEmotionEscape::attStringFromTextForChatting(text_);
            break;
        }
        case KQMessageBodyTypeImage: {
            const auto body = std::dynamic_pointer_cast<KQImageMessageBody>(firstMessageBody_);
            if (!body) break;
            thumbnailImageSize_ = toUI(body->thumbnailSize());
            thumbnailImage_ = pictureAt(body->thumbnailLocalPath());
            imageSize_ = toUI(body->size());
            fileLocalPath_ = body->localPath().value_or("");
            // An own picture is shown from its local thumbnail and gets no URL. A received one
            // gets the remote path and leaves image_ null.
            if (isSender_)
                image_ = pictureAt(body->thumbnailLocalPath());
            else
                fileURLPath_ = body->remotePath().value_or("");
            break;
        }
        case KQMessageBodyTypeVideo: {
            const auto body = std::dynamic_pointer_cast<KQVideoMessageBody>(firstMessageBody_);
            if (!body) break;
            thumbnailImageSize_ = toUI(body->size());
            thumbnailImage_ = pictureAt(body->thumbnailLocalPath());
            imageSize_ = toUI(body->size());
            // The same image object serves both fields, so the thumbnail file is read once.
            image_ = thumbnailImage_;
            fileLocalPath_ = body->localPath().value_or("");
            fileURLPath_ = body->remotePath().value_or("");
            break;
        }
        case KQMessageBodyTypeLocation: {
            const auto body = std::dynamic_pointer_cast<KQLocationMessageBody>(firstMessageBody_);
            if (!body) break;
            address_ = body->address().value_or("");
            latitude_ = body->latitude();
            longitude_ = body->longitude();
            break;
        }
        case KQMessageBodyTypeVoice: {
            const auto body = std::dynamic_pointer_cast<KQVoiceMessageBody>(firstMessageBody_);
            if (!body) break;
            mediaDuration_ = static_cast<double>(body->duration());
            isMediaPlayed_ = false;
            // VelkMessageReadManager writes this entry when a voice message is first played, which
            // is how the played mark outlives this model.
            if (const auto ext = message_->ext(); ext && ext->is_object()) {
                const auto it = ext->find("isPlayed");
                if (it != ext->end()) isMediaPlayed_ = boolValue(*it);
            }
            fileLocalPath_ = body->localPath().value_or("");
            fileURLPath_ = body->remotePath().value_or("");
            break;
        }
        case KQMessageBodyTypeFile: {
            const auto body = std::dynamic_pointer_cast<KQFileMessageBody>(firstMessageBody_);
            if (!body) break;
            fileIconName_ = "chat_item_file";
            fileName_ = body->displayName().value_or("");
            fileSize_ = static_cast<double>(body->fileLength());
            // This text is empty from 2014 MB on, while fileSize_ still holds the number.
            fileSizeDes_ = fileSizeDescription(fileSize_);
            break;
        }
        default:
            break;
    }
}
