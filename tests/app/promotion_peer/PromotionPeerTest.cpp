// The referral scheme against the app server: the ally and referrer operations and the three
// withdrawal steps as the server saw them, the ally list with its search, the referrer screen,
// and the withdrawal screen from its checks to the fee alert and the residue.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <unistd.h>

#include "accounts/LoginViewController.h"
#include "api/AccountClient.h"
#include "api/StoreClient.h"
#include "api/WalletClient.h"
#include "base/AppSettings.h"
#include "peers/appserver/AppServer.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/i18n/TimeZone.h"
#include "platform/ui/Keyboard.h"
#include "platform/ui/UINavigationController.h"
#include "platform/services/PaymentApps.h"
#include "platform/ui/testing/Driver.h"
#include "base/NSString+AdditionToPinyin.h"
#include "session/AppSession.h"
#include "shell/ShellScenes.h"
#include "app/ClientAwait.h"
#include "app/LoneAppServer.h"
#include "support/AppSettingsFile.h"
#include "support/PngReference.h"
#include "wallet/AccountUpdataViewController.h"
#include "wallet/MyAllyViewController.h"
#include "wallet/OpenAccountViewController.h"
#include "wallet/PayOpenViewController.h"
#include "wallet/PromotionManagementController.h"
#include "wallet/RecommendTableViewController.h"
#include "wallet/RecommentCell.h"
#include "wallet/WithdrawCashViewController.h"

namespace {

using namespace std::chrono_literals;
using platform::Value;
using namespace ui;

// The fixed cast as a referral chain: Zed referred Ann, Ann referred Amy and Abe, Amy referred
// Bea, and Own referred Owa. The ally counts the tests expect follow from it: Ann has 2 on level
// 1, 1 on level 2 and 0 on level 3, Own has 1, 0 and 0. Another member under Ann or Own changes
// those numbers in several tests at once.
constexpr const char* kZed = "13800138200";   // Ann's referrer
constexpr const char* kAnn = "13800138201";   // signed in
constexpr const char* kAmy = "13800138211";   // Ann's allies, level 1
// Differs from Amy's account only in the last digit, so a search for "212" finds Abe and not Amy.
constexpr const char* kAbe = "13800138212";
constexpr const char* kBea = "13800138221";   // Amy's, level 2 of Ann
constexpr const char* kOwn = "13800138230";   // owns the store
constexpr const char* kOwa = "13800138231";   // Own's ally
constexpr const char* kPassword = "secret99";
constexpr const char* kStore = kqtest::kTestStoreId;

// The caller has to name T. The callers pass generic lambdas, from which T cannot be deduced; with
// T given, their "auto done" becomes api::Callback<T>.
template <class T>
api::Result<T> await(const std::function<void(api::Callback<T>)>& start) {
    return kqtest::awaitOnce<T>(start);
}

// Fixture with one app server for the whole suite and a new app and driver for each test. What a
// test changes on the server, such as a balance or a grade, is still there for the next test of
// the suite, so a test sets the state it depends on itself. googletest runs the suite set-up again
// for each fixture class derived from this one, so each of those works with a server of its own.
class PromotionPeer : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Kept on the heap, as the server has to start and end with the suite and not with the
        // program's statics.
        lone_ = new kqtest::LoneAppServer("promotion");
        ASSERT_TRUE(lone_->start()) << lone_->lastError();
        // Borrowed from lone_, which owns the server; it is valid only as long as lone_ lives.
        server_ = &lone_->server();
        ASSERT_TRUE(server_->createMember(kZed, kPassword, kStore, "Zed"));
        // The last argument is the referrer's account. Referrers are created before the members
        // that name them, so keep this order when adding to the chain.
        ASSERT_TRUE(server_->createMember(kAnn, kPassword, kStore, "Ann", false, kZed));
        ASSERT_TRUE(server_->createMember(kAmy, kPassword, kStore, "Amy", false, kAnn));
        ASSERT_TRUE(server_->createMember(kAbe, kPassword, kStore, "Abe", false, kAnn));
        ASSERT_TRUE(server_->createMember(kBea, kPassword, kStore, "Bea", false, kAmy));
        // The true makes Own the store's owner, which the upgrade operation asks for. No referrer
        // is passed here.
        ASSERT_TRUE(server_->createMember(kOwn, kPassword, kStore, "Own", true));
        ASSERT_TRUE(server_->createMember(kOwa, kPassword, kStore, "Owa", false, kOwn));
        // Abe gets no profile on purpose, so that a member without sex, grade or time is covered
        // too. The fee is 1 percent but at least 2.00: for 50 the percentage gives 0.50 and for
        // 100 it gives 1.00, so both cost 2.00.
        ASSERT_TRUE(server_->setPromotionState(Value{
            {"profiles",
             {{kZed, {{"store_name", "Zed's"}, {"member_sex", "女"}, {"sg_name", "金牌"}, {"member_time", "0"}}},
              {kAmy, {{"store_name", "Amy's"}, {"member_sex", "男"}, {"sg_name", "银牌"}, {"member_time", "86400"}}}}},
            {"fee", {{"percent", 1}, {"minimum", "2.00"}}}}));
        // Has to come before the first client call: the path names the settings through which the
        // clients reach this suite's server.
        AppSettings::setFilePath(settingsPath());
        api::AccountClient account;
        // Signing in once per suite is enough, as the tests reuse the session key. The assertion
        // on the key comes before the dereference, because the key is optional in the reply.
        const auto in = await<api::SignIn>([&](auto done) { account.signIn(kAnn, kPassword, done); });
        ASSERT_TRUE(in.ok() && in.value.key);
        annKey_ = new std::string(*in.value.key);
        const auto own = await<api::SignIn>([&](auto done) { account.signIn(kOwn, kPassword, done); });
        ASSERT_TRUE(own.ok() && own.value.key);
        ownKey_ = new std::string(*own.value.key);
        // Leaves no path behind between set-up and the first test; SetUp puts it in place again
        // for each test.
        AppSettings::setFilePath("");
    }
    // server_ is cleared first since it points into the object that lone_ owns. The two keys are
    // separate heap strings and have to be deleted here as well; the next suite's set-up allocates
    // new ones in the same static pointers.
    static void TearDownTestSuite() {
        server_ = nullptr;
        delete lone_;
        lone_ = nullptr;
        delete annKey_;
        delete ownKey_;
    }
    // Puts back what tests share: the settings path, the request record, the faults, the clock and
    // the signed-in member. Clearing the record lets a test read a null lastRequest as "not sent
    // in this test". The server's balances, grades and members are not reset here.
    void SetUp() override {
        AppSettings::setFilePath(settingsPath());
        server_->clearRequests();
        server_->clearFaults();
        // Signed requests carry the clock's time, which the server checks against its own.
        app.clock().setSecondsSince1970(
            std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count());
        // The defaults outlive a single test, so the member is written anew each time. Screens
        // pick up who is signed in from here: "username" gives the account and "is_store" decides
        // which module is asked, as the referrer test shows by changing just these two.
        auto& d = platform::UserDefaults::standardUserDefaults();
        d.setObject("username", kAnn);
        d.setObject("doublestoreid", kStore);
        LoginViewController::savaKey(Value(*annKey_), Value(kAnn));
        // Ann is an ordinary member. Tests that need the owner's view overwrite this after SetUp
        // has run.
        d.setObject("is_store", false);
    }
    // A fault that a test set and did not use up would otherwise hit the next one. The path is
    // cleared for the same reason as at the end of the suite's set-up.
    void TearDown() override {
        server_->clearFaults();
        AppSettings::setFilePath("");
    }
    static std::string settingsPath() { return lone_->settingsPath(); }
    // Derived from this source file's own path, so the reference pictures are found whatever
    // directory the test is started in. The snapshots taken go to the working directory instead.
    static std::filesystem::path referenceDir() { return std::filesystem::path(__FILE__).parent_path() / "reference"; }
    // Settles first so that no animation or pending layout ends up in the picture. The ASSERT
    // leaves only this helper when it fails; the calling test goes on.
    void snapshotMatches(const std::string& name) {
        drv.setSnapDir(std::filesystem::absolute("snapshots").string());
        drv.settle();
        ASSERT_TRUE(drv.snapshot(name));
        EXPECT_TRUE(kqtest::looksLikeReference(drv.snapshots().back(), referenceDir()));
    }
    // Null when no request with this op has been recorded since the last clearing; several waits
    // and "nothing was sent" checks rest on that. It looks at the op alone, so two modules that
    // share an op name are not told apart here.
    static platform::Value lastRequest(const std::string& op) { return lone_->lastRequest(op); }
    // Makes the screen the root of a new navigation controller and hands the same pointer back.
    // Fields that the screen needs for its first request, such as an ally list's tag, have to be
    // set before this call.
    template <class T>
    std::shared_ptr<T> show(std::shared_ptr<T> screen) {
        drv.setRoot(UINavigationController::initWithRootViewController(screen));
        drv.settle();
        return screen;
    }
    // Compares the whole text, not a part of it, and looks at the hints shown at this moment; one
    // that has run out no longer counts.
    bool hintShows(const std::string& text) const {
        for (const auto& h : drv.hints())
            if (h.text == text) return true;
        return false;
    }
    // Reduces a list to its account names in the order received, so one comparison checks both
    // content and order. A member without a name shows up as "?" and does not go missing
    // unnoticed.
    static std::vector<std::string> accounts(const std::vector<api::SchemeMember>& list) {
        std::vector<std::string> out;
        for (const auto& m : list) out.push_back(m.memberName.value_or("?"));
        return out;
    }
    // Ann's valid withdrawal form, in the field order of the struct: account, store, session key,
    // amount, card holder, card number. The card has 16 digits, one of the two lengths the
    // screen's check accepts. Tests copy it and spoil a single field.
    api::WithdrawForm form(const std::string& amount = "10") const {
        return {kAnn, kStore, *annKey_, amount, "Ann", "6222020200112233"};
    }

    // Static because the suite set-up and tear-down are static, and shared by the derived
    // fixtures. The suites run one after the other, so each finds the pointers free to fill.
    static inline kqtest::LoneAppServer* lone_ = nullptr;
    static inline peers::AppServer* server_ = nullptr;
    static inline std::string* annKey_ = nullptr;
    static inline std::string* ownKey_ = nullptr;
    // The screen is 320 points wide and 568 high; expected sizes such as 320 / 3.5 for a member
    // row and keyboard height plus 568 come from these two numbers. app has to be declared before
    // drv, which is constructed with it.
    ui::test::App app{{.screen = {320, 568}, .scenes = app::registerAllScenes}};
    ui::test::Driver drv{app};
};

