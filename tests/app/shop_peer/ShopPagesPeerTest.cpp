// The shop's web pages against the app server peer: the pages each screen shows, their
// navigation, and the bridge acting only for the server's own pages.
#include <gtest/gtest.h>

#include <filesystem>

#include "base/AppSettings.h"
#include "chatkit/messages/VelkMessageViewController.h"
#include "peers/appserver/AppServer.h"
#include "phone/ShopWebScreens.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/services/PaymentApps.h"
#include "platform/services/ServiceCallLog.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/testing/App.h"
#include "platform/ui/testing/Driver.h"
#include "session/AppSession.h"
#include "support/AppPeers.h"

namespace {

using namespace std::chrono_literals;
using platform::services::ServiceCallLog;

// Goes into the suite's settings as mainStoreId. The customer service test leans on it: a chat for
// store "1" uses the account as it stands, while store "9" has its id added.
constexpr const char* kMainStore = "1";

// The peers start once for the suite, while app, driver, session and navigation stack are plain
// members and so new for each test. The settings path, the call log and the WeChat flag outlive a
// fixture, which is why SetUp puts them into a known state.
class ShopPagesPeer : public ::testing::Test {
protected:
    // The peers must be running before the settings are written, because the file holds the
    // server's address.
    static void SetUpTestSuite() {
        peers_ = new kqtest::AppPeers("shop-peer");
        ASSERT_TRUE(peers_->start()) << peers_->lastError();
        // The peers' settings with the platform's main store.
        auto values = kqtest::testAppSettings(peers_->server().serverRoot());
        values["mainStoreId"] = kMainStore;
        settingsPath_ = (peers_->folder() / "shop-settings.plist").string();
        ASSERT_TRUE(kqtest::writeAppSettings(settingsPath_, values));
    }
    static void TearDownTestSuite() {
        delete peers_;
        peers_ = nullptr;
    }
    static std::string root() { return peers_->server().serverRoot(); }

    // TearDown empties the settings path, so it is installed again here, before a test makes its
    // screens. The plain controller at the bottom of the stack is what a shop screen closes back
    // to.
    void SetUp() override {
        AppSettings::setFilePath(settingsPath_);
        ServiceCallLog::clear();
        platform::services::PaymentApps::setWeChatInstalled(true);
        nav = ui::UINavigationController::initWithRootViewController(ui::makeController<ui::UIViewController>());
        drv.setRoot(nav);
        drv.settle();
    }
    void TearDown() override {
        platform::services::PaymentApps::setWeChatInstalled(true);
        AppSettings::setFilePath("");
    }

    // Pushes a screen and waits for its first page. It fits screens whose web view is the member
    // webView; CsOLViewController calls it csolWeb and has to be pushed by hand. The load is
    // checked with EXPECT because a failing ASSERT returns without a value, and this method
    // returns the screen.
    template <class T>
    std::shared_ptr<T> open(std::shared_ptr<T> screen) {
        nav->pushViewController(screen, false);
        drv.settle();
        EXPECT_TRUE(drv.web(screen->webView).finishLoad()) << "page did not load";
        drv.settle();
        return screen;
    }
    std::shared_ptr<weiShopViewController> openHome() {
        return open(ui::makeController<weiShopViewController>(session));
    }
    // Address of the history entry the web view stands on, which need not be the last: after a
    // step back from the cart the index is 0 while the cart stays in the history. A negative index
    // means no current entry and gives "".
    std::string shown(const std::shared_ptr<ui::UIWebView>& web) {
        const auto h = web->history();
        return web->historyIndex() >= 0 ? h[std::size_t(web->historyIndex())] : std::string();
    }
    std::vector<std::string> calls() { return ServiceCallLog::names(); }
    bool called(const std::string& name) {
        for (const auto& n : calls())
            if (n == name) return true;
        return false;
    }

