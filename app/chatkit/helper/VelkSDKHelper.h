#pragma once
// The chat kit's helper. The message builders turn what a member sends (text, a location, a
// picture, a voice recording, a video file) into one message with one body and hand it to the
// given chat manager (the member's session's) for sending; each returns the message at once
// (already pending and stored), so a screen can show the row before it leaves. The process-wide
// helper also offers a complete start-up path for the messaging client: registration,
// forwarding of the application's life-cycle notifications to the facade, remote-notification
// registration and alerts around the automatic sign-in. The start-up path is the app
// delegate's work and is defined with it (shell/VelkSDKHelper+TessaVo.cpp). Main thread.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ChatService/KQChatManager/KQChatManagerDelegate.h"
#include "ChatService/KQChatManager/types/KQMessage.h"
#include "platform/NotificationCenter.h"
#include "platform/Value.h"

class IKQChatProgressDelegate;
class KQChatManager;
class TessaVo;
namespace ui {
class UIApplication;
class UIImage;
}  // namespace ui

class VelkSDKHelper : public KQChatManagerDelegate, public std::enable_shared_from_this<VelkSDKHelper> {
public:
    using Ext = std::optional<platform::Value>;
    using Progress = std::shared_ptr<IKQChatProgressDelegate>;
    using Message = std::shared_ptr<KQMessage>;
    using Chat = std::shared_ptr<KQChatManager>;

    static constexpr float kDefaultImageQuality = 0.6f;
    static constexpr const char* kImageDisplayName = "image.jpg";
    static constexpr const char* kVoiceDisplayName = "audio";
    static constexpr const char* kVideoDisplayName = "video.mp4";
    // Badge, sound and alert.
    static constexpr long kRemoteNotificationTypes = 7;

    // ---- builders --------------------------------------------------------------------------
    // The text leaves with its emoji as text codes.
    static Message sendTextMessage(const Chat& chatManager, const std::string& text, const std::string& to, std::int64_t messageType,
                                   bool requireEncryption, const Ext& messageExt);
    static Message sendLocationMessageWithLatitude(const Chat& chatManager, double latitude, double longitude, const std::string& address,
                                                   const std::string& to, std::int64_t messageType,
                                                   bool requireEncryption, const Ext& messageExt);
    // JPEG quality 0.6.
    static Message sendImageMessageWithImage(const Chat& chatManager, const std::shared_ptr<ui::UIImage>& image, const std::string& to,
                                             std::int64_t messageType, bool requireEncryption, const Ext& messageExt,
                                             const Progress& progress);
    // The quality (0...1) becomes the image options' compression quality; the chat manager
    // re-encodes the picture at it before the upload.
    static Message sendImageMessageWithImage(const Chat& chatManager, const std::shared_ptr<ui::UIImage>& image, const std::string& to,
                                             std::int64_t messageType, bool requireEncryption, const Ext& messageExt,
                                             float quality, const Progress& progress);
    // The file is taken into the chat buffer directory (moved when it lies there already).
    static Message sendVoiceMessageWithLocalPath(const Chat& chatManager, const std::string& localPath, std::int64_t duration,
                                                 const std::string& to, std::int64_t messageType,
                                                 bool requireEncryption, const Ext& messageExt,
                                                 const Progress& progress);
    // A file URL ("file:///a/b.mp4") or a plain path; the file is named by the URL's relative path.
    static Message sendVideoMessageWithURL(const Chat& chatManager, const std::string& url, const std::string& to, std::int64_t messageType,
                                           bool requireEncryption, const Ext& messageExt, const Progress& progress);
    // The relative path of a URL text: the path of a file URL (percent-decoded), else the text.
    static std::string relativePathOfURL(const std::string& url);

    // ---- the helper ------------------------------------------------------------------------
    // Made once; making it turns every later navigation bar white (system 7 and later).
    static std::shared_ptr<VelkSDKHelper> shareHelper();
    ~VelkSDKHelper() override;

    bool isShowingimagePicker() const { return isShowingimagePicker_; }
    void setIsShowingimagePicker(bool showing) { isShowingimagePicker_ = showing; }

    // Observes the application's notifications, registers for remote notifications, registers
    // the messaging client, becomes a chat-manager delegate and launches the client (the
    // engine's: the helper's automatic sign-in work runs on its chat manager from then on).
    void tessavoApplication(const std::shared_ptr<TessaVo>& engine,
                            const std::shared_ptr<ui::UIApplication>& application, const platform::Value& launchOptions,
                            const std::string& appkey, const std::string& apnsCertName,
                            const platform::Value& otherConfig);

    bool respondsTo(std::string_view event) const override;
    void willAutoLoginWithInfo(const kqchat::Info& loginInfo, kqchat::Error error) override;
    void didAutoLoginWithInfo(const kqchat::Info& loginInfo, kqchat::Error error) override;

    // The observers: each passes the notification's application to the facade.
    void appDidEnterBackgroundNotif(const platform::Notification& notification);
    void appWillEnterForeground(const platform::Notification& notification);
    void appDidFinishLaunching(const platform::Notification& notification);
    void appDidBecomeActiveNotif(const platform::Notification& notification);
    void appWillResignActiveNotif(const platform::Notification& notification);
    void appDidReceiveMemoryWarning(const platform::Notification& notification);
    void appWillTerminateNotif(const platform::Notification& notification);
    void appProtectedDataWillBecomeUnavailableNotif(const platform::Notification& notification);
    void appProtectedDataDidBecomeAvailableNotif(const platform::Notification& notification);

    VelkSDKHelper() = default;

private:
    static Message send(const Chat& chatManager, const std::shared_ptr<IKQMessageBody>& body, const std::string& to, std::int64_t messageType,
                        bool requireEncryption, const Ext& messageExt, const Progress& progress);
    void _setupAppDelegateNotifications();
    void _registerRemoteNotification(const std::shared_ptr<ui::UIApplication>& application);
    static void showAlert(const std::string& messageKey);

    bool isShowingimagePicker_ = false;
    // The engine the start-up path launched (until then the helper is no delegate of it).
    std::weak_ptr<TessaVo> engine_;
    std::weak_ptr<KQChatManager> chatManager_;
    std::vector<platform::NotificationCenter::ObserverToken> observers_;
};
