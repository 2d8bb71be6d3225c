#include "shell/MainViewController.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>

#include "ChatService/KQChatManager/KQChatManager.h"
#include "ChatService/KQChatManager/types/KQConversation.h"
#include "ChatService/KQChatManager/types/KQGroup.h"
#include "ChatService/KQChatManager/types/KQMessage.h"
#include "ChatService/KQChatManager/types/KQTextMessageBody.h"
#include "ChatService/KQPushManager/KQPushNotificationOptions.h"
#include "TessaVo.h"
#include "chatkit/device/KQCDDeviceManager.h"
#include "platform/Clock.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/media/AVAudioSession.h"
#include "platform/services/JPUSHService.h"
#include "platform/ui/UIAlertView.h"
#include "platform/ui/UIApplication.h"
#include "platform/ui/UIImage.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/UIScreen.h"
#include "platform/ui/UITabBar.h"
#include "base/AppSettings.h"
#include "base/AppStrings.h"
#include "session/CalculateNotiGetCount.h"
#include "shell/CallViewController.h"
#include "session/DatabaseManager.h"
#include "api/transport/DownloadManager.h"
#include "base/LXAlertView.h"
#include "shell/NotiNotUrlViewController.h"
#include "shell/NotificationInfoViewController.h"
#include "session/NotifyModel.h"
#include "base/NSString+TimeString.h"
#include "base/PlainAlert.h"
#include "shell/SecondNavigationController.h"
#include "base/UIViewController+HUD.h"
#include "base/VersionNumber.h"

using platform::Value;
namespace services = platform::services;

namespace {

std::shared_ptr<KQChatManager> chatManager() { return TessaVo::sharedInstance()->chatManager(); }
std::shared_ptr<ui::UIApplication> application() { return ui::UIApplication::sharedApplication(); }
double now() { return platform::Clock::current()->secondsSince1970(); }

void okAlert(const std::string& title, const std::string& message) {
    ui::UIAlertView::initWithTitle(title, message, nullptr, appString("ok"))->show();
}

std::string textOf(const Value& object, const char* key) {
    if (!object.is_object() || !object.contains(key)) return "";
    const Value& v = object[key];
    if (v.is_string()) return v.get<std::string>();
    if (v.is_number()) return v.dump();
    return "";
}

// The readable form of a push message's extras: compact JSON, unicode as it is.
std::string readable(const Value& dictionary) {
    if (!dictionary.is_object() || dictionary.empty()) return "(null)";
    return dictionary.dump(-1, ' ', false, Value::error_handler_t::replace);
}

}  // namespace

MainViewController::~MainViewController() {
    unregisterNotifications();
    removeObservers(setUpObservers_);
    removeObservers(appearanceObservers_);
}

void MainViewController::observe(const char* name, void (MainViewController::*handler)(const platform::Notification&),
                                 std::vector<platform::NotificationCenter::ObserverToken>& into) {
    std::weak_ptr<MainViewController> weak = selfAs<MainViewController>();
    into.push_back(platform::NotificationCenter::defaultCenter().addObserver(
        name, nullptr, nullptr, [weak, handler](const platform::Notification& n) {
            if (auto self = weak.lock()) ((*self).*handler)(n);
        }));
}

void MainViewController::removeObservers(std::vector<platform::NotificationCenter::ObserverToken>& tokens) {
    for (auto token : tokens) platform::NotificationCenter::defaultCenter().removeObserver(token);
    tokens.clear();
}

// ---- set-up and appearance

void MainViewController::loadView() {
    UITabBarController::loadView();
    const double w = ui::UIScreen::mainScreen()->bounds().size.width;
    auto dot = [&](double x) {
        auto view = ui::UIImageView::initWithImage(ui::UIImage::imageNamed("badge"));
        view->setBackgroundColor(ui::UIColor::redColor());
        view->setFrame(ui::CGRectMake(x, 8, 8, 8));
        view->layer()->cornerRadius = 4;
        view->setClipsToBounds(true);
        view->setHidden(true);
        tabBar()->addSubview(view);
        return view;
    };
    badgeView = dot(0.75 * w - w / 12);
    badgeView_c = dot(0.5 * w - w / 12);
}

