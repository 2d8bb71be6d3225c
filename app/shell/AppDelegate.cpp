/*
 * Starts the app, then routes system, push, payment and messaging events to the code that handles
 * them. Launch picks the first screen, registers the messaging, payment, share and push services,
 * and last asks the system for a push token. Arriving pushes become stored notices that raise the
 * unread count and the icon badge. Payment URLs go to the payment SDKs, and an order's outcome is
 * checked through the session before its result is shown. The session is made on demand and
 * dropped by loginStateChange and signedOut, so code here asks session() for it each time.
 */
#include "shell/AppDelegate.h"

#include "session/AppSession.h"

#include <cctype>
#include <cstdlib>

#include "ChatService/KQChatManager/KQChatManager.h"
#include "ChatService/KQChatManager/types/KQError.h"
#include "ChatService/KQChatManager/types/KQGroup.h"
#include "ChatService/KQPushManager/KQPushManager.h"
#include "TessaVo.h"
#include "Utility/IMCommon/XMPPManager/XMPPManager.h"
#include "platform/NotificationCenter.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/HTTPCookieStorage.h"
#include "platform/services/SMSSDK.h"
#include "platform/services/ShareSDK.h"
#include "platform/ui/CGContext.h"
#include "platform/ui/UIAlertView.h"
#include "platform/ui/UIDevice.h"
#include "platform/ui/UINavigationBar.h"
#include "platform/ui/UINib.h"
#include "platform/ui/UIScreen.h"
#include "platform/ui/UIStoryboard.h"
#include "platform/ui/UIViewController.h"
#include "platform/ui/UIWindow.h"
#include "platform/ui/packages/ProgressHUD.h"
#include "base/AppSettings.h"
#include "base/AppStrings.h"
#include "session/CalculateNotiGetCount.h"
#include "session/DatabaseManager.h"
#include "shell/KQCallCenter.h"
#include "session/NotifyModel.h"
#include "platform/services/AlipaySDK.h"
#include "platform/services/PaymentApps.h"
#include "wallet/PaymentResult.h"
#include "wallet/WXApiManager.h"
#include "base/PlainAlert.h"
#include "chat/ApplyViewController.h"
#include "accounts/LoginViewController.h"
#include "circle/QQFriendCircleViewController.h"

using platform::Value;
namespace services = platform::services;

namespace {

// A missing setting reads as an empty text, so the registrations at launch still run without it;
// setUpPayments tests for the empty text to leave out the merchant notice.
std::string setting(const char* key) { return AppSettings::current()->text(key).value_or(""); }


}  // namespace

// The window exists from construction, so loginStateChange can give it a root controller before
// addTessaVoSDK makes it visible.
AppDelegate::AppDelegate() : window_(ui::UIWindow::initWithFrame(ui::UIScreen::mainScreen()->bounds())) {}

bool AppDelegate::applicationDidFinishLaunchingWithOptions(const App& application, const Value& options) {
    enterAction_ = true;
    isLaunchedByNotification_ = false;
    // The entry is read only after the key is known to exist. A launch without options, without
    // the key or with a null entry leaves the flag false.
    isLaunchedByNotification_ = options.is_object() && options.contains(kRemoteNotificationLaunchKey) &&
                                !options[kRemoteNotificationLaunchKey].is_null();
    // No sign-in result is known yet, so null is passed and the auto-login setting alone picks the
    // first screen. This has to come before addTessaVoSDK, which shows the window.
    loginStateChange(nullptr);
    // The check keeps a repeated launch call from adding a second observer, which would run
    // signedOut twice for one post.
    if (!loginStateObserver_) {
        // The notification centre keeps the callback, so a strong pointer in it would keep this
        // object alive and its destructor, which removes the observer, would never run.
        std::weak_ptr<AppDelegate> weak = std::static_pointer_cast<AppDelegate>(selfAs<ui::NSObject>());
        loginStateObserver_ = platform::NotificationCenter::defaultCenter().addObserver(
            "loginStateChange", nullptr, nullptr, [weak](const platform::Notification& note) {
                // The cast is unchecked: whoever posts "loginStateChange" must pass a shared bool
                // or nothing as the object. Only a false value acts here; true and null are
                // ignored.
                const auto state = std::static_pointer_cast<bool>(note.object);
                if (auto self = weak.lock(); self && state && !*state) self->signedOut();
            });
    }
    configerNavigationAndStatu(application);
    connectionState_ = 0;
    getCount_ = CalculateNotiGetCount::sharedCalculateNotiGetCount();
    DManager_ = DatabaseManager::defaultManager();
    addTessaVoSDK(application, options);
    services::WXApi::registerApp(setting("wechatAppId"));
    setUpPayments();
    services::SMSSDK::registerApp(setting("smsAppKey"), setting("smsAppSecret"));
    services::SMSSDK::setServiceRoot(setting("smsServiceRoot"));
    setUpShare();
    setUpPush(options);
    // As the push client does on the phone once set up: the token comes back to
    // applicationDidRegisterForRemoteNotificationsWithDeviceToken and the messaging client
    // binds it at each sign-in.
    if (application) application->registerForRemoteNotifications();
    return true;
}

