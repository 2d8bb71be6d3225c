// The chat settings list, the push options and push nickname, diagnostics and the backup page
// against the local messaging service: ann is this process's chat engine, signed in; the
// service's user record shows what the push screens sent.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <functional>
#include <filesystem>
#include <string>

#include "app/ClockSteps.h"
#include "app/MessagingSignIn.h"
#include "ChatService/KQChatManager/KQChatManager.h"
#include "ChatService/KQChatManager/types/KQChatText.h"
#include "ChatService/KQChatManager/types/KQConversation.h"
#include "ChatService/KQChatManager/types/KQError.h"
#include "ChatService/KQChatManager/types/KQMessage.h"
#include "ChatService/KQChatManager/types/KQTextMessageBody.h"
#include "ChatService/KQPushManager/KQPushNotificationOptions.h"
#include "TessaVo.h"
#include "Utility/DNS/KQConfigManager.h"
#include "Utility/IMCommon/XMPPManager/XMPPManager.h"
#include "Utility/database/DXDBManager.h"
#include "app/chatkit/KitFixtures.h"
#include "base/AppSettings.h"
#include "base/AppStrings.h"
#include "chat/ApplyViewController.h"
#include "chat/BackupViewController.h"
#include "chat/BlackListViewController.h"
#include "chat/DebugViewController.h"
#include "chat/EditNicknameViewController.h"
#include "chat/InvitationManager.h"
#include "chat/PushNotificationViewController.h"
#include "chat/SettingsViewController.h"
#include "chat/UserProfileEditViewController.h"
#include "peers/appserver/AppServer.h"
#include "peers/messaging/MessagingService.h"
#include "platform/NotificationCenter.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/UIApplication.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/UISwitch.h"
#include "platform/ui/UITableView.h"
#include "platform/ui/UIWindow.h"
#include "platform/ui/packages/ProgressHUD.h"
#include "platform/ui/testing/Driver.h"
#include "session/AppSession.h"
#include "support/AppPeers.h"
#include "support/PngReference.h"