// The bool passed to the client picks the module: false goes to api_generalize, true to
// qmr_tuiguang. The two use different op and parameter names for the same question, so the test
// checks the recorded requests and not just the parsed replies.
TEST_F(PromotionPeer, AlliesAndReferrerAskTheModuleOfTheMembersKind) {
    api::WalletClient wallet;
    // Another member: api_generalize with membername/storeid/tag.
    auto level1 = await<std::vector<api::SchemeMember>>([&](auto done) { wallet.allies(false, kAnn, kStore, "1", done); });
    ASSERT_TRUE(level1.ok()) << level1.errorText;
    // The order is compared too: Amy was created before Abe.
    EXPECT_EQ(accounts(level1.value), (std::vector<std::string>{kAmy, kAbe}));
    EXPECT_EQ(level1.value[0].storeName, "Amy's");
    // The profile holds the time as the text "86400"; the client hands it over as a number.
    EXPECT_EQ(level1.value[0].time, 86400);
    // Abe has no profile, and the missing sex arrives as an empty optional, not as an empty
    // string.
    EXPECT_EQ(level1.value[1].sex, std::nullopt);
    auto seen = lastRequest("generalize_info");
    EXPECT_EQ(seen["method"], "GET");
    EXPECT_EQ(seen["act"], "api_generalize");
    // The whole query is compared, so an extra parameter would fail here as well as a missing one.
    EXPECT_EQ(seen["query"], (Value{{"act", "api_generalize"}, {"op", "generalize_info"}, {"membername", kAnn},
                                     {"storeid", kStore}, {"tag", "1"}}));
    // A store owner: qmr_tuiguang with member_name/store_id/level.
    auto level2 = await<std::vector<api::SchemeMember>>([&](auto done) { wallet.allies(true, kAnn, kStore, "2", done); });
    ASSERT_TRUE(level2.ok());
    EXPECT_EQ(accounts(level2.value), (std::vector<std::string>{kBea}));
    seen = lastRequest("ally");
    EXPECT_EQ(seen["entry"], "phoneapi/index.php");
    EXPECT_EQ(seen["query"]["member_name"], kAnn);
    EXPECT_EQ(seen["query"]["store_id"], kStore);
    EXPECT_EQ(seen["query"]["level"], "2");

    auto up = await<api::SchemeMember>([&](auto done) { wallet.referrer(false, kAnn, kStore, done); });
    ASSERT_TRUE(up.ok());
    EXPECT_EQ(up.value.memberName, kZed);
    EXPECT_EQ(up.value.sex, "女");
    EXPECT_EQ(lastRequest("superior_info")["query"]["membername"], kAnn);
    // Zed heads the chain. Having no referrer is reported as a failure with the server's own text,
    // and the referrer screen shows that text as a row.
    auto none = await<api::SchemeMember>([&](auto done) { wallet.referrer(true, kZed, kStore, done); });
    EXPECT_EQ(none.failure, api::Failure::fail);
    EXPECT_EQ(none.errorText, "暂无推荐人");
    EXPECT_EQ(lastRequest("super")["query"]["member_name"], kZed);

    // A "fail" object or a reply that is not JSON fills no list.
    auto stranger = await<std::vector<api::SchemeMember>>([&](auto done) { wallet.allies(false, "13000000000", kStore, "1", done); });
    EXPECT_EQ(stranger.failure, api::Failure::fail);
    ASSERT_TRUE(server_->setFault("api_generalize", "generalize_info", "notJSON"));
    // The same call that succeeded at the top of the test now gets a reply that cannot be parsed,
    // and is reported as notJson and not as the server's refusal.
    auto broken = await<std::vector<api::SchemeMember>>([&](auto done) { wallet.allies(false, kAnn, kStore, "1", done); });
    EXPECT_EQ(broken.failure, api::Failure::notJson);
}

// One server operation serves three steps, told apart by the form's tag: info asks the balance,
// charge asks the fee, insert places the withdrawal. All three answer with an amount as text.
TEST_F(PromotionPeer, WithdrawalStepsAreSignedForTheSignedInMemberOnly) {
    ASSERT_TRUE(server_->setPromotionState(Value{{"balances", {{kAnn, "100.50"}}}}));
    api::WalletClient wallet;
    auto info = await<std::string>([&](auto done) { wallet.withdraw(api::WithdrawStep::info, form(), done); });
    ASSERT_TRUE(info.ok()) << info.errorText;
    // For the info step the answer is the balance itself.
    EXPECT_EQ(info.value, "100.50");
    const auto seen = lastRequest("withdraw_cash");
    EXPECT_EQ(seen["method"], "POST");
    // The full set of fields goes out even for info, which needs no card or amount. This checks
    // for presence only, not for values.
    for (const char* key : {"membername", "storeid", "key", "tag", "postal", "truename", "banknum", "sign", "encrypt"})
        EXPECT_TRUE(seen["form"].contains(key)) << key;
    EXPECT_EQ(seen["form"]["tag"], "info");

    auto fee = await<std::string>([&](auto done) { wallet.withdraw(api::WithdrawStep::charge, form("50"), done); });
    ASSERT_TRUE(fee.ok());
    EXPECT_EQ(fee.value, "2.00");  // 1 % of 50 is under the minimum
    auto placed = await<std::string>([&](auto done) { wallet.withdraw(api::WithdrawStep::insert, form("50"), done); });
    ASSERT_TRUE(placed.ok());
    // The insert answers with what is left: 100.50 - 50 - 2.00 = 48.50. The figure also shows that
    // asking the fee beforehand took nothing from the balance.
    EXPECT_EQ(placed.value, "48.50");

    // Another member's name with Ann's key, and a key that is not hers, are refused.
    api::WithdrawForm other = form();
    other.memberName = kAmy;
    auto refused = await<std::string>([&](auto done) { wallet.withdraw(api::WithdrawStep::info, other, done); });
    EXPECT_EQ(refused.failure, api::Failure::fail);
    EXPECT_EQ(refused.errorText, "登录已失效");
    // The account is right this time and only the session key is wrong, so that the key's part in
    // the refusal is tested by itself. It uses insert, the step that would move money.
    api::WithdrawForm forged = form();
    forged.key = "0000";
    auto wrongKey = await<std::string>([&](auto done) { wallet.withdraw(api::WithdrawStep::insert, forged, done); });
    EXPECT_EQ(wrongKey.failure, api::Failure::fail);
    // Still the balance from the accepted insert, so neither refused call changed it.
    EXPECT_EQ(server_->promotionState()["balances"][kAnn], "48.50");
}

// The filter is a static function on a plain list, so it is tested without a server or a screen.
// "ab" finds "abC1", "ABd" and also "qab", so it matches anywhere in the name; "bC" finds only
// "abC1", as "ABd" goes on with "d". An empty search keeps the full list and a search without a
// match empties it.
TEST(AllySearch, MatchesAccountsInAnyCaseInTheirOrder) {
    const auto member = [](const char* name) {
        api::SchemeMember m;
        m.memberName = name;
        return m;
    };
    const std::vector<api::SchemeMember> all{member("abC1"), member("xyz"), member("ABd"), member("qab")};
    struct Case {
        const char* typed;
        std::vector<std::string> shown;
    } cases[] = {{"ab", {"abC1", "ABd", "qab"}}, {"AB", {"abC1", "ABd", "qab"}}, {"bC", {"abC1"}},
                 {"", {"abC1", "xyz", "ABd", "qab"}}, {"zz", {}}};
    for (const auto& c : cases) {
        std::vector<std::string> shown;
        // Dereferencing is fine here because the list above gives every member a name.
        for (const auto& m : MyAllyViewController::matching(all, c.typed)) shown.push_back(*m.memberName);
        EXPECT_EQ(shown, c.shown) << c.typed;
    }
}

// The two known values map to pictures and a missing sex gives an empty image name, so the cell
// needs no special case for members without a profile.
TEST(SchemeMemberRow, SexPictureAndTimeText) {
    EXPECT_EQ(RecommentCell::sexImageName(std::string("男")), "popularize_sex_nan");
    EXPECT_EQ(RecommentCell::sexImageName(std::string("女")), "popularize_sex_nv");
    EXPECT_EQ(RecommentCell::sexImageName(std::nullopt), "");
    // The text depends on the local zone, so it is pinned: second 0 is midnight UTC, which at +8
    // hours reads 08:00:00 on the same day.
    platform::ScopedTimeZone zone("Asia/Shanghai");
    EXPECT_EQ(RecommentCell::returnTime(0), "1970/01/01 08:00:00");
}

