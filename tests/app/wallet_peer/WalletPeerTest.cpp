// The wallet against the app server peer and the payment stand-ins: the client's requests as
// the server saw them, the top-up screen's panes, colours and card top-ups, and payments handed
// to WeChat Pay or Alipay and brought back as the result alert, paid only once the server
// holds the order paid.
#include <gtest/gtest.h>

#include <openssl/sha.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "api/AppClients.h"
#include "api/MemberClient.h"
#include "api/WalletClient.h"
#include "base/AppSettings.h"
#include "platform/NotificationCenter.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/services/AlipayOrderSignature.h"
#include "platform/services/AlipaySDK.h"
#include "platform/services/PaymentApps.h"
#include "platform/services/PaymentReturn.h"
#include "platform/services/ServiceCallLog.h"
#include "platform/services/WXApi.h"
#include "platform/ui/UIApplication.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/UIStoryboard.h"
#include "platform/ui/testing/Driver.h"
#include "session/AppSession.h"
#include "shell/AppDelegate.h"
#include "shell/ShellScenes.h"
#include "support/AppPeers.h"
#include "support/AppSettingsFile.h"
#include "support/PngReference.h"
#include "wallet/PayOnlineViewController.h"
#include "wallet/PayOpenViewController.h"
#include "wallet/TopUpViewController.h"
#include "wallet/WXApiManager.h"

namespace {

using namespace std::chrono_literals;
using platform::Value;
using platform::services::PaymentApps;
using platform::services::ServiceCallLog;

// The phone number doubles as the login name and as the member whose credit each test reads, so it
// must match the member created in SetUpTestSuite.
constexpr const char* kAnn = "13800138021";
constexpr const char* kPassword = "secret99";
constexpr const char* kWeChatId = "wxwallettest";

// Amount buttons wear kDark at rest and kChosen after a tap; the pane tabs use kDark for the
// chosen tab and light gray for the other.
const ui::UIColor kDark = ui::UIColor::colorWithRed(0.165, 0.161, 0.161, 1);
const ui::UIColor kChosen = ui::UIColor::colorWithRed(0.965, 0.302, 0.314, 1);

class WalletPeer : public ::testing::Test {
protected:
    // Found from the path of this source file, so the reference pictures must stay in the folder
    // beside it.
    static std::filesystem::path referenceDir() { return std::filesystem::path(__FILE__).parent_path() / "reference"; }
    // One app server peer and one member serve the whole suite. Credit earned in one test is still
    // there in the next, so tests compare the balance before and after and expect no fixed sum.
    static void SetUpTestSuite() {
        peers_ = new kqtest::AppPeers("wallet");
        ASSERT_TRUE(peers_->start()) << peers_->lastError();
        ASSERT_TRUE(peers_->server().createMember(kAnn, kPassword, kqtest::kTestStoreId, "Ann"));
        platform::services::WXApi::registerApp(kWeChatId);
    }
    static void TearDownTestSuite() {
        delete peers_;
        peers_ = nullptr;
    }
    // Dereferences peers_, so it may be called only between SetUpTestSuite and TearDownTestSuite.
    static peers::AppServer& server() { return peers_->server(); }

    // Puts the process-wide state (settings path, user defaults, application delegate, payment
    // hooks, call log) into a known condition before each test. The request log is emptied too, so
    // lastRequest and the request counts speak of the current test alone.
    void SetUp() override {
        AppSettings::setFilePath(peers_->settingsPath());
        server().clearRequests();
        server().clearFaults();
        app.clock().setSecondsSince1970(platform::SystemClock().secondsSince1970());
        auto& d = platform::UserDefaults::standardUserDefaults();
        d.setObject("username", kAnn);
        d.setObject("keyUsername", kAnn);
        d.setObject("doublestoreid", kqtest::kTestStoreId);
        delegate = std::make_shared<AppDelegate>();
        ui::UIApplication::sharedApplication()->setDelegate(delegate);
        // As the shell wires the payment stand-ins at launch.
        WXApiManager::sharedManager()->setSession([d = std::weak_ptr<AppDelegate>(delegate)] {
            // The shared manager outlives each test's delegate. Holding it weakly lets the
            // delegate go with the fixture, and the manager then gets a null session instead of a
            // dangling one.
            auto self = d.lock();
            return self ? self->session() : nullptr;
        });
        PaymentApps::reset();
        // This hook captures the fixture and drives its drv, which is why TearDown must clear it
        // before the fixture is destroyed.
        PaymentApps::setReturnToApp([this](const std::string& url) { drv.openURLIntoApp(url, "payment"); });
        // A paid order reaches the server through this notice to recharge/notify, signed with the
        // merchant key. Setting the "refuse" fault on that same act and op is how a test gets a
        // payment that the server does not know of.
        PaymentApps::setMerchantNotice(PaymentApps::httpMerchantNotice(
            server().serverRoot() + "mobile/index.php?act=recharge&op=notify", kqtest::kTestMerchantKey));
        PaymentApps::setWeChatMerchantKey(kqtest::kTestMerchantKey);
        PaymentApps::setAlipayPublicKey(kqtest::testAlipayKeys().publicPem);
        ServiceCallLog::clear();
        drv.setSnapDir(std::filesystem::absolute("snapshots").string());
    }
    // Runs while the fixture's members still exist. The payment hooks and the shared application
    // are static, so what they hold of this test has to be taken out here.
    void TearDown() override {
        server().clearFaults();
        PaymentApps::setReturnToApp(nullptr);
        PaymentApps::setMerchantNotice(nullptr);
        PaymentApps::setWeChatMerchantKey("");
        PaymentApps::setAlipayPublicKey("");
        ui::UIApplication::sharedApplication()->setDelegate(nullptr);
        AppSettings::setFilePath("");
    }

