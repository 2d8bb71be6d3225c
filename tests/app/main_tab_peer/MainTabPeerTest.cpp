// The main tab screen against the local services: the version check asks the app server, a
// message from another member rings or becomes a local notification, and a sign-in of the
// same account elsewhere sends the member back to the sign-in screen.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>

#include "app/ClockSteps.h"
#include "ChatService/KQChatManager/KQChatManager.h"
#include "ChatService/KQPushManager/KQPushManager.h"
#include "TessaVo.h"
#include "Utility/DNS/KQConfigManager.h"
#include "Utility/IMCommon/XMPPManager/XMPPManager.h"
#include "Utility/database/DXDBManager.h"
#include "peers/appserver/AppServer.h"
#include "peers/messaging/MessagingService.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/HTTPCookieStorage.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/media/AudioServices.h"
#include "platform/services/JPUSHService.h"
#include "platform/ui/UINavigationController.h"
#include "platform/services/JPUSHService.h"
#include "platform/ui/UIApplication.h"
#include "platform/ui/UIDevice.h"
#include "platform/ui/UIStoryboard.h"
#include "platform/ui/UIWindow.h"
#include "platform/ui/testing/Driver.h"
#include "shell/AppDelegate.h"
#include "base/AppSettings.h"
#include "session/CalculateNotiGetCount.h"
#include "session/DatabaseManager.h"
#include "base/LXAlertView.h"
#include "shell/MainViewController.h"
#include "shell/ShellScenes.h"
#include "support/AppPeers.h"
#include "support/PeerClient.h"
#include "xmpp/XMPPStream.h"

using namespace std::chrono_literals;
using platform::Value;
using ui::test::App;
using ui::test::Driver;

