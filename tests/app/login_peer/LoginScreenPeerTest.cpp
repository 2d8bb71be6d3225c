// The sign-in screen driven as a member would, against the app server peer and the messaging
// service: the form checks, the sign-in with its member record and the root swap to "Main",
// refusals (with the server's own text), no network, a cookie answer "fail", a messaging
// sign-in that fails, and no reply at all.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "app/MessagingSignIn.h"
#include "ChatService/KQChatManager/KQChatManager.h"
#include "TessaVo.h"
#include "Utility/DNS/KQConfigManager.h"
#include "Utility/IMCommon/XMPPManager/XMPPManager.h"
#include "Utility/database/DXDBManager.h"
#include "accounts/ForthViewController.h"
#include "accounts/LoginViewController.h"
#include "peers/appserver/AppServer.h"
#include "peers/messaging/MessagingService.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/net/Reachability.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/UIStoryboard.h"
#include "platform/ui/UITextField.h"
#include "platform/ui/testing/Driver.h"
#include "base/AppSettings.h"
#include "api/transport/DownloadManager.h"
#include "circle/QQFriendCircleCell.h"
#include "circle/QQFriendCircleViewController.h"
#include "shell/ShellScenes.h"
#include "platform/ui/UITabBarController.h"
#include "support/AppPeers.h"
#include "support/AppSettingsFile.h"
#include "wallet/PromotionManagementController.h"
#include "wallet/WithdrawCashViewController.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::Value;

constexpr const char* kPhone = "13800138000";
constexpr const char* kPassword = "secret99";
constexpr const char* kMessagingName = "138001380008";  // the phone and the build's store id

class LoginScreenPeer : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        peers_ = new kqtest::AppPeers("login-screen");
        ASSERT_TRUE(peers_->start()) << peers_->lastError();
        messaging_ = &peers_->messaging();
        server_ = &peers_->server();
        folder_ = &peers_->folder();
        ASSERT_TRUE(server_->createMember(kPhone, kPassword, kqtest::kTestStoreId, "Ann"));
    }
    static void TearDownTestSuite() {
        delete peers_;
        peers_ = nullptr;
    }
    static std::string settingsPath() { return peers_->settingsPath(); }

    void SetUp() override {
        ASSERT_TRUE(server_->isRunning() && messaging_->isRunning());
        AppSettings::setFilePath(settingsPath());
        server_->clearRequests();
        server_->clearFaults();
        // The signature carries the time: the test's clock starts at the real one.
        app.clock().setSecondsSince1970(platform::SystemClock().secondsSince1970());
        auto facade = TessaVo::sharedInstance();
        Value params = messaging_->clientServerParams();
        params[TessaVo::kAppkey] = kqtest::kTestMessagingAppKey;
        ASSERT_FALSE(facade->registerPrivateServerWithParams(params));
        XMPPManager::sharedInstance()->setTrustedCAFile(messaging_->caFile().string());
        KQConfigManager::shareManager()->setLoginInfo(Value::object());
        drv.setRoot(ui::UIStoryboard::storyboardWithName("Login")->instantiateViewControllerWithIdentifier("Login"));
        login = drv.top<LoginViewController>();
        ASSERT_TRUE(login);
    }

    void TearDown() override {
        server_->clearFaults();
        EXPECT_TRUE(kqtest::signOffMessaging(drv));
        DXDBManager::closeTessavoDatabase();
        AppSettings::setFilePath("");
    }

    // Clears both fields and types into them as a member would.
    void fill(const std::string& phone, const std::string& password) {
        login->userName->setText("");
        login->passWord->setText("");
        if (!phone.empty()) ASSERT_TRUE(drv.type("userName", phone));
        if (!password.empty()) ASSERT_TRUE(drv.type("passWord", password));
    }

    std::vector<std::string> toastTexts() const {
        std::vector<std::string> texts;
        for (const auto& t : drv.toasts()) texts.push_back(t.text);
        return texts;
    }

    // The sign-in's requests as "act/op" (the main tab's own version check left out).
    static std::vector<std::string> routes() {
        std::vector<std::string> out;
        for (const auto& r : server_->requests()) {
            const std::string route = r["act"].get<std::string>() + "/" + r["op"].get<std::string>();
            if (route != "api_upgrade/isnew_versions") out.push_back(route);
        }
        return out;
    }

    // The root is the scene "Main".
    bool showsMain() const {
        auto root = drv.root<ui::UITabBarController>();
        return root && root->storyboardIdentifier() == "Main";
    }

    static platform::UserDefaults& defaults() { return platform::UserDefaults::standardUserDefaults(); }

    // Signs in on the screen, waits for the kept key, and opens the me tab's row.
    void signInAndOpenMeRow(const std::string& title) {
        fill(kPhone, kPassword);
        ASSERT_TRUE(drv.tap("loginBtn"));
        ASSERT_TRUE(drv.waitUntil([&] { return showsMain() && LoginViewController::signInKey().has_value(); }, 60s));
        ASSERT_TRUE(drv.tapTab(3));
        drv.settle();
        auto me = drv.top<ForthViewController>();
        ASSERT_TRUE(me);
        const auto row = std::find(me->ListNameAry.begin(), me->ListNameAry.end(), title);
        ASSERT_NE(row, me->ListNameAry.end());
        ASSERT_TRUE(drv.selectRow(me->tableView, ui::NSIndexPath{0, long(row - me->ListNameAry.begin())}));
        drv.settle();
    }

    ui::test::App app{{.screen = {320, 568}, .scenes = app::registerAllScenes}};
    ui::test::Driver drv{app};
    std::shared_ptr<LoginViewController> login;

    static kqtest::AppPeers* peers_;
    static const fs::path* folder_;
    static peers::MessagingService* messaging_;
    static peers::AppServer* server_;
};

