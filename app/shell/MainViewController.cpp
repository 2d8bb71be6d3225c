/*
 * Runs the tab bar screen and joins it to chat, call, push and version events. Chat-manager
 * callbacks go straight to the session's AppMessagingEvents, which has this controller as its
 * observer for what must be shown. Notification observers sit in two lists: those made during
 * loading last until destruction, those made in viewWillAppear until the view disappears. Call
 * events change hands: showCallScreen steps down as call delegate and callControllerClose steps
 * back in. Loading has an order too, because tessaVoSDK selects index 0 before viewDidLoad picks
 * the platform tab.
 */
#include "shell/MainViewController.h"

#include <cstdlib>


#include "ChatService/KQChatManager/types/KQConversation.h"
#include "ChatService/KQChatManager/types/KQMessage.h"
#include "chatkit/device/KQCDDeviceManager.h"
#include "platform/Clock.h"
#include "platform/foundation/Bundle.h"
#include "phone/QQContactsImport.h"
#include "phone/QQFirstSectionHelper.h"
#include "platform/services/ABAddressBook.h"
#include "platform/services/JPUSHService.h"
#include "platform/ui/UIAlertAction.h"
#include "platform/ui/UIAlertController.h"
#include "platform/ui/UIAlertView.h"
#include "platform/ui/UIApplication.h"
#include "platform/ui/UIDevice.h"
#include "platform/ui/UIImage.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/UIScreen.h"
#include "platform/ui/UITabBar.h"
#include "base/AppSettings.h"
#include "base/AppStrings.h"
#include "session/CalculateNotiGetCount.h"
#include "shell/CallViewController.h"
#include "api/AppClients.h"
#include "api/NoticeClient.h"
#include "session/AppSession.h"
#include "base/LXAlertView.h"
#include "shell/NotiNotUrlViewController.h"
#include "shell/NotificationInfoViewController.h"
#include "session/NotifyModel.h"
#include "base/NSString+TimeString.h"
#include "base/PlainAlert.h"
#include "shell/SecondNavigationController.h"
#include "base/UIViewController+HUD.h"
#include "base/VersionNumber.h"
#include "base/ValueText.h"

using platform::Value;
namespace services = platform::services;

namespace {

std::shared_ptr<ui::UIApplication> application() { return ui::UIApplication::sharedApplication(); }
double now() { return platform::Clock::current()->secondsSince1970(); }

// The readable form of a push message's extras: compact JSON, unicode as it is.
std::string readable(const Value& dictionary) {
    // Anything but a filled object prints as "(null)", so missing extras and empty ones look the
    // same in the log entry.
    if (!dictionary.is_object() || dictionary.empty()) return "(null)";
    // Indent -1 keeps the text on one line, false leaves non-ASCII characters unescaped, and the
    // replace handler substitutes invalid UTF-8 where the default would throw.
    return dictionary.dump(-1, ' ', false, Value::error_handler_t::replace);
}

}  // namespace

MainViewController::MainViewController(std::shared_ptr<AppSession> session) : session_(std::move(session)) {}

// The session and its events object are dereferenced unchecked, so both must exist for as long as
// this controller does, its destructor included.
AppMessagingEvents& MainViewController::events() const { return *session_->events(); }

MainViewController::~MainViewController() {
    // This runs while session_ is still alive, because it stops the session's events.
    unregisterNotifications();
    removeObservers(setUpObservers_);
    removeObservers(appearanceObservers_);
}

void MainViewController::observe(const char* name, void (MainViewController::*handler)(const platform::Notification&),
                                 std::vector<platform::NotificationCenter::ObserverToken>& into) {
    // The notification center holds only a weak pointer, so an observer does not keep the
    // controller alive, and a post that arrives after its end does nothing. The lock keeps the
    // controller alive while the handler runs. The controller must already be owned by a
    // shared_ptr here, so this cannot be called from the constructor.
    std::weak_ptr<MainViewController> weak = selfAs<MainViewController>();
    into.push_back(platform::NotificationCenter::defaultCenter().addObserver(
        name, nullptr, nullptr, [weak, handler](const platform::Notification& n) {
            if (auto self = weak.lock()) ((*self).*handler)(n);
        }));
}

void MainViewController::removeObservers(std::vector<platform::NotificationCenter::ObserverToken>& tokens) {
    for (auto token : tokens) platform::NotificationCenter::defaultCenter().removeObserver(token);
    // Emptying the list makes a repeated call harmless; viewWillAppear, viewWillDisappear and the
    // destructor all clear appearanceObservers_.
    tokens.clear();
}