namespace {

// Both accounts are created once for the suite. The tests sign Ann in through the app, and in one
// case also through a second client; Bob connects only through PeerClient.
constexpr const char* kAnn = "13800138011";
constexpr const char* kBob = "13900139012";
constexpr const char* kPassword = "secret99";

// A member has two spellings here. The phone followed by the store id is used for the app's
// sign-in and inside message bodies; node() puts the app key and an underscore before it for
// stream addresses.
std::string messagingName(const std::string& phone) { return phone + kqtest::kTestStoreId; }
// The account node of a member's messaging user on the service.
std::string node(const std::string& phone) { return std::string(kqtest::kTestMessagingAppKey) + "_" + messagingName(phone); }

// A one-to-one text message as the messaging client writes it.
std::string chatStanza(const std::string& toJid, const std::string& id, const std::string& from, const std::string& to,
                       const std::string& text) {
    // The body is JSON carried as the text of an XML element, so it has to be escaped once more
    // after dump(). The toJid and id arguments go into single-quoted attributes unchanged and must
    // therefore hold no quote, ampersand or less-than sign.
    const Value body{{"from", from}, {"to", to}, {"bodies", Value::array({Value{{"type", "txt"}, {"msg", text}}})}};
    std::string escaped;
    // Going through the source one character at a time keeps the ampersands of the inserted
    // entities from being escaped again. Double quotes, which JSON is full of, may stand as they
    // are in element text.
    for (char c : body.dump()) {
        if (c == '&') escaped += "&amp;";
        else if (c == '<') escaped += "&lt;";
        else escaped += c;
    }
    return "<message type='chat' to='" + toJid + "' id='" + id + "'><body>" + escaped + "</body></message>";
}

// Sounds and vibrations are added together, so one message that rings with both counts as 2.
int played() {
    int n = 0;
    for (const auto& e : platform::systemSoundEvents())
        n += e.kind == platform::SystemSoundEvent::Played || e.kind == platform::SystemSoundEvent::Vibrated;
    return n;
}

// The local services and their accounts live as long as the suite, while each test builds its own
// App and Driver. The chat, push and settings objects are reached through shared accessors and
// outlive a test, so TearDown has to sign off, detach the delegate and put the settings back.
class MainTabPeer : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        peers_ = new kqtest::AppPeers("main-tab");
        // A failed assertion leaves this function, so members are created only on services that
        // have started.
        ASSERT_TRUE(peers_->start()) << peers_->lastError();
        ASSERT_TRUE(peers_->server().createMember(kAnn, kPassword, kqtest::kTestStoreId, "Ann"));
        ASSERT_TRUE(peers_->server().createMember(kBob, kPassword, kqtest::kTestStoreId, "Bob"));
    }
    static void TearDownTestSuite() {
        delete peers_;
        peers_ = nullptr;
    }

    void SetUp() override {
        AppSettings::setFilePath(peers_->settingsPath());
        // The request log belongs to the suite's server; without clearing it, version checks made
        // by earlier tests would still be in it.
        server().clearRequests();
        // The manual clock starts at the present real time, and waitFor steps it on from there.
        app.clock().setSecondsSince1970(platform::SystemClock().secondsSince1970());
        ui::UIDevice::currentDevice()->setSystemVersion("12.0");
        // The sound log is global, so played() counts from zero in each test only because of this.
        platform::clearSystemSoundEvents();
        drv.setSnapDir(std::filesystem::absolute("snapshots").string());
    }
    void TearDown() override {
        auto chat = TessaVo::sharedInstance()->chatManager();
        // Removed before the sign-off below, so the delegate is not told about a sign-off that is
        // only cleanup.
        if (delegate) chat->removeDelegate(delegate.get());
        // State 0 means signed out, so tests that never signed in skip this step. The callback
        // writes to the local done, which is why the block waits for it before it ends.
        if (chat->loginState() != 0) {
            bool done = false;
            chat->asyncLogoffWithUnbindDeviceToken(
                false, [&](const std::optional<Value>&, std::shared_ptr<KQError>) { done = true; },
                platform::DispatchQueue::main());
            waitFor([&] { return done; });
        }
        ui::UIApplication::sharedApplication()->becomeActive();
        ui::UIApplication::sharedApplication()->setDelegate(nullptr);
        // The version test ends with the server at 1.10. Going back to the app's own 1.0.0 keeps
        // later main screens from showing an offer over what they test.
        server().setLatestVersion("1.0.0");
        DXDBManager::closeTessavoDatabase();
        AppSettings::setFilePath("");
    }

    static peers::AppServer& server() { return peers_->server(); }
    static peers::MessagingService& messaging() { return peers_->messaging(); }

    // Runs the main loop, the manual clock stepping, until the condition holds (30 s at most).
    bool waitFor(const std::function<bool()>& condition) { return kqtest::stepClockUntil(drv, condition); }

    // Points the chat facade at the local service and signs in, blocking until the result is
    // known. The server parameters and the CA file have to be in place before the login opens its
    // connection.
    bool signIn(const std::string& phone) {
        auto facade = TessaVo::sharedInstance();
        Value params = messaging().clientServerParams();
        params[TessaVo::kAppkey] = kqtest::kTestMessagingAppKey;
        params[TessaVo::kApnsCertName] = "tessavo-push";
        // A result that tests true here is the failure, the reverse of what signIn itself returns.
        if (facade->registerPrivateServerWithParams(params)) return false;
        XMPPManager::sharedInstance()->setTrustedCAFile(messaging().caFile().string());
        // Replaces any login info left by an earlier sign-in with an empty object.
        KQConfigManager::shareManager()->setLoginInfo(Value::object());
        std::shared_ptr<KQError> error;
        const auto info = facade->chatManager()->loginWithUsername(messagingName(phone), kPassword, &error);
        if (error) ADD_FAILURE() << error->description();
        // Success needs both login info and no error; either one alone is not enough.
        return info && !error;
    }

    // Binds this device's push token (kept as its registration leaves it) to the signed-in
    // member.
    bool bindDevice(const std::string& token) {
        platform::UserDefaults::standardUserDefaults().setObject(KQPushManager::kDeviceTokenDefaultsKey, token);
        // The push manager is shared, so an earlier test may have left this flag set.
        KQPushManager::sharedInstance()->setIsBindDevice(false);
        std::shared_ptr<KQError> error;
        bool done = false;
        KQPushManager::sharedInstance()->asyncBindDevice(
            [&](std::shared_ptr<KQError> e) {
                // The error is stored before done is set, so it is valid once the wait ends. On a
                // timeout the && stops at waitFor and the binding counts as failed.
                error = e;
                done = true;
            },
            platform::DispatchQueue::main());
        return waitFor([&] { return done; }) && !error;
    }
    // The service has handled everything Bob sent before: a ping answered after it.
    static bool served(kqtest::PeerClient& client, const std::string& id) {
        client.send("<iq type='get' id='" + id + "' to='" + messaging().domain() + "'><ping xmlns='urn:xmpp:ping'/></iq>");
        // Matches on the id alone, because an error reply proves just as well that the service got
        // this far. Each call on one client therefore needs an id of its own.
        return client.waitForStanza([&](const XMPPElement& e) { return e.attributeStringValueForName("id") == id; }) != nullptr;
    }

    std::shared_ptr<MainViewController> openMain() {
        drv.setRoot(ui::UIStoryboard::storyboardWithName("Main")->instantiateViewControllerWithIdentifier("Main"));
        drv.settle();
        return drv.root<MainViewController>();
    }

    static std::size_t versionChecks() {
        std::size_t n = 0;
        // Each match adds 1 as a bool. A field that is absent reads as an empty string and so does
        // not match.
        for (const auto& r : server().requests())
            n += r.value("act", "") == "api_upgrade" && r.value("op", "") == "isnew_versions" &&
                 r.value("method", "") == "GET";
        return n;
    }

    // A pointer, so that the services start in SetUpTestSuite and not when the program loads.
    static kqtest::AppPeers* peers_;
    App app{{.scenes = app::registerAllScenes}};
    Driver drv{app};
    std::shared_ptr<AppDelegate> delegate;
};

