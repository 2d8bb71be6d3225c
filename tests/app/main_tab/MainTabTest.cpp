// The main tab screen as its hub role shows on screen: the ring rule on the manual clock,
// background messages as local notifications, pushes in each application state (stored,
// counted, badge and tab dot), opened pushes as notice screens, the version comparison and
// the call screens with an in-test call manager (no call manager exists to ring for real).
#include <gtest/gtest.h>

#include <filesystem>

#include "CallService/KQCallManager/KQCallManager.h"
#include "CallService/xmpp_extension/XMPPManager/XMPPCallSession.h"
#include "ChatService/KQChatManager/KQChatManager.h"
#include "ChatService/KQChatManager/types/KQChatText.h"
#include "ChatService/KQChatManager/types/KQMessage.h"
#include "ChatService/KQChatManager/types/KQTextMessageBody.h"
#include "ChatService/KQPushManager/KQPushManager.h"
#include "ChatService/KQPushManager/KQPushNotificationOptions.h"
#include "TessaVo.h"
#include "platform/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/media/AVAudioSession.h"
#include "platform/media/AudioServices.h"
#include "platform/services/JPUSHService.h"
#include "platform/ui/UIApplication.h"
#include "platform/ui/UIDevice.h"
#include "platform/ui/UIImagePickerController.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/UIStoryboard.h"
#include "platform/ui/testing/Driver.h"
#include "shell/AppDelegate.h"
#include "session/CalculateNotiGetCount.h"
#include "shell/CallViewController.h"
#include "session/DatabaseManager.h"
#include "shell/KQCallCenter.h"
#include "shell/MainViewController.h"
#include "shell/NotiNotUrlViewController.h"
#include "shell/NotificationInfoViewController.h"
#include "shell/ShellScenes.h"

using platform::Value;
using ui::test::App;
using ui::test::Driver;

namespace {

// Runs the main tab screen on a manual clock and checks how messages, pushes and calls turn into
// sounds, local notifications, stored notices and presented screens. The fixture installs a
// recording call center and a new delegate first, and a test then opens the main screen, which
// registers itself for call events. Messages are handed straight to the screen, pushes go through
// the application object, and calls out start from a posted notification. Sounds, the notice
// counter, the call center and the user defaults are shared by the process, so SetUp and TearDown
// reset what the tests change, and some checks compare against a value read just before the event.
std::shared_ptr<KQMessage> textMessage(const std::string& from, const std::string& text) {
    auto body = KQTextMessageBody::initWithChatObject(KQChatText::initWithText(text));
    auto message = KQMessage::initWithReceiver("me", from, {body});
    message->setConversationChatter(from);
    return message;
}

// Counts played sounds and vibrations together since the log was last cleared, so one full ring
// adds 2. Tests either take a difference around an event or rely on SetUp having cleared the log.
int played() {
    int n = 0;
    for (const auto& e : platform::systemSoundEvents())
        n += e.kind == platform::SystemSoundEvent::Played || e.kind == platform::SystemSoundEvent::Vibrated;
    return n;
}

// Calls as the call manager would make them, recorded.
class FakeCalls : public CallCenter {
public:
    std::shared_ptr<CallSession> makeCall(const std::string& chatter, std::int64_t type, double timeout,
                                          std::string* error) override {
        // The attempt is recorded before the refusal is looked at, so a refused call still counts
        // in placed. A test can therefore tell a call the center refused from one that was never
        // sent to it.
        placed.push_back({chatter, type, timeout});
        if (!refusal.empty()) {
            *error = refusal;
            return nullptr;
        }
        auto s = std::make_shared<CallSession>();
        // The number comes from the size of placed after the push, so the first call is out-1 and
        // a refused call uses up a number too.
        s->sessionId = "out-" + std::to_string(placed.size());
        s->remoteUsername = chatter;
        s->type = type;
        return s;
    }
    // As the call manager does: an answered call moves to status 6, an ended one to 0.
    void answerCall(const std::string& id) override {
        answered.push_back(id);
        // The reported session is a new one holding just the id and the status; a listener has to
        // match it by id, since the name and type are left at their defaults.
        CallSession s;
        s.sessionId = id;
        s.status = 6;
        notifyStatusChanged(s, 0, "");
    }
    // Records the reason and passes it on in the status event at once, so delegates are told of
    // the end before this call returns.
    void endCall(const std::string& id, std::int64_t reason) override {
        ended.push_back({id, reason});
        CallSession s;
        s.sessionId = id;
        notifyStatusChanged(s, reason, "");
    }
    // Lets a test send any session state to the delegates, as if the event had come from the
    // network.
    void ring(const CallSession& s) { notifyStatusChanged(s, 0, ""); }

