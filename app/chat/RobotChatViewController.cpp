/*
 * Gives the chat screen its robot variant by replacing the send methods. Each override hands its
 * text, position, image or file to VelkSDKHelper together with the conversation's chatter, its
 * message type and an ext built by robotExt, then passes the message it gets back to
 * addMessageToDataSource. The mark is added in these overrides alone, so a new send method here
 * must call robotExt too or its messages go out without it.
 */
#include "chat/RobotChatViewController.h"

#include "ChatService/KQChatManager/types/KQConversation.h"
#include "chat/RobotManager.h"
#include "chatkit/helper/VelkSDKHelper.h"

std::shared_ptr<RobotChatViewController> RobotChatViewController::make(std::shared_ptr<AppSession> session,
                                                                       const std::string& chatter,
                                                                       std::int64_t conversationType) {
    return makeWithChatter<RobotChatViewController>(std::move(session), chatter, conversationType);
}

// Works on a copy, so the caller's ext stays as it was. A missing ext, or one that is no object,
// starts from an empty object; {"a": 1} becomes {"a": 1, "kq_robot_message": true}, and a value
// already under that key is overwritten.
platform::Value RobotChatViewController::robotExt(const std::optional<platform::Value>& ext) {
    platform::Value out = ext && ext->is_object() ? *ext : platform::Value::object();
    out[RobotManager::kRobotMessageKey] = true;
    return out;
}

// The one override that takes an ext from its caller: those keys travel along with the mark, while
// the other sends start from none.
void RobotChatViewController::sendTextMessage(const std::string& text, const std::optional<platform::Value>& ext) {
    addMessageToDataSource(VelkSDKHelper::sendTextMessage(chatManager(), text, conversation()->chatter(),
                                                          _messageTypeFromConversationType(), false, robotExt(ext)),
                           nullptr);
}

void RobotChatViewController::sendLocationMessageLatitude(double latitude, double longitude, const std::string& address) {
    addMessageToDataSource(
        VelkSDKHelper::sendLocationMessageWithLatitude(chatManager(), latitude, longitude, address, conversation()->chatter(),
                                                       _messageTypeFromConversationType(), false, robotExt(std::nullopt)),
        nullptr);
}

// The last argument is null here and in the voice and video sends, so no progress object goes with
// the attachment.
void RobotChatViewController::sendImageMessage(const std::shared_ptr<ui::UIImage>& image) {
    addMessageToDataSource(VelkSDKHelper::sendImageMessageWithImage(chatManager(), image, conversation()->chatter(),
                                                                    _messageTypeFromConversationType(), false,
                                                                    robotExt(std::nullopt), nullptr),
                           nullptr);
}

void RobotChatViewController::sendVoiceMessageWithLocalPath(const std::string& localPath, std::int64_t duration) {
    addMessageToDataSource(VelkSDKHelper::sendVoiceMessageWithLocalPath(chatManager(), localPath, duration,
                                                                        conversation()->chatter(),
                                                                        _messageTypeFromConversationType(), false,
                                                                        robotExt(std::nullopt), nullptr),
                           nullptr);
}

void RobotChatViewController::sendVideoMessageWithURL(const std::string& url) {
    addMessageToDataSource(VelkSDKHelper::sendVideoMessageWithURL(chatManager(), url, conversation()->chatter(),
                                                                  _messageTypeFromConversationType(), false,
                                                                  robotExt(std::nullopt), nullptr),
                           nullptr);
}
