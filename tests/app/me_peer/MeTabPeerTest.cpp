// The me tab driven against the app server and the messaging service: the balance texts, the
// two menu layouts and where each row leads, the sign-in permission, the cache row, sharing,
// the header from the server and from the cache, and the sign-out.
#include <filesystem>
#include <fstream>

#include "MemberCornerFixture.h"
#include "accounts/AccountMaterialViewController.h"
#include "accounts/AvatarViewer.h"
#include "accounts/ChangeBackgroundImageViewController.h"
#include "accounts/ForthViewController.h"
#include "accounts/LaterScreen.h"
#include "phone/QRCodeViewController.h"
#include "phone/ShopWebScreens.h"
#include "wallet/TopUpViewController.h"
#include "circle/QQFriendCircleViewController.h"
#include "accounts/LoginViewController.h"
#include "accounts/SigninViewController.h"
#include "platform/foundation/Home.h"
#include "platform/services/ServiceCallLog.h"
#include "platform/ui/ALAssetsLibrary.h"
#include "platform/services/ShareSDK.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/packages/ImageLoader.h"
#include "accounts/AboutUsViewController.h"
#include "wallet/PromotionManagementController.h"
#include "session/DatabaseManager.h"
#include "support/PngReference.h"

namespace metest {
namespace {

namespace fs = std::filesystem;
using ui::NSIndexPath;

class MeTabPeer : public MemberCornerPeer {
protected:
    std::shared_ptr<ForthViewController> me() { return drv.top<ForthViewController>(); }

    // The me tab once every request of its appearance has answered.
    void appear() {
        server().clearRequests();
        showMeTab();
        ASSERT_TRUE(me());
        ASSERT_TRUE(drv.waitUntil([&] {
            return count("phone_vos/phone_money") >= 1 && count("login/sign_money") >= 1 && count("api_getapp_pay/index") >= 1 &&
                   !me()->topUp->titleForState(ui::UIControlStateNormal).value_or("").empty();
        })) << ::testing::PrintToString(routes());
        drv.settle();
    }

    std::vector<std::string> menuTitles() {
        std::vector<std::string> titles;
        for (const auto& row : drv.rows(me()->tableView)) titles.push_back(row.texts.empty() ? "" : row.texts.front());
        return titles;
    }

    // Taps the menu row with that title; the screen pushed (or the tab when none was).
    std::shared_ptr<ui::UIViewController> tapRow(const std::string& title) {
        const auto& names = me()->ListNameAry;
        const auto it = std::find(names.begin(), names.end(), title);
        EXPECT_NE(it, names.end()) << title;
        if (it == names.end()) return nullptr;
        EXPECT_TRUE(drv.selectRow(me()->tableView, NSIndexPath{0, long(it - names.begin())}));
        drv.settle();
        return drv.topViewController();
    }

    // The detail text of the cache row, scrolled into view.
    std::string cacheRowText() {
        EXPECT_TRUE(drv.scrollTo(me()->tableView, ui::CGPoint{0, 1000}));
        for (const auto& row : drv.rows(me()->tableView))
            if (!row.texts.empty() && row.texts.front() == "清除缓存") return row.texts.back();
        ADD_FAILURE() << "no cache row";
        return {};
    }

