#include "chatkit/helper/VelkSDKHelper.h"
#include "chatkit/util/Localized.h"

#include "ChatService/KQChatManager/KQChatManager.h"
#include "ChatService/KQChatManager/types/KQChatImage.h"
#include "ChatService/KQChatManager/types/KQChatImageOptions.h"
#include "ChatService/KQChatManager/types/KQChatLocation.h"
#include "ChatService/KQChatManager/types/KQChatText.h"
#include "ChatService/KQChatManager/types/KQChatVideo.h"
#include "ChatService/KQChatManager/types/KQChatVoice.h"
#include "ChatService/KQChatManager/types/KQImageMessageBody.h"
#include "ChatService/KQChatManager/types/KQLocationMessageBody.h"
#include "ChatService/KQChatManager/types/KQTextMessageBody.h"
#include "ChatService/KQChatManager/types/KQVideoMessageBody.h"
#include "ChatService/KQChatManager/types/KQVoiceMessageBody.h"
#include "TessaVo.h"
#include "chatkit/helper/NSObject+TessaVo.h"
#include "chatkit/input/VelkConvertToCommonEmoticonsHelper.h"
#include "platform/dispatch/DispatchOnce.h"
#include "platform/foundation/Bundle.h"
#include "platform/media/UIImage.h"
#include "platform/ui/UIAlertView.h"
#include "platform/ui/UIApplication.h"
#include "platform/ui/UIColor.h"
#include "platform/ui/UIDevice.h"
#include "platform/ui/UIImage.h"
#include "platform/ui/UINavigationBar.h"

