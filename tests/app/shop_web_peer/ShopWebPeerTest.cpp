// The shop pages in the real page engine (WebKitGTK on a virtual X server of the suite's own)
// against the app server peer: their pixels in the UI layer, their scripts issuing the bridge's
// addresses (should-start is the engine's navigation policy) and calling user_service, and
// nothing for pages of another origin or for frames.
#include <gtest/gtest.h>

#include <filesystem>

#include "base/AppSettings.h"
#include "chatkit/messages/VelkMessageViewController.h"
#include "peers/appserver/AppServer.h"
#include "phone/ShopWebScreens.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/services/PaymentApps.h"
#include "platform/services/ServiceCallLog.h"
#include "platform/ui/CALayer.h"
#include "platform/ui/UIImage.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/WebContent.h"
#include "platform/ui/testing/App.h"
#include "platform/ui/testing/Driver.h"
#include "platform/ui/web/WebKitEngine.h"
#include "session/AppSession.h"
#include "support/AppPeers.h"
#include "support/PngReference.h"
#include "support/VirtualDisplay.h"

namespace {

using namespace std::chrono_literals;
using platform::services::ServiceCallLog;

constexpr const char* kMainStore = "1";
std::filesystem::path referenceDir() { return std::filesystem::path(__FILE__).parent_path() / "reference"; }

class ShopWebPeer : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string why;
        ASSERT_TRUE(display_.start(&why)) << why;
        if (!ui::web::startWebKitEngine(&why)) {
            display_.stop();  // no client ever came: it would not end by itself
            FAIL() << why;
        }
        peers_ = new kqtest::AppPeers("shop-web-peer");
        ASSERT_TRUE(peers_->start()) << peers_->lastError();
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
    static std::string shopPage(const std::string& s) { return root() + "application/mobile.php?s=" + s; }

