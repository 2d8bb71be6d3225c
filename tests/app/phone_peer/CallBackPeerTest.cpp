// Placing a number and the call-back screen against the app server peer, on the virtual clock.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "peers/appserver/AppServer.h"
#include "phone/QQCallBackViewController.h"
#include "phone/QQCallPlacing.h"
#include "phone/QQFadeView.h"
#include "platform/NotificationCenter.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/net/Reachability.h"
#include "platform/ui/UIApplication.h"
#include "platform/ui/testing/App.h"
#include "platform/ui/testing/Driver.h"
#include "session/AppSession.h"
#include "session/DatabaseManager.h"
#include "support/AppPeers.h"
#include "support/PngReference.h"
#include "base/AppSettings.h"

namespace {

using namespace std::chrono_literals;
using platform::Value;

// Drives placeNumber and the screen it presents, with a real loopback server behind them. Two
// kinds of time are in play: replies come in real time and are awaited with runUntil, while fades
// and the 20 s check move only with the driver's clock. A number either opens the call-back screen
// or raises the dialler alert. From there the tests follow the screen through connecting, calling,
// retry, cancel, refusal and lost network, checking labels, alerts, the server's record and the
// call history.
constexpr const char* kAnn = "13800138021";

class CallBackPeer : public ::testing::Test {
protected:
    // Found from this source file's own path, so the working directory of the run does not matter.
    static std::filesystem::path referenceDir() { return std::filesystem::path(__FILE__).parent_path() / "reference"; }
    static void SetUpTestSuite() {
        peers_ = new kqtest::AppPeers("phone-peer");
        ASSERT_TRUE(peers_->start()) << peers_->lastError();
        ASSERT_TRUE(peers_->server().createMember(kAnn, "secret99", kqtest::kTestStoreId, "Ann"));
    }
    static void TearDownTestSuite() {
        delete peers_;
        peers_ = nullptr;
    }
    static peers::AppServer& server() { return peers_->server(); }

    void SetUp() override {
        AppSettings::setFilePath(peers_->settingsPath());
        server().clearRequests();
        // Request factors are checked against the server's clock: start at the real time.
        app.clock().setSecondsSince1970(std::floor(platform::SystemClock().secondsSince1970()));
        auto& defaults = platform::UserDefaults::standardUserDefaults();
        defaults.setObject("keyUsername", kAnn);
        defaults.setObject("doublestoreid", kqtest::kTestStoreId);
        drv.setSnapDir(std::filesystem::absolute("snapshots").string());
        // A bare controller stands in as the one that presents; the screen under test is looked up
        // from it.
        caller = ui::makeController<ui::UIViewController>();
        drv.setRoot(caller);
        drv.settle();
    }
    void TearDown() override { AppSettings::setFilePath(""); }

    // `request` is what the screen is handed (a contact's stored text), `number` the tested one.
    std::shared_ptr<QQCallBackViewController> placeCallBack(const std::string& number, std::string request = "") {
        // Most tests need no separate stored text, so the number then serves as both.
        if (request.empty()) request = number;
        placeNumber(*caller, session, {number, request, request, "未存储号码", number});
        drv.settle();
        return screen();
    }
    bool waitForCalls(std::size_t n) {
        // Waits for at least n entries, so callers pass the count they saw before plus the calls
        // they expect.
        return platform::RunLoop::main().runUntil([&] { return server().phoneRecord()["calls"].size() >= n; }, 20s);
    }
    // The call-back screen presented from the caller, or null.
    std::shared_ptr<QQCallBackViewController> screen() {
        // The cast also gives null when some other controller is presented, so a null result means
        // that this screen is not up.
        return std::dynamic_pointer_cast<QQCallBackViewController>(caller->presentedViewController());
    }
    std::string smallText(const std::shared_ptr<QQCallBackViewController>& s) { return s->smallLabel.lock()->text(); }