namespace {

// Posted by the system; the layer's application posts the first six.
constexpr const char* kDidReceiveMemoryWarning = "UIApplicationDidReceiveMemoryWarningNotification";
constexpr const char* kProtectedDataWillBecomeUnavailable = "UIApplicationProtectedDataWillBecomeUnavailable";
constexpr const char* kProtectedDataDidBecomeAvailable = "UIApplicationProtectedDataDidBecomeAvailable";

constexpr const char* kLoginStateChange = "loginStateChange";

using velkchat::localized;

// The notification's sender when it is the application; nullptr (the shared one, for the
// facade) for anything else.
TessaVo::App applicationOf(const platform::Notification& notification) {
    auto app = ui::UIApplication::sharedApplication();
    if (app && notification.object.get() == static_cast<const void*>(app.get())) return app;
    return nullptr;
}

// The picture as the messaging client's image type (lossless through PNG).
std::shared_ptr<platform::UIImage> mediaImage(const std::shared_ptr<ui::UIImage>& image) {
    if (!image) return nullptr;
    return platform::UIImage::imageWithData(ui::UIImagePNGRepresentation(image));
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string percentDecoded(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            const int hi = hexValue(text[i + 1]), lo = hexValue(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

}  // namespace

// ---- builders ------------------------------------------------------------------------------

VelkSDKHelper::Message VelkSDKHelper::send(const std::shared_ptr<IKQMessageBody>& body, const std::string& to,
                                           std::int64_t messageType, bool requireEncryption, const Ext& messageExt,
                                           const Progress& progress) {
    auto message = KQMessage::initWithReceiver(to, KQMessage::BodyList{body});
    message->setRequireEncryption(requireEncryption);
    message->setMessageType(static_cast<KQMessageType>(messageType));
    message->setExt(messageExt);
    return TessaVo::sharedInstance()->chatManager()->asyncSendMessage(message, progress);
}

VelkSDKHelper::Message VelkSDKHelper::sendTextMessage(const std::string& text, const std::string& to,
                                                      std::int64_t messageType, bool requireEncryption,
                                                      const Ext& messageExt) {
    auto chatText = KQChatText::initWithText(VelkConvertToCommonEmoticonsHelper::convertToCommonEmoticons(text));
    return send(KQTextMessageBody::initWithChatObject(chatText), to, messageType, requireEncryption, messageExt,
                nullptr);
}

VelkSDKHelper::Message VelkSDKHelper::sendLocationMessageWithLatitude(double latitude, double longitude,
                                                                      const std::string& address,
                                                                      const std::string& to, std::int64_t messageType,
                                                                      bool requireEncryption, const Ext& messageExt) {
    auto location = KQChatLocation::initWithLatitude(latitude, longitude, address);
    return send(KQLocationMessageBody::initWithChatObject(location), to, messageType, requireEncryption, messageExt,
                nullptr);
}

VelkSDKHelper::Message VelkSDKHelper::sendImageMessageWithImage(const std::shared_ptr<ui::UIImage>& image,
                                                                const std::string& to, std::int64_t messageType,
                                                                bool requireEncryption, const Ext& messageExt,
                                                                const Progress& progress) {
    return sendImageMessageWithImage(image, to, messageType, requireEncryption, messageExt, kDefaultImageQuality,
                                     progress);
}

VelkSDKHelper::Message VelkSDKHelper::sendImageMessageWithImage(const std::shared_ptr<ui::UIImage>& image,
                                                                const std::string& to, std::int64_t messageType,
                                                                bool requireEncryption, const Ext& messageExt,
                                                                float quality, const Progress& progress) {
    auto chatImage = KQChatImage::initWithUIImage(mediaImage(image), std::string(kImageDisplayName));
    auto options = std::make_shared<KQChatImageOptions>();
    options->setCompressionQuality(static_cast<double>(quality));
    chatImage->setImageOptions(options);
    // No thumbnail: the body makes its own.
    return send(KQImageMessageBody::initWithImage(chatImage, nullptr), to, messageType, requireEncryption, messageExt,
                progress);
}

VelkSDKHelper::Message VelkSDKHelper::sendVoiceMessageWithLocalPath(const std::string& localPath,
                                                                    std::int64_t duration, const std::string& to,
                                                                    std::int64_t messageType, bool requireEncryption,
                                                                    const Ext& messageExt, const Progress& progress) {
    auto voice = KQChatVoice::initWithFile(localPath, std::string(kVoiceDisplayName));
    voice->setDuration(duration);
    return send(KQVoiceMessageBody::initWithChatObject(voice), to, messageType, requireEncryption, messageExt,
                progress);
}

VelkSDKHelper::Message VelkSDKHelper::sendVideoMessageWithURL(const std::string& url, const std::string& to,
                                                              std::int64_t messageType, bool requireEncryption,
                                                              const Ext& messageExt, const Progress& progress) {
    auto video = KQChatVideo::initWithFile(relativePathOfURL(url), std::string(kVideoDisplayName));
    return send(KQVideoMessageBody::initWithChatObject(video), to, messageType, requireEncryption, messageExt,
                progress);
}

std::string VelkSDKHelper::relativePathOfURL(const std::string& url) {
    constexpr std::string_view scheme = "file://";
    if (url.compare(0, scheme.size(), scheme) != 0) return url;
    // "file://host/path": the path starts at the first "/" after the scheme.
    const auto slash = url.find('/', scheme.size());
    if (slash == std::string::npos) return "";
    auto end = url.find_first_of("?#", slash);
    return percentDecoded(url.substr(slash, end == std::string::npos ? std::string::npos : end - slash));
}

// ---- the helper ----------------------------------------------------------------------------

std::shared_ptr<VelkSDKHelper> VelkSDKHelper::shareHelper() {
    static std::shared_ptr<VelkSDKHelper> helper = [] {
        auto made = std::make_shared<VelkSDKHelper>();
        if (std::atof(ui::UIDevice::currentDevice()->systemVersion().c_str()) >= 7)
            ui::UINavigationBar::appearance().set(&ui::UINavigationBar::setBarTintColor, ui::UIColor::whiteColor());
        return made;
    }();
    return helper;
}

VelkSDKHelper::~VelkSDKHelper() {
    for (auto token : observers_) platform::NotificationCenter::defaultCenter().removeObserver(token);
}

void VelkSDKHelper::tessavoApplication(const std::shared_ptr<ui::UIApplication>& application,
                                       const platform::Value& launchOptions, const std::string& appkey,
                                       const std::string& apnsCertName, const platform::Value& otherConfig) {
    _setupAppDelegateNotifications();
    _registerRemoteNotification(application);
    auto facade = TessaVo::sharedInstance();
    // Not looked at: later messaging operations fail on their own.
    facade->registerSDKWithAppKey(appkey, apnsCertName, otherConfig);
    registerTessaVoLiteNotification(shared_from_this());
    facade->applicationDidFinishLaunchingWithOptions(application, launchOptions);
    facade->chatManager()->setIsAutoFetchBuddyList(true);
}

void VelkSDKHelper::_setupAppDelegateNotifications() {
    using Observer = void (VelkSDKHelper::*)(const platform::Notification&);
    const std::pair<const char*, Observer> table[] = {
        {ui::UIApplicationDidEnterBackgroundNotification, &VelkSDKHelper::appDidEnterBackgroundNotif},
        {ui::UIApplicationWillEnterForegroundNotification, &VelkSDKHelper::appWillEnterForeground},
        {ui::UIApplicationDidFinishLaunchingNotification, &VelkSDKHelper::appDidFinishLaunching},
        {ui::UIApplicationDidBecomeActiveNotification, &VelkSDKHelper::appDidBecomeActiveNotif},
        {ui::UIApplicationWillResignActiveNotification, &VelkSDKHelper::appWillResignActiveNotif},
        {kDidReceiveMemoryWarning, &VelkSDKHelper::appDidReceiveMemoryWarning},
        {ui::UIApplicationWillTerminateNotification, &VelkSDKHelper::appWillTerminateNotif},
        {kProtectedDataWillBecomeUnavailable, &VelkSDKHelper::appProtectedDataWillBecomeUnavailableNotif},
        {kProtectedDataDidBecomeAvailable, &VelkSDKHelper::appProtectedDataDidBecomeAvailableNotif},
    };
    auto& center = platform::NotificationCenter::defaultCenter();
    std::weak_ptr<VelkSDKHelper> weak = weak_from_this();
    for (const auto& entry : table) {
        const auto observer = entry.second;
        observers_.push_back(center.addObserver(entry.first, nullptr, nullptr, [weak, observer](const platform::Notification& n) {
            if (auto self = weak.lock()) ((*self).*observer)(n);
        }));
    }
}

void VelkSDKHelper::_registerRemoteNotification(const std::shared_ptr<ui::UIApplication>& application) {
    auto app = application ? application : ui::UIApplication::sharedApplication();
    app->setApplicationIconBadgeNumber(0);
    app->registerUserNotificationSettings(kRemoteNotificationTypes);
    app->registerForRemoteNotifications();
}

void VelkSDKHelper::appDidEnterBackgroundNotif(const platform::Notification& n) {
    TessaVo::sharedInstance()->applicationDidEnterBackground(applicationOf(n));
}
void VelkSDKHelper::appWillEnterForeground(const platform::Notification& n) {
    TessaVo::sharedInstance()->applicationWillEnterForeground(applicationOf(n));
}
void VelkSDKHelper::appDidFinishLaunching(const platform::Notification& n) {
    TessaVo::sharedInstance()->applicationDidFinishLaunching(applicationOf(n));
}
void VelkSDKHelper::appDidBecomeActiveNotif(const platform::Notification& n) {
    TessaVo::sharedInstance()->applicationDidBecomeActive(applicationOf(n));
}
void VelkSDKHelper::appWillResignActiveNotif(const platform::Notification& n) {
    TessaVo::sharedInstance()->applicationWillResignActive(applicationOf(n));
}
void VelkSDKHelper::appDidReceiveMemoryWarning(const platform::Notification& n) {
    TessaVo::sharedInstance()->applicationDidReceiveMemoryWarning(applicationOf(n));
}
void VelkSDKHelper::appWillTerminateNotif(const platform::Notification& n) {
    TessaVo::sharedInstance()->applicationWillTerminate(applicationOf(n));
}
void VelkSDKHelper::appProtectedDataWillBecomeUnavailableNotif(const platform::Notification& n) {
    TessaVo::sharedInstance()->applicationProtectedDataWillBecomeUnavailable(applicationOf(n));
}
void VelkSDKHelper::appProtectedDataDidBecomeAvailableNotif(const platform::Notification& n) {
    TessaVo::sharedInstance()->applicationProtectedDataDidBecomeAvailable(applicationOf(n));
}

// ---- automatic sign-in ---------------------------------------------------------------------

bool VelkSDKHelper::respondsTo(std::string_view event) const {
    return event == kWillAutoLoginWithInfo || event == kDidAutoLoginWithInfo;
}

void VelkSDKHelper::showAlert(const std::string& messageKey) {
    ui::UIAlertView::initWithTitle(localized("prompt"), localized(messageKey), nullptr, localized("ok"))->show();
}

void VelkSDKHelper::willAutoLoginWithInfo(const kqchat::Info&, kqchat::Error error) {
    if (error) {
        platform::NotificationCenter::defaultCenter().post(kLoginStateChange, std::make_shared<bool>(false));
        showAlert("login.errorAutoLogin");
        return;
    }
    auto chat = TessaVo::sharedInstance()->chatManager();
    // An error of the load is not looked at.
    if (!chat->importDataToNewDatabase()) chat->loadDataFromDatabase();
    showAlert("login.beginAutoLogin");
}

void VelkSDKHelper::didAutoLoginWithInfo(const kqchat::Info&, kqchat::Error error) {
    if (error) {
        showAlert("login.errorAutoLogin");
        return;
    }
    TessaVo::sharedInstance()->chatManager()->asyncFetchMyGroupsList();
    showAlert("login.endAutoLogin");
}