// Puts up the launch screen or the sign-in screen. Auto-login wins over the argument: with it
// enabled, even a false value leads to the launch screen. That is why a posted sign-out goes to
// signedOut and not through here.
void AppDelegate::loginStateChange(const std::shared_ptr<bool>& object) {
    // The facade and its chat manager exist before they are registered.
    const bool autoLogin = TessaVo::sharedInstance()->chatManager()->isAutoLoginEnabled();
    const bool signedIn = object && *object;
    std::shared_ptr<ui::UIViewController> root;
    if (autoLogin || signedIn) {
        // The stored friend requests and group applications are listed again.
        auto applies = ApplyViewController::shareController();
        applies->setSession(session());
        applies->loadDataSourceFromLocalDB();
        const auto objects = ui::UINib::loadNibNamed("LaunchScreenController", selfAs<ui::NSObject>());
        // With no objects in the nib, or a first object that is not a view controller, root stays
        // null and the window is handed null.
        if (!objects.empty()) root = std::dynamic_pointer_cast<ui::UIViewController>(objects.front());
    } else {
        // Signed out: the next member signs in with a session of his own.
        dropSession();
        root = ui::UIStoryboard::storyboardWithName("Login")->instantiateViewControllerWithIdentifier("Login");
    }
    window_->setRootViewController(root);
}

AppDelegate::~AppDelegate() {
    // The callback locks a weak pointer and does nothing once this object is gone; removing it
    // keeps a dead entry from staying in the centre.
    if (loginStateObserver_) platform::NotificationCenter::defaultCenter().removeObserver(loginStateObserver_);
}

// Forces the sign-in screen whatever the auto-login setting says. The sign-in key and the friend
// circle cache go first, so the next member does not start with what the former one left.
void AppDelegate::signedOut() {
    LoginViewController::removeSignInKey();
    QQFriendCircleViewController::removeCache();
    dropSession();
    window_->setRootViewController(ui::UIStoryboard::storyboardWithName("Login")->instantiateViewControllerWithIdentifier("Login"));
}

void AppDelegate::configerNavigationAndStatu(const App&) {
    auto& bar = ui::UINavigationBar::appearance();
    using BarColorSetter = void (ui::UINavigationBar::*)(std::optional<ui::UIColor>);
    bar.set(static_cast<BarColorSetter>(&ui::UINavigationBar::setTintColor), ui::UIColor::blackColor());
    bar.set(&ui::UINavigationBar::setBarTintColor, ui::UIColor::whiteColor());
    // Nothing is drawn into this one-point, non-opaque context, so its image is fully transparent
    // and takes the place of the bar's default shadow line. The image must be fetched before the
    // context is ended.
    ui::UIGraphicsBeginImageContextWithOptions(ui::CGSize{1, 1}, false, 1);
    bar.set(&ui::UINavigationBar::setShadowImage, ui::UIGraphicsGetImageFromCurrentImageContext());
    ui::UIGraphicsEndImageContext();
    ui::TextAttributes title;
    title.foregroundColor = ui::UIColor::blackColor();
    title.font = ui::UIFont::systemFontOfSize(21);
    bar.set(&ui::UINavigationBar::setTitleTextAttributes, title);
}