namespace {

using namespace std::chrono_literals;
using platform::Value;

constexpr const char* kAnn = "13800138061";
constexpr const char* kBob = "13900139062";
constexpr const char* kPassword = "secret99";

// The service knows an account by the phone number followed by the store id, while the app
// server's createMember takes the bare phone. Anything asked of the engine or of the service's
// records has to go through this.
std::string messagingName(const std::string& phone) { return phone + kqtest::kTestStoreId; }
// Reference images are looked for beside this source file, so the path depends on the location the
// file was compiled from, not on the working directory. Snapshots go the other way: SetUp puts
// them under the working directory.
std::filesystem::path referenceDir() { return std::filesystem::path(__FILE__).parent_path() / "reference"; }

// Answers window() with the kit app's window and does nothing else. SetUp installs one for each
// case and TearDown takes it out again, so the shared application does not keep handing out the
// window between cases.
class HintWindow : public ui::UIApplicationDelegate {
public:
    explicit HintWindow(std::shared_ptr<ui::UIWindow> window) : window_(std::move(window)) {}
    std::shared_ptr<ui::UIWindow> window() const override { return window_; }

private:
    std::shared_ptr<ui::UIWindow> window_;
};

// One kit app and one set of peers serve the whole suite; session, navigation stack and driver are
// new for each case. What a case writes to the service or to the shared chat engine therefore
// lasts into the next one, so a case must set the state it relies on.
class ChatSettingsPeer : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Must exist before the first case object is built, because the drv member takes
        // kit_->app() in its initializer. The suite's set-up runs ahead of the fixture's
        // constructor.
        kit_ = new kit::KitApp(true);
        peers_ = new kqtest::AppPeers("chat_settings");
        ASSERT_TRUE(peers_->start()) << peers_->lastError();
        ASSERT_TRUE(peers_->server().createMember(kAnn, kPassword, kqtest::kTestStoreId, "Ann"));
        ASSERT_TRUE(peers_->server().createMember(kBob, kPassword, kqtest::kTestStoreId, "Bob"));
    }
    static void TearDownTestSuite() {
        // Reverse of the order of creation: the peers go while the kit app still exists.
        delete peers_;
        delete kit_;
    }

    void SetUp() override {
        AppSettings::setFilePath(peers_->settingsPath());
        // Earlier cases push the manual clock ahead through drv.advance and pump; each case starts
        // again from the present second.
        kit_->app().clock().setSecondsSince1970(static_cast<double>(std::time(nullptr)));
        auto& defaults = platform::UserDefaults::standardUserDefaults();
        // The engine's account name is kept here as its two parts, the bare phone and the store
        // id, which messagingName joins.
        defaults.setObject("username", Value(kAnn));
        defaults.setObject("doublestoreid", Value(kqtest::kTestStoreId));
        // User defaults outlive a case. The list case asserts that no bitrate is stored after a
        // cancel or a bad entry, which a leftover value would break.
        for (const char* key : {SettingsViewController::kUseIpDefault, SettingsViewController::kShowCallInfoDefault,
                                SettingsViewController::kBitrateDefault})
            defaults.removeObjectForKey(key);
        // A failure here ends SetUp and skips the case's body, but TearDown still runs, so
        // TearDown has to cope with a case that never signed in.
        ASSERT_TRUE(signIn());
        session = AppSession::make();
        drv.setSnapDir(std::filesystem::absolute("snapshots").string());
        ui::UIApplication::sharedApplication()->setDelegate(std::make_shared<HintWindow>(kit_->app().window()));
    }
    void TearDown() override {
        drv.advance(3);  // the hints of this case go
        // The screens leave the window before the sign-off, so none of them is showing while the
        // login state changes.
        drv.setRoot(nullptr);
        drv.settle();
        ui::UIApplication::sharedApplication()->setDelegate(nullptr);
        signOff();
        // Comes after signOff, which waits for the engine's answer, so the database is not closed
        // straight after merely asking for the sign-off.
        DXDBManager::closeTessavoDatabase();
        AppSettings::setFilePath("");
    }

    void signOff() {
        // Already idle when the sign-in failed or a case stopped between its own sign-out and the
        // next sign-in. Asking again would only bring the engine's error for nobody being signed
        // in.
        if (chat()->loginState() == KQChatManager::kLoginStateIdle) return;
        bool done = false;
        chat()->asyncLogoffWithUnbindDeviceToken(
            false, [&](const std::optional<Value>&, std::shared_ptr<KQError>) { done = true; },
            platform::DispatchQueue::main());
        pump([&] { return done; });
    }
    // The sign-off's steps wait on the manual clock: it moves on while the loop runs.
    bool pump(const std::function<bool()>& pred) { return kqtest::stepClockUntil(drv, pred); }

    static bool signIn() { return kqtest::signInToMessaging(peers_->messaging(), messagingName(kAnn), kPassword, true); }
    static std::shared_ptr<KQChatManager> chat() { return TessaVo::sharedInstance()->chatManager(); }
    // Read from the service itself, not from the client's copy, so a value found here has really
    // travelled there.
    static Value record() { return peers_->messaging().userRecord(kqtest::kTestMessagingAppKey, messagingName(kAnn)); }

    // Every call builds a new stack and a new base. A screen that pops itself leaves base on top,
    // which is how the cases see that it closed; a screen kept from an earlier call is no longer
    // part of nav.
    template <class Screen>
    std::shared_ptr<Screen> show(std::shared_ptr<Screen> screen) {
        // Pushed over a base screen, as the tab's stack holds it.
        nav = ui::makeController<ui::UINavigationController>();
        base = ui::makeController<ui::UIViewController>();
        nav->setViewControllers({base, screen});
        drv.setRoot(nav);
        drv.settle();
        return screen;
    }
    // Exact match against the hints the driver lists at this moment. A hint from an earlier step
    // still counts until the clock has moved on, hence the drv.advance(3) calls between steps that
    // look for the same text.
    bool hintShows(const std::string& text) const {
        for (const auto& h : drv.hints())
            if (h.text == text) return true;
        return false;
    }
    // Null when the view found under the id is not a table. The cases look the table up afresh at
    // each use, since show() replaces the screens.
    std::shared_ptr<ui::UITableView> table(const char* id) const {
        return std::dynamic_pointer_cast<ui::UITableView>(drv.find(id));
    }
    // Sets the stored push options on the service through the client, as another device would.
    void storeOptions(std::int64_t style, std::int64_t status, std::int64_t start, std::int64_t end) {
        auto options = std::make_shared<KQPushNotificationOptions>();
        options->setDisplayStyle(style);
        options->setNoDisturbStatus(status);
        // A start of -1 becomes 18446744073709551615 in the cast to unsigned; the push options
        // case expects the screen to read it back as -1.
        options->setNoDisturbingStartH(static_cast<std::uint64_t>(start));
        options->setNoDisturbingEndH(static_cast<std::uint64_t>(end));
        std::shared_ptr<KQError> error;
        chat()->updatePushOptions(options, &error);
        // An ASSERT in a helper returns from the helper only: the calling case is marked failed
        // but carries on with whatever options were stored before.
        ASSERT_FALSE(error) << error->description();
    }

    static kit::KitApp* kit_;
    static kqtest::AppPeers* peers_;
    std::shared_ptr<AppSession> session;
    std::shared_ptr<ui::UINavigationController> nav;
    std::shared_ptr<ui::UIViewController> base;
    ui::test::Driver drv{kit_->app()};
};
kit::KitApp* ChatSettingsPeer::kit_ = nullptr;
kqtest::AppPeers* ChatSettingsPeer::peers_ = nullptr;