kqtest::AppPeers* MainTabPeer::peers_ = nullptr;

TEST_F(MainTabPeer, VersionCheckOffersANewerVersionFromTheAppServer) {
    // The app's own version is 1.0.0.
    struct Case {
        const char* server;
        bool offered;
    };
    // Versions compare part by part as numbers, from the left: 0.10.0 is older than 1.0.0 because
    // 0 < 1 decides at once, and 1.10 is newer because 10 > 0 in the second part, although it has
    // no third.
    for (const Case& c : {Case{"1.0.1", true}, Case{"1.0.0", false}, Case{"0.10.0", false}, Case{"1.10", true}}) {
        SCOPED_TRACE(c.server);
        ASSERT_TRUE(server().setLatestVersion(c.server));
        // Taken before the screen opens, since opening it is what sends the request.
        const auto before = versionChecks();
        auto main = openMain();
        ASSERT_TRUE(main);
        ASSERT_TRUE(waitFor([&] { return versionChecks() == before + 1; }));
        // The request reaching the server is not enough: without waiting for the reply to be
        // handled, the cases that expect no offer would pass before one could appear.
        ASSERT_TRUE(waitFor([&] { return main->versionReplies > 0; }));
        drv.settle();
        const bool shown = drv.findByText(std::string("有新版本:") + c.server) != nullptr;
        EXPECT_EQ(shown, c.offered);
        if (shown) {
            EXPECT_TRUE(drv.findByText("新版本很给力哦, 快到AppStore更新吧!"));
            ASSERT_TRUE(drv.snapshot(std::string("main_tab_version_offer")));
            // Closes the offer, so the next case does not find its text still on screen.
            ASSERT_TRUE(drv.tap("取消"));
            drv.settle();
        }
        // Drops the screen, so each case begins with a new one whose reply count has not been
        // raised by the case before.
        drv.setRoot(nullptr);
        drv.settle();
    }
    Value request;
    // Ends with the last matching request, whose query must name the client and the store.
    for (const auto& r : server().requests())
        if (r.value("act", "") == "api_upgrade") request = r;
    ASSERT_TRUE(request.is_object());
    EXPECT_EQ(request["query"]["client"], "ios");
    EXPECT_EQ(request["query"]["storeid"], kqtest::kTestStoreId);
}

