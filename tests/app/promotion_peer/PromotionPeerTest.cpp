// The referral scheme against the app server: the ally and referrer operations and the three
// withdrawal steps as the server saw them, the ally list with its search, the referrer screen,
// and the withdrawal screen from its checks to the fee alert and the residue.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <unistd.h>

#include "api/AccountClient.h"
#include "api/WalletClient.h"
#include "base/AppSettings.h"
#include "peers/appserver/AppServer.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/i18n/TimeZone.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/testing/Driver.h"
#include "session/AppSession.h"
#include "shell/ShellScenes.h"
#include "app/ClientAwait.h"
#include "app/LoneAppServer.h"
#include "support/AppSettingsFile.h"
#include "support/PngReference.h"
#include "wallet/MyAllyViewController.h"
#include "wallet/PromotionManagementController.h"
#include "wallet/RecommendTableViewController.h"
#include "wallet/RecommentCell.h"
#include "wallet/WithdrawCashViewController.h"

namespace {

using namespace std::chrono_literals;
using platform::Value;
using namespace ui;

constexpr const char* kZed = "13800138200";   // Ann's referrer
constexpr const char* kAnn = "13800138201";   // signed in
constexpr const char* kAmy = "13800138211";   // Ann's allies, level 1
constexpr const char* kAbe = "13800138212";
constexpr const char* kBea = "13800138221";   // Amy's, level 2 of Ann
constexpr const char* kPassword = "secret99";
constexpr const char* kStore = kqtest::kTestStoreId;

template <class T>
api::Result<T> await(const std::function<void(api::Callback<T>)>& start) {
    return kqtest::awaitOnce<T>(start);
}

class PromotionPeer : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        lone_ = new kqtest::LoneAppServer("promotion");
        ASSERT_TRUE(lone_->start()) << lone_->lastError();
        server_ = &lone_->server();
        ASSERT_TRUE(server_->createMember(kZed, kPassword, kStore, "Zed"));
        ASSERT_TRUE(server_->createMember(kAnn, kPassword, kStore, "Ann", false, kZed));
        ASSERT_TRUE(server_->createMember(kAmy, kPassword, kStore, "Amy", false, kAnn));
        ASSERT_TRUE(server_->createMember(kAbe, kPassword, kStore, "Abe", false, kAnn));
        ASSERT_TRUE(server_->createMember(kBea, kPassword, kStore, "Bea", false, kAmy));
        ASSERT_TRUE(server_->setPromotionState(Value{
            {"profiles",
             {{kZed, {{"store_name", "Zed's"}, {"member_sex", "女"}, {"sg_name", "金牌"}, {"member_time", "0"}}},
              {kAmy, {{"store_name", "Amy's"}, {"member_sex", "男"}, {"sg_name", "银牌"}, {"member_time", "86400"}}}}},
            {"fee", {{"percent", 1}, {"minimum", "2.00"}}}}));
        AppSettings::setFilePath(settingsPath());
        api::AccountClient account;
        const auto in = await<api::SignIn>([&](auto done) { account.signIn(kAnn, kPassword, done); });
        ASSERT_TRUE(in.ok() && in.value.key);
        annKey_ = new std::string(*in.value.key);
        AppSettings::setFilePath("");
    }
    static void TearDownTestSuite() {
        server_ = nullptr;
        delete lone_;
        lone_ = nullptr;
        delete annKey_;
    }
    void SetUp() override {
        AppSettings::setFilePath(settingsPath());
        server_->clearRequests();
        server_->clearFaults();
        // Signed requests carry the clock's time, which the server checks against its own.
        app.clock().setSecondsSince1970(
            std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count());
        auto& d = platform::UserDefaults::standardUserDefaults();
        d.setObject("username", kAnn);
        d.setObject("doublestoreid", kStore);
        d.setObject("key", *annKey_);
        d.setObject("is_store", false);
    }
    void TearDown() override {
        server_->clearFaults();
        AppSettings::setFilePath("");
    }
    static std::string settingsPath() { return lone_->settingsPath(); }
    static std::filesystem::path referenceDir() { return std::filesystem::path(__FILE__).parent_path() / "reference"; }
    void snapshotMatches(const std::string& name) {
        drv.setSnapDir(std::filesystem::absolute("snapshots").string());
        drv.settle();
        ASSERT_TRUE(drv.snapshot(name));
        EXPECT_TRUE(kqtest::looksLikeReference(drv.snapshots().back(), referenceDir()));
    }
    static platform::Value lastRequest(const std::string& op) { return lone_->lastRequest(op); }
    template <class T>
    std::shared_ptr<T> show(std::shared_ptr<T> screen) {
        drv.setRoot(UINavigationController::initWithRootViewController(screen));
        drv.settle();
        return screen;
    }
    bool hintShows(const std::string& text) const {
        for (const auto& h : drv.hints())
            if (h.text == text) return true;
        return false;
    }
    static std::vector<std::string> accounts(const std::vector<api::SchemeMember>& list) {
        std::vector<std::string> out;
        for (const auto& m : list) out.push_back(m.memberName.value_or("?"));
        return out;
    }
    api::WithdrawForm form(const std::string& amount = "10") const {
        return {kAnn, kStore, *annKey_, amount, "Ann", "6222020200112233"};
    }

    static inline kqtest::LoneAppServer* lone_ = nullptr;
    static inline peers::AppServer* server_ = nullptr;
    static inline std::string* annKey_ = nullptr;
    ui::test::App app{{.screen = {320, 568}, .scenes = app::registerAllScenes}};
    ui::test::Driver drv{app};
};