    // A navigation stack with the screen on top of a plain root.
    template <class T>
    std::shared_ptr<T> show(std::shared_ptr<T> screen) {
        // The plain root lies beneath the screen so that a screen closing itself has something to
        // return to; tests detect the closing by top() no longer being the screen.
        auto nav = ui::makeController<ui::UINavigationController>();
        nav->setViewControllers({ui::makeController<ui::UIViewController>(), screen});
        drv.setRoot(nav);
        drv.settle();
        return screen;
    }
    std::shared_ptr<TopUpViewController> topUp() {
        return show(TopUpViewController::initWithUsername(delegate->session(), kAnn));
    }
    // Null when the root is not a navigation controller, which also compares unequal to any
    // screen.
    std::shared_ptr<ui::UIViewController> top() {
        auto nav = std::dynamic_pointer_cast<ui::UINavigationController>(drv.rootViewController());
        return nav ? nav->topViewController() : nullptr;
    }
    // Matches the whole text of a hint, not a part of it.
    bool hintShows(const std::string& text) const {
        for (const auto& h : drv.hints())
            if (h.text == text) return true;
        return false;
    }
    bool toastShows(const std::string& text) const {
        for (const auto& t : drv.toasts())
            if (t.text == text) return true;
        return false;
    }
    // The result alert once it is up, closed after reading; nullopt when none comes.
    std::optional<ui::test::AlertSummary> resultAlert() {
        // The server has to be asked before some alerts appear, hence the wait. The summary is
        // taken before button 0 is tapped, since the tap closes the alert it describes.
        if (!drv.waitUntil([&] { return drv.visibleAlert().has_value(); }, 15s)) return std::nullopt;
        auto alert = drv.visibleAlert();
        drv.tapAlertButton(0);
        return alert;
    }
    // Walks the whole log and lets later matches overwrite earlier ones, so the newest request
    // wins. Without a match the Value stays null, which callers use to show that nothing was sent.
    static Value lastRequest(const std::string& act, const std::string& op) {
        Value last;
        for (const auto& r : server().requests())
            if (r["act"] == act && r["op"] == op) last = r;
        return last;
    }
    // Joins the form's keys in the order the Value yields them, each followed by a comma, so
    // expected strings end in one. Comparing \"membername,cardpwd,...\" this way needs a Value
    // that keeps insertion order, as a sorted one would put cardpwd first.
    static std::string formOrder(const Value& request) {
        std::string keys;
        for (auto it = request["form"].begin(); it != request["form"].end(); ++it) keys += it.key() + ",";
        return keys;
    }
    // Asks over a session of its own, apart from the one the screen under test uses, so the figure
    // is the server's and not something the screen remembers. An error, a timeout or a credit that
    // is not a string gives \"(none)\", which cents turns into -1.
    static std::string balance() {
        std::optional<std::string> money;
        // The phone credit as phone_money answers it.
        bool done = false;
        AppSession::make()->clients().member->balance(kAnn, kqtest::kTestStoreId,
                                                      [&](const api::Result<std::optional<Value>>& r) {
                                                          if (r.ok() && r.value && r.value->is_string())
                                                              money = r.value->get<std::string>();
                                                          // Set on failure as well, so an error reply ends the
                                                          // wait at once instead of using up the ten seconds.
                                                          done = true;
                                                      });
        platform::RunLoop::main().runUntil([&] { return done; }, 10s);
        return money.value_or("(none)");
    }

    // "12.50" in cents; -1 for another text.
    static long long cents(const std::string& money) {
        long long whole = 0, fraction = 0;
        // Both numbers must be read for a result: \"12.50\" gives 12 * 100 + 50 = 1250, while
        // \"(none)\" or \"12\" gives -1. The text needs two decimals, because the digits after the
        // point are taken as whole cents.
        return std::sscanf(money.c_str(), "%lld.%2lld", &whole, &fraction) == 2 ? whole * 100 + fraction : -1;
    }

    // The session's answer to a wallet request.
    template <class T, class Ask>
    static api::Result<T> ask(Ask request) {
        // The request receives the wallet client and a callback that fills this optional; the main
        // run loop is then turned until it is filled or ten seconds pass. On a timeout a default
        // Result is returned, so callers check ok() before they use the value.
        std::optional<api::Result<T>> result;
        request(*AppSession::make()->clients().wallet, [&](const api::Result<T>& r) { result = r; });
        platform::RunLoop::main().runUntil([&] { return result.has_value(); }, 10s);
        return result.value_or(api::Result<T>{});
    }