void MainViewController::viewDidLoad() {
    UITabBarController::viewDidLoad();
    tabBar()->setTintColor(ui::UIColor::colorWithRed(0.133, 0.639, 0.573, 1));
    tessaVoSDK();
    checkOutUpdata();
    setSelectedIndex(kPlatformTab);
    observe(services::kJPFNetworkDidSetupNotification, &MainViewController::onPushOther, setUpObservers_);
    observe(services::kJPFNetworkDidCloseNotification, &MainViewController::onPushOther, setUpObservers_);
    observe(services::kJPFNetworkDidRegisterNotification, &MainViewController::onPushOther, setUpObservers_);
    observe(services::kJPFNetworkDidLoginNotification, &MainViewController::onPushLogin, setUpObservers_);
    observe(services::kJPFNetworkDidReceiveMessageNotification, &MainViewController::onPushMessage, setUpObservers_);
    observe(services::kJPFServiceErrorNotification, &MainViewController::onPushOther, setUpObservers_);
}

void MainViewController::tessaVoSDK() {
    setTitle(appString("title.conversation"));
    registerNotifications();
    observe("setupUntreatedApplyCount", &MainViewController::onSetupUntreatedApplyCount, setUpObservers_);
    observe("callOutWithChatter", &MainViewController::onCallOut, setUpObservers_);
    observe("callControllerClose", &MainViewController::onCallClose, setUpObservers_);
    setSelectedIndex(0);
    setupUnreadMessageCount();
}

void MainViewController::viewWillAppear(bool animated) {
    UITabBarController::viewWillAppear(animated);
    removeObservers(appearanceObservers_);
    observe("gotoMessageView", &MainViewController::onGotoMessageView, appearanceObservers_);
    getCount = CalculateNotiGetCount::sharedCalculateNotiGetCount();
    setupUnreadMessageCount();
    observe("PresentView", &MainViewController::onPresentView, appearanceObservers_);
    observe("Notification", &MainViewController::onShowNotification, appearanceObservers_);
    observe("loadNumber", &MainViewController::onLoadNumber, appearanceObservers_);
}

void MainViewController::viewDidAppear(bool animated) {
    UITabBarController::viewDidAppear(animated);
    // The address-book import of the first appearance starts here once it exists.
}

void MainViewController::viewWillDisappear(bool animated) {
    UITabBarController::viewWillDisappear(animated);
    removeObservers(appearanceObservers_);
}

void MainViewController::registerNotifications() {
    unregisterNotifications();
    auto self = selfAs<MainViewController>();
    chatManager()->addDelegate(std::static_pointer_cast<KQChatManagerDelegate>(self), nullptr);
    if (auto calls = CallCenter::shared()) calls->addDelegate(std::static_pointer_cast<CallCenterDelegate>(self));
    delegatesRegistered_ = true;
}

void MainViewController::unregisterNotifications() {
    if (!delegatesRegistered_) return;
    chatManager()->removeDelegate(static_cast<KQChatManagerDelegate*>(this));
    if (auto calls = CallCenter::shared()) calls->removeDelegate(static_cast<CallCenterDelegate*>(this));
    delegatesRegistered_ = false;
}

// ---- indications

void MainViewController::setupUnreadMessageCount() {
    std::int64_t sum = 0;
    if (auto conversations = chatManager()->loadAllConversationsFromDatabaseWithAppend2Chat(false))
        for (const auto& c : *conversations)
            if (c) sum += static_cast<std::int64_t>(c->unreadMessagesCount());
    application()->setApplicationIconBadgeNumber(static_cast<long>(sum));
    if (badgeView) badgeView->setHidden(sum <= 0);
    loadNumber();
}