// Registers the messaging client first, then its CA file, the call manager and the delegates, and
// only then forwards the launch, so events caused by the launch already find their receiver.
void AppDelegate::addTessaVoSDK(const App& application, const Value& launchOptions) {
    connectionState_ = 0;
    auto facade = TessaVo::sharedInstance();
    const auto settings = AppSettings::current();
    const Value options{{TessaVo::kConfigEnableConsoleLogger, false}};
    // A registration error is not reported: later messaging operations fail on their own.
    if (auto server = settings->dictionary("messagingServer")) {
        // The parameters are a copy of the configured server entry. The three values set next
        // replace entries of the same key, so the app key, certificate name and logger switch
        // cannot come from that dictionary.
        Value params = *server;
        params[TessaVo::kAppkey] = setting("messagingAppKey");
        params[TessaVo::kApnsCertName] = setting("apnsCertName");
        params[TessaVo::kConfigEnableConsoleLogger] = false;
        facade->registerPrivateServerWithParams(params);
    } else {
        facade->registerSDKWithAppKey(setting("messagingAppKey"), setting("apnsCertName"), options);
    }
    if (auto ca = settings->text("messagingCAFile")) XMPPManager::sharedInstance()->setTrustedCAFile(*ca);
    auto chat = facade->chatManager();
    // The screens place and hear calls through the call manager.
    KQCallCenter::installIfNone();
    // Removing before adding keeps one registration when this runs again; registered twice, this
    // object would get each event twice and, for example, show its alerts twice.
    chat->removeDelegate(this);
    chat->addDelegate(std::static_pointer_cast<AppDelegate>(selfAs<ui::NSObject>()), nullptr);
    KQPushManager::sharedInstance()->removeDelegate(this);
    KQPushManager::sharedInstance()->addDelegate(std::static_pointer_cast<AppDelegate>(selfAs<ui::NSObject>()), nullptr);
    facade->applicationDidFinishLaunchingWithOptions(application, launchOptions);
    chat->setIsAutoFetchBuddyList(true);
    window_->makeKeyAndVisible();
}

// Names the connector for a platform code. It answers separately from shareConfiguration: 50 has a
// configuration but an empty connector name, while 6 and 23 have a connector but a null
// configuration. A new platform may need an entry in both, besides its place in the active list.
std::string AppDelegate::shareConnector(int platform) {
    switch (platform) {
        case 1: return "WeiboSDK";
        case 6:
        case 998: return "QQApiInterface+TencentOAuth";
        case 23:
        case 997: return "WXApi";
        default: return "";
    }
}

Value AppDelegate::shareConfiguration(int platform) {
    switch (platform) {
        case 1:
            return Value{{"appKey", setting("weiboAppKey")},
                         {"appSecret", setting("weiboAppSecret")},
                         {"redirectUri", setting("weiboRedirectUri")},
                         {"authType", "both"}};
        case 50: return Value{{"appId", setting("alipayShareAppId")}};
        case 997: return Value{{"appId", setting("wechatAppId")}, {"appSecret", setting("wechatAppSecret")}};
        case 998: return Value{{"appId", setting("qqAppId")}, {"appKey", setting("qqAppKey")}, {"authType", "both"}};
        default: return Value();
    }
}

void AppDelegate::setUpShare() {
    services::ShareSDK::registerApp(setting("shareAppKey"),
                                    std::vector<int>(std::begin(kActiveSharePlatforms), std::end(kActiveSharePlatforms)),
                                    shareConnector, shareConfiguration);
}

void AppDelegate::setUpPush(const Value& launchOptions) {
    const std::string advertisingId = services::advertisingIdentifier();
    // Reading the version as a number keeps the order right: "9.3.5" gives 9.3 and "10.3.1" gives
    // 10.3, while as texts "9" would sort after "10". An unreadable version gives 0 and takes the
    // older path.
    const double version = std::atof(ui::UIDevice::currentDevice()->systemVersion().c_str());
    // Only this branch passes the delegate, so the two jpushNotificationCenter methods serve
    // version 10 and up; older systems deliver through the application methods.
    if (version >= 10) {
        services::JPUSHService::registerForRemoteNotificationConfig(
            services::kJPushNotificationTypesAll,
            std::static_pointer_cast<AppDelegate>(selfAs<ui::NSObject>()));
    } else {
        services::JPUSHService::registerForRemoteNotificationTypes(services::kJPushNotificationTypesAll);
    }
    services::JPUSHService::setupWithOption(launchOptions, setting("pushAppKey"), "Publish channel", false,
                                            advertisingId);
    // The handler is empty: neither the code nor the registration id is used.
    services::JPUSHService::registrationIDCompletionHandler([](int, std::optional<std::string>) {});
}