    // Pays a top-up through the app's open-URL path: the result alert's message, and whether the
    // member's credit grew by the amount.
    std::pair<std::string, bool> payThroughTheApp(const std::function<void()>& handOver, long long amountCents) {
        // Read before the hand-over, because the credit may be booked by the time the alert shows.
        // With 3000 cents before and an amount of 1250, the second half of the pair is true only
        // at exactly 4250.
        const long long before = cents(balance());
        handOver();
        const auto alert = resultAlert();
        return {alert ? alert->message : "(no alert)", cents(balance()) == before + amountCents};
    }

    static kqtest::AppPeers* peers_;
    // The screen is 320 points wide, and the tests' positions follow from that: a fifth is 64, a
    // page of the scroll view is 320 and half a page 160.
    ui::test::App app{{.screen = {320, 568}, .scenes = app::registerAllScenes}};
    // Built from app, so it has to be declared after it; members are initialised in order of
    // declaration.
    ui::test::Driver drv{app};
    std::shared_ptr<AppDelegate> delegate;
};

kqtest::AppPeers* WalletPeer::peers_ = nullptr;

// The card cipher is the command line's: openssl enc -aes-256-cbc -K <sha256 hex> -iv 0 -base64.
TEST_F(WalletPeer, CardPasswordCipherMatchesOpenSSLCommandLine) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    const std::string key = kqtest::kTestCardPasswordKey;
    // The AES-256 key is the SHA-256 digest of the configured text, not the text itself. Its 32
    // bytes become the 64 hex digits that the -K option takes.
    SHA256(reinterpret_cast<const unsigned char*>(key.data()), key.size(), digest);
    std::string hex;
    // Two hex digits and the terminating zero that snprintf writes.
    char two[3];
    for (unsigned char b : digest) {
        std::snprintf(two, sizeof two, "%02x", b);
        hex += two;
    }
    // The lengths exercise the padding: 16 bytes fill a block, so a whole block of padding follows
    // and 32 bytes come out (44 base64 characters); one byte pads to 16 (24 characters); the mixed
    // text has 30 bytes in UTF-8 and pads to 32. The passwords stand inside single quotes in the
    // shell command, so none may contain one.
    for (const std::string password : {"8812345678901234", "x", "卡密-密码-0123456789abcdef"}) {
        SCOPED_TRACE(password);
        // printf adds no newline to the password, and -A keeps the base64 on a single line without
        // a closing newline, so the output can be compared untrimmed.
        const std::string command = "printf '%s' '" + password + "' | openssl enc -aes-256-cbc -K " + hex +
                                    " -iv 0 -base64 -A";
        FILE* pipe = popen(command.c_str(), "r");
        ASSERT_TRUE(pipe);
        char buffer[512] = {};
        const std::size_t n = std::fread(buffer, 1, sizeof buffer - 1, pipe);
        pclose(pipe);
        EXPECT_EQ(api::WalletClient::encipherCardPassword(password, key), std::string(buffer, n));
    }
    // Without a key there is no result at all, rather than a text enciphered under the digest of
    // nothing.
    EXPECT_FALSE(api::WalletClient::encipherCardPassword("x", ""));
}