    void SetUp() override {
        ASSERT_TRUE(peers_);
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

    std::shared_ptr<weiShopViewController> openHome() {
        auto home = ui::makeController<weiShopViewController>(session);
        nav->pushViewController(home, false);
        drv.settle();
        EXPECT_TRUE(home->webView->hasEngine());
        EXPECT_TRUE(drv.web(home->webView).finishLoad()) << "the home page did not load";
        drv.settle();
        return home;
    }
    // The page's own script, as a person's tap on it would run it.
    static void run(const std::shared_ptr<ui::UIWebView>& web, const std::string& script) {
        web->stringByEvaluatingJavaScriptFromString(script);
    }
    static void tapInPage(const std::shared_ptr<ui::UIWebView>& web, const std::string& id) {
        run(web, "document.getElementById('" + id + "').click()");
    }
    bool called(const std::string& name) {
        for (const auto& n : ServiceCallLog::names())
            if (n == name) return true;
        return false;
    }
    // Lets the engine answer whatever the page has started (its navigation decisions).
    void letThePageRun() { platform::RunLoop::main().runUntil([] { return false; }, 300ms); }

    static kqtest::VirtualDisplay display_;
    static kqtest::AppPeers* peers_;
    static std::string settingsPath_;
    ui::test::App app{{.screen = {375, 667}, .scenes = {}}};
    ui::test::Driver drv{app};
    std::shared_ptr<AppSession> session = AppSession::make();
    std::shared_ptr<ui::UINavigationController> nav;
};
kqtest::VirtualDisplay ShopWebPeer::display_;
kqtest::AppPeers* ShopWebPeer::peers_ = nullptr;
std::string ShopWebPeer::settingsPath_;

TEST_F(ShopWebPeer, HomeShowsItsPixelsAndTitle) {
    auto home = openHome();
    EXPECT_EQ(home->title(), "商城首页");
    EXPECT_EQ(home->webView->pageTitle(), "商城首页");
    EXPECT_NE(home->webView->pageHTML().find("id=\"service\""), std::string::npos);
    // The page's header is drawn red (#e4393c) across the top of the view's pixels.
    auto pixels = home->webView->layer()->contents;
    ASSERT_TRUE(pixels);
    EXPECT_EQ(pixels->pixelWidth(), int(home->webView->bounds().size.width * pixels->scale()));
    EXPECT_EQ(pixels->pixelAt(5, 5) & 0xffffff, 0xe4393cu);
    ASSERT_TRUE(drv.snapshot("shop_home_engine"));
    EXPECT_TRUE(kqtest::looksLikeReference(drv.snapshots().back(), referenceDir()));

    // A link in the page is a navigation the engine asks about, then the back item's way back.
    tapInPage(home->webView, "cart");
    ASSERT_TRUE(drv.waitUntil([&] { return home->webView->pageTitle() == "购物车" && !home->webView->isLoading(); },
                              10s));
    drv.settle();
    EXPECT_EQ(home->title(), "购物车");
    EXPECT_EQ(home->webView->history().size(), 2u);
    home->backWebAndController();
    ASSERT_TRUE(drv.web(home->webView).finishLoad());
    EXPECT_EQ(home->webView->pageTitle(), "商城首页");
    EXPECT_EQ(home->webView->historyIndex(), 0);

    // Other hosts never load: not as a page, and not as a page's request (which fails without
    // reaching the host, whatever the network would have answered).
    home->webView->loadRequest(ui::NSURLRequest("http://203.0.113.9/"));
    ASSERT_TRUE(drv.web(home->webView).finishLoad());
    EXPECT_EQ(home->webView->pageTitle(), "商城首页");
    home->webView->loadHTMLString("<script>fetch('http://203.0.113.9/', {mode: 'no-cors'}).then("
                                  "function () { document.title = 'reached'; }, "
                                  "function () { document.title = 'refused'; });</script>",
                                  root());
    ASSERT_TRUE(drv.waitUntil(
        [&] { return home->webView->stringByEvaluatingJavaScriptFromString("document.title + ''") == "refused"; }, 5s));
}

TEST_F(ShopWebPeer, PageScriptsDriveTheBridge) {
    auto home = openHome();
    auto web = home->webView;
    const auto pageCount = web->history().size();

    tapInPage(web, "wait");
    ASSERT_TRUE(drv.waitUntil([&] { return drv.hud().has_value(); }, 10s));
    EXPECT_EQ(drv.hud()->text, ShopBridgeScreen::kWaitText);
    tapInPage(web, "done");
    ASSERT_TRUE(drv.waitUntil([&] {
        drv.advance(1);
        return !drv.hud().has_value();
    }, 10s));

    tapInPage(web, "paywx");
    ASSERT_TRUE(drv.waitUntil([&] { return called("WXApi.sendReq"); }, 10s));
    const auto log = ServiceCallLog::calls();
    auto pay = std::find_if(log.begin(), log.end(), [](const auto& c) { return c.name == "WXApi.sendReq"; });
    ASSERT_NE(pay, log.end());
    EXPECT_EQ(pay->arguments["prepayId"].get<std::string>(), "wx2016");
    EXPECT_EQ(pay->arguments["partnerId"].get<std::string>(), "1900000109");

    ServiceCallLog::clear();
    platform::services::PaymentApps::setWeChatInstalled(false);
    tapInPage(web, "paywx");
    ASSERT_TRUE(drv.waitUntil([&] { return !drv.toasts().empty(); }, 10s));
    EXPECT_EQ(drv.toasts()[0].text, ShopBridgeScreen::kNoWeChatText);
    EXPECT_FALSE(called("WXApi.sendReq"));

    // Alipay: the page's order reaches the payment app byte for byte, the sign still encoded
    // and "+" a blank.
    tapInPage(web, "alipay");
    ASSERT_TRUE(drv.waitUntil([&] { return called("AlipaySDK.payOrder"); }, 10s));
    const auto alipayLog = ServiceCallLog::calls();
    auto alipay = std::find_if(alipayLog.begin(), alipayLog.end(),
                               [](const auto& c) { return c.name == "AlipaySDK.payOrder"; });
    ASSERT_NE(alipay, alipayLog.end());
    EXPECT_EQ(alipay->arguments["orderString"].get<std::string>(),
              "partner=\"2088\"&subject=\"A B shoes\"&sign=\"ab%2Bc%2Fd%3D%3D\"&sign_type=\"RSA\"");

    // Malformed addresses do nothing; one without the sign markers: the shop takes no payment.
    platform::services::PaymentApps::setWeChatInstalled(true);
    for (const char* address : {"paywx://pay?data=a,b,c", "paywx://p", "alipay://pay?data=a%ZZ",
                                "alipay://pay?data=a=1&sign_type=%22RSA%22&sign=%22x%22"}) {
        ServiceCallLog::clear();
        run(web, std::string("bridge('") + address + "')");
        letThePageRun();
        EXPECT_FALSE(called("AlipaySDK.payOrder")) << address;
        EXPECT_FALSE(called("WXApi.sendReq")) << address;
        EXPECT_FALSE(drv.visibleAlert().has_value()) << address;
    }
    run(web, "bridge('alipay://pay?data=partner=%222088%22')");
    ASSERT_TRUE(drv.waitUntil([&] { return drv.visibleAlert().has_value(); }, 10s));
    EXPECT_EQ(drv.visibleAlert()->message, "商家已关闭支付功能");
    ASSERT_TRUE(drv.tapAlertButton("确定"));
    EXPECT_EQ(web->history().size(), pageCount) << "a bridge address is never loaded";
    EXPECT_FALSE(web->isLoading());

    // "alipay" inside a page's address is no bridge address: it loads.
    run(web, "bridge(location.origin + '/application/mobile.php?s=/Cart/index/store_id/1&from=alipay://x')");
    ASSERT_TRUE(drv.waitUntil([&] { return web->pageTitle() == "购物车" && !web->isLoading(); }, 10s));
    EXPECT_EQ(web->history().size(), pageCount + 1);
}

TEST_F(ShopWebPeer, UserServiceFromTheServersPagesOnly) {
    struct Case {
        const char* button;
        const char* chatter;
        const char* title;
    } cases[] = {{"service", "shopkeeper", "Varomelt客服"}, {"shopService", "shopkeeper9", "小店客服"}};
    for (const auto& c : cases) {
        auto home = openHome();
        tapInPage(home->webView, c.button);
        ASSERT_TRUE(drv.waitUntil([&] { return nav->topViewController() != home; }, 10s)) << c.button;
        drv.settle();
        auto chat = std::dynamic_pointer_cast<VelkMessageViewController>(nav->topViewController());
        ASSERT_TRUE(chat) << c.button;
        EXPECT_EQ(chat->chatter(), c.chatter);
        EXPECT_EQ(chat->title(), c.title);
        nav->popToRootViewControllerAnimated(false);
        drv.settle();
    }

    // The same server under another host name is another origin: no function, no bridge.
    auto home = openHome();
    std::string other = shopPage("/index/index/store_id/1");
    other.replace(other.find("127.0.0.1"), 9, "localhost");
    home->webView->loadRequest(ui::NSURLRequest(other));
    ASSERT_TRUE(drv.web(home->webView).finishLoad());
    EXPECT_EQ(home->webView->stringByEvaluatingJavaScriptFromString("typeof user_service"), "undefined");
    EXPECT_EQ(home->webView->stringByEvaluatingJavaScriptFromString("typeof window.webkit"), "undefined");
    tapInPage(home->webView, "wait");
    tapInPage(home->webView, "paywx");
    letThePageRun();
    EXPECT_FALSE(drv.hud().has_value());
    EXPECT_FALSE(called("WXApi.sendReq"));
    EXPECT_EQ(nav->topViewController(), home);
}

TEST_F(ShopWebPeer, FramesGetNoBridge) {
    // A frame of the server's own page, then one of another origin, each issuing a bridge
    // address as it loads; the server's own frame has no user_service either.
    for (const char* which : {"/Frame/self/store_id/1", "/Frame/other/store_id/1"}) {
        auto home = ui::makeController<weiShopViewController>(session);
        home->webStr = shopPage(which);
        nav->pushViewController(home, false);
        drv.settle();
        ASSERT_TRUE(drv.web(home->webView).finishLoad()) << which;
        letThePageRun();
        EXPECT_FALSE(drv.hud().has_value()) << which;
        EXPECT_EQ(home->webView->history().size(), 1u) << which;
        EXPECT_FALSE(home->webView->isLoading()) << which;
        EXPECT_EQ(home->webView->pageTitle(), "框架") << which;
        if (std::string(which) == "/Frame/self/store_id/1")
            EXPECT_EQ(home->webView->stringByEvaluatingJavaScriptFromString(
                          "document.getElementById('frame').contentDocument.title"),
                      "undefined");
        nav->popToRootViewControllerAnimated(false);
        drv.settle();
    }
}

}  // namespace