    // Has to stay above drv, which is built from it; members are constructed in the order they are
    // declared.
    ui::test::App app{{.screen = {320, 568}}};
    ui::test::Driver drv{app};
    std::shared_ptr<AppSession> session = AppSession::make();
    std::shared_ptr<ui::UIViewController> caller;
    static kqtest::AppPeers* peers_;
};

kqtest::AppPeers* CallBackPeer::peers_ = nullptr;

TEST_F(CallBackPeer, NumbersOfTheCallBackFormsGoToTheScreenOthersToTheDialler) {
    const struct {
        const char* number;
        bool callBack;
    } table[] = {{"13800138000", true},   {"1380013800*", true},   {"1#800138000", true},   {"01012345678", true},
                 {"010123456789", true},  {"0101234567", false},   {"0101234567890", false}, {"1380013800012", false},
                 {"10086", false},        {"1380013800", false}};
    for (const auto& row : table) {
        SCOPED_TRACE(row.number);
        // By the table, 11 characters starting with 1 qualify, even with * or # among them, and so
        // do 11 or 12 digits starting with 0. One digit fewer or more on either side does not.
        EXPECT_EQ(qualifiesForCallBack(row.number), row.callBack);
    }
    const auto before = session->database()->selectAllCallHistory().size();
    placeNumber(*caller, session, {"10086", "10086", "10086", "未存储号码", "10086"});
    drv.settle();
    auto alert = drv.visibleAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->message, "是否使用本机呼叫：10086 ?");
    ASSERT_TRUE(drv.tapAlertButton("呼叫"));
    ASSERT_FALSE(drv.openedURLs().empty());
    EXPECT_EQ(drv.openedURLs().back(), "tel://10086");
    // A number handed to the dialler leaves no row in the call history, unlike one placed through
    // the call-back screen.
    EXPECT_EQ(session->database()->selectAllCallHistory().size(), before);
}

// "+86 138-0013-8000" goes out as bare digits, a record is written with the time of now + 8 h,
// "ok" turns the screen to calling, the dialog comes 20 s later and again after "再等一会儿",
// and "重试" sends the uncleaned text again.
TEST_F(CallBackPeer, AcceptedCallWaitsRetriesAndRecords) {
    // The server is shared by the suite, so its calls are counted from here and not from 0.
    const auto calls = server().phoneRecord()["calls"].size();
    auto shown = placeCallBack("13800138000", "+86 138-0013-8000");
    ASSERT_TRUE(shown);
    const auto rows = session->database()->selectAllCallHistory();
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.back().callTime, QQCallHistoryModel::callTimeText(app.clock().secondsSince1970()));
    // The row keeps the text as it was handed over, while the server below sees bare digits.
    EXPECT_EQ(rows.back().name, "+86 138-0013-8000");
    ASSERT_TRUE(waitForCalls(calls + 1));
    EXPECT_EQ(server().phoneRecord()["calls"].back()["connect"], "13800138000");
    // The server records the call before its reply has reached the screen, so a second wait is
    // needed.
    ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return shown->succeeded(); }, 20s));
    drv.advance(1.0);  // the two 0.5 s fades
    EXPECT_EQ(smallText(shown), "正在呼叫");
    EXPECT_EQ(shown->bigLabel.lock()->alpha(), 1);
    EXPECT_TRUE(drv.snapshot("callback-calling"));
    EXPECT_TRUE(kqtest::looksLikeReference(drv.snapshots().back(), referenceDir()));

    // The dialog is due at 20 s. One second has passed for the fades, so this brings it to 19 and
    // the next step to 20.5.
    drv.advance(18);
    EXPECT_FALSE(drv.visibleAlert());
    drv.advance(1.5);
    ASSERT_TRUE(drv.visibleAlert());
    EXPECT_EQ(drv.visibleAlert()->title, "长时间未收到回拨电话");
    ASSERT_TRUE(drv.tapAlertButton("再等一会儿"));
    // Waiting again starts a new 20 s: still quiet at 19, shown at 20.5.
    drv.advance(19);
    EXPECT_FALSE(drv.visibleAlert());
    drv.advance(1.5);
    ASSERT_TRUE(drv.visibleAlert());
    ASSERT_TRUE(drv.tapAlertButton("重试"));
    ASSERT_TRUE(waitForCalls(calls + 2));
    // The retry starts from the kept text with its prefix, space and dashes, and the server must
    // still record bare digits.
    EXPECT_EQ(shown->againNumber, "+86 138-0013-8000");
    EXPECT_EQ(server().phoneRecord()["calls"].back()["connect"], "13800138000");

    // Resigning active while calling closes the screen and posts the notification.
    ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return shown->succeeded(); }, 20s));
    bool posted = false;
    // The block is delivered on the main queue, so it runs only while the run loop is turned by
    // the wait below.
    auto token = platform::NotificationCenter::defaultCenter().addObserver(
        "DismissFromCallBack", nullptr, platform::DispatchQueue::main(), [&](const platform::Notification&) { posted = true; });
    platform::NotificationCenter::defaultCenter().post(ui::UIApplicationWillResignActiveNotification);
    ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return posted; }, 5s));
    // The block refers to the local flag, so the observer must be gone before the test returns.
    platform::NotificationCenter::defaultCenter().removeObserver(token);
    drv.settle();
    EXPECT_FALSE(screen());
}

