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
#include <functional>
#include <memory>
#include <vector>

#include "ChatService/KQChatManager/KQChatManagerDelegate.h"
#include "ChatService/KQPushManager/KQPushManagerDelegate.h"
#include "platform/Error.h"
#include "platform/NotificationCenter.h"
#include "platform/Value.h"
#include "platform/services/JPUSHService.h"
#include "platform/services/WXApi.h"
#include "platform/ui/UIApplication.h"
#include "platform/ui/UIResponder.h"

class AppSession;
class CalculateNotiGetCount;
class DatabaseManager;

class AppDelegate : public ui::UIResponder,
                    public ui::UIApplicationDelegate,
                    public platform::services::WXApiDelegate,
                    public platform::services::JPUSHRegisterDelegate,
                    public KQChatManagerDelegate,
                    public KQPushManagerDelegate {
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

    // ---- life cycle
    void applicationDidEnterBackground(const App& application) override;
    void applicationWillEnterForeground(const App& application) override;
    void applicationDidBecomeActive(const App& application) override;
    void applicationWillTerminate(const App& application) override;

    // ---- push registration and arrivals
    void applicationDidRegisterForRemoteNotificationsWithDeviceToken(const App& application,
                                                                     const platform::Data& deviceToken) override;
    void applicationDidFailToRegisterForRemoteNotificationsWithError(const App& application,
                                                                     const platform::Error& error) override;
    void applicationDidReceiveRemoteNotificationFetchCompletionHandler(const App& application,
                                                                       const platform::Value& userInfo,
                                                                       std::function<void(int)> completion) override;
    void applicationDidReceiveLocalNotification(const App& application, const ui::UILocalNotification&) override;
    void jpushNotificationCenterWillPresentNotification(const platform::Value& userInfo, bool pushTrigger,
                                                        std::function<void(int)> completion) override;
    void jpushNotificationCenterDidReceiveNotificationResponse(const platform::Value& userInfo, bool pushTrigger,
                                                               std::function<void()> completion) override;
    // Stores a push notice: database row (unread), counter + 1, icon badge = the count,
    // "loadNumber" posted.
    void storeNotice(const platform::Value& payload);

    // ---- payment results by URL
    std::optional<bool> applicationOpenURLOptions(const App&, const std::string& url, const platform::Value&) override;
    std::optional<bool> applicationOpenURLSourceApplicationAnnotation(const App&, const std::string& url,
                                                                      const std::string&, const platform::Value&) override;
    std::optional<bool> applicationHandleOpenURL(const App&, const std::string& url) override;
    // The text shown for a payment client's "resultStatus"; "9000" (paid) only once the app
    // server has confirmed the order, before that it reads as being processed.
    static std::string paymentResultText(const std::string& resultStatus, bool confirmedByServer);

    // ---- messaging events
    void didLoginFromOtherDevice() override;
    void didReceiveBuddyRequest(const std::string& username, const std::optional<std::string>& message) override;
    using KQChatManagerDelegate::didReceiveApplyToJoinGroup;
    using KQPushManagerDelegate::didIgnoreGroupPushNotification;
    void didReceiveApplyToJoinGroup(const std::string& groupId, const std::string& groupname,
                                    const std::string& username, const std::string& reason,
                                    kqchat::Error error) override;
    using KQChatManagerDelegate::didReceiveRejectApplyToJoinGroupFrom;
    void didReceiveRejectApplyToJoinGroupFrom(const std::string& fromId, const std::string& groupname,
                                              const std::string& reason) override;
    void didAcceptInvitationFromGroup(kqchat::Group group, kqchat::Error error) override;
    void groupDidLeave(kqchat::Group group, std::int64_t reason, kqchat::Error error) override;
    void didConnectionStateChanged(std::int64_t state) override;
    void didBindDeviceWithError(kqchat::Error error) override;
    void didReceiveRemoteNotification(const platform::Value& userInfo) override;
    bool respondsTo(std::string_view event) const override;

    // Friend requests and group applications recorded for the request list, oldest first
    // (the request list screen takes them over once it exists).
    const std::vector<platform::Value>& recordedApplies() const { return applies_; }
    // Hands an arriving application to the apply list and refreshes the badges.
    void recordApply(const platform::Value& apply);

    std::uint64_t connectionState() const { return connectionState_; }
    bool enterAction() const { return enterAction_; }
    bool isLaunchedByNotification() const { return isLaunchedByNotification_; }
    const std::shared_ptr<CalculateNotiGetCount>& getCount() const { return getCount_; }
    const std::shared_ptr<DatabaseManager>& DManager() const { return DManager_; }

    // The member's session: made when a member signs in (the sign-in screens already work in
    // it), dropped at sign-out, so the next member starts with a new one.
    std::shared_ptr<AppSession> session();
    void dropSession() { session_.reset(); }
    // "loginStateChange" false (a screen signed the member out): what the me tab's sign-out
    // does, the sign-in key and feed cache removed and the "Login" root shown. True changes
    // nothing here: the sign-in path goes on as it is.
    void signedOut();
    ~AppDelegate() override;

    // The sharing client's callbacks: the native client per platform number, and the
    // credentials per platform number.
    static std::string shareConnector(int platform);
    static platform::Value shareConfiguration(int platform);

private:
    void setUpShare();
    void setUpPush(const platform::Value& launchOptions);

    void setUpPayments();
    void showPaymentResult(const std::string& url, bool postComplete);
    std::vector<platform::Value> applies_;
    std::uint64_t connectionState_ = 0;
    bool enterAction_ = false;
    bool isLaunchedByNotification_ = false;
    std::shared_ptr<ui::UIWindow> window_;
    std::shared_ptr<CalculateNotiGetCount> getCount_;
    std::shared_ptr<DatabaseManager> DManager_;
    std::shared_ptr<AppSession> session_;
    platform::NotificationCenter::ObserverToken loginStateObserver_ = 0;
};