void MainViewController::loadNumber() {
    if (badgeView_c) badgeView_c->setHidden(!(getCount && getCount->isNotClear()));
}

void MainViewController::gotoMessageView(const Value& object) {
    const std::string key = textOf(object, "Key");
    if (key == "NotiCount") {
        setSelectedIndex(kPlatformTab);
        platform::NotificationCenter::defaultCenter().post("gotoNotiView", nullptr,
                                                           Value{{"Key", "ToNoti"}, {"url", textOf(object, "url")}});
        loadNumber();
    } else if (key == "VelkMassage") {
        setSelectedIndex(kSocialTab);
    } else if (key == "SubNotiCount") {
        loadNumber();
    }
}

void MainViewController::presentView(const Value& payload) {
    setSelectedIndex(kPlatformTab);
    if (payload.is_object() && payload.contains("f")) return;
    if (!payload.is_object()) return;
    const NotifyModel model = NotifyModel::NotifyModelWithDictionary(payload);
    const bool hasLink = model.url && !model.url->empty();
    for (const auto& child : viewControllers()) {
        auto nav = std::dynamic_pointer_cast<SecondNavigationController>(child);
        if (!nav) continue;
        std::shared_ptr<ui::UIViewController> screen;
        if (hasLink) {
            auto info = ui::makeController<NotificationInfoViewController>();
            info->setModel(model);
            screen = info;
        } else {
            auto text = ui::makeController<NotiNotUrlViewController>();
            text->setModel(model);
            screen = text;
        }
        screen->setHidesBottomBarWhenPushed(true);
        nav->pushViewController(screen, true);
    }
}

// ---- new messages

void MainViewController::playSoundAndVibration() {
    const double t = now();
    if (lastPlaySoundDate && t - *lastPlaySoundDate < kSoundInterval) return;
    lastPlaySoundDate = t;
    KQCDDeviceManager::sharedInstance()->playNewMessageSound();
    KQCDDeviceManager::sharedInstance()->playVibration();
}

bool MainViewController::needShowNotification(const std::string& chatter) const {
    if (auto ignored = chatManager()->ignoredGroupIds())
        for (const auto& id : *ignored)
            if (id == chatter) return false;
    return true;
}

void MainViewController::didReceiveMessage(kqchat::Message message) {
    if (!message) return;
    if (message->messageType() != KQMessageTypeChat && !needShowNotification(message->conversationChatter().value_or("")))
        return;
    if (application()->applicationState() != ui::UIApplicationStateBackground)
        playSoundAndVibration();
    else
        showNotificationWithMessage(message);
}