// ---- life cycle

void AppDelegate::applicationDidEnterBackground(const App& application) {
    application->setApplicationIconBadgeNumber(0);
    TessaVo::sharedInstance()->applicationDidEnterBackground(application);
    enterAction_ = false;
}

void AppDelegate::applicationWillEnterForeground(const App& application) {
    application->setApplicationIconBadgeNumber(0);
    application->cancelAllLocalNotifications();
    // Stays true only for the short step until applicationDidBecomeActive, which the system calls
    // next and which clears it. Code that runs between the two sees a return to the foreground the
    // same way as a launch from a notification.
    isLaunchedByNotification_ = true;
}

void AppDelegate::applicationDidBecomeActive(const App& application) {
    const auto count = getCount_ ? getCount_ : CalculateNotiGetCount::sharedCalculateNotiGetCount();
    // Going to the background and coming back both set the badge to 0; here it gets the kept count
    // again, so the zero does not mean that the notices were read.
    application->setApplicationIconBadgeNumber(static_cast<long>(count->nowNotiGetCount()));
    enterAction_ = true;
    isLaunchedByNotification_ = false;
}

void AppDelegate::applicationWillTerminate(const App& application) {
    TessaVo::sharedInstance()->applicationWillTerminate(application);
}

// ---- push registration and arrivals

void AppDelegate::applicationDidRegisterForRemoteNotificationsWithDeviceToken(const App& application,
                                                                              const platform::Data& deviceToken) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    for (auto byte : deviceToken) {
        // The high half of the byte comes first, giving two digits per byte: 0x4f becomes "4f" and
        // 0x05 becomes "05". The push service takes this text, while the messaging client below
        // gets the raw bytes.
        hex += kHex[byte >> 4];
        hex += kHex[byte & 15];
    }
    services::JPUSHService::registerDeviceToken(hex);
    TessaVo::sharedInstance()->applicationDidRegisterForRemoteNotificationsWithDeviceToken(application, deviceToken);
}

void AppDelegate::applicationDidFailToRegisterForRemoteNotificationsWithError(const App& application,
                                                                              const platform::Error& error) {
    TessaVo::sharedInstance()->applicationDidFailToRegisterForRemoteNotificationsWithError(application, error);
    ui::UIAlertView::initWithTitle(appString("apns.failToRegisterApns"), error.description, nullptr, appString("ok"))
        ->show();
}

// Shared by the background and foreground arrivals. The count is raised before the badge is set,
// so the badge includes the new notice, and "loadNumber" is posted last, so its observers find the
// new count.
void AppDelegate::storeNotice(const Value& payload) {
    NotifyModel notice = NotifyModel::NotifyModelWithDictionary(payload);
    // Set after the payload is read, so an "isRead" in the payload cannot make a new notice count
    // as opened.
    notice.isRead = "NO";
    // The members are set during launch; the shared instances stand in when a notice arrives
    // before that.
    const auto database = DManager_ ? DManager_ : DatabaseManager::defaultManager();
    const auto count = getCount_ ? getCount_ : CalculateNotiGetCount::sharedCalculateNotiGetCount();
    database->insertNotifyWithModel(notice);
    count->addNotiGetCount();
    ui::UIApplication::sharedApplication()->setApplicationIconBadgeNumber(static_cast<long>(count->nowNotiGetCount()));
    platform::NotificationCenter::defaultCenter().post("loadNumber");
}