kqtest::AppPeers* LoginScreenPeer::peers_ = nullptr;
const fs::path* LoginScreenPeer::folder_ = nullptr;
peers::MessagingService* LoginScreenPeer::messaging_ = nullptr;
peers::AppServer* LoginScreenPeer::server_ = nullptr;

// The empty-field checks are reached with what the screen shows at first (the button is
// enabled until a field changes): the last member's phone, or nothing.
TEST_F(LoginScreenPeer, FormChecksShowAToastAndSendNothing) {
    struct Case {
        const char* storedPhone;
        const char* phone;  // typed
        const char* password;
        const char* toast;
    } cases[] = {
        {"", "", "", "请输入手机号码"},
        {kPhone, "", "", "请输入密码"},
        {"", "1380013800", "123456", "请输入正确的手机号码"},
        {"", "138001380001", "123456", "请输入正确的手机号码"},
        {"", kPhone, "12345", "密码至少为6位"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.storedPhone) + " / " + c.phone + " / " + c.password);
        if (*c.storedPhone) defaults().setObject("username", c.storedPhone);
        else defaults().removeObjectForKey("username");
        drv.setRoot(ui::UIStoryboard::storyboardWithName("Login")->instantiateViewControllerWithIdentifier("Login"));
        login = drv.top<LoginViewController>();
        EXPECT_EQ(login->userName->text(), c.storedPhone);
        if (*c.phone) fill(c.phone, c.password);
        ASSERT_TRUE(drv.tap("loginBtn"));
        EXPECT_EQ(toastTexts(), std::vector<std::string>{c.toast});
        ASSERT_EQ(drv.toasts().size(), 1u);
        EXPECT_DOUBLE_EQ(drv.toasts()[0].remaining, 2);
        EXPECT_FALSE(drv.hud());
        drv.advance(2);
        EXPECT_TRUE(drv.toasts().empty());
    }
    EXPECT_TRUE(server_->requests().empty());

    // The button is enabled exactly while both fields hold text.
    fill("", "");
    ASSERT_TRUE(drv.type("userName", "1"));
    EXPECT_FALSE(login->loginBtn->isEnabled());
    ASSERT_TRUE(drv.type("passWord", "x"));
    EXPECT_TRUE(login->loginBtn->isEnabled());
}

