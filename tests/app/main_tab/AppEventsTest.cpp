// The application delegate's answers to the system and the messaging client: payment return
// URLs, recorded requests, group notices, push payload alerts and local notifications.
#include <gtest/gtest.h>

#include "ChatService/KQChatManager/types/KQError.h"
#include "ChatService/KQChatManager/types/KQGroup.h"
#include "platform/NotificationCenter.h"
#include "platform/services/AlipaySDK.h"
#include "platform/services/PaymentReturn.h"
#include "platform/ui/UIApplication.h"
#include "platform/ui/UIDevice.h"
#include "platform/ui/UIStoryboard.h"
#include "platform/ui/testing/Driver.h"
#include "shell/AppDelegate.h"
#include "shell/MainViewController.h"
#include "shell/ShellScenes.h"
#include "base/VersionNumber.h"

using platform::Value;
using ui::test::App;
using ui::test::Driver;

namespace {

// Feeds system and messaging events to a fresh AppDelegate and checks what comes out: an alert, a
// recorded request, a selected tab or a posted notification. Events enter either through the
// driver, as with the payment URLs, or by direct calls on the delegate. The table-driven tests
// depend on takeAlert closing what it reads, so an alert found after one event cannot be left over
// from the one before. The delegate and the system version live in shared objects, so TearDown
// clears the first and sets the second back to 9.3. The last test needs no delegate and checks the
// URL and version parsers alone.
class AppEvents : public ::testing::Test {
protected:
    void SetUp() override {
        delegate = std::make_shared<AppDelegate>();
        ui::UIApplication::sharedApplication()->setDelegate(delegate);
    }
    void TearDown() override {
        ui::UIApplication::sharedApplication()->setDelegate(nullptr);
        ui::UIDevice::currentDevice()->setSystemVersion("9.3");
    }
    // The alert up now, closed after reading.
    std::optional<ui::test::AlertSummary> takeAlert() {
        // An alert may be queued by the event, so the loop has to settle before the alert is read;
        // an empty result then means none was raised.
        drv.settle();
        auto alert = drv.visibleAlert();
        if (alert) drv.tapAlertButton(0);
        return alert;
    }

    // The driver is built from the app, and members are constructed in declaration order, so app
    // has to stay above drv.
    App app{{.scenes = app::registerAllScenes}};
    Driver drv{app};
    std::shared_ptr<AppDelegate> delegate;
};

TEST_F(AppEvents, PaymentReturnURLsShowTheirResultAndPaidOnlyOnceConfirmed) {
    struct Case {
        const char* url;
        const char* text;  // nullptr: not a payment result, nothing shown
    };
    // The first URL carries the status inside percent-encoded JSON,
    // {"memo":{"resultStatus":"9000"}}, the others as a plain query. A 9000 arriving by URL still
    // reads as being processed, the same text as 8000. An unknown status such as 1234 and a
    // missing one share the general order error.
    const Case cases[] = {
        {"tessavo://safepay/?%7B%22memo%22%3A%7B%22resultStatus%22%3A%229000%22%7D%7D", "正在处理中"},
        {"tessavo://safepay/?resultStatus=8000", "正在处理中"},
        {"tessavo://safepay/?resultStatus=4000", "订单支付失败"},
        {"tessavo://safepay/?resultStatus=6001", "用户中途取消"},
        {"tessavo://safepay/?resultStatus=6002", "网络连接出错"},
        {"tessavo://safepay/?resultStatus=1234", "订单错误"},
        {"tessavo://safepay/?memo=none", "订单错误"},
        {"wx1234://pay/?ret=0", nullptr},
    };
    // The whole table runs under both versions because the system picks a different URL entry
    // point: the texts must agree, while the AliPayComplete notification is expected on 12.0 and
    // not on 8.4.
    for (const char* system : {"12.0", "8.4"}) {
        ui::UIDevice::currentDevice()->setSystemVersion(system);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(system) + " " + c.url);
            bool completed = false;
            // Starts as true so that the check below passes only if the observer itself ran and
            // saw no alert on screen.
            bool alertUpWhenCompleted = true;
            const auto token = platform::NotificationCenter::defaultCenter().addObserver(
                "AliPayComplete", nullptr, nullptr, [&](const platform::Notification&) {
                    completed = true;
                    alertUpWhenCompleted = drv.visibleAlert().has_value();
                });
            drv.openURLIntoApp(c.url, "com.alipay.iphoneclient");
            const auto alert = takeAlert();
            // The observer captures locals of this loop pass by reference, so it is removed before
            // the fatal assertion below can leave the test, and before those locals go out of
            // scope.
            platform::NotificationCenter::defaultCenter().removeObserver(token);
            if (!c.text) {
                EXPECT_FALSE(alert);
                EXPECT_FALSE(completed);
                continue;
            }
            ASSERT_TRUE(alert);
            EXPECT_EQ(alert->title, "支付结果");
            EXPECT_EQ(alert->message, c.text);
            EXPECT_EQ(alert->buttons, std::vector<std::string>{"确定"});
            // Only the newer entry announces the end of a payment, before its alert.
            EXPECT_EQ(completed, std::string(system) == "12.0");
            if (completed) EXPECT_FALSE(alertUpWhenCompleted);
        }
    }
    // The success text needs the second argument to be true; the 9000 case in the table above,
    // which came by URL, gave the processing text instead.
    EXPECT_EQ(AppDelegate::paymentResultText("9000", true), "订单支付成功");
}