// Resigning while still connecting leaves the screen; cancel before 20 s shows no dialog later.
TEST_F(CallBackPeer, ConnectingIgnoresResigningAndCancelStopsTheCheck) {
    // Holds the reply back, which keeps the screen in its connecting state for the checks that
    // follow.
    ASSERT_TRUE(server().setFault("phone_vos", "callWithBack", "silent"));
    auto shown = placeCallBack("13800138000");
    ASSERT_TRUE(shown);
    EXPECT_EQ(smallText(shown), "正在建立连接");
    EXPECT_EQ(shown->bigLabel.lock()->alpha(), 0);
    EXPECT_TRUE(drv.snapshot("callback-connecting"));
    EXPECT_TRUE(kqtest::looksLikeReference(drv.snapshots().back(), referenceDir()));
    platform::NotificationCenter::defaultCenter().post(ui::UIApplicationWillResignActiveNotification);
    drv.settle();
    EXPECT_TRUE(screen());
    ASSERT_TRUE(drv.tap("cancelBtn"));
    drv.settle();
    EXPECT_FALSE(screen());
    // The second half needs an answered call, so the fault has to go before the next number is
    // placed.
    ASSERT_TRUE(server().clearFaults());

    shown = placeCallBack("13800138000");
    ASSERT_TRUE(shown);
    ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return shown->succeeded(); }, 20s));
    drv.settle();
    drv.advance(5);
    ASSERT_TRUE(drv.tap("cancelBtn"));
    drv.settle();
    EXPECT_FALSE(screen());
    EXPECT_TRUE(shown->isDisappearing());
    // Goes to 30 s, well past the 20 s check. The test still holds the screen through shown, so
    // the missing dialog comes from the cancel and not from the object being gone.
    drv.advance(25);
    EXPECT_FALSE(drv.visibleAlert());
}

TEST_F(CallBackPeer, RefusalsAndNoNetworkShowTheirAlerts) {
    ASSERT_TRUE(server().setPhoneState(
        Value{{"refuse/13800000001", "余额不足"}, {"refuse/13800000002", nullptr}, {"refuse/13800000003", {{"omit", true}}}}));
    const struct {
        const char* number;
        // A null text gets a fallback message, while an absent one leaves the alert without a
        // message, which the comparison below reads as empty.
        std::optional<std::string> message;
    } table[] = {{"13800000001", "余额不足"}, {"13800000002", "未知的错误"}, {"13800000003", std::nullopt}};
    for (const auto& row : table) {
        SCOPED_TRACE(row.number);
        placeCallBack(row.number);
        // The predicate settles on each turn, because the reply arrives in real time but the alert
        // appears only once the interface has been processed.
        ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { drv.settle(); return drv.visibleAlert().has_value(); }, 20s));
        EXPECT_EQ(drv.visibleAlert()->title, "提示");
        EXPECT_EQ(drv.visibleAlert()->message, row.message.value_or(""));
        ASSERT_TRUE(drv.tapAlertButton("知道了"));
        drv.settle();
        EXPECT_FALSE(screen());
    }
    // Stays in force until the end of the test. Both targets are set to 0, so neither Wi-Fi nor
    // the internet counts as reachable.
    platform::net::ScopedFakeNetworkSource offline;
    offline->setFlags(platform::net::ReachabilityTarget::LocalWiFi, 0);
    offline->setFlags(platform::net::ReachabilityTarget::Internet, 0);
    server().clearRequests();
    placeCallBack("13800138000");
    // No wait for a server is needed: the alert is already there once placeCallBack has settled.
    ASSERT_TRUE(drv.visibleAlert());
    EXPECT_EQ(drv.visibleAlert()->message, "没有网络连接，无法发起通话\n请检查网络连接");
    ASSERT_TRUE(drv.tapAlertButton("返回"));
    drv.settle();
    EXPECT_FALSE(screen());
    // Other requests are allowed; only a call-back request would show that the network check came
    // too late.
    for (const auto& r : server().requests()) EXPECT_NE(r["op"], "callWithBack");
}

}  // namespace