TEST_F(LoginScreenPeer, SignInStoresTheMemberAndShowsMain) {
    fill(kPhone, kPassword);
    ASSERT_TRUE(drv.tap("loginBtn"));
    ASSERT_TRUE(drv.waitUntil([&] { return showsMain(); }, 60s)) << drv.dumpTree();
    // The cookie goes after the messaging sign-in returned; its reply writes the key.
    ASSERT_TRUE(drv.waitUntil([&] { return LoginViewController::signInKey().has_value(); }, 30s));
    // The sign-in's own requests; the platform tab, the first the main screen shows, asks for
    // its settings, notices and service account beside them.
    const std::set<std::string> platformTab = {"system_setting/get_app_setting", "chat/get_system_notice",
                                               "chat/is_store", "chat/get_platform_name"};
    std::vector<std::string> signIn;
    for (const auto& route : routes())
        if (!platformTab.count(route)) signIn.push_back(route);
    EXPECT_EQ(signIn, (std::vector<std::string>{"login/index", "chat/set_cookie"})) << ::testing::PrintToString(routes());
    Value cookie;
    for (const auto& r : server_->requests())
        if (r["act"] == "chat" && r["op"] == "set_cookie") cookie = r["form"];
    const Value member = server_->member(kPhone);
    EXPECT_EQ(cookie, (Value{{"key", member["key"]}, {"storeid", "8"}, {"username", kPhone}, {"ver", "1.0.0"}}));
    EXPECT_EQ(member["cookie_key"], member["key"]);

    EXPECT_EQ(defaults().stringForKey("username"), kPhone);
    EXPECT_FALSE(defaults().boolForKey("is_store"));
    EXPECT_EQ(defaults().stringForKey("member_id"), std::to_string(member["member_id"].get<long long>()));
    EXPECT_EQ(defaults().stringForKey("doublestoreid"), "8");
    EXPECT_EQ(defaults().stringForKey("nickname"), "Ann");
    // The key is kept out of user defaults, in an owner-only file.
    EXPECT_EQ(LoginViewController::signInKey(), member["key"].get<std::string>());
    EXPECT_FALSE(defaults().objectForKey("key").has_value());
    EXPECT_EQ(defaults().stringForKey("keyUsername"), kPhone);
    EXPECT_EQ(defaults().stringForKey("kq_lastLogin_username"), kMessagingName);

    auto chat = TessaVo::sharedInstance()->chatManager();
    EXPECT_TRUE(chat->isLoggedIn());
    EXPECT_TRUE(chat->isAutoLoginEnabled());
    EXPECT_EQ(chat->apnsNickname(), "Ann");
    EXPECT_FALSE(drv.hud());
    EXPECT_FALSE(drv.visibleAlert());

    // Back at the sign-in screen later, the phone field shows the last member.
    drv.setRoot(ui::UIStoryboard::storyboardWithName("Login")->instantiateViewControllerWithIdentifier("Login"));
    EXPECT_EQ(drv.top<LoginViewController>()->userName->text(), kPhone);
}