// Six requests go in and four are recorded: the one with an empty user name and the one with an
// empty group id are dropped. The entries keep arrival order, so indexes 0 to 3 are bob, carl,
// dora and erin.
TEST_F(AppEvents, RequestsAreRecordedAndGroupNoticesShown) {
    delegate->didReceiveBuddyRequest("", std::string("ignored"));
    delegate->didReceiveBuddyRequest("bob", std::string("hi, it's bob"));
    delegate->didReceiveBuddyRequest("carl", std::nullopt);
    delegate->didReceiveApplyToJoinGroup("g1", "Hikers", "dora", "", nullptr);
    delegate->didReceiveApplyToJoinGroup("g1", "Hikers", "erin", "let me in", nullptr);
    delegate->didReceiveApplyToJoinGroup("", "Hikers", "fay", "", nullptr);
    const auto& applies = delegate->recordedApplies();
    ASSERT_EQ(applies.size(), 4u);
    EXPECT_EQ(applies[0], (Value{{"title", "bob"}, {"username", "bob"}, {"applyMessage", "hi, it's bob"}, {"applyStyle", 0}}));
    // With no message from the sender, a default sentence is built from the user name; a group
    // application does the same, and appends the sender's reason after a colon if there is one.
    EXPECT_EQ(applies[1]["applyMessage"], "carl添加你为好友");
    EXPECT_EQ(applies[2], (Value{{"title", "Hikers"},
                                 {"groupId", "g1"},
                                 {"username", "dora"},
                                 {"groupname", "Hikers"},
                                 {"applyMessage", "dora申请加入群组Hikers"},
                                 {"applyStyle", 2}}));
    EXPECT_EQ(applies[3]["applyMessage"], "erin申请加入群组Hikers：let me in");

    // A failed application is shown and not recorded.
    delegate->didReceiveApplyToJoinGroup("g1", "Hikers", "gus", "", KQError::errorWithCode(1, "timed out"));
    auto alert = takeAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->message, "gus申请加入群组Hikers发送失败：timed out");
    // applies is a reference to the delegate's own list, so the size is read again after the
    // failed application: still four, with gus absent.
    EXPECT_EQ(delegate->recordedApplies().size(), 4u);

    struct Notice {
        std::function<void()> event;
        const char* message;  // nullptr: nothing shown
    };
    auto group = KQGroup::groupWithId("1700000000001");
    ASSERT_TRUE(group);
    // The lambdas only describe the events; the loop below runs them in this order. An empty
    // rejection reason gives a default sentence with the group name, while a given reason replaces
    // it entirely. A null error means success, which is silent for a device binding but announced
    // for an accepted invitation.
    const Notice notices[] = {
        {[&] { delegate->didReceiveRejectApplyToJoinGroupFrom("g1", "Hikers", ""); }, "加入Hikers的申请被拒绝"},
        {[&] { delegate->didReceiveRejectApplyToJoinGroupFrom("g1", "Hikers", "full"); }, "full"},
        {[&] { delegate->didAcceptInvitationFromGroup(group, nullptr); }, "你已加入群组1700000000001"},
        {[&] { delegate->didAcceptInvitationFromGroup(group, KQError::errorWithCode(1, "x")); }, nullptr},
        // Removed by the owner from a group with no subject and not in the list: an empty name.
        {[&] { delegate->groupDidLeave(group, 1, nullptr); }, "你被移出了群组"},
        {[&] { delegate->groupDidLeave(group, 2, nullptr); }, nullptr},
        {[&] { delegate->didBindDeviceWithError(KQError::errorWithCode(1, "x")); }, "绑定推送设备失败"},
        {[&] { delegate->didBindDeviceWithError(nullptr); }, nullptr},
        {[&] { delegate->didReceiveRemoteNotification(Value{{"k", "值"}}); }, "{\n    \"k\": \"值\"\n}"},
    };
    for (const Notice& n : notices) {
        n.event();
        alert = takeAlert();
        // Checks both directions, so an unexpected alert fails a nullptr row just as a missing one
        // fails a row with text.
        EXPECT_EQ(alert.has_value(), n.message != nullptr) << (n.message ? n.message : "(none)");
        if (alert && n.message) EXPECT_EQ(alert->message, n.message);
    }
}