TEST_F(MainTabPeer, AMessageFromAnotherMemberRingsThenNotifiesInTheBackground) {
    ASSERT_TRUE(signIn(kAnn));
    auto main = openMain();
    ASSERT_TRUE(main);
    auto bob = kqtest::PeerClient::signIn(messaging(), node(kBob), kPassword, "desk");
    ASSERT_TRUE(bob);
    const std::string ann = node(kAnn) + "@" + messaging().domain();

    bob->send(chatStanza(ann, "m1", messagingName(kBob), messagingName(kAnn), "hello ann"));
    ASSERT_TRUE(waitFor([&] { return played() == 2; })) << "the message sound and the vibration";
    // Waited for separately from the sound, so the test does not depend on which of the two comes
    // first.
    ASSERT_TRUE(waitFor([&] { return ui::UIApplication::sharedApplication()->applicationIconBadgeNumber() == 1; }));
    EXPECT_FALSE(main->badgeView->isHidden());
    ASSERT_TRUE(drv.snapshot("main_tab_unread_dot"));

    // From here the same kind of message has to lead to a local notification instead of ringing.
    ui::UIApplication::sharedApplication()->enterBackground();
    bob->send(chatStanza(ann, "m2", messagingName(kBob), messagingName(kAnn), "are you there"));
    ASSERT_TRUE(waitFor([&] { return !ui::UIApplication::sharedApplication()->localNotificationLog().empty(); }));
    const auto& note = ui::UIApplication::sharedApplication()->localNotificationLog().back();
    EXPECT_EQ(note.alertBody, "您有一条新消息");
    EXPECT_EQ(note.userInfo["ConversationChatter"], messagingName(kBob));
    // Still the 2 from the first message: the one that arrived in the background added no sound or
    // vibration.
    EXPECT_EQ(played(), 2);
    bob->stream->disconnect();
}

TEST_F(MainTabPeer, AnInvitationToAChatroomShowsWhoInvitesToWhichRoom) {
    ASSERT_TRUE(signIn(kAnn));
    auto main = openMain();
    ASSERT_TRUE(main);
    // The process id gives each run a room name of its own.
    const std::string room = "lobby" + std::to_string(::getpid());
    ASSERT_TRUE(messaging().createRooms(kqtest::kTestMessagingAppKey,
                                        Value::array({Value{{"id", room},
                                                            {"name", "Lobby"},
                                                            {"owner", messagingName(kBob)},
                                                            {"members", Value::array()},
                                                            {"public", true},
                                                            {"roomtype", "chatroom"},
                                                            {"maxusers", 50}}})))
        << messaging().lastError();
    auto bob = kqtest::PeerClient::signIn(messaging(), node(kBob), kPassword, "desk");
    ASSERT_TRUE(bob);
    const std::string roomJid = std::string(kqtest::kTestMessagingAppKey) + "_" + room + "@" + messaging().mucDomain();
    bob->send("<presence to='" + roomJid + "/bob'><x xmlns='http://jabber.org/protocol/muc'/></presence>");
    // The room sends Bob's own presence back once he has joined. Inviting before that could reach
    // a room he is not yet in.
    ASSERT_TRUE(bob->waitForStanza([&](const XMPPElement& e) {
        return e.name() == "presence" && e.fromStr() == roomJid + "/bob";
    }));
    // An invitation through the room: it is addressed to the room, which passes it on to Ann
    // together with the inviter's address.
    bob->send("<message to='" + roomJid + "'><x xmlns='http://jabber.org/protocol/muc#user'><invite to='" + node(kAnn) +
              "@" + messaging().domain() + "'><reason>join us</reason></invite></x></message>");

    // The hint is expected to show the room's id, "lobby" and the process id, and not its display
    // name "Lobby".
    const std::string expected = messagingName(kBob) + "邀请你加入聊天室" + room;
    ASSERT_TRUE(waitFor([&] {
        // Looks through all hints, as others may have been shown before or after this one.
        for (const auto& h : drv.hints())
            if (h.text == expected) return true;
        return false;
    })) << "the hint names the inviter and the chatroom";
    EXPECT_EQ(played(), 0) << "an invitation to a chatroom does not ring";
    bob->stream->disconnect();
}