// What the sign-in keeps is what the screens that carry the key send: straight after a real
// sign-in the member withdraws from the me tab's promotion management, every step accepted.
TEST_F(LoginScreenPeer, TheKeptKeyCarriesAWithdrawalFromTheMeTab) {
    ASSERT_TRUE(server_->setPromotionState(
        Value{{"balances", {{kPhone, "80.00"}}}, {"fee", {{"percent", 1}, {"minimum", "2.00"}}}}));
    ASSERT_NO_FATAL_FAILURE(signInAndOpenMeRow("推广管理"));
    auto promotion = drv.top<PromotionManagementController>();
    ASSERT_TRUE(promotion);
    // The amount row shows what the server holds.
    ASSERT_TRUE(drv.waitUntil([&] { return promotion->salary == "80.00"; }, 30s));
    ASSERT_TRUE(drv.selectRow(promotion->tableView(), ui::NSIndexPath::indexPathForRow(0, 1)));
    drv.settle();
    auto withdraw = drv.top<WithdrawCashViewController>();
    ASSERT_TRUE(withdraw);
    // Enabled once "info" has answered: no "登录已失效" in its place.
    ASSERT_TRUE(drv.waitUntil([&] { return withdraw->sendButton->isEnabled(); }, 30s));
    EXPECT_TRUE(drv.hints().empty());
    EXPECT_EQ(withdraw->cash->attributedText()->string(), "您当前可用于提现￥80.00元");
    ASSERT_TRUE(drv.type(withdraw->numberOfBankCard, "6222020200112233"));
    ASSERT_TRUE(drv.type(withdraw->carderName, "Ann"));
    ASSERT_TRUE(drv.type(withdraw->money, "50"));
    ASSERT_TRUE(drv.tap(withdraw->sendButton));
    ASSERT_TRUE(drv.waitUntil([&] { return drv.visibleAlert().has_value(); }, 30s));
    EXPECT_EQ(drv.visibleAlert()->message, "您的手续费用为￥2.00,是否继续?");
    ASSERT_TRUE(drv.tapAlertButton("确定"));
    ASSERT_TRUE(drv.waitUntil([&] { return withdraw->moneyCash == "28.00"; }, 30s));
    bool done = false;
    for (const auto& h : drv.hints()) done = done || h.text == "提现成功";
    EXPECT_TRUE(done);
    const Value state = server_->promotionState();
    EXPECT_EQ(state["balances"][kPhone], "28.00");
    ASSERT_EQ(state["withdrawals"].size(), 1u);
    EXPECT_EQ(state["withdrawals"][0]["member"], kPhone);
    EXPECT_EQ(state["withdrawals"][0]["amount"], "50.00");
}

// The same for the friend circle: the member's own post goes from the feed.
TEST_F(LoginScreenPeer, TheKeptKeyDeletesTheMembersOwnPost) {
    const Value post{{"member", kPhone}, {"text", "mine"}, {"time", 1700000000}};
    const Value made = server_->setCircle(Value{{"posts", Value::array({post})}});
    ASSERT_FALSE(made.is_null());
    const std::string own = made["posts"][0];
    ASSERT_NO_FATAL_FAILURE(signInAndOpenMeRow("朋友圈"));
    auto feed = drv.top<QQFriendCircleViewController>();
    ASSERT_TRUE(feed);
    ASSERT_TRUE(drv.waitUntil([&] { return feed->dataSource.size() == 1; }, 30s));
    auto cell = std::dynamic_pointer_cast<QQFriendCircleCell>(
        feed->tableView()->cellForRowAtIndexPath(ui::NSIndexPath::indexPathForRow(1, 0)));
    ASSERT_TRUE(cell);
    ASSERT_TRUE(drv.tap(cell->deleteBtn));
    ASSERT_TRUE(drv.tapAlertButton("删除"));
    ASSERT_TRUE(drv.waitUntil([&] { return feed->dataSource.empty(); }, 30s));
    const auto record = server_->circleRecord();
    for (const auto& p : record["posts"]) EXPECT_NE(p["friend_id"], own);
}

TEST_F(LoginScreenPeer, RefusedSignInShowsOneToastAndStoresNothing) {
    fill(kPhone, "wrong-password");
    ASSERT_TRUE(drv.tap("loginBtn"));
    EXPECT_EQ(drv.hud().value_or(ui::test::TimedText{}).text, "正在登录...");
    ASSERT_TRUE(drv.waitUntil([&] { return !drv.hud(); }, 30s));
    // The fixed text and the server's "msg" are the same: one toast, not two stacked.
    EXPECT_EQ(toastTexts(), std::vector<std::string>{"用户名或密码错误"});
    EXPECT_TRUE(drv.top<LoginViewController>() == login);
    EXPECT_EQ(routes(), std::vector<std::string>{"login/index"});
    EXPECT_FALSE(defaults().objectForKey("username"));
    EXPECT_FALSE(TessaVo::sharedInstance()->chatManager()->isLoggedIn());
}