TEST_F(AppEvents, ALocalNotificationOpensTheSocialTab) {
    drv.setRoot(ui::UIStoryboard::storyboardWithName("Main")->instantiateViewControllerWithIdentifier("Main"));
    drv.settle();
    auto main = drv.root<MainViewController>();
    ASSERT_TRUE(main);
    // The screen must start on another tab, or the final check would pass without the notification
    // having done anything.
    ASSERT_EQ(main->selectedIndex(), MainViewController::kPlatformTab);
    ui::UILocalNotification note;
    note.userInfo = Value{{"MessageType", 0}, {"ConversationChatter", "bob"}};
    delegate->applicationDidReceiveLocalNotification(ui::UIApplication::sharedApplication(), note);
    drv.settle();
    EXPECT_EQ(main->selectedIndex(), MainViewController::kSocialTab);
}

TEST_F(AppEvents, ReturnURLAndVersionTextsReadOnlyWhatTheyExpect) {
    struct Url {
        const char* url;
        std::optional<std::string> status;
    };
    // An escaped equals sign is decoded before the key is looked up. A value is cut to eight
    // characters, so 123456789012 gives 12345678. A query without a usable status gives an empty
    // string, but no query, another host or a missing scheme gives no answer at all.
    for (const Url& u : {Url{"x://safepay/?resultStatus%3D9000", "9000"}, Url{"x://safepay/?resultStatus=", ""},
                         Url{"x://safepay/?resultStatus=123456789012", "12345678"}, Url{"x://safepay/", std::nullopt},
                         Url{"x://other/?resultStatus=9000", std::nullopt}, Url{"safepay?resultStatus=9000", std::nullopt},
                         Url{"x://safepay/?%zz%4", ""}})
    {
        // What the app's return path reads: the payment SDK's answer for the URL, if any.
        std::optional<std::string> status;
        // status is compared straight after this call, so the callback has to run before it
        // returns; if it is not called, status stays nullopt, which is how a URL that is not a
        // payment result shows up.
        platform::services::AlipaySDK::defaultService()->processOrderWithPaymentResult(
            u.url, [&](const Value& result) { status = result["resultStatus"].get<std::string>(); });
        EXPECT_EQ(status, u.status) << u.url;
    }
    // Both %20 and a plus sign become a space, while the cut-off escape at the end is kept as it
    // stands.
    EXPECT_EQ(platform::services::paymentPercentDecoded("a%20b+c%2"), "a b c%2");
    EXPECT_FALSE(isNewerVersion(std::string(40, '1') + ".1", "1.0")) << "a component out of range";
    // Read without a limit, this would be newer than 1.0 at the second component, 1 against 0, so
    // false shows that the whole text was rejected.
    EXPECT_FALSE(isNewerVersion("1.1.1.1.1.1.1.1.1.1.1.1.1.1.1.1.1", "1.0")) << "too many components";
}

}  // namespace