TEST_F(MainTabPeer, TheServicePushesMessagesKeptOfflineToTheBoundDevice) {
    static constexpr const char* kToken = "a1b2c3d4e5f60718293a4b5c6d7e8f90";
    delegate = std::make_shared<AppDelegate>();
    auto application = ui::UIApplication::sharedApplication();
    application->setDelegate(delegate);
    platform::services::JPUSHService::registerForRemoteNotificationConfig(7, delegate);
    // The counter is shared; the check for exactly 1 notice further down relies on this reset.
    CalculateNotiGetCount::sharedCalculateNotiGetCount()->clearNotiGetCount();
    ASSERT_TRUE(signIn(kAnn));
    // Has to follow the sign-in, because the token is bound to whichever member is signed in.
    ASSERT_TRUE(bindDevice(kToken));
    auto main = openMain();
    ASSERT_TRUE(main);

    // Ann leaves the app and signs off, her device still bound; Bob writes.
    application->enterBackground();
    auto chat = TessaVo::sharedInstance()->chatManager();
    bool off = false;
    // Passing false keeps the device bound after the sign-off. The service needs that binding to
    // have somewhere to push a message that Ann is not online to receive.
    chat->asyncLogoffWithUnbindDeviceToken(
        false, [&](const std::optional<Value>&, std::shared_ptr<KQError>) { off = true; }, platform::DispatchQueue::main());
    ASSERT_TRUE(waitFor([&] { return off; }));
    auto bob = kqtest::PeerClient::signIn(messaging(), node(kBob), kPassword, "desk");
    ASSERT_TRUE(bob);
    bob->send(chatStanza(node(kAnn) + "@" + messaging().domain(), "p1", messagingName(kBob), messagingName(kAnn), "ring"));
    // Without this wait the pushes could be collected before the service has handled Bob's
    // message.
    ASSERT_TRUE(served(*bob, "ping1"));

    // The phone's push network hands the queued push to the app in the background.
    const auto pushes = messaging().takePushes(kqtest::kTestMessagingAppKey, kToken);
    ASSERT_EQ(pushes.size(), 1u);
    EXPECT_EQ(pushes[0]["f"], messagingName(kBob));
    // Compared as a difference, so rows already in the table do not matter.
    const auto rowsBefore = DatabaseManager::defaultManager()->selectAllNotify().size();
    application->deliverRemoteNotification(pushes[0]);
    drv.settle();
    EXPECT_EQ(DatabaseManager::defaultManager()->selectAllNotify().size(), rowsBefore + 1);
    EXPECT_EQ(CalculateNotiGetCount::sharedCalculateNotiGetCount()->nowNotiGetCount(), 1);
    EXPECT_EQ(application->applicationIconBadgeNumber(), 1);

    // Back in the app: the badge shows the notice count and the platform tab its dot; opening
    // a chat push selects the platform tab and opens nothing.
    application->enterForeground();
    EXPECT_EQ(application->applicationIconBadgeNumber(), 1);
    EXPECT_FALSE(main->badgeView_c->isHidden());
    // Moves to another tab first, so that ending on index 1 can only come from opening the push.
    main->setSelectedIndex(3);
    application->openRemoteNotification(pushes[0]);
    drv.settle();
    EXPECT_EQ(main->selectedIndex(), 1u);
    // A stack of one holds just the tab's root screen, so nothing was pushed onto it.
    EXPECT_EQ(std::dynamic_pointer_cast<ui::UINavigationController>(main->viewControllers()[1])->viewControllers().size(), 1u);
    bob->stream->disconnect();
}