    // Back to the me tab once its new appearance has rebuilt the menu: the appearance first
    // shows the nine rows, then the pay answer's ten, and a tap meanwhile could hit a moved row.
    void back() {
        server().clearRequests();
        ASSERT_TRUE(drv.tapBack());
        ASSERT_TRUE(drv.waitUntil([&] { return count("api_getapp_pay/index") >= 1 && me() && me()->ListNameAry.size() == 10; }))
            << ::testing::PrintToString(routes());
        drv.settle();
    }
};

TEST_F(MeTabPeer, BalanceTextsFollowThePhoneMoneyReply) {
    struct Case {
        Value datas;  // {"omit": true}: no "datas" at all
        const char* shown;
    } cases[] = {
        {Value(), "0"},          {0, "0.00"},           {9999, "9999.00"},      {10000, "1W"},
        {999999, "99W"},         {1234567, "123W"},     {10000000, "1KW"},      {-5, "-5.00"},
        {"12345.67", "1W"},      {"1234.5", "1234.50"}, {"", "0"},              {"<null>", "0"},
        {Value{{"omit", true}}, "0.00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.datas.dump());
        ASSERT_TRUE(server().setMemberState(Value{{std::string("balance/") + kAnn, c.datas}}));
        appear();
        EXPECT_EQ(me()->topUp->titleForState(ui::UIControlStateNormal), c.shown);
        EXPECT_EQ(me()->topUp->titleForState(ui::UIControlStateHighlighted), c.shown);
        EXPECT_FALSE(me()->topUp->isEnabled());
    }
    const Value query = lastRequest("phone_vos/phone_money")["query"];
    EXPECT_EQ(lastRequest("phone_vos/phone_money")["entry"], "shop/index.php");
    EXPECT_EQ(query["membername"], kAnn);
    EXPECT_EQ(query["storeid"], "8");

    // A reply that is not JSON shows 0.00; a failed request keeps the text and says so.
    server().setFault("phone_vos", "phone_money", "notJSON");
    appear();
    EXPECT_EQ(me()->topUp->titleForState(ui::UIControlStateNormal), "0.00");
    ASSERT_TRUE(server().setMemberState(Value{{std::string("balance/") + kAnn, 10000}}));
    server().setFault("phone_vos", "phone_money", "");
    appear();
    server().setFault("phone_vos", "phone_money", "status500");
    ASSERT_TRUE(drv.tapTab(0));
    server().clearRequests();
    ASSERT_TRUE(drv.tapTab(3));
    ASSERT_TRUE(drv.waitUntil([&] { return hintShows("链接超时,请检查网络"); }));
    EXPECT_EQ(me()->topUp->titleForState(ui::UIControlStateNormal), "1W");
}

TEST_F(MeTabPeer, MenuLayoutsAndTheScreensTheRowsOpen) {
    ASSERT_TRUE(server().setMemberState(Value{{"pay/8", "0"}}));
    appear();
    drv.settle();
    EXPECT_FALSE(me()->canPay);
    EXPECT_EQ(me()->ListNameAry, (std::vector<std::string>{"朋友圈", "订单管理", "收货地址", "账户信息", "我的二维码",
                                                            "我的收藏", "推广管理", "清除缓存", "关于"}));
    EXPECT_EQ(me()->tableView->numberOfRowsInSection(0), 9);
    EXPECT_EQ(menuTitles().front(), "朋友圈");
    EXPECT_EQ(me()->ListTypeAry[6], "矢量智能对象");
    const Value pay = lastRequest("api_getapp_pay/index");
    EXPECT_EQ(pay["query"]["store_id"], "8");
    EXPECT_EQ(pay["query"]["version"], "1.0.0");
    auto collected = std::dynamic_pointer_cast<DetailForMeViewController>(tapRow("我的收藏"));
    ASSERT_TRUE(collected);
    EXPECT_EQ(collected->webIndex, 5);
    EXPECT_EQ(collected->title(), "我的收藏");
    EXPECT_TRUE(collected->hidesBottomBarWhenPushed());
    // The shop pages put their own back and close items on the bar.
    collected->goClose();
    drv.settle();

    ASSERT_TRUE(server().setMemberState(Value{{"pay/8", "1"}}));
    appear();
    ASSERT_TRUE(drv.waitUntil([&] { return me()->canPay; }));
    EXPECT_EQ(me()->ListNameAry, (std::vector<std::string>{"朋友圈", "订单管理", "收货地址", "话费充值", "账户信息",
                                                            "我的二维码", "我的收藏", "推广管理", "清除缓存", "关于"}));
    EXPECT_EQ(me()->tableView->numberOfRowsInSection(0), 10);
    // My code: the real screen with the member's name.
    ASSERT_TRUE(drv.waitUntil([&] { return me()->ListNameAry.size() == 10; }));
    auto code = std::dynamic_pointer_cast<QRCodeViewController>(tapRow("我的二维码"));
    ASSERT_TRUE(code);
    EXPECT_EQ(code->userName, kAnn);
    EXPECT_TRUE(code->hidesBottomBarWhenPushed());
    back();
    struct ShopRow {
        const char* row;
        long number;
    } shopRows[] = {{"订单管理", 1}, {"收货地址", 2}, {"我的收藏", 6}};
    for (const auto& r : shopRows) {
        SCOPED_TRACE(r.row);
        ASSERT_TRUE(drv.waitUntil([&] { return me()->ListNameAry.size() == 10; }));
        auto page = std::dynamic_pointer_cast<DetailForMeViewController>(tapRow(r.row));
        ASSERT_TRUE(page);
        EXPECT_EQ(page->webIndex, r.number);
        EXPECT_EQ(page->title(), r.row);
        page->goClose();
        drv.settle();
    }
    ASSERT_TRUE(drv.waitUntil([&] { return me()->ListNameAry.size() == 10; }));
    auto promotion = std::dynamic_pointer_cast<PromotionManagementController>(tapRow("推广管理"));
    ASSERT_TRUE(promotion);
    EXPECT_EQ(promotion->key, "UnOwner");
    EXPECT_EQ(promotion->userName, kAnn);
    EXPECT_EQ(promotion->nicl, "Ann");
    EXPECT_TRUE(promotion->canPay);
    back();
    ASSERT_TRUE(drv.waitUntil([&] { return me()->ListNameAry.size() == 10; }));
    auto topUp = std::dynamic_pointer_cast<TopUpViewController>(tapRow("话费充值"));
    ASSERT_TRUE(topUp);
    EXPECT_EQ(topUp->userName, kAnn);
    EXPECT_TRUE(topUp->hidesBottomBarWhenPushed());
    back();
    ASSERT_TRUE(drv.waitUntil([&] { return me()->ListNameAry.size() == 10; }));
    auto profile = std::dynamic_pointer_cast<AccountMaterialViewController>(tapRow("账户信息"));
    ASSERT_TRUE(profile);
    EXPECT_EQ(profile->key, "Self");
    EXPECT_EQ(profile->userName, kAnn);
    back();
    EXPECT_TRUE(std::dynamic_pointer_cast<AboutUsViewController>(tapRow("关于")));
    back();
    // The friend circle gets the header's four values (the shown avatar and wall pictures).
    const auto shown = me();
    auto circle = std::dynamic_pointer_cast<QQFriendCircleViewController>(tapRow("朋友圈"));
    ASSERT_TRUE(circle);
    EXPECT_EQ(circle->userName, kAnn);
    EXPECT_EQ(circle->bgWall, shown->backImage->image());
    EXPECT_EQ(circle->userIcon, shown->userIcon->image());
    EXPECT_EQ(circle->nickName, shown->usernickname->text());
    back();

    // A store owner cannot top up; promotion management then opens as "Owner".
    defaults().setObject("is_store", true);
    ASSERT_TRUE(drv.waitUntil([&] { return me()->ListNameAry.size() == 10; }));
    EXPECT_EQ(tapRow("话费充值"), me());
    ASSERT_TRUE(drv.visibleAlert());
    EXPECT_EQ(drv.visibleAlert()->title, "通知");
    EXPECT_EQ(drv.visibleAlert()->message, "抱歉,您是店主无法充值!");
    ASSERT_TRUE(drv.tapAlertButton("取消"));
    EXPECT_EQ(ForthViewController::promotionKey(), "Owner");
    defaults().setObject("doublestoreid", "99");
    defaults().setObject("is_store", false);
    EXPECT_EQ(ForthViewController::promotionKey(), "Owner");
}

TEST_F(MeTabPeer, SignInButtonFollowsTheUserGroup) {
    ASSERT_TRUE(server().setMemberState(Value{{std::string("cansign/") + kAnn, false}}));
    appear();
    EXPECT_FALSE(me()->canSignin);
    ASSERT_TRUE(drv.tap("T_DBCode"));
    ASSERT_TRUE(drv.visibleAlert());
    EXPECT_EQ(drv.visibleAlert()->message, "抱歉,您所在用户组无签到权限,请联系代理商为您开通。");
    ASSERT_TRUE(drv.tapAlertButton("取消"));

    ASSERT_TRUE(server().setMemberState(Value{{std::string("cansign/") + kAnn, true}}));
    appear();
    EXPECT_TRUE(me()->canSignin);
    Value query = lastRequest("login/sign_money")["query"];
    EXPECT_FALSE(query.value("sign", "").empty()) << "signed";
    query.erase("sign");
    query.erase("encrypt");
    EXPECT_EQ(query,
              (Value{{"act", "login"}, {"op", "sign_money"}, {"storeid", "8"}, {"membername", kAnn}, {"signtag", "false"}}));
    ASSERT_TRUE(drv.tap("T_DBCode"));
    drv.settle();
    auto signin = drv.top<SigninViewController>();
    ASSERT_TRUE(signin);
    EXPECT_EQ(signin->userName, kAnn);
}

TEST_F(MeTabPeer, CacheRowShowsTheSizeAndClearsTheFolder) {
    const std::string caches = platform::Home::cachesPath();
    fs::create_directories(caches + "/deep/er");
    {
        std::ofstream(caches + "/deep/er/blob", std::ios::binary) << std::string(3 * 1048576, 'x');
        std::ofstream(caches + "/small", std::ios::binary) << std::string(1000, 'y');
    }
    const float before = ForthViewController::folderSizeAtPath(caches);
    EXPECT_GE(before, 3.0f);
    appear();
    char shown[32];
    std::snprintf(shown, sizeof shown, "%.1fM", before);
    EXPECT_EQ(cacheRowText(), shown);

    EXPECT_EQ(tapRow("清除缓存"), me());
    std::snprintf(shown, sizeof shown, "删除了%.1fMB文件", before);
    EXPECT_TRUE(hintShows(shown)) << ::testing::PrintToString(hintTexts());
    // What was there is gone (the platform tab behind may be caching its pictures meanwhile).
    EXPECT_TRUE(fs::exists(caches));
    EXPECT_FALSE(fs::exists(caches + "/deep"));
    EXPECT_FALSE(fs::exists(caches + "/small"));
    EXPECT_EQ(cacheRowText(), "0.0M");

    // No folder: nothing to clear. The platform tab behind may write its picture cache again
    // between the removal and the tap; the folder is then removed again, a few times at most.
    bool none = false;
    for (int attempt = 0; attempt < 5 && !none; ++attempt) {
        drv.advance(4);
        fs::remove_all(caches);
        EXPECT_EQ(tapRow("清除缓存"), me());
        none = hintShows("无缓存");
    }
    EXPECT_TRUE(none) << ::testing::PrintToString(hintTexts());
}

TEST_F(MeTabPeer, ShareRecordsTheDownloadLinkAndReportsTheOutcome) {
    platform::services::ServiceCallLog::clear();
    appear();
    platform::services::ShareSDK::setNextOutcome(platform::services::ShareSDK::ShareState::Success);
    ASSERT_TRUE(drv.tap("share"));
    ASSERT_TRUE(drv.waitUntil([&] { return drv.visibleAlert().has_value(); }));
    EXPECT_EQ(drv.visibleAlert()->title, "分享成功");
    ASSERT_TRUE(drv.tapAlertButton("确定"));
    const auto calls = platform::services::ServiceCallLog::calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].name, "ShareSDK.showShareActionSheet");
    EXPECT_EQ(calls[0].arguments["url"], server().serverRoot() + "wap/tmpl/load/download.html?storeid=8");
    EXPECT_EQ(calls[0].arguments["title"], "Varomelt");
    EXPECT_EQ(calls[0].arguments["image"], "varomelticon");

