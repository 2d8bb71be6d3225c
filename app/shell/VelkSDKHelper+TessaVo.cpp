// The kit helper's start-up path: the app delegate's work, so it lives with the shell, which
// may talk to the engine's facade.
#include "chatkit/helper/VelkSDKHelper.h"

#include "ChatService/KQChatManager/KQChatManager.h"
#include "TessaVo.h"
#include "chatkit/helper/NSObject+TessaVo.h"
#include "platform/ui/UIApplication.h"

namespace {

// Posted by the system; the layer's application posts the first six.
constexpr const char* kDidReceiveMemoryWarning = "UIApplicationDidReceiveMemoryWarningNotification";
// The two protected-data names have no "Notification" suffix, unlike the memory warning's above;
// observers are matched by these strings, so the spelling must stay exact.
constexpr const char* kProtectedDataWillBecomeUnavailable = "UIApplicationProtectedDataWillBecomeUnavailable";
constexpr const char* kProtectedDataDidBecomeAvailable = "UIApplicationProtectedDataDidBecomeAvailable";

// The notification's sender when it is the application; nullptr (the shared one, for the
// facade) for anything else.
TessaVo::App applicationOf(const platform::Notification& notification) {
    // The sender comes as an untyped pointer, so it is compared by address with the shared
    // application; without a shared application the result is nullptr too.
    auto app = ui::UIApplication::sharedApplication();
    if (app && notification.object.get() == static_cast<const void*>(app.get())) return app;
    return nullptr;
}

}  // namespace

// The order matters: engine_ is set first because the handlers lock it, and the observers are in
// place before the engine is started with the key and the launch options. `engine` must not be
// null, and a shared_ptr must already own the helper, since weak_from_this and shared_from_this
// are used on the way.
void VelkSDKHelper::tessavoApplication(const std::shared_ptr<TessaVo>& engine,
                                       const std::shared_ptr<ui::UIApplication>& application,
                                       const platform::Value& launchOptions, const std::string& appkey,
                                       const std::string& apnsCertName, const platform::Value& otherConfig) {
    // Held weakly: the caller keeps the engine alive, and once it is gone the handlers drop their
    // events.
    engine_ = engine;
    chatManager_ = engine->chatManager();
    _setupAppDelegateNotifications();
    _registerRemoteNotification(application);
    // Not looked at: later messaging operations fail on their own.
    engine->registerSDKWithAppKey(appkey, apnsCertName, otherConfig);
    registerTessaVoLiteNotification(engine->chatManager(), shared_from_this());
    engine->applicationDidFinishLaunchingWithOptions(application, launchOptions);
    engine->chatManager()->setIsAutoFetchBuddyList(true);
}

// Each run appends nine observers to observers_, so one run per helper keeps every event forwarded
// once.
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
    // The center keeps the closures, so a strong pointer in them would keep the helper alive for
    // as long as they stay registered.
    std::weak_ptr<VelkSDKHelper> weak = weak_from_this();
    for (const auto& entry : table) {
        // Copied out of the table, which is a local array and gone by the time a notification
        // arrives.
        const auto observer = entry.second;
        observers_.push_back(center.addObserver(entry.first, nullptr, nullptr, [weak, observer](const platform::Notification& n) {
            if (auto self = weak.lock()) ((*self).*observer)(n);
        }));
    }
}

void VelkSDKHelper::_registerRemoteNotification(const std::shared_ptr<ui::UIApplication>& application) {
    // A null application falls back to the shared one here; the engine's launch call still gets
    // the argument as it was passed.
    auto app = application ? application : ui::UIApplication::sharedApplication();
    app->setApplicationIconBadgeNumber(0);
    app->registerUserNotificationSettings(kRemoteNotificationTypes);
    app->registerForRemoteNotifications();
}

// This and the eight handlers below share one shape: lock the engine, do nothing if it is gone,
// else pass the event to the engine's method for it.
void VelkSDKHelper::appDidEnterBackgroundNotif(const platform::Notification& n) {
    if (auto engine = engine_.lock()) engine->applicationDidEnterBackground(applicationOf(n));
}
void VelkSDKHelper::appWillEnterForeground(const platform::Notification& n) {
    if (auto engine = engine_.lock()) engine->applicationWillEnterForeground(applicationOf(n));
}
// Separate from the launch call with options in tessavoApplication: this one is reached when the
// notification is posted after the observers were added.
void VelkSDKHelper::appDidFinishLaunching(const platform::Notification& n) {
    if (auto engine = engine_.lock()) engine->applicationDidFinishLaunching(applicationOf(n));
}
void VelkSDKHelper::appDidBecomeActiveNotif(const platform::Notification& n) {
    if (auto engine = engine_.lock()) engine->applicationDidBecomeActive(applicationOf(n));
}
void VelkSDKHelper::appWillResignActiveNotif(const platform::Notification& n) {
    if (auto engine = engine_.lock()) engine->applicationWillResignActive(applicationOf(n));
}
void VelkSDKHelper::appDidReceiveMemoryWarning(const platform::Notification& n) {
    if (auto engine = engine_.lock()) engine->applicationDidReceiveMemoryWarning(applicationOf(n));
}
void VelkSDKHelper::appWillTerminateNotif(const platform::Notification& n) {
    if (auto engine = engine_.lock()) engine->applicationWillTerminate(applicationOf(n));
}
// The system sends this as the device locks, when protected files are about to become unreadable;
// the next handler is its counterpart after unlocking.
void VelkSDKHelper::appProtectedDataWillBecomeUnavailableNotif(const platform::Notification& n) {
    if (auto engine = engine_.lock()) engine->applicationProtectedDataWillBecomeUnavailable(applicationOf(n));
}
void VelkSDKHelper::appProtectedDataDidBecomeAvailableNotif(const platform::Notification& n) {
    if (auto engine = engine_.lock()) engine->applicationProtectedDataDidBecomeAvailable(applicationOf(n));
}