void AppDelegate::applicationDidReceiveRemoteNotificationFetchCompletionHandler(const App& application,
                                                                                const Value& userInfo,
                                                                                std::function<void(int)> completion) {
    services::JPUSHService::handleRemoteNotification(userInfo);
    if (completion) completion(0);
    // Only background arrivals are stored here. From version 10 on, a push that arrives while the
    // app is in front is stored by jpushNotificationCenterWillPresentNotification, so storing it
    // here too would count it twice.
    if (application && application->applicationState() == ui::UIApplicationStateBackground) storeNotice(userInfo);
}

void AppDelegate::jpushNotificationCenterWillPresentNotification(const Value& userInfo, bool pushTrigger,
                                                                 std::function<void(int)> completion) {
    // A notification that was not triggered by a push is neither stored nor counted, but the
    // completion still runs, because the system waits for it before it presents anything.
    if (pushTrigger) {
        services::JPUSHService::handleRemoteNotification(userInfo);
        storeNotice(userInfo);
    }
    if (completion) completion(7);
}

void AppDelegate::jpushNotificationCenterDidReceiveNotificationResponse(const Value& userInfo, bool pushTrigger,
                                                                        std::function<void()> completion) {
    if (pushTrigger) {
        services::JPUSHService::handleRemoteNotification(userInfo);
        // Answering a notice does not store it again; the whole payload travels as the user info,
        // from which the observers of "PresentView" can tell what to open.
        platform::NotificationCenter::defaultCenter().post("PresentView", nullptr, userInfo);
    }
    if (completion) completion();
}

void AppDelegate::applicationDidReceiveLocalNotification(const App&, const ui::UILocalNotification& notification) {
    // The post carries a fixed key and an empty url, so its observers learn nothing about this
    // notification; its own data goes only to the push service.
    platform::NotificationCenter::defaultCenter().post("gotoMessageView", nullptr,
                                                       Value{{"Key", "VelkMassage"}, {"url", ""}});
    services::JPUSHService::showLocalNotificationAtFront(notification.userInfo, std::nullopt);
}

// ---- payment results by URL

std::string AppDelegate::paymentResultText(const std::string& resultStatus, bool confirmedByServer) {
    return wallet::alipayResultText(resultStatus, confirmedByServer);
}

// The payment apps' stand-ins return into the app by its open-URL path, and the payment service
// stand-in notices a paid order to the app server under the run's merchant key (none: no
// notice, and a success stays "正在处理中"). The stand-ins check orders with the merchant key and
// the public half of the merchant's Alipay key, as the services hold them (none: every order
// refused).
void AppDelegate::setUpPayments() {
    std::weak_ptr<AppDelegate> weak = std::static_pointer_cast<AppDelegate>(selfAs<ui::NSObject>());
    // The manager gets a function and not the session itself, because a sign-out drops the
    // session. A pointer kept from launch would go on serving the former member. Once this object
    // is gone the function gives null.
    WXApiManager::sharedManager()->setSession([weak]() -> std::shared_ptr<AppSession> {
        auto self = weak.lock();
        return self ? self->session() : nullptr;
    });
    services::PaymentApps::setReturnToApp([](const std::string& url) {
        if (auto app = ui::UIApplication::sharedApplication()) app->openURLIntoApp(url);
    });
    const std::string key = setting("paymentMerchantKey");
    services::PaymentApps::setWeChatMerchantKey(key);
    services::PaymentApps::setAlipayPublicKey(setting("alipayPublicKey"));
    // The path is joined to the root without a separator, so the configured root has to end in a
    // slash.
    const std::string root = AppSettings::current()->serverRoot();
    if (!key.empty() && !root.empty())
        services::PaymentApps::setMerchantNotice(
            services::PaymentApps::httpMerchantNotice(root + "mobile/index.php?act=recharge&op=notify", key));
}