// Has its own suite name because it needs no peers, and gtest does not let TEST and TEST_F share a
// suite. Both limits are inclusive: 150 and 1000 pass, 149 and 1001 do not. Blanks around the
// number and a leading plus are accepted, so " +300 " gives 300, while a lone "+" has no digits.
// The long run of nines does not fit a long and must give no value rather than a wrapped one.
TEST(ChatSettingsBitrate, TakesOneWholeNumberFrom150To1000) {
    const struct {
        const char* text;
        std::optional<long> value;
    } cases[] = {{"150", 150},   {"1000", 1000}, {" +300 ", 300}, {"149", std::nullopt}, {"1001", std::nullopt},
                 {"300k", std::nullopt}, {"3.5", std::nullopt}, {"", std::nullopt}, {"  ", std::nullopt},
                 {"-200", std::nullopt}, {"+", std::nullopt}, {"99999999999999999999999", std::nullopt}};
    for (const auto& c : cases) EXPECT_EQ(SettingsViewController::acceptedBitrate(c.text), c.value) << '"' << c.text << '"';
}

TEST_F(ChatSettingsPeer, TheListShowsAndWritesTheClientsOptions) {
    // Set before the screen is built, so that the switches start from known values: auto login on
    // and IP off. The toggles below must then turn them to off and on.
    chat()->setIsAutoLoginEnabled(true);
    chat()->setIsUseIp(false);
    auto screen = show(ui::makeController<SettingsViewController>(session, ui::UITableViewStylePlain));
    const auto rows = drv.rows(table("settingsTable"));
    ASSERT_EQ(rows.size(), 10u);
    EXPECT_EQ(rows[0].texts.front(), appString("setting.autoLogin"));
    EXPECT_EQ(rows[9].texts.front(), appString("setting.setBitrate"));
    EXPECT_TRUE(screen->autoLoginSwitch()->isOn());
    EXPECT_FALSE(screen->ipSwitch()->isOn());
    EXPECT_TRUE(drv.findByText(appFormat("setting.loginUser", {messagingName(kAnn)})));
    ASSERT_TRUE(drv.snapshot("chat_settings"));
    EXPECT_TRUE(kqtest::looksLikeReference(drv.snapshots().back(), referenceDir()));

    // The IP switch: the client and the user default at once; the call statistics default.
    ASSERT_TRUE(drv.toggle("settingsUseIp"));
    EXPECT_TRUE(chat()->isUseIp());
    auto& defaults = platform::UserDefaults::standardUserDefaults();
    // SetUp removed this key, so finding it shows that the toggle wrote it. The ASSERT also guards
    // the dereference on the next line.
    ASSERT_TRUE(defaults.objectForKey(SettingsViewController::kUseIpDefault));
    EXPECT_EQ(*defaults.objectForKey(SettingsViewController::kUseIpDefault), Value(true));
    ASSERT_TRUE(drv.toggle("settingsShowCallInfo"));
    EXPECT_TRUE(defaults.boolForKey(SettingsViewController::kShowCallInfoDefault));
    ASSERT_TRUE(drv.toggle("settingsDeleteConversation"));
    // Compared with the switch instead of a fixed value, because this case does not set the
    // option's starting state.
    EXPECT_EQ(chat()->isAutoDeleteConversationWhenLeaveGroup(), screen->delConversationSwitch()->isOn());
    ASSERT_TRUE(drv.toggle("settingsAutoLogin"));
    EXPECT_FALSE(chat()->isAutoLoginEnabled());
    // The chat manager is shared by the whole process, so the IP option would otherwise stay on
    // for the following cases.
    chat()->setIsUseIp(false);

    // The bitrate prompt: valid entries stored, the rest give the hint, cancel does nothing.
    auto enter = [&](const std::string& text, bool ok) {
        // Row 9 is the bitrate row checked above. Each entry opens the prompt anew, as both
        // buttons close it.
        EXPECT_TRUE(drv.selectRow(table("settingsTable"), ui::NSIndexPath::indexPathForRow(9, 0)));
        EXPECT_TRUE(drv.visibleAlert());
        EXPECT_TRUE(drv.typeInAlert(0, text));
        EXPECT_TRUE(drv.tapAlertButton(appString(ok ? "ok" : "cancel")));
        drv.settle();
    };
    // 300 is an acceptable rate, so an empty default afterwards can only be due to the cancel.
    enter("300", false);
    EXPECT_FALSE(defaults.objectForKey(SettingsViewController::kBitrateDefault));
    EXPECT_FALSE(hintShows(appString("setting.setBitrateTips")));
    for (const char* bad : {"149", "1001", "300k", "3.5", ""}) {
        enter(bad, true);
        EXPECT_TRUE(hintShows(appString("setting.setBitrateTips"))) << bad;
        EXPECT_FALSE(defaults.objectForKey(SettingsViewController::kBitrateDefault)) << bad;
        // Lets the hint run out. Without this, the hint of "149" would still satisfy the check for
        // "1001", and the check after the valid entries would find an old one.
        drv.advance(3);
    }
    // The two ends of the range go through the whole prompt here, and the second must replace the
    // stored 150 with 1000.
    enter("150", true);
    EXPECT_EQ(defaults.integerForKey(SettingsViewController::kBitrateDefault), 150);
    enter("1000", true);
    EXPECT_EQ(defaults.integerForKey(SettingsViewController::kBitrateDefault), 1000);
    EXPECT_FALSE(hintShows(appString("setting.setBitrateTips")));

    // The entries open their screens.
    const struct {
        long row;
        std::function<bool(const std::shared_ptr<ui::UIViewController>&)> is;
    } entries[] = {
        {1, [](auto c) { return bool(std::dynamic_pointer_cast<PushNotificationViewController>(c)); }},
        {2, [](auto c) { return bool(std::dynamic_pointer_cast<BlackListViewController>(c)); }},
        {3, [](auto c) { return bool(std::dynamic_pointer_cast<DebugViewController>(c)); }},
        {6, [](auto c) { return bool(std::dynamic_pointer_cast<EditNicknameViewController>(c)); }},
        {8, [](auto c) { return bool(std::dynamic_pointer_cast<UserProfileEditViewController>(c)); }},
    };
    for (const auto& entry : entries) {
        ASSERT_TRUE(drv.selectRow(table("settingsTable"), ui::NSIndexPath::indexPathForRow(entry.row, 0)));
        drv.settle();
        EXPECT_TRUE(entry.is(drv.topViewController())) << entry.row;
        // Back to the settings list before the next row is chosen, since table() has to find it
        // again and the screens would otherwise pile up.
        nav->popToViewController(screen, false);
        drv.settle();
    }
}