// ---- set-up and appearance

void MainViewController::loadView() {
    // The tabs' screens stay clear of the bars; set before the first tab is laid out.
    if (std::atof(ui::UIDevice::currentDevice()->systemVersion().c_str()) >= 7)
        setEdgesForExtendedLayout(ui::UIRectEdgeNone);
    UITabBarController::loadView();
    tabBar()->setAccessibilityIdentifier("mainTabBar");
    const double w = ui::UIScreen::mainScreen()->bounds().size.width;
    auto dot = [&](double x) {
        auto view = ui::UIImageView::initWithImage(ui::UIImage::imageNamed("badge"));
        view->setBackgroundColor(ui::UIColor::redColor());
        view->setFrame(ui::CGRectMake(x, 8, 8, 8));
        // Half of the 8-point side, which turns the square into a round dot.
        view->layer()->cornerRadius = 4;
        view->setClipsToBounds(true);
        // Dots start hidden and are shown only by badgesChanged and loadNumber.
        view->setHidden(true);
        tabBar()->addSubview(view);
        return view;
    };
    // Each dot sits a twelfth of the width to the left of a quarter line. On a 320-point screen
    // this one is at 240 - 26.7, about 213, and badgeView_c at 160 - 26.7, about 133. The width is
    // read once, at loading.
    badgeView = dot(0.75 * w - w / 12);
    badgeView_c = dot(0.5 * w - w / 12);
}

void MainViewController::viewDidLoad() {
    UITabBarController::viewDidLoad();
    tabBar()->setTintColor(ui::UIColor::colorWithRed(0.133, 0.639, 0.573, 1));
    tessaVoSDK();
    checkOutUpdata();
    // This has to follow tessaVoSDK(), which selects index 0; in the other order the first tab
    // would be left showing.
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
    // Registration comes first, so this controller is already the observer when
    // setupUnreadMessageCount() asks for the badges at the end.
    registerNotifications();
    observe("setupUntreatedApplyCount", &MainViewController::onSetupUntreatedApplyCount, setUpObservers_);
    observe("callOutWithChatter", &MainViewController::onCallOut, setUpObservers_);
    observe("callControllerClose", &MainViewController::onCallClose, setUpObservers_);
    setSelectedIndex(0);
    setupUnreadMessageCount();
}

void MainViewController::viewWillAppear(bool animated) {
    UITabBarController::viewWillAppear(animated);
    // The view can be about to appear twice without disappearing in between. Clearing the list
    // first keeps one observer per name, otherwise a single post would be handled twice.
    removeObservers(appearanceObservers_);
    observe("gotoMessageView", &MainViewController::onGotoMessageView, appearanceObservers_);
    // Set before the badges are refreshed, because loadNumber() keeps its dot hidden while
    // getCount is null.
    getCount = CalculateNotiGetCount::sharedCalculateNotiGetCount();
    setupUnreadMessageCount();
    observe("PresentView", &MainViewController::onPresentView, appearanceObservers_);
    observe("Notification", &MainViewController::onShowNotification, appearanceObservers_);
    observe("loadNumber", &MainViewController::onLoadNumber, appearanceObservers_);
}

void MainViewController::viewDidAppear(bool animated) {
    UITabBarController::viewDidAppear(animated);
    auto& helper = QQFirstSectionHelper::sharedHelper();
    // The import is tried at the first appearance only, and not when it is already completed. The
    // flag is set below whatever the outcome, so a refusal does not bring the alert back each time
    // the tabs reappear.
    if (!helper.isFirstAppeared() && !helper.isCompleted()) loadSystemContacts();
    helper.setFirstAppeared(true);
}

void MainViewController::loadSystemContacts() {
    // Without access nothing is imported; the user is told where to allow it, and the method ends
    // there.
    if (!platform::services::ABAddressBook::requestAccess()) {
        auto alert = UIAlertController::alertControllerWithTitle("温馨提示", "请您设置允许APP访问您的通讯录\n设置>通用>隐私",
                                                                 UIAlertControllerStyleAlert);
        alert->addAction(UIAlertAction::actionWithTitle("知道了", UIAlertActionStyleDefault, nullptr));
        presentViewController(alert, true);
        return;
    }
    // The import gets a weak reference to this screen, so it does not prolong the controller's
    // life.
    QQContactsImport::start(session_, weak_from_this());
}