    struct Placed {
        std::string chatter;
        std::int64_t type;
        double timeout;
    };
    std::vector<Placed> placed;
    std::vector<std::string> answered;
    std::vector<std::pair<std::string, std::int64_t>> ended;
    // Empty means calls are accepted; any other text makes makeCall fail with that text as its
    // error.
    std::string refusal;
};

// Fixture that puts the shared platform state in a known condition and holds the fake call center,
// the delegate and the driver. The main screen is not opened here: a test calls openMain itself,
// after choosing the system version or call center it needs.
class MainTab : public ::testing::Test {
protected:
    void SetUp() override {
        ui::UIDevice::currentDevice()->setSystemVersion("12.0");
        platform::clearSystemSoundEvents();
        platform::AVAudioSession::sharedInstance().reset();
        platform::AVAudioSession::sharedInstance().setRecordPermission(platform::AVAudioSessionRecordPermission::Granted);
        // The notice counter outlives a test, and the push test expects an icon badge of exactly 2
        // at its end, so counting has to start from zero.
        count()->clearNotiGetCount();
        calls = std::make_shared<FakeCalls>();
        // Installed before any main screen exists, because the screen joins the delegates of the
        // call center that is shared when it opens.
        CallCenter::install(calls);
        delegate = std::make_shared<AppDelegate>();
        application()->setDelegate(delegate);
        platform::services::JPUSHService::registerForRemoteNotificationConfig(7, delegate);
        application()->becomeActive();
        drv.setSnapDir(std::filesystem::absolute("snapshots").string());
    }
    void TearDown() override {
        // A test that stopped early may have left the application inactive or in the background,
        // so the state is put back before the delegate is detached.
        application()->becomeActive();
        application()->setDelegate(nullptr);
        CallCenter::install(nullptr);
        // With this default left on, incoming calls in a later test would be ended instead of
        // shown; the display style below is put back for the same reason, as it changes the
        // notification text.
        platform::UserDefaults::standardUserDefaults().removeObjectForKey(MainViewController::kIsShowPickerDefault);
        TessaVo::sharedInstance()->chatManager()->pushNotificationOptions()->setDisplayStyle(-1);
    }

    static std::shared_ptr<ui::UIApplication> application() { return ui::UIApplication::sharedApplication(); }
    static std::shared_ptr<CalculateNotiGetCount> count() { return CalculateNotiGetCount::sharedCalculateNotiGetCount(); }

    // Shows the storyboard's main screen as the root and lets it settle, so its layout and
    // registrations are done on return. Callers assert the result before using it.
    std::shared_ptr<MainViewController> openMain() {
        drv.setRoot(ui::UIStoryboard::storyboardWithName("Main")->instantiateViewControllerWithIdentifier("Main"));
        drv.settle();
        return drv.root<MainViewController>();
    }
    // Builds a push payload in the shape the delegate reads. The url key is left out entirely when
    // empty, which is what makes an opened push go to the screen for notices without a page.
    static Value notice(double time, const std::string& title, const std::string& url = "") {
        Value v{{"_j_msgid", 1234},
                {"push_time", time},
                {"push_title", title},
                {"aps", Value{{"alert", title + " text"}}},
                {"ps_id", "1"},
                {"push_img", ""}};
        if (!url.empty()) v["url"] = url;
        return v;
    }