TEST_F(ChatSettingsPeer, SignOutEmptiesTheApplyListAndPostsTheSignedOutState) {
    auto applies = ApplyViewController::shareController();
    // The apply list is a single controller shared by the process, so it gets this case's session
    // here and is put back at the end.
    applies->setSession(session);
    ASSERT_TRUE(applies->addNewApply(Value{{"title", messagingName(kBob)}, {"username", messagingName(kBob)},
                                           {"applyMessage", "hi"}, {"applyStyle", 0}}));
    // A count, not a flag: the second sign-out below has to be told apart from the first.
    int posted = 0;
    bool lastState = true;
    auto token = platform::NotificationCenter::defaultCenter().addObserver(
        "loginStateChange", nullptr, nullptr, [&](const platform::Notification& n) {
            ++posted;
            // The notification carries its bool as an untyped shared pointer. The static cast
            // checks nothing, so the type here must stay the same as the one the poster uses.
            lastState = *std::static_pointer_cast<bool>(n.object);
        });
    auto screen = show(ui::makeController<SettingsViewController>(session, ui::UITableViewStylePlain));
    // The button is below the ten rows.
    ASSERT_TRUE(drv.scrollTo(table("settingsTable"), ui::CGPointMake(0, 200)));
    ASSERT_TRUE(drv.tap("settingsLogout"));
    ASSERT_TRUE(pump([&] { return posted == 1; }));
    EXPECT_FALSE(lastState);
    EXPECT_EQ(chat()->loginState(), KQChatManager::kLoginStateIdle);
    // Only the list on display is emptied; the stored record is checked further down.
    EXPECT_TRUE(applies->dataSource().empty());
    drv.settle();
    EXPECT_FALSE(drv.hud().has_value());

    // Nobody signed in (1002): as a sign-out.
    drv.settle();
    screen->logoutAction();  // the indicator of the first covered the button
    // Reaching 2 shows that a sign-out with nobody signed in still posts the state, so listeners
    // are not left waiting.
    ASSERT_TRUE(pump([&] { return posted == 2; }));
    EXPECT_FALSE(lastState);
    // The observer writes to locals of this case by reference, so it must be gone before they are.
    // Removing it here also keeps the sign-in below out of the count.
    platform::NotificationCenter::defaultCenter().removeObserver(token);

    // The stored record stays and is listed again by the next sign-in's rebuild.
    const auto stored = InvitationManager::sharedInstance().applyEmtitiesWithloginUser(messagingName(kAnn));
    ASSERT_TRUE(stored);
    ASSERT_EQ(stored->size(), 1u);
    EXPECT_EQ(stored->front().applicantUsername, messagingName(kBob));
    // The rebuild lists the records of the signed-in user, so ann has to be back before
    // loadDataSourceFromLocalDB is called.
    ASSERT_TRUE(signIn());
    applies->loadDataSourceFromLocalDB();
    // Waits for the indicator to go as well as for the row, so no loading state is left for the
    // clean-up.
    EXPECT_TRUE(pump([&] { return applies->dataSource().size() == 1 && !drv.hud(); }));
    if (!applies->dataSource().empty())
        EXPECT_EQ(applies->dataSource().front()->applicantUsername, messagingName(kBob));
    // The controller and the user defaults both outlive the case, and SetUp resets neither the
    // apply list nor the value under ann's messaging name.
    applies->clear();
    applies->setSession(nullptr);
    platform::UserDefaults::standardUserDefaults().setObject(messagingName(kAnn), Value());
}