TEST_F(PromotionPeer, AlliesAndReferrerAskTheModuleOfTheMembersKind) {
    api::WalletClient wallet;
    // Another member: api_generalize with membername/storeid/tag.
    auto level1 = await<std::vector<api::SchemeMember>>([&](auto done) { wallet.allies(false, kAnn, kStore, "1", done); });
    ASSERT_TRUE(level1.ok()) << level1.errorText;
    EXPECT_EQ(accounts(level1.value), (std::vector<std::string>{kAmy, kAbe}));
    EXPECT_EQ(level1.value[0].storeName, "Amy's");
    EXPECT_EQ(level1.value[0].time, 86400);
    EXPECT_EQ(level1.value[1].sex, std::nullopt);
    auto seen = lastRequest("generalize_info");
    EXPECT_EQ(seen["method"], "GET");
    EXPECT_EQ(seen["act"], "api_generalize");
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
    auto none = await<api::SchemeMember>([&](auto done) { wallet.referrer(true, kZed, kStore, done); });
    EXPECT_EQ(none.failure, api::Failure::fail);
    EXPECT_EQ(none.errorText, "暂无推荐人");
    EXPECT_EQ(lastRequest("super")["query"]["member_name"], kZed);

    // A "fail" object or a reply that is not JSON fills no list.
    auto stranger = await<std::vector<api::SchemeMember>>([&](auto done) { wallet.allies(false, "13000000000", kStore, "1", done); });
    EXPECT_EQ(stranger.failure, api::Failure::fail);
    ASSERT_TRUE(server_->setFault("api_generalize", "generalize_info", "notJSON"));
    auto broken = await<std::vector<api::SchemeMember>>([&](auto done) { wallet.allies(false, kAnn, kStore, "1", done); });
    EXPECT_EQ(broken.failure, api::Failure::notJson);
}