void MainViewController::viewWillDisappear(bool animated) {
    UITabBarController::viewWillDisappear(animated);
    removeObservers(appearanceObservers_);
}

void MainViewController::registerNotifications() {
    // Dropping an earlier registration first lets this be called again without adding the call
    // delegate twice.
    unregisterNotifications();
    auto self = selfAs<MainViewController>();
    events().start(std::static_pointer_cast<AppMessagingEvents::Observer>(self));
    // With no call center installed, chat events still start and only call events are missing. The
    // center must therefore be installed before this runs for calls to arrive here.
    if (auto calls = CallCenter::shared()) calls->addDelegate(std::static_pointer_cast<CallCenterDelegate>(self));
    delegatesRegistered_ = true;
}

void MainViewController::unregisterNotifications() {
    // The flag lets the destructor call this even if the view was never loaded, without stopping
    // events that were never started from here.
    if (!delegatesRegistered_) return;
    events().stop();
    // Removal goes by raw pointer because the destructor comes through here, when no shared_ptr to
    // this object can be made any more. The cast picks the CallCenterDelegate base, whose address
    // may differ from that of the whole object.
    if (auto calls = CallCenter::shared()) calls->removeDelegate(static_cast<CallCenterDelegate*>(this));
    delegatesRegistered_ = false;
}

// ---- indications

void MainViewController::setupUnreadMessageCount() { events().updateBadges(); }

void MainViewController::badgesChanged(const AppMessagingEvents::Badges& badges) {
    // A count of zero or less hides the dot. The pointer is null until loadView has made the view.
    if (badgeView) badgeView->setHidden(badges.unreadMessages <= 0);
    loadNumber();
}

void MainViewController::loadNumber() {
    // The dot shows only when getCount is set and reports isNotClear(); in every other case it is
    // hidden.
    if (badgeView_c) badgeView_c->setHidden(!(getCount && getCount->isNotClear()));
}