TEST_F(ChatSettingsPeer, PushOptionsAreEditedOnTheScreenAndSentOnlyWhenChanged) {
    // A known starting point on the service, which keeps options from one case to the next. The
    // screen must show exactly these: status 2, no hours and the display switch off.
    storeOptions(0, 2, -1, -1);
    auto screen = show(ui::makeController<PushNotificationViewController>(session, ui::UITableViewStylePlain));
    EXPECT_EQ(screen->noDisturbingStatus(), 2);
    EXPECT_EQ(screen->noDisturbingStart(), -1);
    EXPECT_EQ(screen->noDisturbingEnd(), -1);
    EXPECT_FALSE(screen->pushDisplaySwitch()->isOn());
    // Reads the marks of the three mode rows in section 1. A row without a visible cell counts as
    // unmarked, so it is the one expected checkmark that carries the proof.
    auto checked = [&] {
        std::vector<ui::UITableViewCellAccessoryType> marks;
        for (long row = 0; row < 3; ++row) {
            auto cell = table("pushOptionsTable")->cellForRowAtIndexPath(ui::NSIndexPath::indexPathForRow(row, 1));
            marks.push_back(cell ? cell->accessoryType() : ui::UITableViewCellAccessoryNone);
        }
        return marks;
    };
    using ui::UITableViewCellAccessoryCheckmark;
    using ui::UITableViewCellAccessoryNone;
    // Status 2 marks the third row.
    EXPECT_EQ(checked(), (std::vector{UITableViewCellAccessoryNone, UITableViewCellAccessoryNone, UITableViewCellAccessoryCheckmark}));
    ASSERT_TRUE(drv.snapshot("push_options"));
    EXPECT_TRUE(kqtest::looksLikeReference(drv.snapshots().back(), referenceDir()));

    // All day asks first: "no" changes nothing, "yes" marks it.
    ASSERT_TRUE(drv.selectRow(table("pushOptionsTable"), ui::NSIndexPath::indexPathForRow(0, 1)));
    ASSERT_TRUE(drv.visibleAlert());
    EXPECT_EQ(drv.visibleAlert()->message, appString("setting.sureNotDisturb"));
    ASSERT_TRUE(drv.tapAlertButton(appString("no")));
    drv.settle();
    EXPECT_EQ(screen->noDisturbingStatus(), 2);
    ASSERT_TRUE(drv.selectRow(table("pushOptionsTable"), ui::NSIndexPath::indexPathForRow(0, 1)));
    ASSERT_TRUE(drv.tapAlertButton(appString("yes")));
    drv.settle();
    EXPECT_EQ(checked(), (std::vector{UITableViewCellAccessoryCheckmark, UITableViewCellAccessoryNone, UITableViewCellAccessoryNone}));
    // Choosing all day also sets the hours, from -1 and -1 to 0 and 24. So far this is on the
    // screen only.
    EXPECT_EQ(screen->noDisturbingStart(), 0);
    EXPECT_EQ(screen->noDisturbingEnd(), 24);

    // Back discards; saving without a change sends nothing and still pops.
    nav->popViewControllerAnimated(false);
    drv.settle();
    // Differs from both the first stored options and the discarded all-day choice, so the next
    // screen can only show the switch on by having read these.
    storeOptions(1, 1, 22, 7);
    // Taken after storeOptions, so it serves twice: the save without a change must leave the
    // record equal to it, and the later save must make the record differ.
    const Value before = record();
    screen = show(ui::makeController<PushNotificationViewController>(session, ui::UITableViewStylePlain));
    EXPECT_TRUE(screen->pushDisplaySwitch()->isOn());
    ASSERT_TRUE(drv.tap("pushOptionsSave"));
    drv.settle();
    EXPECT_EQ(drv.topViewController(), base);
    EXPECT_EQ(record(), before);

    // Night to all day, details off: the mode, both hours and the style reach the service.
    screen = show(ui::makeController<PushNotificationViewController>(session, ui::UITableViewStylePlain));
    ASSERT_TRUE(drv.toggle("pushDisplaySwitch"));
    ASSERT_TRUE(drv.selectRow(table("pushOptionsTable"), ui::NSIndexPath::indexPathForRow(0, 1)));
    ASSERT_TRUE(drv.tapAlertButton(appString("yes")));
    ASSERT_TRUE(drv.tap("pushOptionsSave"));
    drv.settle();
    EXPECT_EQ(drv.topViewController(), base);
    // The screen has already popped, which says nothing about the service having the options, so
    // the record itself is watched for a change.
    ASSERT_TRUE(drv.waitUntil([&] { return record() != before; }, 10s)) << record().dump();
    const Value after = record();
    // Style went from 1 to 0 and the hours from 22 and 7 to 0 and 24. The default is a null Value,
    // so a key absent from the record fails the comparison instead of passing as 0.
    EXPECT_EQ(after.value("notification_display_style", Value()), Value(0)) << after.dump();
    EXPECT_EQ(after.value("notification_no_disturbing", Value()), Value(true)) << after.dump();
    EXPECT_EQ(after.value("notification_no_disturbing_start", Value()), Value(0)) << after.dump();
    EXPECT_EQ(after.value("notification_no_disturbing_end", Value()), Value(24)) << after.dump();
}