TEST_F(LoginScreenPeer, RefusalShowsTheServersOwnTextSecond) {
    // The server's "msg" differs from the fixed text here, so the second toast must be its own.
    ASSERT_TRUE(server_->setFault("login", "index", "refuse"));
    fill(kPhone, kPassword);
    ASSERT_TRUE(drv.tap("loginBtn"));
    ASSERT_TRUE(drv.waitUntil([&] { return !drv.hud(); }, 30s));
    // Top-most first: the server's text came after the fixed one.
    EXPECT_EQ(toastTexts(), (std::vector<std::string>{"操作失败", "用户名或密码错误"}));
    EXPECT_TRUE(drv.top<LoginViewController>() == login);
    EXPECT_FALSE(defaults().objectForKey("username"));
}

TEST_F(LoginScreenPeer, NoNetworkAlertsAndStillSendsTheSignIn) {
    platform::net::ScopedFakeNetworkSource offline;  // neither Wi-Fi nor a mobile network
    fill(kPhone, kPassword);
    ASSERT_TRUE(drv.tap("loginBtn"));
    const auto alert = drv.visibleAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->kind, "alert");
    EXPECT_EQ(alert->title, "请检查网络");
    EXPECT_EQ(alert->message, "");
    EXPECT_EQ(alert->buttons, std::vector<std::string>{"确定"});
    EXPECT_EQ(drv.hud().value_or(ui::test::TimedText{}).text, "正在登录...");
    ASSERT_TRUE(drv.tapAlertButton("确定"));
    EXPECT_FALSE(drv.visibleAlert());
    // The request still goes (the app server is on this machine), and its answer ends the wait.
    ASSERT_TRUE(drv.waitUntil([&] { return !routes().empty() && !drv.hud(); }, 60s));
    EXPECT_EQ(routes().front(), "login/index");
}

TEST_F(LoginScreenPeer, CookieAnswerFailGoesBackToAFreshSignInScreen) {
    ASSERT_TRUE(server_->setFault("chat", "set_cookie", "refuse"));
    fill(kPhone, kPassword);
    ASSERT_TRUE(drv.tap("loginBtn"));
    ASSERT_TRUE(drv.waitUntil([&] {
        auto top = drv.top<LoginViewController>();
        return top && top != login;
    }, 60s));
    auto fresh = drv.top<LoginViewController>();
    ASSERT_TRUE(fresh);
    EXPECT_TRUE(drv.root<ui::UINavigationController>());
    // "Main" was up first: the cookie goes after the messaging sign-in.
    drv.settle();
    const auto log = drv.lifecycleLog();
    const auto main = std::find(log.begin(), log.end(), "MainViewController.viewDidAppear");
    ASSERT_NE(main, log.end());
    EXPECT_NE(std::find(main, log.end(), "LoginViewController.viewDidAppear"), log.end());
    EXPECT_TRUE(TessaVo::sharedInstance()->chatManager()->isLoggedIn());  // the client stays signed in
    EXPECT_EQ(LoginViewController::signInKey(), server_->member(kPhone)["key"].get<std::string>());
    EXPECT_EQ(defaults().stringForKey("keyUsername"), kPhone);
    EXPECT_EQ(fresh->userName->text(), kPhone);
}