TEST_F(WalletPeer, HandOffRepliesFillWeChatRequests) {
    // Each row turns one server reply into a WeChat request. Fields missing from the reply become
    // empty strings, a numeric nonce becomes its digits, and a timestamp is accepted as text or
    // number, with 0 for text such as \"soon\".
    struct Case {
        const char* name;
        Value data;
        // The reply field that fills `package`. The second row has a packStr but asks for
        // \"package\", so the expected value is empty: one key does not fall back to the other.
        const char* packageKey;
        api::WeChatPayment expected;
    } cases[] = {
        {"top-up, numeric nonce", Value{{"partnerid", "8"}, {"prepayid", "wx1"}, {"packStr", "Sign=WXPay"},
                                        {"noncestr", 12345}, {"timestamp", "1700000000"}, {"sign", "s"}},
         "packStr", {"8", "wx1", "Sign=WXPay", "12345", 1700000000u, "s"}},
        {"order takes package, not packStr", Value{{"prepayid", "wx2"}, {"packStr", "Sign=WXPay"}, {"timestamp", 7}},
         "package", {"", "wx2", "", "", 7u, ""}},
        {"non-numeric timestamp", Value{{"package", "p"}, {"timestamp", "soon"}}, "package", {"", "", "p", "", 0u, ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto p = api::WalletClient::weChatPayment(c.data, c.packageKey);
        EXPECT_EQ(p.partnerId, c.expected.partnerId);
        EXPECT_EQ(p.prepayId, c.expected.prepayId);
        EXPECT_EQ(p.package, c.expected.package);
        EXPECT_EQ(p.nonceStr, c.expected.nonceStr);
        EXPECT_EQ(p.timeStamp, c.expected.timeStamp);
        EXPECT_EQ(p.sign, c.expected.sign);
    }
}

TEST_F(WalletPeer, CardTopUpRepliesAndTheCreditItLeaves) {
    // One card worth 30, which should add 3000 cents exactly once in this test.
    ASSERT_TRUE(server().setWalletState(Value{{"cards", Value{{"8812345678901234", "30"}}}}));
    const std::string before = balance();
    auto screen = topUp();
    // A new screen: card pane, underline under the card tab, both member fields filled.
    EXPECT_EQ(screen->UserFieldForCard.lock()->text(), kAnn);
    EXPECT_EQ(screen->UserFieldForOnline.lock()->text(), kAnn);
    // The underline is one fifth in from the left, at 64; on the online pane it moves to 3 * 64 =
    // 192.
    EXPECT_EQ(screen->sliderView->frame().origin.x, 320.0 / 5);
    ASSERT_TRUE(drv.snapshot("top-up-card"));
    EXPECT_TRUE(kqtest::looksLikeReference(drv.snapshots().back(), referenceDir()));

    // Empty card password: nothing sent, the button enabled again.
    ASSERT_TRUE(drv.tap(screen->pay));
    EXPECT_TRUE(hintShows("卡密为空"));
    EXPECT_TRUE(screen->pay->isEnabled());
    // A null Value means the log holds no pay_card request, so the empty password was stopped in
    // the app.
    EXPECT_TRUE(lastRequest("phone_vos", "pay_card").is_null());
    drv.advance(4);

    // A held request: the button stays disabled under the busy indicator, so a second tap
    // sends nothing.
    ASSERT_TRUE(server().setFault("phone_vos", "pay_card", "silent"));
    ASSERT_TRUE(drv.type(screen->CardNumberForCard.lock(), "8812345678901234"));
    ASSERT_TRUE(drv.pressReturn());
    ASSERT_TRUE(drv.tap(screen->pay));
    EXPECT_FALSE(screen->pay->isEnabled());
    // Waiting until the server has logged the request proves that it left the app, so the disabled
    // button above belongs to a request still under way.
    ASSERT_TRUE(drv.waitUntil([&] { return !lastRequest("phone_vos", "pay_card").is_null(); }));
    ASSERT_TRUE(server().clearFaults());
    // With the fault gone the pending request comes to an end, and the button must become usable
    // again without leaving the screen.
    ASSERT_TRUE(drv.waitUntil([&] { return screen->pay->isEnabled(); }, 15s));
    std::size_t sent = 0;
    // Counts every pay_card since SetUp, so the total of one also covers the tap with the empty
    // password.
    for (const auto& r : server().requests()) sent += r["op"] == "pay_card";
    EXPECT_EQ(sent, 1u);
    drv.advance(4);

    // The real card: the form in order, the password enciphered, the credit on the peer.
    ASSERT_TRUE(drv.tap(screen->pay));
    // Success here also shows that the held request did not use up the card, since the same number
    // is still in the field.
    ASSERT_TRUE(drv.waitUntil([&] { return hintShows("充值成功"); }, 15s));
    const Value request = lastRequest("phone_vos", "pay_card");
    EXPECT_EQ(formOrder(request), "membername,cardpwd,storeid,re_mode,re_type,");
    // The cipher gives the same text for the same password and key, so the expected value can be
    // computed again here; its agreement with openssl is checked in a test of its own.
    EXPECT_EQ(request["form"]["cardpwd"],
              *api::WalletClient::encipherCardPassword("8812345678901234", kqtest::kTestCardPasswordKey));
    EXPECT_EQ(request["form"]["re_mode"], "05");
    // Exactly one card's worth, 30.00, although two requests carried its number.
    EXPECT_EQ(cents(balance()), cents(before) + 3000);
    drv.advance(4);

    // Used card: the server's words; no errorText: an empty hint; not JSON: the alert; no reply.
    ASSERT_TRUE(drv.tap(screen->pay));
    // The field still holds the number that has just been spent, so the same tap now gets the
    // server's refusal.
    ASSERT_TRUE(drv.waitUntil([&] { return hintShows("卡密错误"); }, 15s));
    drv.advance(4);
    ASSERT_TRUE(server().setFault("phone_vos", "pay_card", "notJSON"));
    ASSERT_TRUE(drv.tap(screen->pay));
    ASSERT_TRUE(drv.waitUntil([&] { return drv.visibleAlert().has_value(); }, 15s));
    EXPECT_EQ(drv.visibleAlert()->title, "通知");
    EXPECT_EQ(drv.visibleAlert()->message, "充值数据错误，无法显示是否充值成功，请联系客服!");
    // The alert has to be closed before the pay button is tapped again for the next fault.
    ASSERT_TRUE(drv.tapAlertButton("确定"));
    ASSERT_TRUE(server().setFault("phone_vos", "pay_card", "status500"));
    ASSERT_TRUE(drv.tap(screen->pay));
    ASSERT_TRUE(drv.waitUntil([&] { return hintShows("网络连接超时，请检查网络"); }, 15s));
    EXPECT_TRUE(screen->pay->isEnabled());
}

TEST_F(WalletPeer, AmountColoursAndPanes) {
    auto screen = topUp();
    ASSERT_TRUE(drv.tap(screen->topUpOnline));
    // Gives the pane change time to finish before the offset and the underline are read.
    drv.advance(0.3);
    EXPECT_EQ(screen->scrollView.lock()->contentOffset().x, 320);
    EXPECT_EQ(screen->sliderView->frame().origin.x, 3 * 320.0 / 5);
    ASSERT_TRUE(drv.tap("100"));
    EXPECT_EQ(screen->MuchFieldForOnline.lock()->text(), "100");
    // The whole row is checked, not just the tapped button, so a colour left behind on another
    // amount would be noticed.
    for (const auto& b : screen->buttonAry) {
        const bool chosen = b->titleForState(0) == "100";
        EXPECT_EQ(b->titleColorForState(0), chosen ? kChosen : kDark) << *b->titleForState(0);
        EXPECT_EQ(*b->layer()->borderColor, chosen ? kChosen : ui::UIColor::lightGrayColor());
    }
    ASSERT_TRUE(drv.snapshot("top-up-online"));
    EXPECT_TRUE(kqtest::looksLikeReference(drv.snapshots().back(), referenceDir()));
    auto much = screen->MuchFieldForOnline.lock();
    // The field still holds the tapped \"100\"; it is emptied so that the typed amount stands
    // alone.
    much->setText("");
    ASSERT_TRUE(drv.type(much, "50"));
    // A typed amount that equals a button's marks that button in plain red, unlike the kChosen of
    // a tap.
    for (const auto& b : screen->buttonAry)
        EXPECT_EQ(b->titleColorForState(0), b->titleForState(0) == "50" ? ui::UIColor::redColor() : kDark);
    much->setText("");
    ASSERT_TRUE(drv.type(much, "25"));
    // No button offers 25, so the mark on 50 must go and every button is dark again.
    for (const auto& b : screen->buttonAry) EXPECT_EQ(b->titleColorForState(0), kDark);

    // Half way changes nothing; at rest on page 0 the card tab is chosen again.
    auto scroll = screen->scrollView.lock();
    // Half of a 320 point page. The online tab stays the chosen one, shown by its dark title.
    scroll->setContentOffset(ui::CGPointMake(160, 0));
    EXPECT_EQ(screen->topUpOnline->titleColorForState(0), kDark);
    scroll->setContentOffset(ui::CGPointMake(0, 0));
    drv.advance(0.3);
    EXPECT_EQ(screen->topUpCard->titleColorForState(0), kDark);
    EXPECT_EQ(screen->topUpOnline->titleColorForState(0), ui::UIColor::lightGrayColor());

    // The amount as typed goes to the payment screen.
    screen->view()->endEditing(true);
    // The steps above left the card pane showing, and the pay button belongs to the online pane,
    // so the screen goes back there first.
    ASSERT_TRUE(drv.tap(screen->topUpOnline));
    drv.advance(0.3);
    ASSERT_TRUE(drv.tap("立即支付"));
    drv.settle();
    auto pay = std::dynamic_pointer_cast<PayOnlineViewController>(top());
    ASSERT_TRUE(pay);
    // The text arrives without reformatting and has survived the changes of pane.
    EXPECT_EQ(pay->money(), "25");
}

TEST_F(WalletPeer, TopUpPaidThroughEachAppShowsOnThePeer) {
    // Row 1 of the payment screen is WeChat and row 2 Alipay. The alert follows the app's answer
    // and, for a paid one, what the server holds: if the notice is refused, the message is the
    // \"正在处理中\" that Alipay's 8000 also gives, and no credit is added. Credit is expected only
    // where the app paid and the notice got through.
    struct Case {
        const char* name;
        long row;
        std::function<void()> answer;
        bool noticeRefused;
        const char* alert;
        bool credited;
    } cases[] = {
        {"WeChat paid", 1, [] {}, false, "微信支付结果：成功！", true},
        {"WeChat failed", 1, [] { PaymentApps::setWeChatAnswer(-1); }, false, "微信支付结果：失败！", false},
        {"WeChat cancelled", 1, [] { PaymentApps::setWeChatAnswer(-2); }, false, "微信支付结果：失败！", false},
        {"WeChat paid, notice refused", 1, [] {}, true, "正在处理中", false},
        {"Alipay paid", 2, [] {}, false, "订单支付成功", true},
        {"Alipay 8000", 2, [] { PaymentApps::setAlipayAnswer("8000"); }, false, "正在处理中", false},
        {"Alipay 4000", 2, [] { PaymentApps::setAlipayAnswer("4000"); }, false, "订单支付失败", false},
        {"Alipay 6001", 2, [] { PaymentApps::setAlipayAnswer("6001"); }, false, "用户中途取消", false},
        {"Alipay 6002", 2, [] { PaymentApps::setAlipayAnswer("6002"); }, false, "网络连接出错", false},
        {"Alipay paid, notice refused", 2, [] {}, true, "正在处理中", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Drops the answer set by the previous row; rows with an empty lambda rely on the default,
        // which is to pay. The hooks installed in SetUp must still be there afterwards, as the
        // paid rows need both the return to the app and the notice.
        PaymentApps::reset();
        c.answer();
        server().clearFaults();
        if (c.noticeRefused) ASSERT_TRUE(server().setFault("recharge", "notify", "refuse"));
        // Read anew for each row, since the paid rows before it have raised the credit.
        const std::string before = balance();
        auto screen = ui::makeController<PayOnlineViewController>(delegate->session());
        screen->setMoney("12.5");
        show(screen);
        bool completed = false;
        // The result must also be announced inside the app, under a name that depends on the
        // payment app used.
        const auto token = platform::NotificationCenter::defaultCenter().addObserver(
            c.row == 1 ? "WXPayComplete" : "AliPayComplete", nullptr, nullptr,
            [&](const platform::Notification&) { completed = true; });
        ASSERT_TRUE(drv.selectRow(screen->tableView(), ui::NSIndexPath::indexPathForRow(c.row, 0)));
        const auto alert = resultAlert();
        // The observer writes to a local of this loop pass, so it is removed before that local
        // ends, and ahead of the assertion below, which may leave the function.
        platform::NotificationCenter::defaultCenter().removeObserver(token);
        ASSERT_TRUE(alert);
        EXPECT_EQ(alert->title, "支付结果");
        EXPECT_EQ(alert->message, c.alert);
        EXPECT_TRUE(completed);
        drv.settle();
        // The payment screen closes itself after every outcome, failed and cancelled ones
        // included.
        EXPECT_NE(top(), screen);
        const Value request = lastRequest("recharge", c.row == 1 ? "weixin" : "ali");
        EXPECT_EQ(formOrder(request), "monery,member,type,client,storeid,");
        // Sent as typed; the booked credit below is 12.50, which is 1250 cents.
        EXPECT_EQ(request["form"]["monery"], "12.5");
        const std::string after = balance();
        EXPECT_EQ(cents(after), cents(before) + (c.credited ? 1250 : 0));
    }
}

TEST_F(WalletPeer, HandOffFailures) {
    // WeChat missing: the toast, nothing handed over, the screen closes.
    PaymentApps::setWeChatInstalled(false);
    auto screen = ui::makeController<PayOnlineViewController>(delegate->session());
    screen->setMoney("10");
    show(screen);
    ASSERT_TRUE(drv.snapshot("pay-online"));
    EXPECT_TRUE(kqtest::looksLikeReference(drv.snapshots().back(), referenceDir()));
    ASSERT_TRUE(drv.selectRow(screen->tableView(), ui::NSIndexPath::indexPathForRow(1, 0)));
    ASSERT_TRUE(drv.waitUntil([&] { return toastShows("你可能没有安装微信"); }, 15s));
    drv.settle();
    EXPECT_NE(top(), screen);
    // Later steps of this test choose the WeChat row again and must get as far as the request.
    PaymentApps::setWeChatInstalled(true);

    // Rows 0 and 3 start nothing; "ok" in lower case pays nothing; no reply: "网络出错".
    screen = ui::makeController<PayOnlineViewController>(delegate->session());
    screen->setMoney("10");
    show(screen);
    // Makes the check for an empty log speak only of the two rows that follow.
    server().clearRequests();
    // The table's selection method is called directly, so what is tested is the screen's own
    // answer to these rows.
    screen->tableViewDidSelectRowAtIndexPath(screen->tableView(), ui::NSIndexPath::indexPathForRow(0, 0));
    screen->tableViewDidSelectRowAtIndexPath(screen->tableView(), ui::NSIndexPath::indexPathForRow(3, 0));
    drv.settle();
    EXPECT_TRUE(server().requests().empty());
    ASSERT_TRUE(server().setFault("recharge", "weixin", "status500"));
    ASSERT_TRUE(drv.selectRow(screen->tableView(), ui::NSIndexPath::indexPathForRow(1, 0)));
    ASSERT_TRUE(drv.waitUntil([&] { return toastShows("网络出错"); }, 15s));
    drv.settle();
    EXPECT_NE(top(), screen);
    // The call log has not been cleared since SetUp, so this covers the missing WeChat above as
    // well as the failed reply.
    EXPECT_FALSE(ServiceCallLog::names().end() !=
                 std::find(ServiceCallLog::names().begin(), ServiceCallLog::names().end(), "WXApi.sendReq"));

    // The order screen: the server's own price, "package", closes at once; a missing order
    // closes without handing anything over.
    server().clearFaults();
    ASSERT_TRUE(server().setWalletState(Value{{"orders", Value{{"SO1", Value{{"money", "300"}, {"kind", "store_up"}}}}}}));
    auto order = ui::makeController<PayOpenViewController>(delegate->session());
    order->setOrder_sn("SO1");
    // Differs from the server's 300 on purpose: the order must still stand at 300.00 after
    // payment, so the amount held by the screen has no say in the price.
    order->setMoney("1");
    // The address is chosen by the kind of order and has to agree with the \"kind\" stored for SO1
    // above.
    order->setSeverAPI(api::WalletClient::orderPaymentAddress("store_up"));
    order->setTitle("支付");
    show(order);
    drv.advance(3);  // the toasts of the steps above are gone
    ASSERT_TRUE(drv.snapshot("pay-open"));
    EXPECT_TRUE(kqtest::looksLikeReference(drv.snapshots().back(), referenceDir()));
    ASSERT_TRUE(drv.selectRow(order->tableView(), ui::NSIndexPath::indexPathForRow(2, 0)));
    const auto alert = resultAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->message, "订单支付成功");
    EXPECT_EQ(server().walletState()["orders"]["SO1"]["state"], "paid");
    // Stored as \"300\" and reported with two decimals.
    EXPECT_EQ(server().walletState()["orders"]["SO1"]["money"], "300.00");
    order = ui::makeController<PayOpenViewController>(delegate->session());
    order->setOrder_sn("NOSUCH");
    order->setSeverAPI(api::WalletClient::orderPaymentAddress("store_up"));
    show(order);
    // The successful payment above went through Alipay too, so its entries must be gone before the
    // log can show that this order was not handed over.
    ServiceCallLog::clear();
    ASSERT_TRUE(drv.selectRow(order->tableView(), ui::NSIndexPath::indexPathForRow(2, 0)));
    // No alert is due here; the screen leaving the top of the stack is the sign that the reply has
    // been handled.
    ASSERT_TRUE(drv.waitUntil([&] { return top() != order; }, 15s));
    EXPECT_TRUE(ServiceCallLog::names().empty() ||
                std::find(ServiceCallLog::names().begin(), ServiceCallLog::names().end(), "AlipaySDK.payOrder") ==
                    ServiceCallLog::names().end());
}

// The app server signs an Alipay order string with the merchant's RSA key from its settings:
// the signature checks out under the public half, with the command-line tool, over exactly the
// fields before it. The payment stand-ins refuse an order whose signature does not match.
TEST_F(WalletPeer, PaymentOrdersAreSignedAndAForgedOneIsRefused) {
    const auto order = ask<std::string>([](api::WalletClient& c, auto done) {
        c.topUpAlipay("12.5", kAnn, kqtest::kTestStoreId, done);
    });
    ASSERT_TRUE(order.ok());
    const std::string& text = order.value;
    // The order string is the signed fields, then signAt, the percent-encoded signature and tail.
    // Cutting it at these two markers gives the exact bytes that were signed.
    const std::string signAt = "&sign=\"", tail = "\"&sign_type=\"RSA2\"";
    const auto at = text.find(signAt);
    ASSERT_NE(at, std::string::npos) << text;
    ASSERT_TRUE(text.size() > tail.size() && text.ends_with(tail)) << text;
    const std::string fields = text.substr(0, at);
    EXPECT_TRUE(fields.starts_with("partner=\"" + std::string(kqtest::kTestStoreId) + "\"&out_trade_no=\"TU")) << fields;
    // The request said \"12.5\"; the server writes the amount with two decimals before it signs.
    EXPECT_TRUE(fields.ends_with("&subject=\"话费充值\"&total_fee=\"12.50\"")) << fields;
    // The length is what remains after the fields and both markers. With 100 characters of fields,
    // a marker of 7, a tail of 18 and 475 in all, 475 - 18 - 100 - 7 = 350 belong to the
    // signature. Decoding restores the base64 characters that were escaped.
    const std::string signature = platform::services::paymentPercentDecoded(
        text.substr(at + signAt.size(), text.size() - tail.size() - at - signAt.size()));

    const auto folder = peers_->folder() / "alipay-signature";
    std::filesystem::create_directories(folder);
    // The temporary stream is closed at the end of its statement, so the file is complete before
    // openssl reads it.
    const auto write = [&](const std::string& name, const std::string& content) {
        std::ofstream(folder / name, std::ios::binary) << content;
        return (folder / name).string();
    };
    const std::string publicKey = write("merchant.pub", kqtest::testAlipayKeys().publicPem);
    write("sign.b64", signature);
    // Each call rewrites fields.txt and keeps the one signature, so the result depends only on the
    // text passed in. Error output is joined to the normal output, which puts the reason for a
    // refusal into the failed comparison.
    const auto opensslVerifies = [&](const std::string& signedText) {
        const std::string data = write("fields.txt", signedText);
        const std::string command = "cd '" + folder.string() +
                                    "' && openssl base64 -d -A -in sign.b64 -out sign.bin && openssl dgst -sha256 "
                                    "-verify '" + publicKey + "' -signature sign.bin '" + data + "' 2>&1";
        FILE* pipe = popen(command.c_str(), "r");
        char buffer[256] = {};
        const std::size_t n = pipe ? std::fread(buffer, 1, sizeof buffer - 1, pipe) : 0;
        if (pipe) pclose(pipe);
        return std::string(buffer, n);
    };
    EXPECT_EQ(opensslVerifies(fields), "Verified OK\n");
    std::string cheaper = fields;
    // The replacement has the same length, so the forged string differs from the signed one in the
    // amount alone.
    cheaper.replace(cheaper.find("12.50"), 5, "00.01");
    EXPECT_NE(opensslVerifies(cheaper), "Verified OK\n");

    // Through Alipay: the order as signed is paid; the same signature over a cheaper order, or
    // any order while the stand-in holds no public key, fails and credits nothing.
    const auto payAlipay = [&](const std::string& orderString) {
        // No callback is passed; the result comes back through the \"sdkalipay\" URL, which the
        // hook from SetUp opens in the app, and the app raises the alert.
        return payThroughTheApp(
            [&] { platform::services::AlipaySDK::defaultService()->payOrder(orderString, "sdkalipay", nullptr); },
            1250);
    };
    // The part from `at` on is the genuine signature and sign type, now following altered fields.
    const std::string forged = cheaper + text.substr(at);
    EXPECT_EQ(payAlipay(forged), std::make_pair(std::string("订单支付失败"), false));
    // A valid public key, but from another pair, so a correctly signed order has to fail the
    // check.
    PaymentApps::setAlipayPublicKey(platform::services::AlipayOrderSignature::makeKeyPair()->publicPem);
    EXPECT_EQ(payAlipay(text), std::make_pair(std::string("订单支付失败"), false));
    PaymentApps::setAlipayPublicKey(kqtest::testAlipayKeys().publicPem);
    // The same order goes through after the refused attempts, so a refusal leaves it open for
    // payment.
    EXPECT_EQ(payAlipay(text), std::make_pair(std::string("订单支付成功"), true));

    // Through WeChat: the fields as the server signed them are paid; a changed sign fails.
    const auto weChat = ask<api::WeChatPayment>([](api::WalletClient& c, auto done) {
        c.topUpWeChat("3", kAnn, kqtest::kTestStoreId, done);
    });
    ASSERT_TRUE(weChat.ok());
    // Everything but the sign is what the server returned, so the two calls below differ in that
    // one field. The order is for \"3\", hence 300 cents.
    const auto payWeChat = [&](const std::string& sign) {
        platform::services::PayReq request;
        request.partnerId = weChat.value.partnerId;
        request.prepayId = weChat.value.prepayId;
        request.package = weChat.value.package;
        request.nonceStr = weChat.value.nonceStr;
        request.timeStamp = weChat.value.timeStamp;
        request.sign = sign;
        return payThroughTheApp([&] { ASSERT_TRUE(platform::services::WXApi::sendReq(request)); }, 300);
    };
    std::string badSign = weChat.value.sign;
    // Picks whichever of two digits is not already there, so the sign is certain to change while
    // keeping its length.
    badSign[0] = badSign[0] == '0' ? '1' : '0';
    // The bad sign is tried first, while the order is still unpaid, so its failure cannot come
    // from the order being settled already.
    EXPECT_EQ(payWeChat(badSign), std::make_pair(std::string("微信支付结果：失败！"), false));
    EXPECT_EQ(payWeChat(weChat.value.sign), std::make_pair(std::string("微信支付结果：成功！"), true));
}

// Order strings the signature check refuses, each made from a correctly signed one.
TEST_F(WalletPeer, AlipaySignatureCheckRefusesAlteredOrderStrings) {
    using platform::services::AlipayOrderSignature;
    const std::string fields = "partner=\"8\"&out_trade_no=\"TU1\"&subject=\"话费充值\"&total_fee=\"1.00\"";
    // Returns the whole order string, fields with sign and sign type appended, or nothing when the
    // key cannot be used.
    const auto good = AlipayOrderSignature::sign(fields, kqtest::testAlipayKeys().privatePem);
    ASSERT_TRUE(good);
    const std::string& pub = kqtest::testAlipayKeys().publicPem;
    // The unaltered string passes, so each refusal below is due to the single change in its row.
    EXPECT_TRUE(AlipayOrderSignature::verify(*good, pub));
    // Works on a copy and changes the first occurrence; `from` must be present in the string.
    const auto replaced = [&](const std::string& from, const std::string& to) {
        std::string s = *good;
        return s.replace(s.find(from), from.size(), to);
    };
    // The first 20 characters of the encoded signature, found 7 past the start of the marker
    // because &sign=\" is 7 characters long. The broken-escape row swaps the first two for %Z,
    // which no percent escape can begin with, and keeps the length.
    const std::string sign = good->substr(good->find("&sign=\"") + 7, 20);
    // The rows alter the key, the sign type, the text after it, the signature or the signed
    // fields, one at a time, so that each condition of the check is tried by itself.
    struct Case {
        const char* name;
        std::string orderString;
        std::string key;
    } cases[] = {
        {"no key", *good, ""},
        {"a private key for the public one", *good, kqtest::testAlipayKeys().privatePem},
        {"another sign type", replaced("RSA2", "RSA"), pub},
        {"text after the sign type", *good + "&x=\"1\"", pub},
        {"no sign", fields, pub},
        {"a broken escape in the sign", replaced(sign, "%Z" + sign.substr(2)), pub},
        {"a field added before the sign", replaced("&sign=", "&it_b_pay=\"1d\"&sign="), pub},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(AlipayOrderSignature::verify(c.orderString, c.key));
    }
    EXPECT_FALSE(AlipayOrderSignature::sign(fields, ""));
    // Signing needs the private half; a well-formed public key must give no result either.
    EXPECT_FALSE(AlipayOrderSignature::sign(fields, pub));
}

}  // namespace