TEST_F(ChatSettingsPeer, ThePushNicknameIsRefusedEmptyAndSetOnTheService) {
    auto screen = show(ui::makeController<EditNicknameViewController>(session));
    ASSERT_TRUE(drv.snapshot("push_nickname"));
    EXPECT_TRUE(kqtest::looksLikeReference(drv.snapshots().back(), referenceDir()));
    // Nothing has been typed yet, so this saves an empty field.
    ASSERT_TRUE(drv.tap("nicknameSave"));
    ASSERT_TRUE(drv.visibleAlert());
    EXPECT_EQ(drv.visibleAlert()->message, appString("setting.namenotempty"));
    ASSERT_TRUE(drv.tapAlertButton(appString("ok")));
    drv.settle();
    EXPECT_EQ(drv.topViewController(), screen);

    ASSERT_TRUE(drv.type("nicknameField", "Annie"));
    EXPECT_EQ(screen->tipLabel->textColor(), ui::UIColor::redColor());
    ASSERT_TRUE(drv.tap("nicknameSave"));
    ASSERT_TRUE(drv.waitUntil([&] { return drv.topViewController() == base; }, 10s));
    // Checked without another wait: the screen may pop only after the nickname is set in the
    // client and on the service. Popping as soon as the request is sent would break these two
    // lines.
    EXPECT_EQ(chat()->apnsNickname(), "Annie");
    EXPECT_EQ(record().value("nickname", ""), "Annie") << record().dump();

    // Blanks are a nickname.
    screen = show(ui::makeController<EditNicknameViewController>(session));
    ASSERT_TRUE(drv.type("nicknameField", "  "));
    ASSERT_TRUE(drv.tap("nicknameSave"));
    ASSERT_TRUE(drv.waitUntil([&] { return drv.topViewController() == base; }, 10s));
    // Both blanks arrive untrimmed; only a field with no characters at all is refused.
    EXPECT_EQ(record().value("nickname", ""), "  ") << record().dump();
}