TEST_F(PromotionPeer, WithdrawalStepsAreSignedForTheSignedInMemberOnly) {
    ASSERT_TRUE(server_->setPromotionState(Value{{"balances", {{kAnn, "100.50"}}}}));
    api::WalletClient wallet;
    auto info = await<std::string>([&](auto done) { wallet.withdraw(api::WithdrawStep::info, form(), done); });
    ASSERT_TRUE(info.ok()) << info.errorText;
    EXPECT_EQ(info.value, "100.50");
    const auto seen = lastRequest("withdraw_cash");
    EXPECT_EQ(seen["method"], "POST");
    for (const char* key : {"membername", "storeid", "key", "tag", "postal", "truename", "banknum", "sign", "encrypt"})
        EXPECT_TRUE(seen["form"].contains(key)) << key;
    EXPECT_EQ(seen["form"]["tag"], "info");

    auto fee = await<std::string>([&](auto done) { wallet.withdraw(api::WithdrawStep::charge, form("50"), done); });
    ASSERT_TRUE(fee.ok());
    EXPECT_EQ(fee.value, "2.00");  // 1 % of 50 is under the minimum
    auto placed = await<std::string>([&](auto done) { wallet.withdraw(api::WithdrawStep::insert, form("50"), done); });
    ASSERT_TRUE(placed.ok());
    EXPECT_EQ(placed.value, "48.50");

    // Another member's name with Ann's key, and a key that is not hers, are refused.
    api::WithdrawForm other = form();
    other.memberName = kAmy;
    auto refused = await<std::string>([&](auto done) { wallet.withdraw(api::WithdrawStep::info, other, done); });
    EXPECT_EQ(refused.failure, api::Failure::fail);
    EXPECT_EQ(refused.errorText, "登录已失效");
    api::WithdrawForm forged = form();
    forged.key = "0000";
    auto wrongKey = await<std::string>([&](auto done) { wallet.withdraw(api::WithdrawStep::insert, forged, done); });
    EXPECT_EQ(wrongKey.failure, api::Failure::fail);
    EXPECT_EQ(server_->promotionState()["balances"][kAnn], "48.50");
}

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
        for (const auto& m : MyAllyViewController::matching(all, c.typed)) shown.push_back(*m.memberName);
        EXPECT_EQ(shown, c.shown) << c.typed;
    }
}

TEST(SchemeMemberRow, SexPictureAndTimeText) {
    EXPECT_EQ(RecommentCell::sexImageName(std::string("男")), "popularize_sex_nan");
    EXPECT_EQ(RecommentCell::sexImageName(std::string("女")), "popularize_sex_nv");
    EXPECT_EQ(RecommentCell::sexImageName(std::nullopt), "");
    platform::ScopedTimeZone zone("Asia/Shanghai");
    EXPECT_EQ(RecommentCell::returnTime(0), "1970/01/01 08:00:00");
}

TEST_F(PromotionPeer, AllyListFiltersAsAnyFieldChanges) {
    platform::ScopedTimeZone zone("Asia/Shanghai");
    auto allies = makeController<MyAllyViewController>(AppSession::make());
    allies->tag = "1";
    show(allies);
    ASSERT_TRUE(drv.waitUntil([&] { return allies->pubArray.size() == 2; }));
    auto rows = drv.rows(allies->tableView);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].texts, (std::vector<std::string>{"帐号:" + std::string(kAmy), "店铺:Amy's", "等级:银牌",
                                                       "注册时间:" + RecommentCell::returnTime(86400)}));
    EXPECT_DOUBLE_EQ(allies->tableView->rectForRowAtIndexPath(NSIndexPath::indexPathForRow(0, 0)).size.height,
                     320 / 3.5);
    snapshotMatches("ally-list");
    ASSERT_TRUE(drv.type(allies->searchText, "212"));
    EXPECT_EQ(accounts(allies->array), (std::vector<std::string>{kAbe}));
    ASSERT_EQ(drv.rows(allies->tableView).size(), 1u);
    // Any text field's change runs the search again.
    allies->searchText->setText("");
    auto elsewhere = UITextField::initWithFrame(CGRectMake(0, 120, 100, 30));
    allies->view()->addSubview(elsewhere);
    ASSERT_TRUE(drv.type(elsewhere, "x"));
    EXPECT_EQ(accounts(allies->array), (std::vector<std::string>{kAmy, kAbe}));

    auto second = makeController<MyAllyViewController>(AppSession::make());
    second->tag = "2";
    show(second);
    ASSERT_TRUE(drv.waitUntil([&] { return second->pubArray.size() == 1; }));
    EXPECT_EQ(lastRequest("generalize_info")["query"]["tag"], "2");
}