    App app{{.scenes = app::registerAllScenes}};
    Driver drv{app};
    std::shared_ptr<FakeCalls> calls;
    std::shared_ptr<AppDelegate> delegate;
};

// The tabs' stacks end above the tab bar, translucent as it is; on a system before 7 they
// reach under it.
TEST_F(MainTab, TabScreensStayClearOfTheTabBar) {
    const struct {
        const char* system;
        bool clear;
    } cases[] = {{"12.0", true}, {"6.1", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.system);
        // Set before openMain, so the screen is built and laid out under the version being tested.
        ui::UIDevice::currentDevice()->setSystemVersion(c.system);
        auto main = openMain();
        ASSERT_TRUE(main);
        ASSERT_TRUE(main->tabBar()->isTranslucent());
        const double tabTop = main->tabBar()->frame().origin.y;
        for (std::size_t i = 0; i < main->viewControllers().size(); ++i) {
            SCOPED_TRACE(i);
            main->setSelectedIndex(i);
            drv.settle();
            auto child = main->viewControllers()[i]->view();
            // A child's frame is relative to its own parent, so it is converted to the main view's
            // coordinates before being compared with the top of the tab bar.
            const ui::CGRect frame = child->convertRectToView(child->bounds(), main->view());
            EXPECT_EQ(frame.origin.y, 0);
            if (c.clear)
                EXPECT_EQ(frame.origin.y + frame.size.height, tabTop) << "ends where the tab bar starts";
            else
                EXPECT_GT(frame.origin.y + frame.size.height, tabTop) << "reaches under the tab bar";
        }
        // A screen pushed with the bar hidden takes the bar's room (its bottom row is reachable),
        // and gives it back when it goes.
        auto nav = std::dynamic_pointer_cast<ui::UINavigationController>(main->viewControllers()[0]);
        ASSERT_TRUE(nav);
        main->setSelectedIndex(0);
        auto pushed = std::make_shared<ui::UIViewController>();
        pushed->setHidesBottomBarWhenPushed(true);
        nav->pushViewController(pushed, false);
        drv.settle();
        EXPECT_TRUE(main->tabBar()->isHidden());
        // With the bar hidden the stack fills the full height on both systems. On 12.0 it grew to
        // get there, and after the pop it must end at tabTop again.
        EXPECT_EQ(nav->view()->frame().size.height, main->view()->bounds().size.height);
        nav->popViewControllerAnimated(false);
        drv.settle();
        EXPECT_FALSE(main->tabBar()->isHidden());
        EXPECT_EQ(nav->view()->frame().origin.y + nav->view()->frame().size.height, c.clear ? tabTop : main->view()->bounds().size.height);
        // Takes this screen down before the next version is set, so the second pass starts with a
        // newly built one.
        drv.setRoot(nullptr);
        drv.settle();
    }
}

// The three seconds run from the last ring, not from the last message. After the ring at 0, the
// messages at 2 and 2.9 are silent, yet the one at 3 rings although it follows another by 0.1 s.
// The one at 5.5 is 2.5 s after that ring and silent; 6.5 is 3.5 s after it and rings.
TEST_F(MainTab, ForegroundMessagesRingAtMostOnceEveryThreeSeconds) {
    auto main = openMain();
    ASSERT_TRUE(main);
    // Seconds after the first message, and whether that message rings.
    struct Step {
        double at;
        bool rings;
    };
    double now = 0;
    for (const Step& s : {Step{0, true}, Step{2, false}, Step{2.9, false}, Step{3, true}, Step{5.5, false}, Step{6.5, true}}) {
        // The steps hold absolute times, while the clock moves by differences: from 2 to 2.9 it
        // advances 0.9.
        drv.advance(s.at - now);
        now = s.at;
        const int before = played();
        main->didReceiveMessage(textMessage("bob", "hi"));
        // A ring is the message sound and the vibration.
        EXPECT_EQ(played() - before, s.rings ? 2 : 0) << "at " << s.at;
    }
    EXPECT_TRUE(application()->localNotificationLog().empty());
}

TEST_F(MainTab, MessagesOfIgnoredGroupsNeitherRingNorNotify) {
    auto main = openMain();
    ASSERT_TRUE(main);
    // The ignore list is keyed by a fixed prefix followed by the group id, and it lives in the
    // shared push manager, so the end of the test replaces it with an empty one.
    KQPushManager::sharedInstance()->updateIgnoredGroupIds(Value{{"notification_ignore_1700000000077", true}});
    auto groupMessage = [](const std::string& group) {
        auto m = textMessage("bob", "to the group");
        m->setMessageType(KQMessageTypeGroupChat);
        // For a group message the conversation is the group while bob stays the sender; the filter
        // has to look at the conversation.
        m->setConversationChatter(group);
        return m;
    };
    main->didReceiveMessage(groupMessage("1700000000077"));
    EXPECT_EQ(played(), 0);
    application()->enterBackground();
    main->didReceiveMessage(groupMessage("1700000000077"));
    EXPECT_TRUE(application()->localNotificationLog().empty());
    application()->enterForeground();
    // Another group, and a one-to-one message from a chatter with that id, are not filtered.
    main->didReceiveMessage(groupMessage("1700000000078"));
    // No time has passed since the ignored message at the start, so this ring also shows that
    // ignored messages do not start the three-second wait.
    EXPECT_EQ(played(), 2);
    // Lets the ring limit run out; otherwise silence for the next message could come from that
    // limit and not from the ignore filter.
    drv.advance(3);
    main->didReceiveMessage(textMessage("1700000000077", "hello"));
    EXPECT_EQ(played(), 4);
    KQPushManager::sharedInstance()->updateIgnoredGroupIds(Value::object());
}

// The foreground ring at 0 s also silences the notification at 1 s, and the one at 4 s has its
// sound back, so both paths share one last-ring time. Silent notifications are still posted; they
// just lack a sound name.
TEST_F(MainTab, BackgroundMessagesBecomeLocalNotificationsThatShareTheSoundRule) {
    auto main = openMain();
    ASSERT_TRUE(main);
    main->didReceiveMessage(textMessage("bob", "first"));  // rings in the foreground
    application()->enterBackground();
    drv.advance(1);
    main->didReceiveMessage(textMessage("bob", "second"));
    drv.advance(3);
    // Switches from the general "new message" text to one with sender and content, which is why
    // the third message reads bob:third and the second does not.
    TessaVo::sharedInstance()->chatManager()->pushNotificationOptions()->setDisplayStyle(1);
    main->didReceiveMessage(textMessage("bob", "third"));

    const auto& log = application()->localNotificationLog();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].alertBody, "您有一条新消息");
    EXPECT_FALSE(log[0].soundName) << "1 s after a ring: silent";
    // The same keys are what the delegate receives when the user opens a local notification, so
    // the two sides have to agree on them.
    EXPECT_EQ(log[0].userInfo, (Value{{"MessageType", 0}, {"ConversationChatter", "bob"}}));
    EXPECT_EQ(log[1].alertBody, "bob:third");
    EXPECT_EQ(log[1].soundName, std::optional<std::string>(ui::UILocalNotificationDefaultSoundName));
    EXPECT_EQ(log[1].alertAction, "打开");
    EXPECT_EQ(played(), 2) << "only the foreground message played a sound itself";

    // Coming back clears the badge and the scheduled notifications.
    application()->enterForeground();
    EXPECT_TRUE(application()->scheduledLocalNotifications().empty());
}