TEST_F(ChatSettingsPeer, DiagnosticsShowTheVersionAndUploadTheLog) {
    auto screen = show(ui::makeController<DebugViewController>(session, ui::UITableViewStylePlain));
    const auto rows = drv.rows(table("debugTable"));
    ASSERT_EQ(rows.size(), 1u);
    auto texts = rows[0].texts;
    // Sorted on both sides, so the case checks which texts the row holds and not the order in
    // which the cell lists them.
    std::sort(texts.begin(), texts.end());
    auto expected = std::vector<std::string>{appString("setting.sdkVersion"), TessaVo::sharedInstance()->sdkVersion()};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(texts, expected);
    ASSERT_TRUE(drv.snapshot("diagnostics"));
    EXPECT_TRUE(kqtest::looksLikeReference(drv.snapshots().back(), referenceDir()));
    ASSERT_TRUE(drv.tap("debugUploadLog"));
    // Ends on a failure hint as well as on success, so a failed upload does not use up the full 20
    // seconds. The check after the wait then tells which of the two it was.
    ASSERT_TRUE(drv.waitUntil([&] {
        for (const auto& h : drv.hints())
            if (h.text == appString("setting.uploadLogDone") || h.text.rfind("Upload", 0) == 0 || h.text.find("失败") != std::string::npos)
                return true;
        return false;
    }, 20s));
    EXPECT_TRUE(hintShows(appString("setting.uploadLogDone")));
    ASSERT_TRUE(drv.tap("debugBack"));
    drv.settle();
    EXPECT_EQ(drv.topViewController(), base);
}