void MainViewController::gotoMessageView(const Value& object) {
    // The key picks the route: "NotiCount" opens the platform tab and passes the url on,
    // "VelkMassage" opens the social tab, and "SubNotiCount" only refreshes the dot. Any other key
    // does nothing.
    const std::string key = textOf(object, "Key");
    if (key == "NotiCount") {
        setSelectedIndex(kPlatformTab);
        // The tab is already selected when this is posted, so whoever reacts to it works on the
        // visible tab. The incoming "Key" is replaced by "ToNoti" and only the url is carried
        // over.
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
    // A payload with an "f" entry, like one that is no object, only switches the tab; no screen is
    // pushed.
    if (payload.is_object() && payload.contains("f")) return;
    if (!payload.is_object()) return;
    const NotifyModel model = NotifyModel::NotifyModelWithDictionary(payload);
    // A missing url and an empty one are treated alike, and both lead to the text screen.
    const bool hasLink = model.url && !model.url->empty();
    for (const auto& child : viewControllers()) {
        auto nav = std::dynamic_pointer_cast<SecondNavigationController>(child);
        if (!nav) continue;
        // A new screen is made for each matching stack, since one view controller cannot sit in
        // two navigation stacks.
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
        // Must be set before the push, which is when the navigation controller reads it.
        screen->setHidesBottomBarWhenPushed(true);
        nav->pushViewController(screen, true);
    }
}

// ---- new messages

void MainViewController::playSoundAndVibration() { events().playSoundAndVibration(); }

void MainViewController::ringNewMessage() {
    // Sound and vibration are started here directly, with no check; playSoundAndVibration() goes
    // through events() instead.
    KQCDDeviceManager::sharedInstance()->playNewMessageSound();
    KQCDDeviceManager::sharedInstance()->playVibration();
}

bool MainViewController::needShowNotification(const std::string& chatter) const {
    return events().needShowNotification(chatter);
}

void MainViewController::showNotificationWithMessage(const std::shared_ptr<KQMessage>& message) {
    events().showNotificationWithMessage(message);
}

// ---- chat-manager events

void MainViewController::didUpdateConversationList(const std::vector<std::shared_ptr<KQConversation>>& list) {
    // From here to respondsTo() the chat manager's callbacks are passed on with their arguments
    // unchanged. A new callback needs its forwarder here as well as its handling in
    // AppMessagingEvents.
    events().didUpdateConversationList(list);
}
void MainViewController::didUnreadMessagesCountChanged() { events().didUnreadMessagesCountChanged(); }
void MainViewController::didFinishedReceiveOfflineMessages() { events().didFinishedReceiveOfflineMessages(); }
void MainViewController::didReceiveMessage(kqchat::Message message) { events().didReceiveMessage(std::move(message)); }
void MainViewController::didReceiveBuddyRequest(const std::string& username, const std::optional<std::string>& message) {
    events().didReceiveBuddyRequest(username, message);
}
void MainViewController::didReceiveGroupInvitationFrom(const std::string& groupId, const std::string& inviter,
                                                       const std::string& message) {
    events().didReceiveGroupInvitationFrom(groupId, inviter, message);
}
void MainViewController::didReceiveApplyToJoinGroup(const std::string& groupId, const std::string& groupname,
                                                    const std::string& username, const std::string& reason,
                                                    kqchat::Error error) {
    events().didReceiveApplyToJoinGroup(groupId, groupname, username, reason, std::move(error));
}
void MainViewController::didReceiveGroupRejectFrom(const std::string& groupId, const std::string& invitee,
                                                   const std::string& reason) {
    events().didReceiveGroupRejectFrom(groupId, invitee, reason);
}
void MainViewController::didRejectedByBuddy(const std::string& username) { events().didRejectedByBuddy(username); }
void MainViewController::didReceiveAcceptApplyToJoinGroup(const std::string& groupId, const std::string& groupname) {
    events().didReceiveAcceptApplyToJoinGroup(groupId, groupname);
}
void MainViewController::didReceiveChatroomInvitationFrom(const std::string& chatroomId, const std::string& inviter,
                                                          const std::string& message) {
    events().didReceiveChatroomInvitationFrom(chatroomId, inviter, message);
}
void MainViewController::didLoginWithInfo(const kqchat::Info& info, kqchat::Error error) {
    events().didLoginWithInfo(info, std::move(error));
}
void MainViewController::didLoginFromOtherDevice() { events().didLoginFromOtherDevice(); }
void MainViewController::didRemovedFromServer() { events().didRemovedFromServer(); }
void MainViewController::didServersChanged() { events().didServersChanged(); }
void MainViewController::didAppkeyChanged() { events().didAppkeyChanged(); }
void MainViewController::willAutoReconnect() { events().willAutoReconnect(); }
void MainViewController::didAutoReconnectFinishedWithError(kqchat::Error error) {
    events().didAutoReconnectFinishedWithError(std::move(error));
}
// The answer comes from the object that does the handling, so the events announced and the events
// handled are decided in one place.
bool MainViewController::respondsTo(std::string_view event) const { return events().respondsTo(event); }

// ---- what the events show

void MainViewController::showAlert(const std::string& title, const std::string& message) {
    ui::UIAlertView::initWithTitle(title, message, nullptr, appString("ok"))->show();
}

void MainViewController::showReconnectAlert() {
    ui::UIAlertView::initWithTitle(appString("prompt"), appString("reconnection.retry"), nullptr,
                                   appString("reconnection.wait"), {appString("logout")})
        ->show();
}

// The leading :: selects the free function; without it the method would call itself without end.
void MainViewController::showPlainAlert(const std::string& message) { ::showPlainAlert(message); }

void MainViewController::showHint(const std::string& hint, bool hideProgress) {
    // The progress display is taken down before the hint goes up, and only if the caller asks for
    // it.
    if (hideProgress) hideHud(*this);
    ::showHint(hint);
}

void MainViewController::presentCall(const CallSession& session, bool incoming) { showCallScreen(session, incoming); }

// ---- calls

bool MainViewController::canRecord() { return events().canRecord(); }

void MainViewController::callOutWithChatter(const Value& object) { events().callOutWithChatter(object); }

void MainViewController::onCallOut(const platform::Notification& n) {
    // The poster (the chat screen's more panel) sends the dictionary as the object.
    const auto object = std::static_pointer_cast<const Value>(n.object);
    // A post without an object is passed on as an empty Value. The cast above is not checked at
    // run time, so a poster must send a Value and nothing else.
    callOutWithChatter(object ? *object : Value());
}

void MainViewController::showCallScreen(const CallSession& session, bool incoming) {
    // While the call screen is up, this controller takes no call status events. The screen's
    // "callControllerClose" post brings it back, so a path that shows the screen must end in that
    // post, or later calls would not be noticed here.
    if (auto calls = CallCenter::shared()) calls->removeDelegate(static_cast<CallCenterDelegate*>(this));
    auto screen = CallViewController::initWithSession(session_, session, incoming);
    screen->setModalPresentationStyle(ui::UIModalPresentationOverFullScreen);
    presentViewController(screen, false, nullptr);
}

void MainViewController::callControllerClose() {
    if (auto calls = CallCenter::shared())
        calls->addDelegate(std::static_pointer_cast<CallCenterDelegate>(selfAs<MainViewController>()));
}

void MainViewController::callSessionStatusChanged(const CallSession& session, std::int64_t, const std::string&) {
    // Only the session is passed on; the reason and the error text are dropped here.
    events().callStatusChanged(session);
}

// ---- version check

void MainViewController::checkOutUpdata() {
    // The reply may come after the controller has gone; the weak pointer lets it be ignored then.
    std::weak_ptr<MainViewController> weak = selfAs<MainViewController>();
    session_->clients().notices->checkVersion([weak](const api::Result<api::VersionInfo>& result) {
        auto self = weak.lock();
        // A refused request is not counted. Other failures raise versionReplies but offer no
        // version, since only an ok result gets past the test below.
        if (!self || result.failure == api::Failure::refused) return;
        ++self->versionReplies;
        if (result.ok()) self->offerVersion(result.value.versionName);
    });
}

bool MainViewController::isNewerVersion(const std::string& remote, const std::string& local) {
    // The :: again reaches the free function of the same name and avoids endless recursion.
    return ::isNewerVersion(remote, local);
}

void MainViewController::dealUpdataWithDic(const Value& reply) {
    // Takes the raw form of the reply. It goes on only if "result" is "ok" and "datas" is an
    // object, then follows the same path as checkOutUpdata().
    if (!reply.is_object() || textOf(reply, "result") != "ok") return;
    if (!reply.contains("datas") || !reply["datas"].is_object()) return;
    offerVersion(textOf(reply["datas"], "versionname"));
}

void MainViewController::offerVersion(const std::string& remote) {
    const auto localValue = platform::Bundle::mainBundle()->objectForInfoDictionaryKey("CFBundleShortVersionString");
    // If the bundle has no version entry, or one that is not a string, the comparison is made
    // against an empty text.
    const std::string local = localValue && localValue->is_string() ? localValue->get<std::string>() : "";
    if (!isNewerVersion(remote, local)) return;
    auto alert = LXAlertView::initWithTitle(fillFormat("有新版本:%@", {remote}), "新版本很给力哦, 快到AppStore更新吧!", "取消",
                                            "确定", [](long index) {
                                                // Index 1 is the confirm button; any other index
                                                // closes the alert without opening the store.
                                                if (index != 1) return;
                                                // Settings are read at the tap, not when the alert
                                                // is made, so a value changed in between counts.
                                                // Without an app id the tap does nothing.
                                                const auto settings = AppSettings::current();
                                                const auto id = settings->text("appStoreId");
                                                if (!id || id->empty()) return;
                                                const std::string root =
                                                    settings->text("appStoreURL").value_or("https://itunes.apple.com");
                                                // With the id 123 the path becomes "/us/app/id123",
                                                // added to the configured root or to the default
                                                // one. A configured root should not end in a slash,
                                                // or the address would contain two.
                                                application()->openURL(root + "/us/app/id" + *id);
                                            });
    alert->showLXAlertView();
}

// ---- push client

void MainViewController::networkDidLogin() {
    (void)services::JPUSHService::registrationID();
    // The store id is read afresh at each login and sent as the only tag. The empty callback means
    // that the outcome of setting it is ignored.
    const std::vector<std::string> tags{AppSettings::current()->storeId()};
    services::JPUSHService::setTags(tags, std::nullopt, [](int, const std::vector<std::string>&, const std::optional<std::string>&) {});
}

void MainViewController::networkDidReceiveMessage(const Value& userInfo) {
    // The four arguments fill the %@ marks in order: time, title, content, extras. Changing the
    // order of one means changing the other.
    const std::string entry = fillFormat("收到自定义消息:%@\ntitle:%@\ncontent:%@\nextra:%@\n",
                                         {formatTimeInDeviceZone(now(), "HH:mm:ss"), textOf(userInfo, "title"),
                                          textOf(userInfo, "content"),
                                          readable(userInfo.is_object() && userInfo.contains("extras") ? userInfo["extras"] : Value())});
    // Entries go in at the front, so the newest message is always the first.
    messageContents.insert(messageContents.begin(), entry);
}