TEST_F(LoginScreenPeer, MessagingFailureAlertsAndStillStoresTheRecord) {
    const std::string phone = "13700137000";
    ASSERT_TRUE(server_->createMember(phone, kPassword, kqtest::kTestStoreId));
    ASSERT_TRUE(messaging_->removeAccount("tessavo#demo_" + phone + "8"));
    fill(phone, kPassword);
    ASSERT_TRUE(drv.tap("loginBtn"));
    ASSERT_TRUE(drv.waitUntil([&] { return drv.visibleAlert().has_value(); }, 60s)) << drv.dumpTree();
    const auto alert = *drv.visibleAlert();
    EXPECT_EQ(alert.title, "");
    EXPECT_FALSE(alert.message.empty());
    EXPECT_EQ(alert.buttons, std::vector<std::string>{"OK"});
    EXPECT_FALSE(drv.hud());
    EXPECT_TRUE(drv.top<LoginViewController>() == login);
    EXPECT_EQ(defaults().stringForKey("username"), phone);
    EXPECT_EQ(defaults().stringForKey("doublestoreid"), "8");
    EXPECT_TRUE(defaults().objectForKey("member_id").has_value());
    EXPECT_FALSE(defaults().objectForKey("nickname"));  // the reply's nickname is null
    ASSERT_TRUE(drv.waitUntil([&] { return routes().size() == 2; }, 30s));
    EXPECT_EQ(routes()[1], "chat/set_cookie");
    EXPECT_FALSE(defaults().objectForKey("kq_lastLogin_username"));
    ASSERT_TRUE(drv.tapAlertButton("OK"));
}

TEST_F(LoginScreenPeer, NoReplyTakesTheIndicatorDown) {
    ASSERT_TRUE(server_->setFault("login", "index", "silent"));
    fill(kPhone, kPassword);
    ASSERT_TRUE(drv.tap("loginBtn"));
    ASSERT_TRUE(drv.hud());
    EXPECT_NONFATAL_FAILURE(drv.tap("loginBtn"), "covered by ProgressHUD");  // no second attempt
    ASSERT_TRUE(drv.waitUntil([&] { return server_->requests().size() == 1; }, 30s));
    drv.advance(DownloadManager::kTimeoutSeconds - 1);
    EXPECT_TRUE(drv.hud());
    drv.advance(2);
    ASSERT_TRUE(drv.waitUntil([&] { return !drv.hud(); }, 30s));
    EXPECT_TRUE(drv.top<LoginViewController>() == login);
    EXPECT_EQ(toastTexts(), std::vector<std::string>{"请检查网络"});
    EXPECT_FALSE(defaults().objectForKey("username"));
}

// The messaging user name by the build's and the main store's ids.
TEST_F(LoginScreenPeer, MessagingUserNameByStore) {
    struct Case {
        const char* build;
        const char* mainStore;  // "" when not configured
        Value datas;
        const char* name;
    } cases[] = {
        {"8", "1", Value{{"is_store", "1"}, {"store_id", "5"}}, "138001380008"},  // not the main-store build
        {"8", "", Value{{"is_store", "0"}, {"store_id", "8"}}, "138001380008"},
        {"1", "1", Value{{"is_store", "1"}, {"store_id", "5"}}, "138001380005"},  // an owner of another store
        {"1", "1", Value{{"is_store", "1"}, {"store_id", "1"}}, "13800138000"},
        {"1", "1", Value{{"is_store", "0"}, {"store_id", "5"}}, "13800138000"},
        {"1", "1", Value{{"is_store", 1}, {"store_id", 5}}, "13800138000"},  // only the text "1" owns a store
    };
    const std::string path = (*folder_ / "stores.plist").string();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.build) + "/" + c.mainStore + " " + c.datas.dump());
        Value values = kqtest::testAppSettings(server_->serverRoot());
        values["storeId"] = c.build;
        if (*c.mainStore) values["mainStoreId"] = c.mainStore;
        ASSERT_TRUE(kqtest::writeAppSettings(path, values));
        AppSettings::setFilePath(path);
        EXPECT_EQ(LoginViewController::messagingUsername(kPhone, c.datas), c.name);
    }
}

TEST_F(LoginScreenPeer, MessagingFailureTextsByCode) {
    struct Case {
        long long code;
        const char* text;
    } cases[] = {
        {404, "own"}, {1005, "own"}, {1003, "连接服务器失败"}, {1004, "连接服务器超时"}, {1039, "网络连接失败"}, {1002, "登录失败"},
    };
    for (const auto& c : cases) EXPECT_EQ(LoginViewController::loginFailureText(c.code, "own"), c.text) << c.code;
}

}  // namespace