    static kqtest::AppPeers* peers_;
    static std::string settingsPath_;
    // Must stay above drv, which is constructed from it: members are initialised in the order they
    // are declared.
    ui::test::App app{{.screen = {375, 667}, .scenes = {}}};
    ui::test::Driver drv{app};
    std::shared_ptr<AppSession> session = AppSession::make();
    std::shared_ptr<ui::UINavigationController> nav;
};
kqtest::AppPeers* ShopPagesPeer::peers_ = nullptr;
std::string ShopPagesPeer::settingsPath_;

TEST_F(ShopPagesPeer, HomeLoadsUnderItsTitleWithTheCartAndHistory) {
    auto home = openHome();
    EXPECT_EQ(shown(home->webView), ShopPages::home(root(), kqtest::kTestStoreId));
    EXPECT_EQ(home->title(), "商城首页");
    EXPECT_FALSE(drv.hud().has_value()) << "the loading indicator stays up";

    // A page's link, then the back item steps back a page before it closes the screen.
    ASSERT_TRUE(drv.web(home->webView).navigate(ShopPages::cart(root(), kqtest::kTestStoreId)));
    ASSERT_TRUE(drv.web(home->webView).finishLoad());
    drv.settle();
    EXPECT_EQ(home->title(), "购物车");
    // The edge swipe goes back a page and leaves the screen up.
    EXPECT_FALSE(drv.swipeFromLeftEdge());
    EXPECT_EQ(nav->topViewController(), home);
    ASSERT_TRUE(drv.web(home->webView).finishLoad());
    drv.settle();
    EXPECT_EQ(shown(home->webView), ShopPages::home(root(), kqtest::kTestStoreId));
    // The swipe took the history back to its first entry, so this call finds no page to step back
    // to and closes the screen.
    home->backWebAndController();
    drv.settle();
    EXPECT_EQ(nav->topViewController(), nav->viewControllers().front()) << "back without history closes";

    // The cart item opens the cart as a plain page.
    home = openHome();
    home->openCart();
    drv.settle();
    auto cart = std::dynamic_pointer_cast<DetailWebViewController>(nav->topViewController());
    ASSERT_TRUE(cart);
    ASSERT_TRUE(drv.web(cart->webView).finishLoad());
    EXPECT_EQ(cart->webView->pageTitle(), "购物车");
    EXPECT_TRUE(cart->hidesBottomBarWhenPushed());
}

TEST_F(ShopPagesPeer, RankingAddressTitlesTheScreen) {
    auto screen = ui::makeController<weiShopViewController>(session);
    screen->webStr = ShopPages::ranking(root());
    nav->pushViewController(screen, false);
    drv.settle();
    // Read before finishLoad(), so the title comes from the address in webStr and not from the
    // loaded page. open() would have finished the load first.
    EXPECT_EQ(screen->title(), "排行榜");
    ASSERT_TRUE(drv.web(screen->webView).finishLoad());
    drv.settle();
    EXPECT_EQ(screen->webView->pageTitle(), "排行榜");
}

// An empty title picks the branch that expects no load at all: history empty and nothing under
// way, since an empty history alone would also fit a page still loading. Rows 5 and 6 lead to the
// same title.
TEST_F(ShopPagesPeer, MeRowsOpenTheirPages) {
    struct Row {
        long row;
        const char* title;  // "" for a row without a page
    } rows[] = {{0, ""}, {1, "我的订单"}, {2, "收货地址"}, {3, ""}, {5, "我的收藏"}, {6, "我的收藏"}, {7, ""}, {8, ""}};
    for (const auto& r : rows) {
        auto screen = ui::makeController<DetailForMeViewController>(session, r.row);
        nav->pushViewController(screen, false);
        drv.settle();
        if (*r.title) {
            ASSERT_TRUE(drv.web(screen->webView).finishLoad()) << r.row;
            EXPECT_EQ(screen->webView->pageTitle(), r.title) << r.row;
        } else {
            EXPECT_TRUE(screen->webView->history().empty() && !screen->webView->isLoading()) << r.row;
            EXPECT_TRUE(drv.hud().has_value()) << "the indicator stays for row " << r.row;
        }
        screen->goClose();
        drv.settle();
    }
}

TEST_F(ShopPagesPeer, BridgeFromTheServersPages) {
    auto home = openHome();
    auto web = drv.web(home->webView);
    const std::string page = shown(home->webView);

    ASSERT_TRUE(web.navigate("cmd://wait"));
    ASSERT_TRUE(drv.hud().has_value());
    EXPECT_EQ(drv.hud()->text, ShopBridgeScreen::kWaitText);
    ASSERT_TRUE(web.navigate("cmd://done"));
    drv.advance(1);
    EXPECT_FALSE(drv.hud().has_value());
    EXPECT_EQ(shown(home->webView), page) << "a bridge address is never loaded";
    EXPECT_FALSE(home->webView->isLoading());

    // WeChat Pay with the fields as they stand.
    ASSERT_TRUE(web.navigate("paywx://pay?data=wxapp,nonce,Sign=WXPay,1900000109,wx2016,1700000000,C380BEC2"));
    const auto log = ServiceCallLog::calls();
    auto pay = std::find_if(log.begin(), log.end(), [](const auto& c) { return c.name == "WXApi.sendReq"; });
    ASSERT_NE(pay, log.end());
    // The data is split at commas: counting from 0, field 3 is the partner and field 4 the prepay
    // id. Field 2, "Sign=WXPay", holds a "=" of its own, so correct values after it show that the
    // data is not cut there.
    EXPECT_EQ(pay->arguments["prepayId"].get<std::string>(), "wx2016");
    EXPECT_EQ(pay->arguments["partnerId"].get<std::string>(), "1900000109");

    // Without WeChat: only the toast.
    ServiceCallLog::clear();
    platform::services::PaymentApps::setWeChatInstalled(false);
    ASSERT_TRUE(web.navigate("paywx://pay?data=wxapp,nonce,Sign=WXPay,1900000109,wx2016,1700000000,C380BEC2"));
    ASSERT_EQ(drv.toasts().size(), 1u);
    EXPECT_EQ(drv.toasts()[0].text, ShopBridgeScreen::kNoWeChatText);
    // The whole 2 is still left because drv.advance() has not run since the toast appeared. The
    // log was cleared before this attempt, so the earlier payment cannot be found below.
    EXPECT_DOUBLE_EQ(drv.toasts()[0].remaining, 2);
    EXPECT_FALSE(called("WXApi.sendReq"));

    // A malformed address does nothing; an Alipay one without its sign: the shop takes no payment.
    ASSERT_TRUE(web.navigate("alipay://pay?data=a%ZZ"));
    EXPECT_FALSE(drv.visibleAlert().has_value());
    EXPECT_FALSE(called("AlipaySDK.payOrder"));
    // Decodes to partner="2088", readable but without a sign, and the user is told. In the address
    // before it, "%ZZ" is no valid escape, and that one stays silent.
    ASSERT_TRUE(web.navigate("alipay://pay?data=partner=%222088%22"));
    ASSERT_TRUE(drv.visibleAlert().has_value());
    EXPECT_EQ(drv.visibleAlert()->message, "商家已关闭支付功能");
    EXPECT_EQ(drv.visibleAlert()->buttons, std::vector<std::string>{"确定"});
}

TEST_F(ShopPagesPeer, AnotherOriginGetsNoBridgeAndNoCustomerService) {
    auto home = openHome();
    // The same server under another host name is another origin.
    std::string other = ShopPages::cart(root(), kqtest::kTestStoreId);
    other.replace(other.find("127.0.0.1"), 9, "localhost");
    ASSERT_TRUE(drv.web(home->webView).navigate(other));
    ASSERT_TRUE(drv.web(home->webView).finishLoad());
    // Makes sure the other origin's page really became the current one, as the refusals below are
    // about that page.
    ASSERT_EQ(shown(home->webView), other);
    ASSERT_TRUE(drv.web(home->webView).navigate("cmd://wait"));
    EXPECT_FALSE(drv.hud().has_value());
    ASSERT_TRUE(drv.web(home->webView).navigate("paywx://pay?data=wxapp,nonce,Sign=WXPay,1,wx,1700000000,S"));
    EXPECT_FALSE(called("WXApi.sendReq"));
    EXPECT_FALSE(home->userService({"shopkeeper", "9", "Shop"}));
    EXPECT_EQ(nav->topViewController(), home);
}

TEST_F(ShopPagesPeer, CustomerServiceChatsWithTheStoresAccount) {
    // The arguments are account, store id and shop name. {"shopkeeper", "9", "小店"} chats with
    // "shopkeeper" + "9" under the title "小店" + "客服"; the main store's id is not added. With the
    // name left out nothing opens.
    struct Case {
        std::vector<std::string> arguments;
        const char* chatter;  // "" when nothing opens
        const char* title;
    } cases[] = {
        {{"shopkeeper", kMainStore, "Varomelt"}, "shopkeeper", "Varomelt客服"},
        {{"shopkeeper", "9", "小店"}, "shopkeeper9", "小店客服"},
        {{"shopkeeper", "9"}, "", ""},
    };
    for (const auto& c : cases) {
        auto home = openHome();
        const bool opened = home->userService(c.arguments);
        drv.settle();
        EXPECT_EQ(opened, *c.chatter != 0);
        if (!*c.chatter) {
            EXPECT_EQ(nav->topViewController(), home);
            continue;
        }
        auto chat = std::dynamic_pointer_cast<VelkMessageViewController>(nav->topViewController());
        ASSERT_TRUE(chat);
        EXPECT_EQ(chat->chatter(), c.chatter);
        EXPECT_EQ(chat->title(), c.title);
        // Takes off the chat and the shop screen under it, so the next case starts from the root.
        nav->popToRootViewControllerAnimated(false);
        drv.settle();
    }
}

}  // namespace