void MainViewController::showNotificationWithMessage(const std::shared_ptr<KQMessage>& message) {
    ui::UILocalNotification notification;
    notification.fireDate = now();
    auto options = chatManager()->pushNotificationOptions();
    if (options && options->displayStyle() == 1) {
        std::string summary;
        const auto bodies = message->messageBodies();
        if (!bodies.empty() && bodies.front()) {
            switch (bodies.front()->messageBodyType()) {
                case KQMessageBodyTypeText:
                    if (auto text = std::dynamic_pointer_cast<KQTextMessageBody>(bodies.front()))
                        summary = text->text().value_or("");
                    break;
                case KQMessageBodyTypeImage: summary = appString("message.image"); break;
                case KQMessageBodyTypeVideo: summary = appString("message.video"); break;
                case KQMessageBodyTypeLocation: summary = appString("message.location"); break;
                case KQMessageBodyTypeVoice: summary = appString("message.voice"); break;
                default: break;  // files and commands have no summary
            }
        }
        const std::string sender = message->from().value_or("");
        std::string name = sender;
        const auto rows = DatabaseManager::defaultManager()->selectVelkUserInfoWithID(sender);
        if (!rows.empty()) {
            const auto& last = rows.back();
            if (last.remark && !last.remark->empty())
                name = *last.remark;
            else if (last.name && !last.name->empty())
                name = *last.name;
        }
        // The profile's nickname would replace the name here once profiles are kept.
        std::string title = name;
        const std::string chatter = message->conversationChatter().value_or("");
        if (message->messageType() == KQMessageTypeGroupChat) {
            for (const auto& group : chatManager()->groupList()) {
                if (group && group->groupId() == chatter) {
                    title = fillFormat("%@(%@)", {message->groupSenderName().value_or(""), group->groupSubject().value_or("")});
                    break;
                }
            }
        } else if (message->messageType() == KQMessageTypeChatRoom) {
            const auto info = chatManager()->loginInfo();
            const std::string user = info && info->is_object() ? textOf(*info, "username") : "";
            const auto joined = platform::UserDefaults::standardUserDefaults().dictionaryForKey("OnceJoinedChatrooms_" + user);
            if (joined && joined->is_object() && joined->contains(chatter) && (*joined)[chatter].is_string())
                title = fillFormat("%@(%@)", {message->groupSenderName().value_or(""), (*joined)[chatter].get<std::string>()});
        }
        notification.alertBody = fillFormat("%@:%@", {title, summary});
    } else {
        notification.alertBody = appString("receiveMessage");
    }
    notification.alertAction = appString("open");
    notification.timeZone = "default";
    const double t = now();
    if (!lastPlaySoundDate || t - *lastPlaySoundDate >= kSoundInterval) {
        notification.soundName = ui::UILocalNotificationDefaultSoundName;
        lastPlaySoundDate = t;
    }
    notification.userInfo = Value{{"MessageType", static_cast<std::int64_t>(message->messageType())},
                                  {"ConversationChatter", message->conversationChatter().value_or("")}};
    application()->scheduleLocalNotification(notification);
}

// ---- chat-manager events

void MainViewController::didUpdateConversationList(const std::vector<std::shared_ptr<KQConversation>>&) {
    setupUnreadMessageCount();
}
void MainViewController::didUnreadMessagesCountChanged() { setupUnreadMessageCount(); }
void MainViewController::didFinishedReceiveOfflineMessages() { setupUnreadMessageCount(); }

void MainViewController::didReceiveBuddyRequest(const std::string&, const std::optional<std::string>&) {
    playSoundAndVibration();
    setupUnreadMessageCount();
}

void MainViewController::didReceiveGroupInvitationFrom(const std::string&, const std::string&, const std::string&) {
    playSoundAndVibration();
}

void MainViewController::didReceiveApplyToJoinGroup(const std::string&, const std::string&, const std::string&,
                                                    const std::string&, kqchat::Error error) {
    if (!error) playSoundAndVibration();
}

void MainViewController::didReceiveGroupRejectFrom(const std::string&, const std::string& invitee, const std::string&) {
    showPlainAlert(appFormat("friend.beRefusedToAdd", {invitee}));
}

void MainViewController::didRejectedByBuddy(const std::string& username) {
    showPlainAlert(appFormat("friend.beRefusedToAdd", {username}));
}

void MainViewController::didReceiveAcceptApplyToJoinGroup(const std::string&, const std::string& groupname) {
    showHint(appFormat("group.agreedAndJoined", {groupname}));
}

void MainViewController::didLoginWithInfo(const kqchat::Info&, kqchat::Error error) {
    if (!error) return;
    ui::UIAlertView::initWithTitle(appString("prompt"), appString("reconnection.retry"), nullptr,
                                   appString("reconnection.wait"), {appString("logout")})
        ->show();
}

void MainViewController::signedOutAlert(const char* messageKey) {
    const std::string key = messageKey;
    // The push token is unbound as well: a member signed out by force gets no more pushes
    // on this device.
    chatManager()->asyncLogoffWithUnbindDeviceToken(
        true, [key](const std::optional<Value>&, std::shared_ptr<KQError>) { okAlert(appString("prompt"), appString(key)); },
        nullptr);
}