TEST_F(PromotionPeer, ReferrerScreenShowsTheReferrerOrNone) {
    auto screen = makeController<RecommendTableViewController>(AppSession::make());
    screen->nicl = "Ann";
    show(screen);
    ASSERT_TRUE(drv.waitUntil([&] { return screen->one.has_value(); }));
    drv.settle();
    auto rows = drv.rows(screen->tableView());
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].texts, std::vector<std::string>{"Ann"});
    EXPECT_EQ(rows[1].texts, std::vector<std::string>{"推荐人"});
    EXPECT_EQ(rows[2].texts[0], "帐号:" + std::string(kZed));
    const auto height = [&](long section, long row) {
        return screen->tableView()->rectForRowAtIndexPath(NSIndexPath::indexPathForRow(row, section)).size.height;
    };
    EXPECT_DOUBLE_EQ(height(0, 0), 160);
    EXPECT_DOUBLE_EQ(height(1, 0), 35);
    EXPECT_DOUBLE_EQ(height(1, 1), 320 / 3.5);
    {
        platform::ScopedTimeZone zone("Asia/Shanghai");
        screen->tableView()->reloadData();
        snapshotMatches("referrer");
    }

    // Zed, a store owner here, has no referrer.
    platform::UserDefaults::standardUserDefaults().setObject("username", kZed);
    platform::UserDefaults::standardUserDefaults().setObject("is_store", true);
    auto none = makeController<RecommendTableViewController>(AppSession::make());
    show(none);
    ASSERT_TRUE(drv.waitUntil([&] { return !lastRequest("super").is_null(); }));
    ASSERT_TRUE(drv.waitUntil([&] { return drv.rows(none->tableView()).size() == 2 &&
                                           drv.rows(none->tableView())[1].texts ==
                                               std::vector<std::string>{"暂无推荐人"}; }));
    EXPECT_EQ(lastRequest("super")["query"]["member_name"], kZed);
}

TEST(WithdrawChecks, InOrderAndInCents) {
    const std::string card16 = "6222020200112233", card19 = "6222020200112233445";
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

TEST_F(PromotionPeer, WithdrawalAsksTheFeeThenPlacesIt) {
    ASSERT_TRUE(server_->setPromotionState(Value{{"balances", {{kAnn, "300.00"}}}}));
    auto screen = makeController<WithdrawCashViewController>(AppSession::make());
    show(screen);
    EXPECT_FALSE(screen->sendButton->isEnabled());
    ASSERT_TRUE(drv.waitUntil([&] { return screen->moneyCash == "300.00"; }));
    EXPECT_TRUE(screen->sendButton->isEnabled());
    const auto line = screen->cash->attributedText();
    ASSERT_TRUE(line);
    EXPECT_EQ(line->string(), "您当前可用于提现￥300.00元");
    // The line's colour runs: the words, the amount in red, "元".
    std::vector<std::string> runs;
    for (const auto& run : line->runs()) runs.push_back(run.attributes.foregroundColor == UIColor::redColor() ? "red" : "other");
    EXPECT_EQ(runs, (std::vector<std::string>{"other", "red", "other"}));
    snapshotMatches("withdraw");

    ASSERT_TRUE(drv.type(screen->numberOfBankCard, "6222020200112233"));
    ASSERT_TRUE(drv.type(screen->carderName, "Ann"));
    ASSERT_TRUE(drv.type(screen->money, "100"));
    ASSERT_TRUE(drv.tap(screen->sendButton));
    ASSERT_TRUE(drv.waitUntil([&] { return drv.visibleAlert().has_value(); }));
    EXPECT_EQ(drv.visibleAlert()->title, "确认订单");
    EXPECT_EQ(drv.visibleAlert()->message, "您的手续费用为￥2.00,是否继续?");
    ASSERT_TRUE(drv.tapAlertButton("取消"));
    drv.settle();
    EXPECT_EQ(server_->promotionState()["balances"][kAnn], "300.00");
    EXPECT_EQ(screen->moneyCash, "300.00");

    ASSERT_TRUE(drv.tap(screen->sendButton));
    ASSERT_TRUE(drv.waitUntil([&] { return drv.visibleAlert().has_value(); }));
    ASSERT_TRUE(drv.tapAlertButton("确定"));
    ASSERT_TRUE(drv.waitUntil([&] { return screen->moneyCash == "198.00"; }));
    EXPECT_TRUE(hintShows("提现成功"));
    EXPECT_EQ(lastRequest("withdraw_cash")["form"]["tag"], "insert");
    EXPECT_EQ(lastRequest("withdraw_cash")["form"]["postal"], "100");

    // A refused insert keeps the amount shown and says why.
    drv.advance(WithdrawCashViewController::kDoneHintSeconds + 1);
    EXPECT_FALSE(hintShows("提现成功"));
    ASSERT_TRUE(server_->setFault("api_generalize", "withdraw_cash", "refuse"));
    screen->insert();
    ASSERT_TRUE(drv.waitUntil([&] { return !drv.hints().empty(); }));
    EXPECT_FALSE(drv.hints()[0].text.empty());
    EXPECT_EQ(screen->moneyCash, "198.00");
    EXPECT_EQ(screen->cash->attributedText()->string(), "您当前可用于提现￥198.00元");
}

}  // namespace