namespace {

TEST_F(ShopPagesPeer, VideoPageControlsAndCustomerServicePage) {
    auto video = open(ui::makeController<VazizEDViewController>());
    const std::string home = video->homeAddress();
    EXPECT_EQ(home, root() + "wap/tmpl/video_online/video.html");
    EXPECT_EQ(video->webView->pageTitle(), "在线视频");
    auto web = drv.web(video->webView);
    ASSERT_TRUE(drv.tap("后退"));
    EXPECT_FALSE(video->webView->isLoading()) << "no history: back does nothing";
    EXPECT_EQ(shown(video->webView), home);
    ASSERT_TRUE(web.navigate(ShopPages::cart(root(), kqtest::kTestStoreId)));
    ASSERT_TRUE(web.finishLoad());
    // The order matters, as each step starts where the one before ended: from the cart back to
    // home, forward to the cart, a refresh that stays there, then home.
    struct Step {
        const char* button;
        std::string shown;
    } steps[] = {{"后退", home}, {"前进", ShopPages::cart(root(), kqtest::kTestStoreId)}, {"刷新", ""}, {"首页", home}};
    steps[2].shown = steps[1].shown;
    for (const auto& s : steps) {
        ASSERT_TRUE(drv.tap(s.button)) << s.button;
        ASSERT_TRUE(web.finishLoad()) << s.button;
        EXPECT_EQ(shown(video->webView), s.shown) << s.button;
    }
    // The entries are home, cart, home: back and forward only move the index, and refresh adds
    // nothing.
    EXPECT_EQ(video->webView->history().size(), 3u) << "home loads as a new page";

    // The customer-service page is the configured address (a loopback page here).
    auto values = kqtest::testAppSettings(root());
    values["customerServicePage"] = root() + "wap/tmpl/video_online/video.html";
    ASSERT_TRUE(kqtest::writeAppSettings(settingsPath_, values));
    // The path is the same but its file was just rewritten, so it is installed again before the
    // screen that needs the new address is made.
    AppSettings::setFilePath(settingsPath_);
    auto cs = ui::makeController<CsOLViewController>();
    nav->pushViewController(cs, false);
    drv.settle();
    EXPECT_EQ(cs->title(), "在线客服");
    ASSERT_TRUE(drv.web(cs->csolWeb).finishLoad());
    EXPECT_EQ(cs->csolWeb->pageTitle(), "在线视频");
    EXPECT_TRUE(cs->csolWeb->scalesPageToFit());
}

}  // namespace