void MainViewController::didLoginFromOtherDevice() { signedOutAlert("loginAtOtherDevice"); }
void MainViewController::didRemovedFromServer() { signedOutAlert("loginUserRemoveFromServer"); }

void MainViewController::didServersChanged() {
    platform::NotificationCenter::defaultCenter().post("loginStateChange", std::make_shared<bool>(false));
}
void MainViewController::didAppkeyChanged() { didServersChanged(); }

void MainViewController::willAutoReconnect() {
    if (!platform::UserDefaults::standardUserDefaults().boolForKey(kShowReconnectDefault)) return;
    hideHud(*this);
    showHint(appString("reconnection.ongoing"));
}

void MainViewController::didAutoReconnectFinishedWithError(kqchat::Error error) {
    if (!platform::UserDefaults::standardUserDefaults().boolForKey(kShowReconnectDefault)) return;
    hideHud(*this);
    showHint(appString(error ? "reconnection.fail" : "reconnection.success"));
}

bool MainViewController::respondsTo(std::string_view event) const {
    static constexpr const char* handled[] = {
        kDidUpdateConversationList,      kDidUnreadMessagesCountChanged, kDidFinishedReceiveOfflineMessages,
        kDidReceiveMessage,              kDidReceiveBuddyRequest,        kDidReceiveGroupInvitationFrom,
        kDidReceiveGroupRejectFrom,      kDidRejectedByBuddy,            kDidReceiveAcceptApplyToJoinGroup,
        kDidLoginWithInfo,               kDidLoginFromOtherDevice,       kDidRemovedFromServer,
        kDidServersChanged,              kDidAppkeyChanged,              kDidAutoReconnectFinishedWithError,
        "didReceiveApplyToJoinGroup:groupname:applyUsername:reason:error:", "willAutoReconnect"};
    for (const char* e : handled)
        if (event == e) return true;
    return false;
}

// ---- calls

bool MainViewController::canRecord() {
    auto& session = platform::AVAudioSession::sharedInstance();
    // A member who has not answered yet is asked; the answer comes later, so the call goes on.
    const bool granted = session.recordPermission() != platform::AVAudioSessionRecordPermission::Denied;
    session.requestRecordPermission([](bool) {});
    if (!granted)
        ui::UIAlertView::initWithTitle(appString("setting.microphoneNoAuthority"),
                                       appString("setting.microphoneAuthority"), nullptr, appString("ok"))
            ->show();
    return granted;
}

void MainViewController::callOutWithChatter(const Value& object) {
    if (!object.is_object() || !canRecord()) return;
    const std::string chatter = textOf(object, "chatter");
    const Value& typeValue = object.contains("type") ? object["type"] : Value();
    std::int64_t type = -1;
    if (typeValue.is_number_integer()) type = typeValue.get<std::int64_t>();
    else if (typeValue.is_string()) type = std::atoll(typeValue.get<std::string>().c_str());
    if (type == CallSession::kTypeVideo && !CallViewController::canVideo()) return;
    if (type != CallSession::kTypeVideo && type != CallSession::kTypeVoice) return;
    std::string error;
    std::shared_ptr<CallSession> session;
    if (auto calls = CallCenter::shared())
        session = calls->makeCall(chatter, type, kCallTimeout, &error);
    else
        error = appString("call.unavailable");
    if (session && error.empty()) {
        showCallScreen(*session, false);
    } else {
        okAlert(appString("error"), error);
    }
}

void MainViewController::showCallScreen(const CallSession& session, bool incoming) {
    if (auto calls = CallCenter::shared()) calls->removeDelegate(static_cast<CallCenterDelegate*>(this));
    auto screen = CallViewController::initWithSession(session, incoming);
    screen->setModalPresentationStyle(ui::UIModalPresentationOverFullScreen);
    presentViewController(screen, false, nullptr);
}