// The screen keeps two lists: pubArray holds everyone the server sent, array what the search lets
// through and the table shows. Filtering starts from pubArray each time, which is how emptying the
// search brings rows back.
TEST_F(PromotionPeer, AllyListFiltersAsAnyFieldChanges) {
    // Held for the whole test, since the row texts and the snapshot both contain a registration
    // time.
    platform::ScopedTimeZone zone("Asia/Shanghai");
    auto allies = makeController<MyAllyViewController>(AppSession::make());
    // The level to ask for; it goes out as the request's tag, so it has to be set before the
    // screen is shown.
    allies->tag = "1";
    show(allies);
    ASSERT_TRUE(drv.waitUntil([&] { return allies->pubArray.size() == 2; }));
    auto rows = drv.rows(allies->tableView);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].texts, (std::vector<std::string>{"帐号:" + std::string(kAmy), "店铺:Amy's", "等级:银牌",
                                                       "注册时间:" + RecommentCell::returnTime(86400)}));
    // A row's height follows the screen's width: 320 / 3.5 is about 91.4 points.
    EXPECT_DOUBLE_EQ(allies->tableView->rectForRowAtIndexPath(NSIndexPath::indexPathForRow(0, 0)).size.height,
                     320 / 3.5);
    snapshotMatches("ally-list");
    // Only the account ending in 212 contains these digits; the one ending in 211 drops out.
    ASSERT_TRUE(drv.type(allies->searchText, "212"));
    EXPECT_EQ(accounts(allies->array), (std::vector<std::string>{kAbe}));
    ASSERT_EQ(drv.rows(allies->tableView).size(), 1u);
    // Any text field's change runs the search again.
    allies->searchText->setText("");
    // The search field is empty by now, and the typing happens in a field the screen knows nothing
    // about. No account contains "x", so the return of both rows shows that the filter reads
    // searchText and not the field that changed.
    auto elsewhere = UITextField::initWithFrame(CGRectMake(0, 120, 100, 30));
    allies->view()->addSubview(elsewhere);
    ASSERT_TRUE(drv.type(elsewhere, "x"));
    EXPECT_EQ(accounts(allies->array), (std::vector<std::string>{kAmy, kAbe}));

    // A new screen for level 2, where Bea is Ann's only ally. It shows that the tag decides which
    // level is fetched.
    auto second = makeController<MyAllyViewController>(AppSession::make());
    second->tag = "2";
    show(second);
    ASSERT_TRUE(drv.waitUntil([&] { return second->pubArray.size() == 1; }));
    EXPECT_EQ(lastRequest("generalize_info")["query"]["tag"], "2");
}

// Two sections: the member's own name, then a title row followed by the referrer's row. Without a
// referrer, the section keeps one row, with the server's message in it.
TEST_F(PromotionPeer, ReferrerScreenShowsTheReferrerOrNone) {
    auto screen = makeController<RecommendTableViewController>(AppSession::make());
    // Shown as the first row's text; the screen is given the name and does not ask the server for
    // it.
    screen->nicl = "Ann";
    show(screen);
    // The field one stays empty until the reply has been taken over, so it is a firmer thing to
    // wait for than the request. The settle after it lets the table draw the rows.
    ASSERT_TRUE(drv.waitUntil([&] { return screen->one.has_value(); }));
    drv.settle();
    auto rows = drv.rows(screen->tableView());
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].texts, std::vector<std::string>{"Ann"});
    EXPECT_EQ(rows[1].texts, std::vector<std::string>{"推荐人"});
    EXPECT_EQ(rows[2].texts[0], "帐号:" + std::string(kZed));
    // Takes section before row, the reverse of indexPathForRow's argument order.
    const auto height = [&](long section, long row) {
        return screen->tableView()->rectForRowAtIndexPath(NSIndexPath::indexPathForRow(row, section)).size.height;
    };
    EXPECT_DOUBLE_EQ(height(0, 0), 160);
    EXPECT_DOUBLE_EQ(height(1, 0), 35);
    EXPECT_DOUBLE_EQ(height(1, 1), 320 / 3.5);
    {
        // The rows were filled before the zone was set. Reloading under it draws them again, so
        // the picture does not depend on the zone of the machine running the test.
        platform::ScopedTimeZone zone("Asia/Shanghai");
        screen->tableView()->reloadData();
        snapshotMatches("referrer");
    }

    // Zed, a store owner here, has no referrer.
    platform::UserDefaults::standardUserDefaults().setObject("username", kZed);
    platform::UserDefaults::standardUserDefaults().setObject("is_store", true);
    // Made after the defaults were changed, so that it asks for Zed. With "is_store" true the op
    // becomes "super" where it was "superior_info" for Ann.
    auto none = makeController<RecommendTableViewController>(AppSession::make());
    show(none);
    ASSERT_TRUE(drv.waitUntil([&] { return !lastRequest("super").is_null(); }));
    // The request being recorded does not mean that the reply has been shown yet, hence this
    // second wait on the rows themselves.
    ASSERT_TRUE(drv.waitUntil([&] { return drv.rows(none->tableView()).size() == 2 &&
                                           drv.rows(none->tableView())[1].texts ==
                                               std::vector<std::string>{"暂无推荐人"}; }));
    EXPECT_EQ(lastRequest("super")["query"]["member_name"], kZed);
}

// check returns the hint for the first thing wrong, or an empty string when the withdrawal may go
// on. It takes the available amount as an optional, because the screen does not know it before the
// info reply.
TEST(WithdrawChecks, InOrderAndInCents) {
    // Cards of 16 and of 19 digits pass. The cases with 17 and 18 show that these are two separate
    // lengths and not a range.
    const std::string card16 = "6222020200112233", card19 = "6222020200112233445";
    // Each refused row has one field wrong and the rest valid, so the hint can only stem from that
    // field. Amounts are compared in cents: 100.9 is 10090 against 10050 and is refused, 100.50
    // against 100.50 is allowed. With 12345678.91 against 12345678.90 one cent decides, a
    // difference that a 32-bit float cannot hold.
    struct Case {
        std::string card, holder, amount;
        std::optional<std::string> available;
        std::string hint;
    } cases[] = {
        {"62220202001122334", "Ann", "1", "100", "请输入银行卡号"},   // 17
        {"622202020011223344", "Ann", "1", "100", "请输入银行卡号"},  // 18
        {"abcdefghijklmnop", "Ann", "1", "100", ""},                  // 16 letters: length alone
        {card19, "", "1", "100", "请输入持卡人姓名"},
        {card16, "Ann", "", "100", "请输入提现金额"},
        {card16, "Ann", "100.9", "100.50", "余额不足"},
        {card16, "Ann", "100.50", "100.50", ""},
        {card16, "Ann", "12345678.91", "12345678.90", "余额不足"},
        {card16, "Ann", "0", std::nullopt, "余额不足"},  // nothing weighed before "info"
    };
    for (const auto& c : cases)
        EXPECT_EQ(WithdrawCashViewController::check(c.card, c.holder, c.amount, c.available), c.hint)
            << c.card << " " << c.amount;
}

// The path through the screen: info fills the balance, the button asks for the fee, the alert
// shows it, and only a confirmed alert sends the insert. The test cancels once and confirms once.
TEST_F(PromotionPeer, WithdrawalAsksTheFeeThenPlacesIt) {
    ASSERT_TRUE(server_->setPromotionState(Value{{"balances", {{kAnn, "300.00"}}}}));
    auto screen = makeController<WithdrawCashViewController>(AppSession::make());
    show(screen);
    // Until the balance has arrived the button stays off, so no amount can be sent that has not
    // been weighed against it.
    EXPECT_FALSE(screen->sendButton->isEnabled());
    ASSERT_TRUE(drv.waitUntil([&] { return screen->moneyCash == "300.00"; }));
    EXPECT_TRUE(screen->sendButton->isEnabled());
    const auto line = screen->cash->attributedText();
    // Asserted before the dereferences below, since the attributed text can be null.
    ASSERT_TRUE(line);
    EXPECT_EQ(line->string(), "您当前可用于提现￥300.00元");
    // The line's colour runs: the words, the amount in red, "元".
    std::vector<std::string> runs;
    // Reduces each run to red or not red; the exact shade of the words around the amount is left
    // open.
    for (const auto& run : line->runs()) runs.push_back(run.attributes.foregroundColor == UIColor::redColor() ? "red" : "other");
    EXPECT_EQ(runs, (std::vector<std::string>{"other", "red", "other"}));
    snapshotMatches("withdraw");

    ASSERT_TRUE(drv.type(screen->numberOfBankCard, "6222020200112233"));
    ASSERT_TRUE(drv.type(screen->carderName, "Ann"));
    ASSERT_TRUE(drv.type(screen->money, "100"));
    ASSERT_TRUE(drv.tap(screen->sendButton));
    // The alert appears only after the charge step has been answered. 1 percent of 100 is 1.00, so
    // the message names the minimum of 2.00.
    ASSERT_TRUE(drv.waitUntil([&] { return drv.visibleAlert().has_value(); }));
    EXPECT_EQ(drv.visibleAlert()->title, "确认订单");
    EXPECT_EQ(drv.visibleAlert()->message, "您的手续费用为￥2.00,是否继续?");
    ASSERT_TRUE(drv.tapAlertButton("取消"));
    drv.settle();
    // Read from the server as well as from the screen: cancelling must leave both at 300.00.
    EXPECT_EQ(server_->promotionState()["balances"][kAnn], "300.00");
    EXPECT_EQ(screen->moneyCash, "300.00");

    // The form survived the cancel, so the same tap works again without typing. Afterwards 300.00
    // - 100 - 2.00 = 198.00 remains.
    ASSERT_TRUE(drv.tap(screen->sendButton));
    ASSERT_TRUE(drv.waitUntil([&] { return drv.visibleAlert().has_value(); }));
    ASSERT_TRUE(drv.tapAlertButton("确定"));
    ASSERT_TRUE(drv.waitUntil([&] { return screen->moneyCash == "198.00"; }));
    EXPECT_TRUE(hintShows("提现成功"));
    // The last step on record is insert, so after a success the screen takes the new balance from
    // that reply and sends no further info request.
    EXPECT_EQ(lastRequest("withdraw_cash")["form"]["tag"], "insert");
    EXPECT_EQ(lastRequest("withdraw_cash")["form"]["postal"], "100");

    // A refused insert keeps the amount shown and says why.
    drv.advance(WithdrawCashViewController::kDoneHintSeconds + 1);
    // The success hint has to be gone before the next step, because hints()[0] is then read as the
    // refusal's text.
    EXPECT_FALSE(hintShows("提现成功"));
    ASSERT_TRUE(server_->setFault("api_generalize", "withdraw_cash", "refuse"));
    // Called directly, so the test goes straight to the placing step without another fee request
    // and alert.
    screen->insert();
    ASSERT_TRUE(drv.waitUntil([&] { return !drv.hints().empty(); }));
    EXPECT_FALSE(drv.hints()[0].text.empty());
    EXPECT_EQ(screen->moneyCash, "198.00");
    EXPECT_EQ(screen->cash->attributedText()->string(), "您当前可用于提现￥198.00元");
}

}  // namespace