namespace {

class PromotionScreenPeer : public PromotionPeer {};

TEST_F(PromotionScreenPeer, CountsAmountAndTheRowsItOpens) {
    ASSERT_TRUE(server_->setPromotionState(Value{{"balances", {{kAnn, "12345678.91"}}}}));
    auto screen = makeController<PromotionManagementController>(AppSession::make());
    screen->nicl = "Ann";
    screen->key = "UnOwner";
    auto nav = UINavigationController::initWithRootViewController(screen);
    drv.setRoot(nav);
    drv.settle();
    ASSERT_TRUE(drv.waitUntil([&] { return screen->salary.has_value() && screen->allBody.has_value(); }));
    drv.settle();
    auto rows = drv.rows(screen->tableView());
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[0].texts, std::vector<std::string>{"我的推荐人"});
    EXPECT_EQ(rows[1].texts, (std::vector<std::string>{"可提现金额", "¥12345678.91"}));
    EXPECT_EQ(rows[2].texts, (std::vector<std::string>{"一级盟友", "2"}));
    EXPECT_EQ(rows[3].texts, (std::vector<std::string>{"二级盟友", "1"}));
    EXPECT_EQ(rows[4].texts, (std::vector<std::string>{"三级盟友", "0"}));
    EXPECT_TRUE(drv.findByText("我的盟友(3)"));
    snapshotMatches("promotion");

    // The header hides the ally rows; a reload keeps them hidden.
    ASSERT_TRUE(drv.tap("收起"));
    drv.settle();
    EXPECT_EQ(drv.rows(screen->tableView()).size(), 2u);
    screen->getAllyNumber();
    ASSERT_TRUE(drv.waitUntil([&] { return !lastRequest("generalize_info").is_null(); }));
    drv.settle();
    EXPECT_EQ(drv.rows(screen->tableView()).size(), 2u);
    EXPECT_TRUE(drv.findByText("展开"));
    ASSERT_TRUE(drv.tap("展开"));
    drv.settle();

    ASSERT_TRUE(drv.selectRow(screen->tableView(), NSIndexPath::indexPathForRow(1, 2)));
    drv.settle();
    auto allies = std::dynamic_pointer_cast<MyAllyViewController>(nav->topViewController());
    ASSERT_TRUE(allies);
    EXPECT_EQ(allies->tag, "2");
    EXPECT_EQ(allies->title(), "二级盟友");
    EXPECT_TRUE(allies->hidesBottomBarWhenPushed());
    ASSERT_TRUE(drv.tapBack());
    drv.settle();
    ASSERT_TRUE(drv.selectRow(screen->tableView(), NSIndexPath::indexPathForRow(0, 0)));
    drv.settle();
    auto referrer = std::dynamic_pointer_cast<RecommendTableViewController>(nav->topViewController());
    ASSERT_TRUE(referrer);
    EXPECT_EQ(referrer->nicl, "Ann");
    ASSERT_TRUE(drv.tapBack());
    drv.settle();
    ASSERT_TRUE(drv.selectRow(screen->tableView(), NSIndexPath::indexPathForRow(0, 1)));
    drv.settle();
    EXPECT_TRUE(std::dynamic_pointer_cast<WithdrawCashViewController>(nav->topViewController()));
}

}  // namespace