// Reads the Alipay result out of a URL, moves to the main queue, asks for confirmation of the
// order and then shows the outcome. Both hops hold this object weakly, so a result that arrives
// after it is gone is dropped.
void AppDelegate::showPaymentResult(const std::string& url, bool postComplete) {
    std::weak_ptr<AppDelegate> weak = std::static_pointer_cast<AppDelegate>(selfAs<ui::NSObject>());
    services::AlipaySDK::defaultService()->processOrderWithPaymentResult(url, [weak, postComplete](const Value& result) {
        // A result without a status gives an empty text, which is not "9000" and so is passed on
        // as not successful.
        const std::string status = result.value("resultStatus", "");
        const std::string orderId = wallet::alipayOrderId(result);
        // The status and order id are captured as copies, since the result is only a reference
        // that need not outlive this callback. The screen work below belongs on the main queue.
        platform::DispatchQueue::main()->async([weak, postComplete, status, orderId] {
            auto self = weak.lock();
            if (!self) return;
            ui::ProgressHUD::hideAllHUDsForView(self->window_, true);
            // Posted whatever the status and before the confirmation, so observers may take it as
            // the return from the payment app, not as proof of payment.
            if (postComplete) platform::NotificationCenter::defaultCenter().post("AliPayComplete", self);
            // "9000" is only what the returned result claims. The text shown depends on the status
            // together with the confirmation, so the alert waits for that answer.
            wallet::confirmPaid(self->session(), orderId, status == "9000", [status](bool confirmed) {
                wallet::showResultAlert(paymentResultText(status, confirmed), "确定");
            });
        });
    });
}

std::optional<bool> AppDelegate::applicationOpenURLOptions(const App&, const std::string& url, const Value&) {
    showPaymentResult(url, true);
    // Both SDKs see each URL, but the returned value is the WeChat one alone; the Alipay result
    // arrives later through its callback. This entry also posts "AliPayComplete", which the
    // variant with a source application does not.
    return services::WXApi::handleOpenURL(url, WXApiManager::sharedManager());
}

std::optional<bool> AppDelegate::applicationOpenURLSourceApplicationAnnotation(const App&, const std::string& url,
                                                                               const std::string&, const Value&) {
    showPaymentResult(url, false);
    return services::WXApi::handleOpenURL(url, WXApiManager::sharedManager());
}

std::optional<bool> AppDelegate::applicationHandleOpenURL(const App&, const std::string& url) {
    return services::WXApi::handleOpenURL(url, WXApiManager::sharedManager());
}

// ---- messaging events

void AppDelegate::didLoginFromOtherDevice() {
    auto& cookies = platform::HTTPCookieStorage::sharedHTTPCookieStorage();
    for (const auto& cookie : cookies.cookies()) cookies.deleteCookie(cookie);
    // The push token is unbound too: this device gets no more pushes for that member.
    session()->chatManager()->asyncLogoffWithUnbindDeviceToken(
        true, [](const std::optional<Value>&, std::shared_ptr<KQError>) {}, nullptr);
    platform::URLCache::sharedURLCache().removeAllCachedResponses();
    // The sign-in screen comes up without waiting for the logoff, which runs on its own and whose
    // outcome the empty handler ignores.
    window_->setRootViewController(ui::UIStoryboard::storyboardWithName("Login")->instantiateViewControllerWithIdentifier("Login"));
}

void AppDelegate::recordApply(const Value& apply) {
    auto applies = ApplyViewController::shareController();
    applies->setSession(session());
    // The post goes out only when addNewApply returns true; otherwise the screens showing the
    // number of open requests are not told to refresh.
    if (applies->addNewApply(apply)) platform::NotificationCenter::defaultCenter().post("setupUntreatedApplyCount");
}

void AppDelegate::didReceiveBuddyRequest(const std::string& username, const std::optional<std::string>& message) {
    if (username.empty()) return;
    // Only a missing message gets the standard text; a message that is present but empty stays
    // empty.
    const std::string text = message ? *message : appFormat("friend.somebodyAddWithName", {username});
    applies_.push_back(Value{{"title", username}, {"username", username}, {"applyMessage", text}, {"applyStyle", 0}});
    recordApply(applies_.back());
}

void AppDelegate::didReceiveApplyToJoinGroup(const std::string& groupId, const std::string& groupname,
                                             const std::string& username, const std::string& reason,
                                             kqchat::Error error) {
    if (groupId.empty() || username.empty()) return;
    // The text is made before the error check because the failure alert quotes it. With an error
    // the application is only reported, not recorded.
    const std::string text = reason.empty() ? appFormat("group.applyJoin", {username, groupname})
                                            : appFormat("group.applyJoinWithName", {username, groupname, reason});
    if (error) {
        ui::UIAlertView::initWithTitle(appString("error"), appFormat("group.sendApplyFail", {text, error->description()}),
                                       nullptr, appString("ok"))
            ->show();
        return;
    }
    applies_.push_back(Value{{"title", groupname},
                             {"groupId", groupId},
                             {"username", username},
                             {"groupname", groupname},
                             {"applyMessage", text},
                             {"applyStyle", 2}});
    recordApply(applies_.back());
}