void MainViewController::callControllerClose() {
    if (auto calls = CallCenter::shared())
        calls->addDelegate(std::static_pointer_cast<CallCenterDelegate>(selfAs<MainViewController>()));
}

void MainViewController::callSessionStatusChanged(const CallSession& session, std::int64_t, const std::string&) {
    if (session.status != CallSession::kStatusReady) return;
    bool show = !platform::UserDefaults::standardUserDefaults().boolForKey(kIsShowPickerDefault) && canRecord();
    if (show && session.type != CallSession::kTypeVoice)
        show = session.type == CallSession::kTypeVideo &&
               application()->applicationState() == ui::UIApplicationStateActive && CallViewController::canVideo();
    if (show) {
        showCallScreen(session, true);
    } else if (auto calls = CallCenter::shared()) {
        calls->endCall(session.sessionId, CallCenter::kEndReasonHangup);
    }
}

// ---- version check

void MainViewController::checkOutUpdata() {
    const auto settings = AppSettings::current();
    const std::string address = DownloadManager::addressOf(DownloadManager::kMainEntryPoint, "api_upgrade", "isnew_versions",
                                                           Value{{"client", "ios"}, {"storeid", settings->storeId()}});
    if (address.empty()) return;
    std::weak_ptr<MainViewController> weak = selfAs<MainViewController>();
    DownloadManager::get(address, [weak](const DownloadReply& reply) {
        auto self = weak.lock();
        if (!self) return;
        ++self->versionReplies;
        if (reply.failed() || !reply.text) return;
        const Value parsed = Value::parse(*reply.text, nullptr, false);
        if (!parsed.is_discarded()) self->dealUpdataWithDic(parsed);
    });
}

bool MainViewController::isNewerVersion(const std::string& remote, const std::string& local) {
    return ::isNewerVersion(remote, local);
}

void MainViewController::dealUpdataWithDic(const Value& reply) {
    if (!reply.is_object() || textOf(reply, "result") != "ok") return;
    if (!reply.contains("datas") || !reply["datas"].is_object()) return;
    const std::string remote = textOf(reply["datas"], "versionname");
    const auto localValue = platform::Bundle::mainBundle()->objectForInfoDictionaryKey("CFBundleShortVersionString");
    const std::string local = localValue && localValue->is_string() ? localValue->get<std::string>() : "";
    if (!isNewerVersion(remote, local)) return;
    auto alert = LXAlertView::initWithTitle(fillFormat("有新版本:%@", {remote}), "新版本很给力哦, 快到AppStore更新吧!", "取消",
                                            "确定", [](long index) {
                                                if (index != 1) return;
                                                const auto settings = AppSettings::current();
                                                const auto id = settings->text("appStoreId");
                                                if (!id || id->empty()) return;
                                                const std::string root =
                                                    settings->text("appStoreURL").value_or("https://itunes.apple.com");
                                                application()->openURL(root + "/us/app/id" + *id);
                                            });
    alert->showLXAlertView();
}

// ---- push client

void MainViewController::networkDidLogin() {
    (void)services::JPUSHService::registrationID();
    const std::vector<std::string> tags{AppSettings::current()->storeId()};
    services::JPUSHService::setTags(tags, std::nullopt, [](int, const std::vector<std::string>&, const std::optional<std::string>&) {});
}

void MainViewController::networkDidReceiveMessage(const Value& userInfo) {
    const std::string entry = fillFormat("收到自定义消息:%@\ntitle:%@\ncontent:%@\nextra:%@\n",
                                         {formatTimeInDeviceZone(now(), "HH:mm:ss"), textOf(userInfo, "title"),
                                          textOf(userInfo, "content"),
                                          readable(userInfo.is_object() && userInfo.contains("extras") ? userInfo["extras"] : Value())});
    messageContents.insert(messageContents.begin(), entry);
}