// Delivers one push per row and compares the stored rows and the counter before and after. On
// system 12 the push is stored once whether the app is active or in the background; on 9.3 the
// fetch handler stores nothing in the active and inactive states.
TEST_F(MainTab, PushesAreStoredCountedAndShownByApplicationState) {
    auto main = openMain();
    ASSERT_TRUE(main);
    struct Case {
        const char* what;
        const char* system;
        ui::UIApplicationState state;
        bool stored;
    };
    const Case cases[] = {
        {"active, system 12: presented and stored", "12.0", ui::UIApplicationStateActive, true},
        {"background, system 12: fetch handler stores", "12.0", ui::UIApplicationStateBackground, true},
        {"active, system 9: the fetch handler leaves it", "9.3", ui::UIApplicationStateActive, false},
        {"inactive, system 9: the fetch handler leaves it", "9.3", ui::UIApplicationStateInactive, false},
    };
    double time = 1'700'000'100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ui::UIDevice::currentDevice()->setSystemVersion(c.system);
        if (c.state == ui::UIApplicationStateBackground) application()->enterBackground();
        if (c.state == ui::UIApplicationStateInactive) application()->resignActive();
        // Rows may remain in the database from earlier pushes, so the check is on the difference,
        // not on a total.
        const auto rowsBefore = DatabaseManager::defaultManager()->selectAllNotify().size();
        const auto countBefore = count()->nowNotiGetCount();
        application()->deliverRemoteNotification(notice(time, "Sale"));
        drv.settle();
        EXPECT_EQ(DatabaseManager::defaultManager()->selectAllNotify().size(), rowsBefore + (c.stored ? 1 : 0));
        EXPECT_EQ(count()->nowNotiGetCount(), countBefore + (c.stored ? 1 : 0));
        if (c.stored) EXPECT_EQ(application()->applicationIconBadgeNumber(), count()->nowNotiGetCount());
        application()->becomeActive();
        // Becoming active may not be enough after the background row, so the state is checked and
        // the application brought to the foreground if needed. The next row has to start from the
        // active state.
        if (application()->applicationState() != ui::UIApplicationStateActive) application()->enterForeground();
        // Gives the pushes distinct times, ten seconds apart, so no two rows deliver the same
        // payload.
        time += 10;
    }
    // The one presented while active was shown with alert, badge and sound.
    ASSERT_EQ(application()->presentedNotifications().size(), 1u);
    EXPECT_EQ(application()->presentedNotifications()[0].options, 7);
    // The notice dot over tab 1 follows the counter ("loadNumber").
    EXPECT_FALSE(main->badgeView_c->isHidden());
    const auto rows = DatabaseManager::defaultManager()->selectAllNotify();
    ASSERT_FALSE(rows.empty());
    // A stored notice starts as unread, marked with the text NO and not with a boolean.
    EXPECT_EQ(rows.back().isRead, std::optional<std::string>("NO"));
    // Becoming active shows the notice count on the icon.
    application()->enterBackground();
    EXPECT_EQ(application()->applicationIconBadgeNumber(), 0);
    application()->enterForeground();
    // The 2 is the counter after the two stored rows, as it was cleared in SetUp. Going to the
    // background had set the icon to 0, so the number is written again on return and not merely
    // kept.
    EXPECT_EQ(application()->applicationIconBadgeNumber(), 2);
    ASSERT_TRUE(drv.snapshot("main_tab_notice_dot"));
}