namespace {

// Adds nothing of its own, but as a separate class it forms a separate suite. The shared set-up
// runs again and these tests get a new server with the initial members and profiles.
class PromotionScreenPeer : public PromotionPeer {};

// The short layout for an ordinary member: one referrer row, one amount row and three ally rows.
// Each of them opens the matching screen.
TEST_F(PromotionScreenPeer, CountsAmountAndTheRowsItOpens) {
    ASSERT_TRUE(server_->setPromotionState(Value{{"balances", {{kAnn, "12345678.91"}}}}));
    auto screen = makeController<PromotionManagementController>(AppSession::make());
    screen->nicl = "Ann";
    // Together with the other fields set before showing, this chooses the layout; "UnOwner" gives
    // the short one.
    screen->key = "UnOwner";
    auto nav = UINavigationController::initWithRootViewController(screen);
    drv.setRoot(nav);
    drv.settle();
    // Two independent replies fill this screen, the amount and the ally counts, and they may
    // arrive in either order; the rows are complete once both are there.
    ASSERT_TRUE(drv.waitUntil([&] { return screen->salary.has_value() && screen->allBody.has_value(); }));
    drv.settle();
    auto rows = drv.rows(screen->tableView());
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[0].texts, std::vector<std::string>{"我的推荐人"});
    EXPECT_EQ(rows[1].texts, (std::vector<std::string>{"可提现金额", "¥12345678.91"}));
    EXPECT_EQ(rows[2].texts, (std::vector<std::string>{"一级盟友", "2"}));
    EXPECT_EQ(rows[3].texts, (std::vector<std::string>{"二级盟友", "1"}));
    EXPECT_EQ(rows[4].texts, (std::vector<std::string>{"三级盟友", "0"}));
    // The header adds up the three levels: 2 + 1 + 0 = 3.
    EXPECT_TRUE(drv.findByText("我的盟友(3)"));
    snapshotMatches("promotion");

    // The header hides the ally rows; a reload keeps them hidden.
    ASSERT_TRUE(drv.tap("收起"));
    drv.settle();
    // What remains is the referrer row and the amount row.
    EXPECT_EQ(drv.rows(screen->tableView()).size(), 2u);
    // Fetches the counts again while the rows are hidden. The state of the header is kept apart
    // from the data, so new counts must not unfold the section.
    screen->getAllyNumber();
    ASSERT_TRUE(drv.waitUntil([&] { return !lastRequest("generalize_info").is_null(); }));
    drv.settle();
    EXPECT_EQ(drv.rows(screen->tableView()).size(), 2u);
    EXPECT_TRUE(drv.findByText("展开"));
    ASSERT_TRUE(drv.tap("展开"));
    drv.settle();

    // Row 1 of section 2 is the second ally row. The row's number plus one becomes the tag, and
    // the row's text the title of the list.
    ASSERT_TRUE(drv.selectRow(screen->tableView(), NSIndexPath::indexPathForRow(1, 2)));
    drv.settle();
    auto allies = std::dynamic_pointer_cast<MyAllyViewController>(nav->topViewController());
    ASSERT_TRUE(allies);
    EXPECT_EQ(allies->tag, "2");
    EXPECT_EQ(allies->title(), "二级盟友");
    EXPECT_TRUE(allies->hidesBottomBarWhenPushed());
    ASSERT_TRUE(drv.tapBack());
    drv.settle();
    // The referrer row hands its screen the member's name, which that screen shows but does not
    // fetch.
    ASSERT_TRUE(drv.selectRow(screen->tableView(), NSIndexPath::indexPathForRow(0, 0)));
    drv.settle();
    auto referrer = std::dynamic_pointer_cast<RecommendTableViewController>(nav->topViewController());
    ASSERT_TRUE(referrer);
    EXPECT_EQ(referrer->nicl, "Ann");
    ASSERT_TRUE(drv.tapBack());
    drv.settle();
    // For an ordinary member the amount row leads to the withdrawal. The same kind of row opens
    // nothing in the owner's long layout.
    ASSERT_TRUE(drv.selectRow(screen->tableView(), NSIndexPath::indexPathForRow(0, 1)));
    drv.settle();
    EXPECT_TRUE(std::dynamic_pointer_cast<WithdrawCashViewController>(nav->topViewController()));
}

}  // namespace