TEST_F(ChatSettingsPeer, BackupAndRestoreBringTheHistoryBack) {
    std::shared_ptr<KQError> error;
    auto text = KQMessage::initWithReceiver(messagingName(kBob),
                                            {KQTextMessageBody::initWithChatObject(KQChatText::initWithText("kept"))});
    chat()->sendMessage(text, nullptr, &error);
    ASSERT_FALSE(error) << error->description();
    // Kept because the restored message is looked up by this id at the end; finding the
    // conversation alone would not prove that this message came back.
    const std::string id = text->messageId().value_or("");

    auto screen = show(ui::makeController<BackupViewController>(session));
    ASSERT_TRUE(drv.snapshot("chat_backup"));
    EXPECT_TRUE(kqtest::looksLikeReference(drv.snapshots().back(), referenceDir()));
    ASSERT_TRUE(drv.tap("backupStart"));
    // The restore below puts its own indicator in screen->hud, so the backup's is held here to be
    // compared and watched separately.
    auto backupHud = screen->hud;
    ASSERT_TRUE(backupHud);
    // The backup's block claims the client's one job on the global queue: the restore is
    // asked once it holds it (or has already finished), not before.
    ASSERT_TRUE(drv.waitUntil([&] { return chat()->backupOptions() != nullptr || hintShows("备份完成"); }, 30s));
    // A restore asked while the backup runs (the indicator covers the buttons, so not by a
    // tap) gets the client's refusal and no lasting indicator.
    screen->restoreAction();
    auto refusedHud = screen->hud;
    ASSERT_NE(refusedHud, backupHud);
    ASSERT_TRUE(drv.waitUntil([&] { return hintShows("备份完成"); }, 60s));
    // Whether refused or run after the backup, neither indicator stays.
    ASSERT_TRUE(drv.waitUntil([&] { return !backupHud->isShowing() && !refusedHud->isShowing(); }, 60s));

    // The history goes locally, then comes back from the service.
    // The job is released just after its final report.
    ASSERT_TRUE(drv.waitUntil([&] { return chat()->backupOptions() == nullptr; }, 10s));
    // Without this the final look-up would find the local copy and prove nothing about the
    // restore.
    ASSERT_TRUE(chat()->removeConversationByChatter(messagingName(kBob), true));
    // Clears the hints of the first round. The wait below takes any hint starting with 恢复 as the
    // result, and one left by the earlier restore request could be mistaken for it.
    drv.advance(3);
    ASSERT_TRUE(drv.tap("restoreStart"));
    auto restoreHud = screen->hud;
    std::string result;
    // Any outcome that starts with 恢复 ends the wait, and the whole text is compared afterwards, so
    // a failed restore shows its own message at once instead of a timeout.
    ASSERT_TRUE(drv.waitUntil([&] {
        for (const auto& h : drv.hints())
            if (h.text.rfind("恢复", 0) == 0) result = h.text;
        return !result.empty();
    }, 60s));
    EXPECT_EQ(result, "恢复完成");
    EXPECT_DOUBLE_EQ(restoreHud->progress(), 1.0);
    EXPECT_FALSE(restoreHud->isShowing());
    auto conversation = chat()->conversationForChatter(messagingName(kBob), false);
    ASSERT_TRUE(conversation);
    // The message must come back under the id it was sent with, not as a new copy.
    EXPECT_TRUE(conversation->loadMessageWithId(id));
}

}  // namespace