TEST_F(MainTab, AnOpenedPushOpensItsNoticeOnThePlatformTab) {
    auto main = openMain();
    ASSERT_TRUE(main);
    // Index 1 is the platform tab, whose navigation stack receives the notice screens.
    auto platformStack = std::dynamic_pointer_cast<ui::UINavigationController>(main->viewControllers()[1]);
    ASSERT_TRUE(platformStack);
    const auto depth = platformStack->viewControllers().size();

    // Carrying "f": the platform tab, nothing opened.
    main->setSelectedIndex(0);
    application()->openRemoteNotification(Value{{"f", 1}, {"push_title", "x"}});
    drv.settle();
    EXPECT_EQ(main->selectedIndex(), 1u);
    EXPECT_EQ(platformStack->viewControllers().size(), depth);

    struct Case {
        const char* url;
        bool web;
    };
    // Without a url the notice opens in the plain notice screen, with one in the web notice
    // screen. Both checks run for both cases, so the wrong screen fails as well as a missing one.
    for (const Case& c : {Case{"", false}, Case{"https://platform.example/notice/1", true}}) {
        application()->openRemoteNotification(notice(1'700'000'500, "Opened", c.url));
        drv.settle();
        auto top = platformStack->topViewController();
        EXPECT_EQ(std::dynamic_pointer_cast<NotificationInfoViewController>(top) != nullptr, c.web) << c.url;
        EXPECT_EQ(std::dynamic_pointer_cast<NotiNotUrlViewController>(top) != nullptr, !c.web) << c.url;
        EXPECT_TRUE(top->hidesBottomBarWhenPushed());
        // Returns the stack to its root; otherwise the screen from this case would still be on top
        // when the next one is checked.
        platformStack->popToRootViewControllerAnimated(false);
        drv.settle();
    }
}

TEST_F(MainTab, VersionsCompareByIntegerComponents) {
    struct Case {
        const char* remote;
        const char* local;
        bool newer;
    };
    const Case cases[] = {
        {"1.10", "1.9.1", true},  {"1.2.1", "1.2.0", true}, {"1.2.0", "1.2.0", false}, {"1.2", "1.2.0", false},
        {"1.2.0.1", "1.2", true}, {"0.9", "1.0", false},    {"2", "1.99.99", true},    {"", "1.0", false},
        {"1.x", "1.0", false},    {"1..2", "1.0", false},   {"1.0", "", false},        {"-1", "0", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MainViewController::isNewerVersion(c.remote, c.local), c.newer) << c.remote << " vs " << c.local;
}

TEST_F(MainTab, CallOutPlacesVoiceAndVideoCallsAndShowsTheCallScreen) {
    auto main = openMain();
    ASSERT_TRUE(main);
    auto post = [&](const Value& object) {
        // The request travels as the notification's object, a shared Value, and the loop settles
        // afterwards so that a call screen or an alert is up before the checks.
        platform::NotificationCenter::defaultCenter().post("callOutWithChatter", std::make_shared<Value>(object));
        drv.settle();
    };
    post(Value{{"chatter", "bob"}, {"type", 2}});
    post(Value("bob"));
    EXPECT_TRUE(calls->placed.empty()) << "type 2 and a non-dictionary place nothing";

    post(Value{{"chatter", "bob"}, {"type", 0}});
    ASSERT_EQ(calls->placed.size(), 1u);
    // The timeout is chosen by the main screen; the posted request carries no such value.
    EXPECT_EQ(calls->placed[0].timeout, 50);
    auto screen = std::dynamic_pointer_cast<CallViewController>(main->presentedViewController());
    ASSERT_TRUE(screen);
    EXPECT_FALSE(screen->isIncoming());
    EXPECT_FALSE(calls->hasDelegate(main.get())) << "steps out of the call delegates around a call";
    // Hanging up on the call screen has to do three things: end the call at the center, dismiss
    // the screen and put the main screen back among the delegates.
    ASSERT_TRUE(drv.tap("hangupCall"));
    drv.settle();
    EXPECT_FALSE(main->presentedViewController());
    EXPECT_TRUE(calls->hasDelegate(main.get()));
    ASSERT_EQ(calls->ended.size(), 1u);

    // A refusal is shown; a refused microphone places nothing.
    calls->refusal = "callee offline";
    post(Value{{"chatter", "carl"}, {"type", 0}});
    ASSERT_TRUE(drv.visibleAlert());
    EXPECT_EQ(drv.visibleAlert()->message, "callee offline");
    // Closes the refusal alert so that the next visible one can only be about the microphone.
    ASSERT_TRUE(drv.tapAlertButton(0));
    platform::AVAudioSession::sharedInstance().setRecordPermission(platform::AVAudioSessionRecordPermission::Denied);
    post(Value{{"chatter", "carl"}, {"type", 0}});
    // The refused call to carl was the second entry. The count staying at 2 shows that with the
    // microphone denied the request never reached the call center.
    EXPECT_EQ(calls->placed.size(), 2u);
    ASSERT_TRUE(drv.visibleAlert());
    EXPECT_EQ(drv.visibleAlert()->title, "无法使用麦克风");
}

TEST_F(MainTab, IncomingCallsShowOrEndByTypeStateAndSetting) {
    auto main = openMain();
    ASSERT_TRUE(main);
    ui::UIImagePickerController::setSourceTypeAvailable(ui::UIImagePickerControllerSourceTypeCamera, true);
    struct Case {
        const char* what;
        std::int64_t type;
        bool background;
        bool showPicker;
        std::int64_t status;
        bool shown;
        bool ended;
    };
    // Status 5 is what makes an incoming call act; status 1 neither shows nor ends anything. A
    // voice call is shown in both application states, a video call only in the foreground, and the
    // isShowPicker setting ends the call even when it would otherwise be shown.
    const Case cases[] = {
        {"voice, active", 0, false, false, 5, true, false},
        {"voice, background", 0, true, false, 5, true, false},
        {"video, active", 1, false, false, 5, true, false},
        {"video, background", 1, true, false, 5, false, true},
        {"isShowPicker ends every call", 0, false, true, 5, false, true},
        {"ringing status changes nothing", 0, false, false, 1, false, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Written for each row, false included, so the row that turns the setting on does not
        // affect the one after it.
        platform::UserDefaults::standardUserDefaults().setObject(MainViewController::kIsShowPickerDefault, c.showPicker);
        if (c.background) application()->enterBackground();
        // Hanging up in an earlier row also adds to this list, so it is emptied before the new
        // call rings.
        calls->ended.clear();
        CallSession s;
        s.sessionId = "in-" + std::to_string(++n);
        s.remoteUsername = "dora";
        s.type = c.type;
        s.status = c.status;
        s.isIncoming = true;
        calls->ring(s);
        drv.settle();
        auto screen = std::dynamic_pointer_cast<CallViewController>(main->presentedViewController());
        EXPECT_EQ(screen != nullptr, c.shown);
        EXPECT_EQ(calls->ended.size(), c.ended ? 1u : 0u);
        // Calls the main screen turns away by itself are ended with reason 3, under the id of the
        // session that rang.
        if (c.ended) EXPECT_EQ(calls->ended[0], std::make_pair(s.sessionId, std::int64_t{3}));
        if (screen) {
            EXPECT_TRUE(screen->isIncoming());
            EXPECT_EQ(screen->nameLabel->text(), "dora");
            // A second call while the screen is up does not reach the tab screen.
            CallSession other = s;
            other.sessionId = "other";
            // The main screen left the delegates when it presented the first call, so it neither
            // shows the second call nor ends it.
            calls->ring(other);
            drv.settle();
            EXPECT_TRUE(calls->ended.empty());
            if (!c.background) {
                ASSERT_TRUE(drv.tap("answerCall"));
                EXPECT_EQ(calls->answered.back(), s.sessionId);
                ASSERT_TRUE(drv.tap("hangupCall"));
            } else {
                // In the background row the screen is closed by a direct call instead of by taps,
                // and the call is not answered first.
                screen->hangup();
            }
            drv.settle();
            EXPECT_TRUE(calls->hasDelegate(main.get())) << "back after the screen closed";
        }
        // Undoes enterBackground, so the next row starts in the foreground.
        if (c.background) application()->enterForeground();
    }
}

// With the messaging client's call manager bound, a call out reaches it: signed out, it is
// refused with its own error; a ready incoming session opens the call screen.
TEST_F(MainTab, TheCallManagerPlacesTheCallsAndRingsTheScreen) {
    // SetUp installed the fake, and installIfNone works only on an empty slot, so the slot is
    // cleared first. This also has to happen before openMain, as the screen registers with the
    // center it finds then.
    CallCenter::install(nullptr);
    KQCallCenter::installIfNone();
    auto center = std::dynamic_pointer_cast<KQCallCenter>(CallCenter::shared());
    ASSERT_TRUE(center);
    auto main = openMain();
    ASSERT_TRUE(main);
    ASSERT_TRUE(center->hasDelegate(main.get()));
    // Both calls are made signed out, yet the empty name gets the invalid-user error and not the
    // login one, so the name is checked before the login state.
    for (auto [chatter, key] : {std::pair{"", "KQErrorInvalidUsernameNULL"}, {"bob", "KQErrorServerNotLogin"}}) {
        platform::NotificationCenter::defaultCenter().post(
            "callOutWithChatter", std::make_shared<Value>(Value{{"chatter", chatter}, {"type", 0}}));
        drv.settle();
        ASSERT_TRUE(drv.visibleAlert()) << key;
        EXPECT_EQ(drv.visibleAlert()->message, KQError::localizedDescriptionForKey(key));
        EXPECT_FALSE(main->presentedViewController());
        ASSERT_TRUE(drv.tapAlertButton(0));
    }

    // The call manager's status event for a ready incoming call.
    auto xmpp = XMPPCallSession::init();
    xmpp->setSessionId("incoming-1");
    xmpp->setCallStatus(5);
    // Not controlling the session means the other side started it; the screen then reports the
    // call as incoming.
    xmpp->setIsControlling(false);
    auto session = std::make_shared<KQCallSession>();
    session->setXmppSession(xmpp);
    session->setSessionChatter("dora");
    // Calls the center's own event handler directly, so no connection is needed. The center has to
    // translate the session into its id, name and direction before the main screen can present it.
    center->callSessionStatusChanged(session, 0, nullptr);
    drv.settle();
    auto screen = std::dynamic_pointer_cast<CallViewController>(main->presentedViewController());
    ASSERT_TRUE(screen);
    EXPECT_TRUE(screen->isIncoming());
    EXPECT_EQ(screen->session().sessionId, "incoming-1");
    EXPECT_EQ(screen->nameLabel->text(), "dora");
    // Closes the presented screen while the real center is still installed, before the fake takes
    // the slot back.
    screen->hangup();
    drv.settle();
    CallCenter::install(calls);
}

}  // namespace
