#pragma once
// The application delegate: the launch sequence, in a fixed order — how the app was launched,
// the first root screen by the messaging client's stored automatic sign-in setting (installed
// before the client is registered), the look of every navigation bar, the notice counter and
// the app database, the messaging client's registration with this delegate as chat-manager
// delegate, then the outside services (WeChat, SMS verification, sharing, push) with their
// configured credentials. It owns the window and replaces its root. Main thread.
//
// Configuration (AppSettings): "messagingAppKey", "apnsCertName"; for a private messaging
// service (the local one) "messagingServer", its registration parameters, and
// "messagingCAFile", the CA its certificate comes from; "wechatAppId", "wechatAppSecret",
// "smsAppKey", "smsAppSecret", "shareAppKey", "weiboAppKey", "weiboAppSecret",
// "weiboRedirectUri", "qqAppId", "qqAppKey", "alipayShareAppId", "pushAppKey".
#include <cstdint>
#include <memory>

#include "ChatService/KQChatManager/KQChatManagerDelegate.h"
#include "platform/Value.h"
#include "platform/services/JPUSHService.h"
#include "platform/services/WXApi.h"
#include "platform/ui/UIApplication.h"
#include "platform/ui/UIResponder.h"

class CalculateNotiGetCount;
class DatabaseManager;

class AppDelegate : public ui::UIResponder,
                    public ui::UIApplicationDelegate,
                    public platform::services::WXApiDelegate,
                    public platform::services::JPUSHRegisterDelegate,
                    public KQChatManagerDelegate {
public:
    static constexpr const char* kRemoteNotificationLaunchKey = "UIApplicationLaunchOptionsRemoteNotificationKey";
    // The sharing client's platform numbers, in the order they are made active.
    static constexpr int kActiveSharePlatforms[] = {1, 22, 23, 21, 18, 24, 6};

    // Makes the screen-sized window (the phone makes it from the main-interface setting).
    AppDelegate();

    bool applicationDidFinishLaunchingWithOptions(const App& application, const platform::Value& options) override;
    std::shared_ptr<ui::UIWindow> window() const override { return window_; }

    // Chooses and installs the first root: the launch advertisement when automatic sign-in is
    // stored (or the notification's object says YES), else the sign-in screen.
    void loginStateChange(const std::shared_ptr<bool>& object);
    void configerNavigationAndStatu(const App& application);
    void addTessaVoSDK(const App& application, const platform::Value& launchOptions);

    std::uint64_t connectionState() const { return connectionState_; }
    bool enterAction() const { return enterAction_; }
    bool isLaunchedByNotification() const { return isLaunchedByNotification_; }
    const std::shared_ptr<CalculateNotiGetCount>& getCount() const { return getCount_; }
    const std::shared_ptr<DatabaseManager>& DManager() const { return DManager_; }

    // The sharing client's callbacks: the native client per platform number, and the
    // credentials per platform number.
    static std::string shareConnector(int platform);
    static platform::Value shareConfiguration(int platform);

private:
    void setUpShare();
    void setUpPush(const platform::Value& launchOptions);

    std::uint64_t connectionState_ = 0;
    bool enterAction_ = false;
    bool isLaunchedByNotification_ = false;
    std::shared_ptr<ui::UIWindow> window_;
    std::shared_ptr<CalculateNotiGetCount> getCount_;
    std::shared_ptr<DatabaseManager> DManager_;
};
