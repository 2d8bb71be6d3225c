#pragma once
// The chat screen of a chat robot: every message it sends carries {"kq_robot_message": YES},
// and attachments go without upload progress. Main thread.
#include "chat/ChatViewController.h"

class RobotChatViewController : public ChatViewController {
public:
    static std::shared_ptr<RobotChatViewController> make(std::shared_ptr<AppSession> session,
                                                         const std::string& chatter, std::int64_t conversationType);
    using ChatViewController::ChatViewController;

    using ChatViewController::sendTextMessage;
    void sendTextMessage(const std::string& text, const std::optional<platform::Value>& ext) override;
    void sendLocationMessageLatitude(double latitude, double longitude, const std::string& address) override;
    void sendImageMessage(const std::shared_ptr<ui::UIImage>& image) override;
    void sendVoiceMessageWithLocalPath(const std::string& localPath, std::int64_t duration) override;
    void sendVideoMessageWithURL(const std::string& url) override;

    // The ext of a message to a robot: `ext` (an object, else none) with the robot mark.
    static platform::Value robotExt(const std::optional<platform::Value>& ext);
};