void AppDelegate::didReceiveRejectApplyToJoinGroupFrom(const std::string&, const std::string& groupname,
                                                       const std::string& reason) {
    // A given reason replaces the standard text entirely, so the group name then appears only if
    // the reason contains it.
    const std::string text = reason.empty() ? appFormat("group.beRefusedToJoin", {groupname}) : reason;
    ui::UIAlertView::initWithTitle(appString("prompt"), text, nullptr, appString("ok"))->show();
}

void AppDelegate::didAcceptInvitationFromGroup(kqchat::Group group, kqchat::Error error) {
    if (error || !group) return;
    // A missing subject and an empty one are treated alike: the alert then names the group by its
    // id.
    const std::string subject = group->groupSubject().value_or("");
    ui::UIAlertView::initWithTitle(appString("prompt"),
                                   appFormat("group.agreedAndJoined", {subject.empty() ? group->groupId() : subject}),
                                   nullptr, appString("ok"))
        ->show();
}

void AppDelegate::groupDidLeave(kqchat::Group group, std::int64_t reason, kqchat::Error) {
    std::string name = group ? group->groupSubject().value_or("") : "";
    if (name.empty() && group) {
        // The group passed in may come without its subject, so the client's own list is searched
        // for the same id. If that gives nothing either, the name stays empty.
        for (const auto& g : session()->chatManager()->groupList()) {
            if (g && g->groupId() == group->groupId()) {
                name = g->groupSubject().value_or("");
                break;
            }
        }
    }
    // Other reasons end without an alert, since the text below speaks only of being kicked out.
    if (reason != 1) return;
    const std::string text = appFormat("group.beKicked", {name});
    if (!text.empty()) showPlainAlert(text);
}

void AppDelegate::didConnectionStateChanged(std::int64_t state) { connectionState_ = static_cast<std::uint64_t>(state); }

void AppDelegate::didBindDeviceWithError(kqchat::Error error) {
    if (error) showPlainAlert(appString("apns.failToBindDeviceToken"));
}

void AppDelegate::didReceiveRemoteNotification(const Value& userInfo) {
    std::string text;
    // The strict handler throws on text that is not valid UTF-8. Caught here, that shows an alert
    // with an empty body and keeps the exception from leaving the delegate call.
    try {
        text = userInfo.dump(4, ' ', false, Value::error_handler_t::strict);
    } catch (const std::exception&) {
        text.clear();
    }
    ui::UIAlertView::initWithTitle(appString("apns.content"), text, nullptr, appString("ok"))->show();
}

// Compares whole names, so an entry must match the event text to the last colon. A messaging
// handler added to this class needs its name here too, or the answer for it is false.
bool AppDelegate::respondsTo(std::string_view event) const {
    static constexpr const char* handled[] = {
        KQChatManagerLoginDelegate::kDidLoginFromOtherDevice,
        KQChatManagerBuddyDelegate::kDidReceiveBuddyRequest,
        "didReceiveApplyToJoinGroup:groupname:applyUsername:reason:error:",
        "didReceiveRejectApplyToJoinGroupFrom:groupname:reason:error:",
        "didAcceptInvitationFromGroup:error:",
        "group:didLeave:error:",
        KQChatManagerUtilDelegate::kDidConnectionStateChanged,
        KQPushManagerDelegateDevice::kDidBindDeviceWithError,
        KQPushManagerDelegateDevice::kDidReceiveRemoteNotification};
    for (const char* e : handled)
        if (event == e) return true;
    return false;
}

// Makes the session at first use and returns the same one while it is kept. After a drop the next
// call makes a new one, so a pointer held across a sign-out belongs to the former member.
std::shared_ptr<AppSession> AppDelegate::session() {
    if (!session_) session_ = AppSession::make();
    return session_;
}