    platform::services::ShareSDK::setNextOutcome(platform::services::ShareSDK::ShareState::Fail,
                                                 platform::Error{"ShareSDK", 3, "no client"});
    ASSERT_TRUE(drv.tap("share"));
    ASSERT_TRUE(drv.waitUntil([&] { return drv.visibleAlert().has_value(); }));
    EXPECT_EQ(drv.visibleAlert()->title, "分享失败");
    EXPECT_EQ(drv.visibleAlert()->message, "no client");
    ASSERT_TRUE(drv.tapAlertButton("OK"));
    platform::services::ShareSDK::setNextOutcome(platform::services::ShareSDK::ShareState::Success);
}

TEST_F(MeTabPeer, HeaderComesFromTheServerOnceThenFromTheCache) {
    appear();
    ASSERT_TRUE(drv.waitUntil([&] { return me()->usernickname->text() == "Ann"; }));
    EXPECT_EQ(lastRequest("socializing_setting/get_member_infopro")["query"]["tag"], "me");
    const auto cached = DatabaseManager::defaultManager()->selectDetailUserInfoWithName(std::string(kAnn));
    ASSERT_EQ(cached.size(), 1u);
    EXPECT_EQ(cached[0].member_id, memberId(kAnn));
    EXPECT_EQ(defaults().stringForKey("nickname"), std::optional<std::string>());  // the label was empty
    // The next appearance reads the cache and writes the shown name into the record.
    appear();
    EXPECT_EQ(count("socializing_setting/get_member_infopro"), 0u);
    EXPECT_EQ(defaults().stringForKey("nickname"), "Ann");
    // No wall yet: asked each time, no row stored.
    EXPECT_EQ(count("chat/get_member_bgwall"), 1u);
    EXPECT_TRUE(DatabaseManager::defaultManager()->selectBackGroundWallWithName(std::string(kAnn)).empty());
    ASSERT_TRUE(drv.snapshot("me-tab"));
    EXPECT_TRUE(kqtest::looksLikeReference(drv.snapshots().back(), referenceDir()));

    // A tap on the wall opens the wall change for the member's id.
    ASSERT_TRUE(drv.tap("backImage"));
    drv.settle();
    auto wall = drv.top<ChangeBackgroundImageViewController>();
    ASSERT_TRUE(wall);
    EXPECT_EQ(wall->userid, memberId(kAnn));
    EXPECT_EQ(wall->title(), "背景墙");
}

TEST_F(MeTabPeer, AvatarViewerOpensAndCloses) {
    appear();
    // The icon shows a picture once the member's details are in from the app server.
    ASSERT_TRUE(drv.waitUntil([&] { return me()->userIcon->image() != nullptr; }));
    ASSERT_TRUE(drv.tap("userIcon"));
    drv.advance(0.2);
    drv.settle();
    EXPECT_TRUE(me()->viewer->isOpen());
    ASSERT_TRUE(me()->viewer->imageView->image());
    ASSERT_TRUE(drv.snapshot("me-avatar-viewer"));
    // Saving: the confirmation comes from the album's answer.
    ASSERT_TRUE(drv.longPress("avatarViewerImage"));
    ASSERT_TRUE(drv.visibleAlert());
    EXPECT_EQ(drv.visibleAlert()->kind, "action sheet");
    ASSERT_TRUE(drv.tapAlertButton("保存图片"));
    ASSERT_TRUE(drv.waitUntil([&] { return drv.visibleAlert().has_value(); }));
    EXPECT_EQ(drv.visibleAlert()->title, "存储照片成功");
    EXPECT_EQ(ui::ALAssetsLibrary::allAssets().size(), 1u);
    ASSERT_TRUE(drv.tapAlertButton("OK"));
    ASSERT_TRUE(drv.tap("avatarViewer"));
    drv.advance(0.3);
    drv.settle();
    EXPECT_FALSE(me()->viewer->isOpen());
}

TEST_F(MeTabPeer, SignOutEndsTheMessagingSessionAndShowsLogin) {
    ASSERT_TRUE(signInMessaging(kAnn));
    LoginViewController::savaKey("k-123", kAnn);
    ASSERT_EQ(LoginViewController::signInKey(), "k-123");
    EXPECT_EQ(fs::status(LoginViewController::signInKeyPath()).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_FALSE(defaults().objectForKey("key").has_value());
    appear();
    ASSERT_TRUE(drv.tapBarButton("退出"));
    // The logoff answers on the main queue: the loop keeps running meanwhile.
    auto chat = TessaVo::sharedInstance()->chatManager();
    for (int i = 0; i < 300 && !drv.root<ui::UINavigationController>(); ++i) {
        drv.advance(0.1);
        platform::RunLoop::main().runUntil([&] { return drv.root<ui::UINavigationController>() != nullptr; }, 100ms);
    }
    auto root = drv.root<ui::UINavigationController>();
    ASSERT_TRUE(root) << drv.dumpTree();
    EXPECT_TRUE(std::dynamic_pointer_cast<LoginViewController>(root->viewControllers().front()));
    EXPECT_EQ(chat->loginState(), 0);
    EXPECT_FALSE(LoginViewController::signInKey());
    EXPECT_EQ(defaults().stringForKey("username"), kAnn);  // the member record stays
}

}  // namespace
}  // namespace metest
