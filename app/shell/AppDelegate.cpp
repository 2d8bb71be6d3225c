#include "shell/AppDelegate.h"

#include <cstdlib>

#include "ChatService/KQChatManager/KQChatManager.h"
#include "TessaVo.h"
#include "Utility/IMCommon/XMPPManager/XMPPManager.h"
#include "platform/services/SMSSDK.h"
#include "platform/services/ShareSDK.h"
#include "platform/ui/CGContext.h"
#include "platform/ui/UIDevice.h"
#include "platform/ui/UINavigationBar.h"
#include "platform/ui/UINib.h"
#include "platform/ui/UIScreen.h"
#include "platform/ui/UIStoryboard.h"
#include "platform/ui/UIViewController.h"
#include "platform/ui/UIWindow.h"
#include "shell/AppSettings.h"
#include "shell/CalculateNotiGetCount.h"
#include "shell/DatabaseManager.h"

using platform::Value;
namespace services = platform::services;

namespace {

std::string setting(const char* key) { return AppSettings::current()->text(key).value_or(""); }

}  // namespace

AppDelegate::AppDelegate() : window_(ui::UIWindow::initWithFrame(ui::UIScreen::mainScreen()->bounds())) {}

bool AppDelegate::applicationDidFinishLaunchingWithOptions(const App& application, const Value& options) {
    enterAction_ = true;
    isLaunchedByNotification_ = false;
    isLaunchedByNotification_ = options.is_object() && options.contains(kRemoteNotificationLaunchKey) &&
                                !options[kRemoteNotificationLaunchKey].is_null();
    loginStateChange(nullptr);
    configerNavigationAndStatu(application);
    connectionState_ = 0;
    getCount_ = CalculateNotiGetCount::sharedCalculateNotiGetCount();
    DManager_ = DatabaseManager::defaultManager();
    addTessaVoSDK(application, options);
    services::WXApi::registerApp(setting("wechatAppId"));
    services::SMSSDK::registerApp(setting("smsAppKey"), setting("smsAppSecret"));
    services::SMSSDK::setServiceRoot(setting("smsServiceRoot"));
    setUpShare();
    setUpPush(options);
    return true;
}

void AppDelegate::loginStateChange(const std::shared_ptr<bool>& object) {
    // The facade and its chat manager exist before they are registered.
    const bool autoLogin = TessaVo::sharedInstance()->chatManager()->isAutoLoginEnabled();
    const bool signedIn = object && *object;
    std::shared_ptr<ui::UIViewController> root;
    if (autoLogin || signedIn) {
        // The stored friend requests and group applications are reloaded here
        // (ApplyViewController loadDataSourceFromLocalDB) once the request list exists.
        const auto objects = ui::UINib::loadNibNamed("LaunchScreenController", selfAs<ui::NSObject>());
        if (!objects.empty()) root = std::dynamic_pointer_cast<ui::UIViewController>(objects.front());
    } else {
        root = ui::UIStoryboard::storyboardWithName("Login")->instantiateViewControllerWithIdentifier("Login");
    }
    window_->setRootViewController(root);
}

void AppDelegate::configerNavigationAndStatu(const App&) {
    auto& bar = ui::UINavigationBar::appearance();
    using BarColorSetter = void (ui::UINavigationBar::*)(std::optional<ui::UIColor>);
    bar.set(static_cast<BarColorSetter>(&ui::UINavigationBar::setTintColor), ui::UIColor::blackColor());
    bar.set(&ui::UINavigationBar::setBarTintColor, ui::UIColor::whiteColor());
    ui::UIGraphicsBeginImageContextWithOptions(ui::CGSize{1, 1}, false, 1);
    bar.set(&ui::UINavigationBar::setShadowImage, ui::UIGraphicsGetImageFromCurrentImageContext());
    ui::UIGraphicsEndImageContext();
    ui::TextAttributes title;
    title.foregroundColor = ui::UIColor::blackColor();
    title.font = ui::UIFont::systemFontOfSize(21);
    bar.set(&ui::UINavigationBar::setTitleTextAttributes, title);
}

void AppDelegate::addTessaVoSDK(const App& application, const Value& launchOptions) {
    connectionState_ = 0;
    auto facade = TessaVo::sharedInstance();
    const auto settings = AppSettings::current();
    const Value options{{TessaVo::kConfigEnableConsoleLogger, false}};
    // A registration error is not reported: later messaging operations fail on their own.
    if (auto server = settings->dictionary("messagingServer")) {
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
    chat->removeDelegate(this);
    chat->addDelegate(std::static_pointer_cast<AppDelegate>(selfAs<ui::NSObject>()), nullptr);
    facade->applicationDidFinishLaunchingWithOptions(application, launchOptions);
    chat->setIsAutoFetchBuddyList(true);
    window_->makeKeyAndVisible();
}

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
    const double version = std::atof(ui::UIDevice::currentDevice()->systemVersion().c_str());
    if (version >= 10) {
        services::JPUSHService::registerForRemoteNotificationConfig(
            services::kJPushNotificationTypesAll,
            std::static_pointer_cast<AppDelegate>(selfAs<ui::NSObject>()));
    } else {
        services::JPUSHService::registerForRemoteNotificationTypes(services::kJPushNotificationTypesAll);
    }
    services::JPUSHService::setupWithOption(launchOptions, setting("pushAppKey"), "Publish channel", false,
                                            advertisingId);
    services::JPUSHService::registrationIDCompletionHandler([](int, std::optional<std::string>) {});
}