TEST_F(MainTabPeer, SigningInElsewhereReturnsToTheSignInScreen) {
    delegate = std::make_shared<AppDelegate>();
    ui::UIApplication::sharedApplication()->setDelegate(delegate);
    auto chat = TessaVo::sharedInstance()->chatManager();
    ASSERT_TRUE(signIn(kAnn));
    static constexpr const char* kToken = "0f1e2d3c4b5a69788796a5b4c3d2e1f0";
    ASSERT_TRUE(bindDevice(kToken));
    // Added by hand so that the forced sign-out reaches the delegate; TearDown removes it again.
    chat->addDelegate(std::static_pointer_cast<KQChatManagerDelegate>(delegate), nullptr);
    delegate->window()->makeKeyAndVisible();
    // Uses the delegate's own window and not the driver's root, because the change to the sign-in
    // screen is watched on that window.
    delegate->window()->setRootViewController(
        ui::UIStoryboard::storyboardWithName("Main")->instantiateViewControllerWithIdentifier("Main"));
    drv.settle();
    // Puts in one cookie and one cached page; without them the checks for empty stores below would
    // prove nothing.
    platform::HTTPCookieStorage::sharedHTTPCookieStorage().setCookie({"session", "abc", "127.0.0.1", "/"});
    platform::URLCache::sharedURLCache().storeCachedResponse(server().serverRoot() + "page", "cached");

    // The same account signs in on another device with the same resource.
    const auto info = XMPPManager::sharedInstance()->loginInfo().value_or(Value::object());
    // One account may be connected under several resources side by side. Using the app's own
    // resource makes the two sessions collide, so the service ends the earlier one.
    auto other = kqtest::PeerClient::signIn(messaging(), node(kAnn), kPassword, info.value("resource", ""));
    ASSERT_TRUE(other);

    ASSERT_TRUE(waitFor([&] {
        return std::dynamic_pointer_cast<MainViewController>(delegate->window()->rootViewController()) == nullptr;
    }));
    // Read with no further wait, so both stores have to be cleared by the time the root screen has
    // changed.
    EXPECT_TRUE(platform::HTTPCookieStorage::sharedHTTPCookieStorage().cookies().empty());
    EXPECT_EQ(platform::URLCache::sharedURLCache().count(), 0u);
    // The sign-off may finish after the screen has changed, so it gets a wait of its own.
    ASSERT_TRUE(waitFor([&] { return chat->loginState() == 0; }));
    // This second instance is made only to compare its class with that of the window's root, so
    // the test need not name the class.
    auto login = ui::UIStoryboard::storyboardWithName("Login")->instantiateViewControllerWithIdentifier("Login");
    EXPECT_EQ(typeid(*delegate->window()->rootViewController()), typeid(*login));
    // The main tab screen's own notice, once its sign-off has finished.
    ASSERT_TRUE(waitFor([&] { return drv.visibleAlert().has_value(); }));
    EXPECT_EQ(drv.visibleAlert()->message, "你的账号已在其他地方登录");

    // The forced sign-out unbound the device: a message kept offline now pushes nothing.
    other->stream->disconnect();
    // The second session has to be gone as well: while it is connected, the message would be
    // delivered to it and not kept offline.
    ASSERT_TRUE(other->waitUntil([&] { return other->disconnected; }));
    auto bob = kqtest::PeerClient::signIn(messaging(), node(kBob), kPassword, "desk");
    ASSERT_TRUE(bob);
    bob->send(chatStanza(node(kAnn) + "@" + messaging().domain(), "p2", messagingName(kBob), messagingName(kAnn), "gone?"));
    // The ping's answer shows that the message has been handled, so an empty list of pushes means
    // none was made and not that it is still to come.
    ASSERT_TRUE(served(*bob, "ping2"));
    EXPECT_TRUE(messaging().takePushes(kqtest::kTestMessagingAppKey, kToken).empty());
    bob->stream->disconnect();
}

}  // namespace
