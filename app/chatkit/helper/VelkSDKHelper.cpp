/*
 * Builds outgoing chat messages and reacts to the automatic sign-in of the messaging client. Each
 * builder wraps its input in a chat object, puts that in a body and passes it to send, which sets
 * up the message and gives it to the chat manager. The builders are static and keep nothing; the
 * sign-in handlers reach the helper's chat manager through a weak pointer and leave out its work
 * when it is gone. The start of a sign-in moves and loads stored data, the end fetches the groups,
 * and both show an alert.
 */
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
#include "chatkit/input/VelkConvertToCommonEmoticonsHelper.h"
#include "platform/dispatch/DispatchOnce.h"
#include "platform/foundation/Bundle.h"
#include "platform/media/UIImage.h"
#include "platform/ui/UIAlertView.h"
#include "platform/ui/UIColor.h"
#include "platform/ui/UIDevice.h"
#include "platform/ui/UIImage.h"
#include "platform/ui/UINavigationBar.h"

namespace {

constexpr const char* kLoginStateChange = "loginStateChange";

using velkchat::localized;

// The picture as the messaging client's image type (lossless through PNG).
std::shared_ptr<platform::UIImage> mediaImage(const std::shared_ptr<ui::UIImage>& image) {
    // A null picture goes on as null to the chat image instead of being encoded.
    if (!image) return nullptr;
    return platform::UIImage::imageWithData(ui::UIImagePNGRepresentation(image));
}

// Returns -1 for a character that is no hex digit, which percentDecoded takes as the sign to keep
// the % as it stands.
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
        // Both digits must lie inside the text, so a % among the last two characters is copied.
        // %20 gives 2 * 16 + 0 = 32, a space; in %%41 the first % is copied alone and the rest
        // gives A. Bytes above 127 come out one at a time, which rebuilds UTF-8 sequences.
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

VelkSDKHelper::Message VelkSDKHelper::send(const Chat& chatManager, const std::shared_ptr<IKQMessageBody>& body, const std::string& to,
                                           std::int64_t messageType, bool requireEncryption, const Ext& messageExt,
                                           const Progress& progress) {
    // Everything is set before asyncSendMessage takes the message, as that call starts the
    // sending. chatManager must not be null, and messageType is cast without a range check, so
    // callers pass a KQMessageType value.
    auto message = KQMessage::initWithReceiver(to, KQMessage::BodyList{body});
    message->setRequireEncryption(requireEncryption);
    message->setMessageType(static_cast<KQMessageType>(messageType));
    message->setExt(messageExt);
    return chatManager->asyncSendMessage(message, progress);
}

VelkSDKHelper::Message VelkSDKHelper::sendTextMessage(const Chat& chatManager, const std::string& text, const std::string& to,
                                                      std::int64_t messageType, bool requireEncryption,
                                                      const Ext& messageExt) {
    auto chatText = KQChatText::initWithText(VelkConvertToCommonEmoticonsHelper::convertToCommonEmoticons(text));
    return send(chatManager, KQTextMessageBody::initWithChatObject(chatText), to, messageType, requireEncryption, messageExt,
                nullptr);
}

VelkSDKHelper::Message VelkSDKHelper::sendLocationMessageWithLatitude(const Chat& chatManager, double latitude, double longitude,
                                                                      const std::string& address,
                                                                      const std::string& to, std::int64_t messageType,
                                                                      bool requireEncryption, const Ext& messageExt) {
    auto location = KQChatLocation::initWithLatitude(latitude, longitude, address);
    return send(chatManager, KQLocationMessageBody::initWithChatObject(location), to, messageType, requireEncryption, messageExt,
                nullptr);
}

VelkSDKHelper::Message VelkSDKHelper::sendImageMessageWithImage(const Chat& chatManager, const std::shared_ptr<ui::UIImage>& image,
                                                                const std::string& to, std::int64_t messageType,
                                                                bool requireEncryption, const Ext& messageExt,
                                                                const Progress& progress) {
    return sendImageMessageWithImage(chatManager, image, to, messageType, requireEncryption, messageExt, kDefaultImageQuality,
                                     progress);
}

VelkSDKHelper::Message VelkSDKHelper::sendImageMessageWithImage(const Chat& chatManager, const std::shared_ptr<ui::UIImage>& image,
                                                                const std::string& to, std::int64_t messageType,
                                                                bool requireEncryption, const Ext& messageExt,
                                                                float quality, const Progress& progress) {
    auto chatImage = KQChatImage::initWithUIImage(mediaImage(image), std::string(kImageDisplayName));
    auto options = std::make_shared<KQChatImageOptions>();
    options->setCompressionQuality(static_cast<double>(quality));
    chatImage->setImageOptions(options);
    // No thumbnail: the body makes its own.
    return send(chatManager, KQImageMessageBody::initWithImage(chatImage, nullptr), to, messageType, requireEncryption, messageExt,
                progress);
}

VelkSDKHelper::Message VelkSDKHelper::sendVoiceMessageWithLocalPath(const Chat& chatManager, const std::string& localPath,
                                                                    std::int64_t duration, const std::string& to,
                                                                    std::int64_t messageType, bool requireEncryption,
                                                                    const Ext& messageExt, const Progress& progress) {
    auto voice = KQChatVoice::initWithFile(localPath, std::string(kVoiceDisplayName));
    // Set before the body is built from the voice, so the body starts out with the duration.
    voice->setDuration(duration);
    return send(chatManager, KQVoiceMessageBody::initWithChatObject(voice), to, messageType, requireEncryption, messageExt,
                progress);
}

VelkSDKHelper::Message VelkSDKHelper::sendVideoMessageWithURL(const Chat& chatManager, const std::string& url, const std::string& to,
                                                              std::int64_t messageType, bool requireEncryption,
                                                              const Ext& messageExt, const Progress& progress) {
    // A file URL is reduced to its path first, because the chat video is made from a file path.
    auto video = KQChatVideo::initWithFile(relativePathOfURL(url), std::string(kVideoDisplayName));
    return send(chatManager, KQVideoMessageBody::initWithChatObject(video), to, messageType, requireEncryption, messageExt,
                progress);
}

std::string VelkSDKHelper::relativePathOfURL(const std::string& url) {
    constexpr std::string_view scheme = "file://";
    // Text without this prefix is returned untouched, so a % or # in a plain path stays part of
    // the name.
    if (url.compare(0, scheme.size(), scheme) != 0) return url;
    // "file://host/path": the path starts at the first "/" after the scheme.
    const auto slash = url.find('/', scheme.size());
    if (slash == std::string::npos) return "";
    auto end = url.find_first_of("?#", slash);
    return percentDecoded(url.substr(slash, end == std::string::npos ? std::string::npos : end - slash));
}

// ---- the helper ----------------------------------------------------------------------------

std::shared_ptr<VelkSDKHelper> VelkSDKHelper::shareHelper() {
    // A static local is initialised once even when threads race for it, so the bar colour is set a
    // single time.
    static std::shared_ptr<VelkSDKHelper> helper = [] {
        auto made = std::make_shared<VelkSDKHelper>();
        // atof reads the leading number, so 10.3.1 compares as 10.3; as text, 10 would sort before
        // 7.
        if (std::atof(ui::UIDevice::currentDevice()->systemVersion().c_str()) >= 7)
            ui::UINavigationBar::appearance().set(&ui::UINavigationBar::setBarTintColor, ui::UIColor::whiteColor());
        return made;
    }();
    return helper;
}

VelkSDKHelper::~VelkSDKHelper() {
    // Removes the observers so that the notification centre keeps no callback to a destroyed
    // helper.
    for (auto token : observers_) platform::NotificationCenter::defaultCenter().removeObserver(token);
}

// ---- automatic sign-in ---------------------------------------------------------------------

bool VelkSDKHelper::respondsTo(std::string_view event) const {
    // Names the two sign-in events this class handles; a handler added later needs its event here
    // to be reported.
    return event == kWillAutoLoginWithInfo || event == kDidAutoLoginWithInfo;
}

void VelkSDKHelper::showAlert(const std::string& messageKey) {
    // Takes a string key, not the text to show; the alert has no delegate, so nothing follows its
    // button.
    ui::UIAlertView::initWithTitle(localized("prompt"), localized(messageKey), nullptr, localized("ok"))->show();
}

void VelkSDKHelper::willAutoLoginWithInfo(const kqchat::Info&, kqchat::Error error) {
    // Posts the state before the alert and returns, so no data is moved or loaded for a sign-in
    // that failed.
    if (error) {
        platform::NotificationCenter::defaultCenter().post(kLoginStateChange, std::make_shared<bool>(false));
        showAlert("login.errorAutoLogin");
        return;
    }
    // Errors of the move and the load are not looked at: what moved is in the account
    // database, the rest stays in the previous store for the next sign-in.
    if (auto chat = chatManager_.lock()) {
        // The move comes first, so the load can read the records it brought over.
        chat->importDataToNewDatabase();
        chat->loadDataFromDatabase();
    }
    showAlert("login.beginAutoLogin");
}

void VelkSDKHelper::didAutoLoginWithInfo(const kqchat::Info&, kqchat::Error error) {
    if (error) {
        showAlert("login.errorAutoLogin");
        return;
    }
    // Reached after a sign-in without error; the fetch is started and not waited for, so the alert
    // can appear before the groups arrive.
    if (auto chat = chatManager_.lock()) chat->asyncFetchMyGroupsList();
    showAlert("login.endAutoLogin");
}