// The store's side: grades, new store accounts and upgrades paid through the payment
// stand-ins, a store owner's figures and the frozen balance's transfer.
namespace {

using platform::services::PaymentApps;

// Each grade has two identifiers. sg_id names the grade in the store's record, while sg_true is
// the value an opening sends as "grade": for the second one "2" and "12". One price carries the
// character for yuan, so that every place that calculates with a price has to cope with it.
const Value kGrades = Value::array({Value{{"sg_id", "1"}, {"sg_name", "普通"}, {"sg_price", "100"}, {"sg_true", "11"}},
                                    Value{{"sg_id", "2"}, {"sg_name", "金牌"}, {"sg_price", "300元"}, {"sg_true", "12"}},
                                    Value{{"sg_id", "3"}, {"sg_name", "钻石"}, {"sg_price", "500"}, {"sg_true", "13"}}});

class StorePeer : public PromotionPeer {
protected:
    // The amounts are all different, so a value shown in the wrong row is noticed. distrib is the
    // flag that, with other conditions, opens the long layout.
    static Value ownFigures(const std::string& distrib) {
        return Value{{"salary", "1500.00"}, {"cown_totals", "12345678.91"}, {"cown_cash", "10.50"},
                     {"distrib_cash", "2"},  {"team_cash", "3"},               {"country_cash", "4"},
                     {"frozen", "25.00"},    {"is_distrib", distrib}};
    }
    // The base part goes first, as it points the settings at the server. The state is written
    // before each test because tests raise the store's grade and empty the frozen balance. Keys
    // left out here, such as the profiles and the fee, keep their values.
    void SetUp() override {
        PromotionPeer::SetUp();
        ASSERT_TRUE(server_->setPromotionState(Value{
            {"grades", kGrades},
            {"stores", {{kStore, {{"sg_id", "1"}, {"store_name", "Own's"}}}}},
            {"figures", {{kOwn, ownFigures("1")}}}}));
        PaymentApps::reset();
        PaymentApps::setMerchantNotice(PaymentApps::httpMerchantNotice(
            server_->serverRoot() + "mobile/index.php?act=recharge&op=notify", kqtest::kTestMerchantKey));
        // As the shell wires the payment stand-ins at launch: orders are checked against the
        // merchant's keys.
        PaymentApps::setWeChatMerchantKey(kqtest::kTestMerchantKey);
        PaymentApps::setAlipayPublicKey(kqtest::testAlipayKeys().publicPem);
    }
    // The notice holds the address of this suite's server and lives in a global, so it is removed
    // before the base cleans up.
    void TearDown() override {
        PaymentApps::setMerchantNotice(nullptr);
        PromotionPeer::TearDown();
    }
    // Replaces the name, the session key and the owner flag together; they have to fit each other,
    // as the server refuses a key that belongs to another account. Call it before making the
    // screen.
    void signInAsOwner() {
        auto& d = platform::UserDefaults::standardUserDefaults();
        d.setObject("username", kOwn);
        LoginViewController::savaKey(Value(*ownKey_), Value(kOwn));
        d.setObject("is_store", true);
    }
    // Joins the form's keys in the order they were sent, each followed by a comma, so an expected
    // text ends in a comma too. It relies on Value keeping the order of insertion.
    static std::string formOrder(const Value& request) {
        std::string keys;
        for (const auto& [key, value] : request["form"].items()) keys += key + ",";
        return keys;
    }
    // Settles first, so that a push or pop in progress has ended before the top screen is read.
    std::shared_ptr<UIViewController> top(const std::shared_ptr<UINavigationController>& nav) {
        drv.settle();
        return nav->topViewController();
    }
    // Pays the order on top by Alipay through the stand-in; true once the server holds it paid.
    bool payByAlipay(const std::shared_ptr<PayOpenViewController>& pay) {
        // Read before the payment starts, as the wait below looks the order up by this number. The
        // Alipay row is row 0 of section 2. The result is false if the row cannot be selected or
        // the order is not paid within 15 seconds.
        const std::string sn = pay->order_sn();
        if (!drv.selectRow(pay->tableView(), NSIndexPath::indexPathForRow(2, 0))) return false;
        return drv.waitUntil([&] { return server_->walletState()["orders"][sn]["state"] == "paid"; }, 15s);
    }
    // A complete, valid opening for a given account, with the same password in both places. The
    // grade is looked up by sg_id; an id that is not in kGrades leaves the form without a grade.
    api::OpeningForm opening(const std::string& username, const std::string& gradeId) const {
        api::OpeningForm f{username, "secret7", kStore, "secret7", "New shop", "全职", {}};
        for (const auto& g : kGrades)
            if (g["sg_id"] == gradeId) f.grade = api::StoreClient::storeGrade(g);
        return f;
    }
};

// Follows an opening from the list of grades to the placed order, then goes through the ways it
// can fail. The bodies are compared as they were sent, because the signature covers only the first
// three fields.
TEST_F(StorePeer, OpeningOperationsAsTheServerSawThem) {
    api::StoreClient store;
    auto grades = await<std::vector<api::StoreGrade>>([&](auto done) { store.openingGrades(done); });
    ASSERT_TRUE(grades.ok()) << grades.errorText;
    ASSERT_EQ(grades.value.size(), 3u);
    EXPECT_EQ(grades.value[1].sg_name, "金牌");
    EXPECT_EQ(grades.value[1].sg_price, "300元");
    EXPECT_EQ(grades.value[1].sg_true, "12");
    auto seen = lastRequest("get_grade");
    EXPECT_EQ(seen["method"], "POST");
    EXPECT_EQ(seen["entry"], "phoneapi/index.php");
    EXPECT_EQ(seen["act"], "store_setting");

    // Signed over username, password, storeid; the rest after the signature, in order; the
    // server's own price whatever the form says.
    api::OpeningForm form = opening("13900000001", "2");
    // The form now claims 1 for a grade that costs 300, and the order below still comes to 300.
    form.grade.sg_price = "1";
    auto placed = await<api::PlacedOrder>([&](auto done) { store.openAccount(form, done); });
    ASSERT_TRUE(placed.ok()) << placed.errorText;
    EXPECT_FALSE(placed.value.orderSn.empty());
    // "0" means there is something to pay; a grade that costs nothing gives "1" and opens at once.
    EXPECT_EQ(placed.value.stat, "0");
    // The grade's price is "300元" in the list and comes back as a bare number, ready for
    // calculating.
    EXPECT_EQ(placed.value.money, "300");
    seen = lastRequest("store_own_add");
    EXPECT_EQ(formOrder(seen), "username,password,storeid,sign,encrypt,password_confirm,store_name,grade,is_fulltime,"
                               "sg_true,sg_price,sg_name,sg_id,");
    // The sg_true of the chosen grade, not its sg_id of "2".
    EXPECT_EQ(seen["form"]["grade"], "12");
    EXPECT_EQ(seen["form"]["is_fulltime"], "全职");
    EXPECT_EQ(server_->walletState()["orders"][placed.value.orderSn]["money"], "300.00");
    EXPECT_TRUE(server_->member("13900000001").is_null());  // not before it is paid

    // The same body with another password, or without its signature, is refused.
    const auto replay = [&](std::string body) {
        // Sends a body by hand to the target the client used, past the client that would sign it
        // afresh. It returns the server's message, or "no reply" when the connection or the
        // parsing fails, so a broken replay cannot pass for a refusal.
        httplib::Client http("127.0.0.1", server_->port());
        const auto res = http.Post(seen["target"].get<std::string>(), body, "application/x-www-form-urlencoded");
        const auto reply = res ? platform::parseJSON(res->body) : std::nullopt;
        return reply ? reply->value("msg", std::string()) : std::string("no reply");
    };
    // The server keeps no password in its record: they are put back as sent.
    std::string body = seen["body"];
    // Replaces the first occurrence only and returns the text unchanged if there is none, which is
    // why the result is checked before it is used.
    const auto put = [](std::string text, const std::string& from, const std::string& to) {
        const auto at = text.find(from);
        return at == std::string::npos ? text : text.replace(at, from.size(), to);
    };
    body = put(put(body, "password_confirm=(hidden)", "password_confirm=secret7"), "password=(hidden)", "password=secret7");
    ASSERT_NE(body.find("password=secret7&"), std::string::npos) << body;
    // The search text ends in "&" and has "=" right after "password", so it changes the signed
    // field and leaves password_confirm alone. The signature still belongs to the old password.
    EXPECT_EQ(replay(put(body, "password=secret7&", "password=secret8&")), "签名错误");
    // Cuts from "&sign=" up to "&password_confirm". Going by the field order checked above, this
    // takes out sign and encrypt and nothing else.
    const auto sign = body.find("&sign="), rest = body.find("&password_confirm");
    ASSERT_TRUE(sign != std::string::npos && rest != std::string::npos);
    EXPECT_EQ(replay(body.substr(0, sign) + body.substr(rest)), "缺少签名");

    // change spoils the form before sending and fault spoils the reply; an empty fault means the
    // server answers normally. The error text is filled for a refusal by the server and empty for
    // the other kinds of failure.
    struct Case {
        const char* name;
        std::function<void(api::OpeningForm&)> change;
        const char* fault;
        api::Failure failure;
        const char* errorText;
    } cases[] = {
        {"taken", [](auto& f) { f.username = kAnn; }, "", api::Failure::fail, "该手机号已注册"},
        {"no grade", [](auto& f) { f.grade = {}; }, "", api::Failure::fail, "请选择账户等级"},
        {"no datas", [](auto&) {}, "noDatas", api::Failure::noDatas, ""},
        {"not JSON", [](auto&) {}, "notJSON", api::Failure::notJson, ""},
        {"no network", [](auto&) {}, "status500", api::Failure::network, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this the fault of one case would still be set in the next.
        server_->clearFaults();
        if (*c.fault) ASSERT_TRUE(server_->setFault("store_setting", "store_own_add", c.fault));
        // An account not used before and a real grade, so nothing but the case's own change can
        // cause the failure.
        api::OpeningForm f = opening("13900000002", "3");
        c.change(f);
        auto r = await<api::PlacedOrder>([&](auto done) { store.openAccount(f, done); });
        EXPECT_EQ(r.failure, c.failure);
        EXPECT_EQ(r.errorText, c.errorText);
    }
    server_->clearFaults();
    ASSERT_TRUE(server_->setFault("store_setting", "get_grade", "refuse"));
    EXPECT_EQ(await<std::vector<api::StoreGrade>>([&](auto done) { store.openingGrades(done); }).failure,
              api::Failure::fail);
}

// The operations for an existing store: the grades on offer, the upgrade order, the owner's
// figures and the transfer of the frozen balance. The first calls leave the store at grade 1, as
// an order alone does not raise it; the figures read later still say so.
TEST_F(StorePeer, UpgradeAndOwnerOperationsAsTheServerSawThem) {
    api::StoreClient store;
    auto offers = await<std::vector<api::GradeOffer>>([&](auto done) { store.upgradeOffers(kStore, done); });
    ASSERT_TRUE(offers.ok()) << offers.errorText;
    // The store has grade 1 of 3, so grades 2 and 3 remain. Each offer also carries the name and
    // price of the present grade, which the upgrade form sends back.
    ASSERT_EQ(offers.value.size(), 2u);  // above the store's own grade
    EXPECT_EQ(offers.value[0].sg_name, "金牌");
    EXPECT_EQ(offers.value[0].grade_name, "普通");
    EXPECT_EQ(offers.value[0].grade_price, "100");
    EXPECT_EQ(lastRequest("get_grade")["form"], (Value{{"storeid", kStore}}));

    // In order: the account, the store, then id, name and price of the present grade, then the
    // grade wanted.
    api::UpgradeForm form{kOwn, kStore, "1", "普通", "100", std::optional(api::StoreClient::storeGrade(kGrades[1]))};
    auto placed = await<api::PlacedOrder>([&](auto done) { store.upgrade(form, done); });
    ASSERT_TRUE(placed.ok()) << placed.errorText;
    // Only the difference is to be paid: 300 - 100 = 200.
    EXPECT_EQ(placed.value.money, "200");
    EXPECT_EQ(formOrder(lastRequest("store_own_up")),
              "username,storeid,sign,encrypt,grade_id,grade_name,grade_price,sg_id,sg_name,sg_price,sg_true,");
    // Only the store's owner may raise its grade; a grade at or under the store's is refused.
    form.username = kAnn;
    EXPECT_EQ(await<api::PlacedOrder>([&](auto done) { store.upgrade(form, done); }).errorText, "仅店主可升级");
    form.username = kOwn;
    // The store's own grade, the nearest one that must be refused. The username was put back
    // first, or the owner check would answer instead.
    form.grade = api::StoreClient::storeGrade(kGrades[0]);
    EXPECT_EQ(await<api::PlacedOrder>([&](auto done) { store.upgrade(form, done); }).errorText, "请选择更高的等级");

    auto figures = await<api::OwnerFigures>([&](auto done) { store.ownerFigures(kOwn, kStore, done); });
    ASSERT_TRUE(figures.ok()) << figures.errorText;
    // Own has one ally, Owa, on the first level and none below, so the first level and the sum are
    // both 1.
    EXPECT_EQ(figures.value.first, "1");
    EXPECT_EQ(figures.value.sum, "1");
    EXPECT_EQ(figures.value.frozen, "25.00");
    EXPECT_EQ(figures.value.is_distrib, "1");
    EXPECT_EQ(figures.value.store_name, "Own's");
    EXPECT_EQ(figures.value.sg_name, "普通");
    auto seen = lastRequest("info");
    EXPECT_EQ(seen["method"], "GET");
    // The figures are asked with account and store alone; unlike the transfer, this request
    // carries no key.
    EXPECT_EQ(seen["query"], (Value{{"act", "qmr_tuiguang"}, {"op", "info"}, {"member_name", kOwn}, {"store_id", kStore}}));

    // The transfer is signed with the session key: another member's name or a wrong key moves
    // nothing.
    EXPECT_EQ(await<std::string>([&](auto done) { store.transferFrozen(kAnn, kStore, *ownKey_, "25.00", done); })
                  .errorText,
              "登录已失效");
    EXPECT_EQ(await<std::string>([&](auto done) { store.transferFrozen(kOwn, kStore, "0000", "25.00", done); }).errorText,
              "登录已失效");
    // Read from the refused call, so the fields are the same whether or not the server accepts the
    // key.
    EXPECT_EQ(formOrder(lastRequest("frozen")), "member_name,store_id,money,key,sign,encrypt,");
    auto moved = await<std::string>([&](auto done) { store.transferFrozen(kOwn, kStore, *ownKey_, "25.00", done); });
    ASSERT_TRUE(moved.ok()) << moved.errorText;
    EXPECT_EQ(moved.value, "25.00");
    // Both sides are checked, so the amount has left the frozen balance and arrived in the shop
    // balance: 25.00 and 0.00.
    EXPECT_EQ(server_->promotionState()["shop"][kOwn], "25.00");
    EXPECT_EQ(server_->promotionState()["frozen"][kOwn], "0.00");

    ASSERT_TRUE(server_->setFault("qmr_tuiguang", "info", "noDatas"));
    EXPECT_EQ(await<api::OwnerFigures>([&](auto done) { store.ownerFigures(kOwn, kStore, done); }).failure,
              api::Failure::noDatas);
    // The op get_grade exists in two modules. The fault has to name store_up, as store_setting is
    // the one that lists grades for a new opening.
    ASSERT_TRUE(server_->setFault("store_up", "get_grade", "notJSON"));
    EXPECT_EQ(await<std::vector<api::GradeOffer>>([&](auto done) { store.upgradeOffers(kStore, done); }).failure,
              api::Failure::notJson);
}

// Checks run from the store name over phone, password, confirmation and work type to the grade,
// and the first failure gives the hint.
TEST(OpeningChecks, InOrder) {
    struct Case {
        std::string name, typed, password, confirmation, fullTime, level, hint;
    } cases[] = {
        {"", "", "", "x", "", "", "请输入店铺名称"},  // everything wrong: the store name first
        {"S", "+86 138-0013 8000", "secret", "secret", "全职", "12", ""},  // +86, blanks and dashes cleaned
        {"S", "1380013800", "secret", "secret", "全职", "12", "请输入账户手机号"},  // 10 digits
        {"S", "23800138000", "secret", "secret", "全职", "12", "请输入正确手机号"},  // 11 starting with 2
        {"S", "138001380001", "secret", "secret", "全职", "12", ""},  // 12 starting with 1
        {"S", "13800138000", "secre", "secre", "全职", "12", "密码最少6位"},
        {"S", "13800138000", "secret", "secreT", "全职", "12", "二次输入密码错误"},
        {"S", "13800138000", "secret", "secret", "", "12", "请选择全职或兼职"},
        {"S", "13800138000", "secret", "secret", "兼职", "", "请选择账户等级"},
    };
    // The typed number goes through QQFilterPhoneNumber first, as check expects it cleaned: "+86
    // 138-0013 8000" becomes 11 digits starting with 1. The passwords are compared with regard to
    // case, and five characters are one too few.
    for (const auto& c : cases)
        EXPECT_EQ(OpenAccountViewController::check(c.name, QQFilterPhoneNumber(c.typed), c.password, c.confirmation,
                                                   c.fullTime, c.level),
                  c.hint)
            << c.typed << " " << c.password;
}

// The result is a whole number as text: 99.6 - 0 gives "100". The yuan character is dropped before
// calculating, so "300元" less "100" is "200".
TEST(UpgradeMoney, DifferenceOfThePricesRounded) {
    EXPECT_EQ(AccountUpdataViewController::difference("300", "100"), "200");
    EXPECT_EQ(AccountUpdataViewController::difference("99.6", "0"), "100");
    EXPECT_EQ(AccountUpdataViewController::difference("300元", "100"), "200");
    EXPECT_EQ(store_order::withoutYuan("300元"), "300");
}

// One run through the whole opening: the layout, the choices, the reset, a stopped submit, the
// order, the payment, and the new member's first sign-in. It ends by sending the same form again,
// which the server now refuses.
TEST_F(StorePeer, OpeningScreenChecksPaysAndTheNewMemberSignsIn) {
    auto screen = makeController<OpenAccountViewController>(AppSession::make());
    auto nav = UINavigationController::initWithRootViewController(screen);
    drv.setRoot(nav);
    // The form is built only when the grades have arrived, so the button's existence is the sign
    // that the fields may be used.
    ASSERT_TRUE(drv.waitUntil([&] { return screen->submitButton != nullptr; }));
    drv.settle();
    ASSERT_EQ(screen->fiveTitles.size(), 3u);
    EXPECT_EQ(screen->fiveTitles[2]->text(), "钻石");
    // Each grade row takes 41 points, so three move the button from 264 down to 387. The content
    // height grows by the same 123 points.
    EXPECT_EQ(screen->submitButton->frame().origin.y, 41 * 3 + 264);
    EXPECT_DOUBLE_EQ(screen->scrollView->contentSize().height, 41 * 3 + 312 + 320 / 3.0);
    snapshotMatches("open-account");

    // The work type is a radio pair that cannot be switched off.
    ASSERT_TRUE(drv.tap(screen->threeButton));
    // The second tap on the same choice must leave it on; only the other button can clear it.
    ASSERT_TRUE(drv.tap(screen->threeButton));
    EXPECT_TRUE(screen->isFull);
    ASSERT_TRUE(drv.tap(screen->threeBut));
    EXPECT_TRUE(screen->isHelfFull);
    EXPECT_FALSE(screen->isFull);
    EXPECT_EQ(screen->threeBut->titleColorForState(UIControlStateNormal), OpenAccountViewController::accent());
    EXPECT_EQ(screen->threeButton->titleColorForState(UIControlStateNormal), UIColor::blackColor());

    ASSERT_TRUE(drv.type(screen->oneField, "New shop"));
    // With the keyboard up the form scrolls over the keyboard's height and the screen's.
    EXPECT_DOUBLE_EQ(screen->scrollView->contentSize().height, ui::Keyboard::kHeight + 568);
    // Typed with the country code and blanks; the order further down must hold the cleaned 11
    // digits.
    ASSERT_TRUE(drv.type(screen->twoFields[0], "+86 139 0000 0010"));
    ASSERT_TRUE(drv.type(screen->twoFields[1], "secret7"));
    ASSERT_TRUE(drv.type(screen->twoFields[2], "secret7"));
    ASSERT_TRUE(drv.tap("店铺名称:"));  // a tap on the form ends editing
    EXPECT_DOUBLE_EQ(screen->scrollView->contentSize().height, 41 * 3 + 312 + 320 / 3.0);
    ASSERT_TRUE(drv.tap("openAccountGrade.金牌"));
    // The screen keeps the grade's sg_true, which is what the server expects as "grade".
    EXPECT_EQ(screen->storeLevel, "12");
    EXPECT_EQ(screen->fiveTitles[1]->textColor(), OpenAccountViewController::accent());

    // The reset forgets the choices: a full form stops at the work type.
    drv.tapBarButton("重置");
    EXPECT_EQ(screen->oneField->text(), "");
    EXPECT_FALSE(screen->isHelfFull);
    EXPECT_EQ(screen->storeLevel, "");
    EXPECT_EQ(screen->fiveTitles[1]->textColor(), UIColor::blackColor());
    // Everything but the work type and the grade is filled in again, so the check gets past name,
    // phone and passwords and stops at the first forgotten choice.
    ASSERT_TRUE(drv.type(screen->oneField, "New shop"));
    ASSERT_TRUE(drv.type(screen->twoFields[0], "+86 139 0000 0010"));
    ASSERT_TRUE(drv.type(screen->twoFields[1], "secret7"));
    ASSERT_TRUE(drv.type(screen->twoFields[2], "secret7"));
    // Lets the null below prove that the stopped submit sent no order.
    server_->clearRequests();
    ASSERT_TRUE(drv.tap("店铺名称:"));
    ASSERT_TRUE(drv.tap(screen->submitButton));
    EXPECT_TRUE(hintShows("请选择全职或兼职"));
    EXPECT_TRUE(lastRequest("store_own_add").is_null());

    // Moves past the hint from the stopped submit before the form is completed.
    drv.advance(4);
    ASSERT_TRUE(drv.tap("店铺名称:"));
    ASSERT_TRUE(drv.tap(screen->threeButton));
    ASSERT_TRUE(drv.tap("openAccountGrade.金牌"));
    ASSERT_TRUE(drv.tap(screen->submitButton));
    ASSERT_TRUE(drv.waitUntil([&] { return nav->topViewController() != screen; }));
    auto pay = std::dynamic_pointer_cast<PayOpenViewController>(top(nav));
    ASSERT_TRUE(pay);
    EXPECT_EQ(pay->title(), "支付");
    EXPECT_EQ(pay->money(), "300");
    EXPECT_TRUE(pay->hidesBottomBarWhenPushed());
    // The payment screen is shared by openings and upgrades; this address decides which module is
    // told to pay the order. An upgrade uses "store_up" here.
    EXPECT_EQ(pay->severAPI(), api::WalletClient::orderPaymentAddress("store_setting"));
    EXPECT_EQ(lastRequest("store_own_add")["form"]["username"], "13900000010");
    EXPECT_EQ(screen->order_sn, pay->order_sn());

    ASSERT_TRUE(payByAlipay(pay));
    // The account comes into being only through the payment's notice, so this waits on the server
    // and not on the screen. The sign-in below shows that the password from the form was stored
    // with it.
    ASSERT_TRUE(drv.waitUntil([&] { return !server_->member("13900000010").is_null(); }));
    api::AccountClient account;
    const auto in = await<api::SignIn>([&](auto done) { account.signIn("13900000010", "secret7", done); });
    EXPECT_TRUE(in.ok()) << in.errorText;
    const Value openings = server_->promotionState()["openings"];
    ASSERT_FALSE(openings.empty());
    // The newest opening is the last in the list; earlier tests of the suite may have left others.
    EXPECT_EQ(openings.back()["store_name"], "New shop");
    EXPECT_EQ(openings.back()["is_fulltime"], "全职");

    // A refused order keeps the form and says why.
    drv.settle();
    // After the payment the app returns to the form by itself, still filled in. Submitting it
    // again therefore asks for an account that now exists.
    ASSERT_TRUE(drv.waitUntil([&] { return nav->topViewController() == screen; }));
    drv.advance(4);
    ASSERT_TRUE(drv.tap(screen->submitButton));
    ASSERT_TRUE(drv.waitUntil([&] { return hintShows("该手机号已注册"); }));
    EXPECT_EQ(screen->oneField->text(), "New shop");
}

// The edges of the grade list: a free grade, an empty list and a refused one. Each part makes a
// new screen, since the list is read when the screen loads.
TEST_F(StorePeer, OpeningWithNothingToPayAndWithoutGrades) {
    // A grade that costs nothing opens at once: "stat" "1", no payment screen.
    ASSERT_TRUE(server_->setPromotionState(Value{
        {"grades", Value::array({Value{{"sg_id", "0"}, {"sg_name", "体验"}, {"sg_price", "0"}, {"sg_true", "10"}}})}}));
    auto screen = makeController<OpenAccountViewController>(AppSession::make());
    auto nav = UINavigationController::initWithRootViewController(screen);
    drv.setRoot(nav);
    ASSERT_TRUE(drv.waitUntil([&] { return screen->submitButton != nullptr; }));
    drv.settle();
    ASSERT_TRUE(drv.type(screen->oneField, "Free shop"));
    ASSERT_TRUE(drv.type(screen->twoFields[0], "13900000020"));
    ASSERT_TRUE(drv.type(screen->twoFields[1], "secret7"));
    ASSERT_TRUE(drv.type(screen->twoFields[2], "secret7"));
    ASSERT_TRUE(drv.tap("店铺名称:"));
    ASSERT_TRUE(drv.tap(screen->threeBut));
    ASSERT_TRUE(drv.tap("openAccountGrade.体验"));
    ASSERT_TRUE(drv.tap(screen->submitButton));
    // The member exists without any payment step, which shows that the server opened the account
    // when the order was placed.
    ASSERT_TRUE(drv.waitUntil([&] { return !server_->member("13900000020").is_null(); }));
    drv.settle();
    // The form is still on top, so no payment screen was pushed.
    EXPECT_EQ(nav->topViewController(), screen);

    // An empty list builds the form without grade rows; submit stops at the grade.
    ASSERT_TRUE(server_->setPromotionState(Value{{"grades", Value::array()}}));
    auto empty = makeController<OpenAccountViewController>(AppSession::make());
    drv.setRoot(UINavigationController::initWithRootViewController(empty));
    ASSERT_TRUE(drv.waitUntil([&] { return empty->submitButton != nullptr; }));
    drv.settle();
    EXPECT_TRUE(empty->fiveButtons.empty());
    // The same formula with no rows: 41 * 0 + 264.
    EXPECT_EQ(empty->submitButton->frame().origin.y, 264);
    ASSERT_TRUE(drv.type(empty->oneField, "Shop"));
    ASSERT_TRUE(drv.type(empty->twoFields[0], "13900000021"));
    ASSERT_TRUE(drv.type(empty->twoFields[1], "secret7"));
    ASSERT_TRUE(drv.type(empty->twoFields[2], "secret7"));
    ASSERT_TRUE(drv.tap("店铺名称:"));
    ASSERT_TRUE(drv.tap(empty->threeButton));
    ASSERT_TRUE(drv.tap(empty->submitButton));
    // All the fields before it are valid, so the check reaches the grade, the last in its order.
    EXPECT_TRUE(hintShows("请选择账户等级"));

    // A refused list says why and builds nothing.
    ASSERT_TRUE(server_->setFault("store_setting", "get_grade", "refuse"));
    auto refused = makeController<OpenAccountViewController>(AppSession::make());
    drv.setRoot(UINavigationController::initWithRootViewController(refused));
    // A refusal leaves no button to wait for; the error text is what tells that the reply has
    // come.
    ASSERT_TRUE(drv.waitUntil([&] { return !refused->errorText.empty(); }));
    EXPECT_FALSE(refused->submitButton);
}

// The upgrade screen is given the store's name and grade by its caller and fetches the offers
// itself. Own has to be signed in, as the server lets only the owner order an upgrade.
TEST_F(StorePeer, UpgradeScreenRowsChoiceAndPayment) {
    signInAsOwner();
    auto screen = makeController<AccountUpdataViewController>(AppSession::make());
    screen->setTitle("会员升级");
    screen->store_name = "Own's";
    screen->store_level = "普通";
    auto nav = UINavigationController::initWithRootViewController(screen);
    drv.setRoot(nav);
    ASSERT_TRUE(drv.waitUntil([&] { return screen->submitButton != nullptr; }));
    drv.settle();
    // Grades 2 and 3 are on offer. Lines are drawn between rows, so there is one fewer than there
    // are rows.
    ASSERT_EQ(screen->titles.size(), 2u);
    EXPECT_EQ(screen->lines.size(), 1u);
    // Rows are 40.5 points here: 40.5 * 2 + 190.5 = 271.5.
    EXPECT_EQ(screen->submitButton->frame().origin.y, 40.5 * 2 + 190.5);
    EXPECT_EQ(screen->account->text(), kOwn);
    EXPECT_EQ(screen->storeName->text(), "Own's");
    snapshotMatches("upgrade");

    // Without a chosen grade nothing is ordered.
    server_->clearRequests();
    ASSERT_TRUE(drv.tap(screen->submitButton));
    EXPECT_TRUE(hintShows("请选择账户等级"));
    EXPECT_TRUE(lastRequest("store_own_up").is_null());

    // A second row takes all seven values and the marks.
    ASSERT_TRUE(drv.tap("upgradeGrade.钻石"));
    // The other grade was tapped just before, so this also checks that the first choice's mark and
    // values are replaced.
    ASSERT_TRUE(drv.tap("upgradeGrade.金牌"));
    EXPECT_EQ(screen->titles[0]->textColor(), UIColor::redColor());
    EXPECT_EQ(screen->titles[1]->textColor(), AccountUpdataViewController::grey());
    // Choosing a grade reuses the three store fields for the present grade: store_id becomes its
    // id, store_name its name "普通" and store_level its price "100". After a choice they no longer
    // hold what the caller put in, so do not read the store's name from them.
    EXPECT_EQ((std::vector<std::string>{screen->sg_id, screen->sg_name, screen->sg_price, screen->sg_true,
                                        screen->store_id, screen->store_name, screen->store_level}),
              (std::vector<std::string>{"2", "金牌", "300元", "12", "1", "普通", "100"}));
    EXPECT_EQ(screen->storeName->text(), "Own's");  // the header keeps its texts

    drv.advance(4);
    ASSERT_TRUE(drv.tap(screen->submitButton));
    ASSERT_TRUE(drv.waitUntil([&] { return nav->topViewController() != screen; }));
    auto pay = std::dynamic_pointer_cast<PayOpenViewController>(top(nav));
    ASSERT_TRUE(pay);
    // 300 less the 100 for the present grade.
    EXPECT_EQ(pay->money(), "200");
    EXPECT_EQ(pay->severAPI(), api::WalletClient::orderPaymentAddress("store_up"));
    ASSERT_TRUE(payByAlipay(pay));
    // The payment raised the grade on the server; the order alone had left it at "1".
    EXPECT_EQ(server_->promotionState()["stores"][kStore]["sg_id"], "2");

    // Three grades on offer on a 320-point screen: the button's top is 312, no content size.
    ASSERT_TRUE(server_->setPromotionState(Value{{"stores", {{kStore, {{"sg_id", "none"}}}}}}));
    // The store's grade was set to an id that no grade has, so none counts as the present one and
    // all three are offered.
    auto three = makeController<AccountUpdataViewController>(AppSession::make());
    drv.setRoot(UINavigationController::initWithRootViewController(three));
    ASSERT_TRUE(drv.waitUntil([&] { return three->submitButton != nullptr; }));
    EXPECT_EQ(three->titles.size(), 3u);
    EXPECT_EQ(three->lines.size(), 2u);
    // 40.5 * 3 + 190.5 = 312.
    EXPECT_EQ(three->submitButton->frame().origin.y, 312);
    EXPECT_EQ(three->scrollView->contentSize().height, 0);
}

}  // namespace

namespace {

// Helpers for the promotion screen as seen by Own and by Ann: open shows it for one combination of
// switches, and sections reads the whole table back as text.
class OwnerLayoutPeer : public StorePeer {
protected:
    // Writes the identity before making the screen, and sets the switches before the screen is
    // shown, as the layout depends on both. It uses EXPECT throughout, since a function that
    // returns a value cannot use googletest's ASSERT.
    std::shared_ptr<PromotionManagementController> open(bool canPay, const std::string& key, bool isStore) {
        auto& d = platform::UserDefaults::standardUserDefaults();
        d.setObject("username", isStore ? kOwn : kAnn);
        LoginViewController::savaKey(Value(isStore ? *ownKey_ : *annKey_), Value(isStore ? kOwn : kAnn));
        d.setObject("is_store", isStore);
        auto screen = makeController<PromotionManagementController>(AppSession::make());
        screen->canPay = canPay;
        screen->key = key;
        nav_ = UINavigationController::initWithRootViewController(screen);
        drv.setRoot(nav_);
        // For an owner only the counts are waited for, as the owner's figures fill the screen
        // another way; an ordinary member also needs the amount.
        EXPECT_TRUE(drv.waitUntil([&] { return screen->allBody.has_value() && (isStore || screen->salary.has_value()); }));
        drv.settle();
        return screen;
    }
    // Each section's rows as "title value…" lines.
    std::vector<std::vector<std::string>> sections(const std::shared_ptr<PromotionManagementController>& screen) {
        const auto table = screen->tableView();
        // Keyed by section and row. A row read both at the top and at the foot simply lands on the
        // same key, and the map's order puts the rows back in table order.
        std::map<std::pair<long, long>, std::string> lines;
        const auto collect = [&] {
            // The driver lists only rows on the screen, and the long layout is taller than that,
            // which is why the table is read twice.
            for (const auto& row : drv.rows(table)) {
                std::string line;
                for (const auto& t : row.texts) line += (line.empty() ? "" : " ") + t;
                lines[{row.indexPath.section, row.indexPath.row}] = line;
            }
        };
        collect();
        // The rows below the screen's foot, then back to the top.
        const double bottom = table->contentSize().height - table->bounds().size.height;
        // Nothing to scroll when the content fits. One jump to the end is enough as long as the
        // table is no taller than two screens; a longer one would need more stops.
        if (bottom > 0) {
            EXPECT_TRUE(drv.scrollTo(table, CGPointMake(0, bottom)));
            collect();
            // The top position is minus the inset, not 0. Going back there leaves the screen as a
            // snapshot or a search by text expects it.
            EXPECT_TRUE(drv.scrollTo(table, CGPointMake(0, -table->contentInset().top)));
        }
        // Sized by the table's own count, so a section without rows stays in the result as an
        // empty list. The expected layouts make use of that.
        std::vector<std::vector<std::string>> out(std::size_t(table->numberOfSections()));
        for (const auto& [at, line] : lines) out[std::size_t(at.first)].push_back(line);
        return out;
    }
    std::shared_ptr<UINavigationController> nav_;
};

// Four conditions decide the layout: canPay, the key "Owner", the distribution flag and being a
// store owner. The long layout appears only when all four hold; each other case drops at least
// one.
TEST_F(OwnerLayoutPeer, LayoutBySwitchKeyDistributionAndStore) {
    using Sections = std::vector<std::vector<std::string>>;
    // Own's counts, with Owa as the only ally; the next line has Ann's.
    const std::vector<std::string> allies{"一级盟友 1", "二级盟友 0", "三级盟友 0"};
    const std::vector<std::string> annAllies{"一级盟友 2", "二级盟友 1", "三级盟友 0"};
    // Six sections. The amount to withdraw is cown_cash, 10.50, while 1500.00 stands in the base
    // salary row; in the short layouts the owner's amount row shows that 1500.00.
    const Sections longLayout{{"我的推荐人"},
                              {"账号开户"},
                              {"当前等级 普通 会员升级"},
                              {"底薪金额 ¥1500.00"},
                              {"可提现金额 ¥10.50", "网络提成 ¥2.00", "团队分红 ¥3.00", "全国分红 ¥4.00",
                               "冻结余额 ¥25.00 转至商城余额"},
                              allies};
    // With canPay and "Owner" the table has six sections even when the content is short, so three
    // trail empty, as in the second and third case. With either of them missing there are three
    // sections.
    struct Case {
        bool canPay;
        const char* key;
        const char* distrib;
        bool isStore;
        Sections shown;
    } cases[] = {
        {true, "Owner", "1", true, longLayout},
        {true, "Owner", "0", true, {{"我的推荐人"}, {"可提现金额 ¥1500.00"}, allies, {}, {}, {}}},
        {true, "Owner", "1", false, {{"我的推荐人"}, {"可提现金额 ¥7.00"}, annAllies, {}, {}, {}}},
        {true, "UnOwner", "1", true, {{"我的推荐人"}, {"可提现金额 ¥1500.00"}, allies}},
        {false, "Owner", "1", true, {{"我的推荐人"}, {"可提现金额 ¥1500.00"}, allies}},
        {false, "UnOwner", "1", false, {{"我的推荐人"}, {"可提现金额 ¥7.00"}, annAllies}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.canPay ? "pay " : "no pay ") + c.key + " distrib " + c.distrib +
                     (c.isStore ? " store" : " member"));
        // Writes the flag for this case and gives Ann 7.00. The grades are not named and stay from
        // SetUp, so the grade row can still show its name.
        ASSERT_TRUE(server_->setPromotionState(
            Value{{"figures", {{kOwn, ownFigures(c.distrib)}}}, {"balances", {{kAnn, "7.00"}}}}));
        auto screen = open(c.canPay, c.key, c.isStore);
        EXPECT_EQ(sections(screen), c.shown);
        const long headers = screen->tableView()->numberOfSections();
        for (long s = 0; s < headers; ++s) {
            // The header above the ally rows carries the total and the fold button, and the long
            // layout's section 4 has a title of its own; these are 35 high. The rest are gaps of
            // 8.
            const bool tall = s == screen->allySection() || (screen->longLayout() && s == 4);
            EXPECT_EQ(screen->tableViewHeightForHeaderInSection(screen->tableView(), s), tall ? 35 : 8) << s;
        }
        // Only the first case has this layout, so the picture is taken once.
        if (c.shown == longLayout) {
            EXPECT_TRUE(drv.findByText("佣金总额度"));
            EXPECT_TRUE(drv.findByText("¥12345678.91"));  // double: the cents survive
            snapshotMatches("promotion-owner");
        }
    }
}

// Starts with the transfer of the frozen balance, then opens each row in turn, and ends with a
// refused reload.
TEST_F(OwnerLayoutPeer, OwnersRowsTransferAndUpgrade) {
    auto screen = open(true, "Owner", true);
    ASSERT_TRUE(screen->longLayout());
    const auto table = screen->tableView();
    // The ally rows hidden stay hidden through the transfer's reload.
    ASSERT_TRUE(drv.tap("收起"));
    drv.settle();
    // The button sits inside the frozen balance's row and asks before it moves anything.
    ASSERT_TRUE(drv.tap("promotionToShop"));
    ASSERT_TRUE(drv.waitUntil([&] { return drv.visibleAlert().has_value(); }));
    EXPECT_EQ(drv.visibleAlert()->message, "是否将冻结余额转至商城余额");
    ASSERT_TRUE(drv.tapAlertButton("确定"));
    // An alert is already up at this point, so waiting for just any alert could catch the question
    // again; the message tells the result apart.
    ASSERT_TRUE(drv.waitUntil([&] {
        const auto alert = drv.visibleAlert();
        return alert && alert->message == "冻结余额已转至商城余额";
    }));
    EXPECT_EQ(formOrder(lastRequest("frozen")), "member_name,store_id,money,key,sign,encrypt,");
    // The whole frozen balance is sent; the user is not asked for an amount.
    EXPECT_EQ(lastRequest("frozen")["form"]["money"], "25.00");
    // Cleared before the alert is dismissed, so that the "info" request found below must be the
    // reload that the dismissal starts.
    server_->clearRequests();
    ASSERT_TRUE(drv.tapAlertButton("知道了"));
    // moneys follows the rows of section 4, so index 4 is the frozen balance. Waiting for its
    // "0.00" makes sure the reply has been taken over and not merely asked for.
    ASSERT_TRUE(drv.waitUntil([&] { return !lastRequest("info").is_null() && screen->moneys.size() == 5 &&
                                           screen->moneys[4] == "0.00"; }));
    drv.settle();
    EXPECT_EQ(server_->promotionState()["shop"][kOwn], "25.00");
    // Section 5 holds the ally rows in the long layout. It was folded before the transfer and has
    // to stay so.
    EXPECT_EQ(table->numberOfRowsInSection(5), 0);
    EXPECT_TRUE(drv.findByText("展开"));
    ASSERT_TRUE(drv.tap("展开"));
    drv.settle();

    // The owner's amount row opens nothing; the opening row, the grade row and its button open
    // their screens; the second ally row the second level.
    ASSERT_TRUE(drv.selectRow(table, NSIndexPath::indexPathForRow(0, 3)));
    drv.settle();
    EXPECT_EQ(nav_->topViewController(), screen);
    // Row 0 of section 1 is the opening of an account; section 2 below is the grade.
    ASSERT_TRUE(drv.selectRow(table, NSIndexPath::indexPathForRow(0, 1)));
    drv.settle();
    EXPECT_TRUE(std::dynamic_pointer_cast<OpenAccountViewController>(nav_->topViewController()));
    EXPECT_TRUE(nav_->topViewController()->hidesBottomBarWhenPushed());
    ASSERT_TRUE(drv.tapBack());
    drv.settle();
    ASSERT_TRUE(drv.selectRow(table, NSIndexPath::indexPathForRow(0, 2)));
    drv.settle();
    auto up = std::dynamic_pointer_cast<AccountUpdataViewController>(nav_->topViewController());
    ASSERT_TRUE(up);
    EXPECT_EQ(up->title(), "会员升级");
    // Passed on from the owner's figures, which is why the upgrade screen can show them without a
    // request of its own.
    EXPECT_EQ(up->store_name, "Own's");
    EXPECT_EQ(up->store_level, "普通");
    ASSERT_TRUE(drv.tapBack());
    drv.settle();
    // The button in the grade row is a second way to the same screen and is tried separately from
    // the row.
    ASSERT_TRUE(drv.tap("promotionUpgrade"));
    drv.settle();
    EXPECT_TRUE(std::dynamic_pointer_cast<AccountUpdataViewController>(nav_->topViewController()));
    ASSERT_TRUE(drv.tapBack());
    drv.settle();
    // The same row as in the short layout, but in section 5 here; the tag has to come from the row
    // and not from the section.
    ASSERT_TRUE(drv.selectRow(table, NSIndexPath::indexPathForRow(1, 5)));
    drv.settle();
    auto allies = std::dynamic_pointer_cast<MyAllyViewController>(nav_->topViewController());
    ASSERT_TRUE(allies);
    EXPECT_EQ(allies->tag, "2");
    EXPECT_EQ(allies->title(), "二级盟友");

    // A refused store reply: the toast, nothing changes.
    ASSERT_TRUE(drv.tapBack());
    drv.settle();
    ASSERT_TRUE(server_->setFault("qmr_tuiguang", "info", "refuse"));
    // Asks for the owner's figures again, this time with the refusal in place.
    screen->getPushCentreData();
    ASSERT_TRUE(drv.waitUntil([&] { return !drv.toasts().empty(); }));
    // The five amounts from the last good reply are still there; a failed reload does not empty
    // the rows.
    EXPECT_EQ(screen->moneys.size(), 5u);
}

}  // namespace
