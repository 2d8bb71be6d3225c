// The platform tab against the app server peer: its captions, notice badge, scrolling
// announcement and pictures, the entries it opens, the store's service account (cached in the
// app database) and the notice pages opened on request. Time runs on the test app's manual
// clock.
#include <cmath>
#include <string>
#include <vector>

#include "PlatformPeerFixture.h"
#include "base/NSString+Size.h"
#include "chat/ChatViewController.h"
#include "phone/QRCodeVC.h"
#include "phone/ShopWebScreens.h"
#include "phone/companyShowViewController.h"
#include "platform/NotificationCenter.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UITabBarItem.h"
#include "platform/ui/packages/ImageLoader.h"
#include "session/CalculateNotiGetCount.h"
#include "session/DatabaseManager.h"
#include "session/QQCallHistoryModel.h"
#include "shell/NotiViewController.h"
#include "shell/NotificationInfoViewController.h"
#include "shell/SecondNavigationController.h"
#include "shell/platformViewController.h"
#include "support/PngReference.h"

namespace platformtest {
namespace {

// Drives the platform tab inside its navigation controller and compares what it shows and opens
// with the content put on the server. open() builds a new screen and stack, shows them and keeps
// the content controller, whose labels, table, ticker and account list the tests read directly.
// Settings, announcement and service account are separate requests, so a test waits for each reply
// it relies on. Posting "showFlag" makes a shown tab refresh, and drv.advance() moves the
// announcement. The notice count is shared by the whole process, so TearDown clears it to keep it
// out of the next test.
class PlatformTabPeer : public PlatformPeer {
protected:
    void TearDown() override {
        CalculateNotiGetCount::sharedCalculateNotiGetCount()->clearNotiGetCount();
        PlatformPeer::TearDown();
    }
    // The tab's stack with the platform screen, shown; waits for the announcement's reply.
    std::shared_ptr<SecendViewControllerJK> open(bool waitForNotice = true) {
        screen = ui::makeController<platformViewController>(session);
        nav = ui::makeController<SecondNavigationController>();
        nav->setViewControllers({screen});
        drv.setRoot(nav);
        drv.settle();
        content = screen->content;
        // urlString holds one entry per picture, so a test whose announcement has no pictures must
        // pass false or this wait runs into its time limit. EXPECT is used because ASSERT cannot
        // stand in a function that returns a value; a failed wait is recorded and the content is
        // still returned.
        if (waitForNotice) EXPECT_TRUE(until([&] { return !content->urlString.empty(); }));
        return content;
    }
    double noticeX() const { return content->systemNoti->frame().origin.x; }

    std::shared_ptr<platformViewController> screen;
    std::shared_ptr<SecondNavigationController> nav;
    std::shared_ptr<SecendViewControllerJK> content;
};

TEST_F(PlatformTabPeer, ShowsTheStoresCaptionsAnnouncementPicturesAndTheNoticeCount) {
    // The count is set before the screen is made, so the first appearance already has it to show.
    CalculateNotiGetCount::sharedCalculateNotiGetCount()->setGetCount(7);
    open();
    // open() waited for the announcement alone; the captions and the service account come in
    // replies of their own, in whatever order.
    ASSERT_TRUE(until([&] { return content->shopTitle->text() == "好物商城" && !content->storeArr.empty(); }));
    EXPECT_EQ(content->companyTitle->text(), "品牌展示");
    EXPECT_EQ(screen->navigationItem()->title(), "Varomelt平台");

    // The requests as the server saw them: the settings by the member's store, the
    // announcement by member and store, the service account once.
    const auto settings = requestsFor("get_app_setting");
    ASSERT_EQ(settings.size(), 1u);
    EXPECT_EQ(settings[0], (Value{{"act", "system_setting"}, {"op", "get_app_setting"}, {"store_id", kStore}}));
    const auto notices = requestsFor("get_system_notice");
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0],
              (Value{{"act", "chat"}, {"op", "get_system_notice"}, {"membername", kMember}, {"storeid", kStore}}));
    EXPECT_EQ(requestsFor("is_store").size(), 1u);
    // The fixture made kOwner the owner of this store on the server, and that is the account
    // expected back.
    EXPECT_EQ(content->storeArr.back().userName, kOwner);

    // The count on the notice entry and on the tab.
    EXPECT_FALSE(content->notiBackView->isHidden());
    EXPECT_FALSE(content->label->isHidden());
    EXPECT_EQ(content->label->text(), "7");
    EXPECT_EQ(nav->tabBarItem()->badgeValue(), std::optional<std::string>("7"));

    // One section per picture; only "http://" is taken as absolute.
    EXPECT_EQ(content->systemNoti->text(), "系统公告：新品上架");
    const auto table = content->tableView;
    ASSERT_EQ(table->numberOfSections(), 3);
    const std::string folder = root() + "data/upload/shop/common/";
    const std::vector<std::string> addresses = {folder + "banner_a.png", folder + "https://banner_b.png",
                                                "http://127.0.0.1:9/c.png"};
    for (long s = 0; s < 3; ++s) {
        SCOPED_TRACE(s);
        EXPECT_EQ(table->numberOfRowsInSection(s), 1);
        EXPECT_EQ(table->rectForRowAtIndexPath({s, 0}).size.height, 160);
        auto cell = std::dynamic_pointer_cast<SystemMessageCell>(table->cellForRowAtIndexPath({s, 0}));
        ASSERT_TRUE(cell);
        EXPECT_EQ(ui::ImageLoader::imageURL(cell->image), addresses[std::size_t(s)]);
        // The footer is the gap between pictures: 8 points after sections 0 and 1, and none after
        // section 2, the last.
        EXPECT_EQ(content->tableViewHeightForFooterInSection(table, s), s < 2 ? 8.0 : 0.0);
    }

    // A count of 0 hides the entry's count and, on the next appearance, the tab's badge.
    CalculateNotiGetCount::sharedCalculateNotiGetCount()->setGetCount(0);
    // The post refreshes the count on the entry. The tab's badge is not checked yet, because it
    // follows only when the screen appears again.
    platform::NotificationCenter::defaultCenter().post("showFlag");
    drv.settle();
    EXPECT_TRUE(content->notiBackView->isHidden());
    EXPECT_TRUE(content->label->isHidden());
    // Opening the notice page and going back makes the platform screen appear a second time, which
    // is what takes the badge off the tab.
    ASSERT_TRUE(drv.tap("entry.noti"));
    drv.settle();
    EXPECT_TRUE(drv.top<NotiViewController>());
    ASSERT_TRUE(drv.tapBack());
    drv.settle();
    EXPECT_FALSE(nav->tabBarItem()->badgeValue().has_value());
}

TEST_F(PlatformTabPeer, PicturesDrawnAsTheStoreSentThem) {
    ASSERT_TRUE(server().setPlatformState(
        Value{{"notice", Value{{"show_txt", "欢迎光临"},
                               {"pic_info", Value::array({Value{{"pic", "platform_banner1.png"}, {"pic_url", ""}},
                                                          Value{{"pic", "platform_banner2.png"}, {"pic_url", ""}}})}}}}));
    CalculateNotiGetCount::sharedCalculateNotiGetCount()->setGetCount(3);
    open();
    // The snapshot needs everything in place: both cells visible, a picture loaded in each, and
    // the store's caption instead of the nib's.
    ASSERT_TRUE(until([&] {
        const auto cells = content->tableView->visibleCells();
        if (cells.size() != 2 || content->shopTitle->text() != "好物商城") return false;
        for (const auto& c : cells)
            if (!std::dynamic_pointer_cast<SystemMessageCell>(c)->image->image()) return false;
        return true;
    }));
    // The announcement a hundred points in.
    for (int tick = 0; tick < 200; ++tick) drv.advance(SecendViewControllerJK::kTickSeconds);
    // 200 ticks of half a point take 100 off the starting x of 320.
    EXPECT_EQ(noticeX(), 220);
    drv.setSnapDir(std::filesystem::absolute("snapshots").string());
    ASSERT_TRUE(drv.snapshot("platform_tab"));
    EXPECT_TRUE(kqtest::looksLikeReference(drv.snapshots().back(), referenceDir()));
}

TEST_F(PlatformTabPeer, TheAnnouncementMovesHalfAPointPerTickAndStartsAgainAtTheRight) {
    open();
    const double w = 320;
    // The limits are far larger than the text, so it is measured on one line without wrapping,
    // which gives the width the label should have.
    const auto size = sizeWithFontMaxSize("系统公告：新品上架", ui::UIFont::systemFontOfSize(15), {1e9, 1e9});
    EXPECT_EQ(content->size.width, size.width);
    ASSERT_TRUE(content->time);
    EXPECT_EQ(noticeX(), w);  // made just off the right edge
    // The first three ticks give x = 319.5, 319 and 318.5, while the height in the strip and the
    // label's width stay as they were.
    for (int tick = 1; tick <= 3; ++tick) {
        drv.advance(SecendViewControllerJK::kTickSeconds);
        EXPECT_DOUBLE_EQ(noticeX(), w - 0.5 * tick);
        EXPECT_EQ(content->systemNoti->frame().origin.y, 7);
        EXPECT_EQ(content->systemNoti->frame().size.width, size.width);
    }
    // Once it has passed the left edge it starts again at the right.
    content->number = int(std::ceil(2 * (size.width + w)));
    // At half a point per tick the label is fully past the left edge when number reaches 2 ×
    // (width + 320). With a width of 150 that is 940 ticks, and x = 320 − 470 = −150. Setting
    // number directly saves running all those ticks, and the ceil keeps a fractional width from
    // ending one tick short. The next tick then starts the round again.
    drv.advance(SecendViewControllerJK::kTickSeconds);
    EXPECT_EQ(content->number, 0);
    EXPECT_EQ(noticeX(), w);

    // A new reply stops the running ticker before starting its own.
    const auto first = content->time;
    platform::NotificationCenter::defaultCenter().post("showFlag");
    // The copy of the old ticker, taken before the post, shows both that a new one has replaced it
    // and that the old one was cancelled. Without the cancel, two tickers would move the label at
    // once.
    ASSERT_TRUE(until([&] { return content->time != first; }));
    EXPECT_TRUE(first->isCancelled());
    ASSERT_TRUE(content->time);
    EXPECT_FALSE(content->time->isCancelled());

    // Leaving the tab stops it.
    const auto running = content->time;
    ASSERT_TRUE(drv.tap("entry.noti"));
    drv.settle();
    EXPECT_FALSE(content->time);
    EXPECT_TRUE(running->isCancelled());
    // The position is read after the ticker has gone, and a further second on the clock must not
    // change it.
    const double x = noticeX();
    drv.advance(1);
    EXPECT_EQ(noticeX(), x);
}

TEST_F(PlatformTabPeer, AFailedAnnouncementShowsTheTimeoutHintAndKeepsWhatWasShown) {
    open();
    // The fault is set only after open() has filled the screen, so there is something shown that
    // the failure could wrongly wipe out.
    ASSERT_TRUE(server().setFault("chat", "get_system_notice", "status500"));
    platform::NotificationCenter::defaultCenter().post("showFlag");
    ASSERT_TRUE(until([&] { return !drv.hints().empty(); }));
    EXPECT_EQ(drv.hints().front().text, "链接超时,请检查网络");
    EXPECT_EQ(content->urlString.size(), 3u);
    EXPECT_EQ(content->systemNoti->text(), "系统公告：新品上架");
    // The hint is still there after 2.9 seconds and gone after 3.4.
    drv.advance(2.9);
    EXPECT_FALSE(drv.hints().empty());
    drv.advance(0.5);
    EXPECT_TRUE(drv.hints().empty());

    // A refusal is no announcement: nothing changes and no hint shows.
    ASSERT_TRUE(server().setFault("chat", "get_system_notice", "refuse"));
    platform::NotificationCenter::defaultCenter().post("showFlag");
    // The third request is the refused one: open() sent the first and the post that met the 500
    // sent the second.
    ASSERT_TRUE(until([&] { return requestsFor("get_system_notice").size() == 3; }));
    drv.settle();
    EXPECT_TRUE(drv.hints().empty());
    EXPECT_EQ(content->urlString.size(), 3u);
}

TEST_F(PlatformTabPeer, EmptyOrMissingCaptionsKeepTheNibsAndEmptyPicturesGiveNoSections) {
    // One caption is empty and the other is not, which shows that each is decided on its own: the
    // shop entry keeps its nib text while the company entry changes.
    ASSERT_TRUE(server().setPlatformState(Value{{"appSetting", Value{{"set_shop", ""}, {"set_platform", "品牌馆"}}},
                                                {"notice", Value{{"show_txt", "x"}, {"pic_info", Value::array()}}}}));
    open(false);
    // The announcement's text stands in for the wait that open(false) left out.
    ASSERT_TRUE(until([&] { return content->companyTitle->text() == "品牌馆" && content->systemNoti->text() == "系统公告：x"; }));
    EXPECT_EQ(content->shopTitle->text(), "微商城");  // the empty caption keeps the nib's
    EXPECT_EQ(content->tableView->numberOfSections(), 0);

    // A settings reply without the captions keeps both.
    ASSERT_TRUE(server().setPlatformState(Value{{"appSetting", Value::object()}}));
    // A second open() builds a new screen, so both captions start from the nib again and the "品牌馆"
    // of the first screen cannot carry over. The first screen's settings request is still in the
    // server's list, hence the count of 2 below.
    open(false);
    ASSERT_TRUE(until([&] { return content->systemNoti->text() == "系统公告：x" && requestsFor("get_app_setting").size() == 2; }));
    EXPECT_EQ(content->shopTitle->text(), "微商城");
    EXPECT_EQ(content->companyTitle->text(), "企业展示");
}

TEST_F(PlatformTabPeer, APictureWithAPageOpensItAndOneWithoutOpensNothing) {
    open();
    // The section number is the picture's index. Picture 0 has an empty pic_url, so selecting it
    // leaves the platform screen on top.
    ASSERT_TRUE(drv.selectRow(content->tableView, {0, 0}));
    drv.settle();
    EXPECT_EQ(drv.topViewController(), screen);
    ASSERT_TRUE(drv.selectRow(content->tableView, {1, 0}));
    drv.settle();
    auto page = drv.top<DetailWebViewController>();
    ASSERT_TRUE(page);
    // The page address was sent as a relative path, and the server root is put in front of it.
    EXPECT_EQ(page->url, root() + "wap/article/1.html");
    EXPECT_TRUE(page->hidesBottomBarWhenPushed());
}

TEST_F(PlatformTabPeer, TheListsGapsFollowTheInsetRule) {
    // Five pictures make the list taller than its frame, so there is a real scroll range to test.
    // They have no pic_url key at all.
    ASSERT_TRUE(server().setPlatformState(Value{{"notice", Value{{"show_txt", "x"}, {"pic_info", Value::array({
        Value{{"pic", "a.png"}}, Value{{"pic", "b.png"}}, Value{{"pic", "c.png"}}, Value{{"pic", "d.png"}},
        Value{{"pic", "e.png"}}})}}}}));
    open();
    ASSERT_TRUE(until([&] { return content->urlString.size() == 5; }));
    const auto table = content->tableView;
    // This is the offset at which the end of the content meets the bottom of the frame, with
    // insets left out.
    const double b = table->contentSize().height - table->frame().size.height;
    // The cases need room between the two ends: with b over 40, the offset 20 lies clear of both
    // the first 8 points and the last 8.
    ASSERT_GT(b, 40);
    // Up to b − 8 the top inset is minus the offset, but no further than −8, and the bottom inset
    // is −8: an offset of 5 gives −5 and 20 gives −8. Beyond b − 8 the top inset is minus the
    // whole offset and the bottom one stays at −(b − 8). With b = 300, an offset of 297 gives −297
    // and −292.
    const struct {
        double y;
        ui::UIEdgeInsets inset;
    } cases[] = {
        {0, {0, 0, -8, 0}},          {5, {-5, 0, -8, 0}},           {8, {-8, 0, -8, 0}},
        {20, {-8, 0, -8, 0}},        {b - 8, {-8, 0, -8, 0}},       {b - 3, {-(b - 3), 0, -(b - 8), 0}},
        {b, {-b, 0, -(b - 8), 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.y);
        table->setContentOffset({0, c.y + 0.5});  // a move to the offset, however it stood
        table->setContentOffset({0, c.y});
        EXPECT_EQ(table->contentInset().top, c.inset.top);
        EXPECT_EQ(table->contentInset().bottom, c.inset.bottom);
        EXPECT_EQ(table->contentInset().left, 0);
    }
    // Outside every range the inset stays.
    const auto before = table->contentInset();
    // Thirty points past the end belongs to no range, so the insets left by the last case, b
    // itself, must still be there.
    table->setContentOffset({0, b + 30});
    EXPECT_EQ(table->contentInset().top, before.top);
    EXPECT_EQ(table->contentInset().bottom, before.bottom);
}

TEST_F(PlatformTabPeer, TheEntriesOpenTheirScreensAndTheScanButtonTheScanner) {
    open();
    // Each row pairs an entry's name with a check that the screen on top has the expected type,
    // since the type cannot be stored in the table as a value.
    const struct {
        const char* entry;
        std::function<bool()> opened;
    } cases[] = {
        {"entry.weiShop", [&] { return bool(drv.top<weiShopViewController>()); }},
        {"entry.companyShow", [&] { return bool(drv.top<companyShowViewController>()); }},
        {"entry.noti", [&] { return bool(drv.top<NotiViewController>()); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        ASSERT_TRUE(drv.tap(c.entry));
        drv.settle();
        EXPECT_TRUE(c.opened());
        EXPECT_TRUE(drv.topViewController()->hidesBottomBarWhenPushed());
        // The pop brings the tab back on screen, so that the next entry can be tapped there.
        nav->popViewControllerAnimated(false);
        drv.settle();
        EXPECT_EQ(drv.topViewController(), screen);
    }
    ASSERT_TRUE(drv.tapBarButton("right"));
    drv.settle();
    EXPECT_TRUE(drv.top<QRCodeVC>());
}

TEST_F(PlatformTabPeer, ACachedServiceAccountSendsNoRequestAndOpensItsChat) {
    QQCallHistoryModel row;
    row.userId = "13800138099";
    row.name = "老店客服";
    row.userIcon = "";
    row.isStore = false;
    row.storeID = kStore;
    row.storeName = "Varomelt";
    // The row has to be in the database before open(), because the screen looks for the account
    // when it is shown and asks the server only if none is stored for the store's id.
    DatabaseManager::defaultManager()->insertShopUserInfoWithModel(row);
    open();
    drv.settle();
    EXPECT_TRUE(requestsFor("is_store").empty());  // even though the server names another account
    ASSERT_TRUE(drv.tap("entry.CsOL"));
    drv.settle();
    auto chat = drv.top<ChatViewController>();
    ASSERT_TRUE(chat);
    // The messaging name is the user id followed directly by the store id, with nothing in
    // between.
    EXPECT_EQ(chat->chatter(), std::string("13800138099") + kStore);  // the account's messaging name
    EXPECT_EQ(chat->title(), "老店客服");
}

TEST_F(PlatformTabPeer, CustomerServiceWithoutAnAccountAsksAgainAndOnlyAnOkReplyIsKept) {
    ASSERT_TRUE(server().setFault("chat", "is_store", "refuse"));
    open();
    // The request count shows only that the server has seen the request. Waiting for
    // storeRequestOut() to turn false as well means the refusal has been dealt with before the
    // checks that nothing was kept.
    ASSERT_TRUE(until([&] { return requestsFor("is_store").size() == 1 && !content->storeRequestOut(); }));
    EXPECT_TRUE(content->storeArr.empty());
    EXPECT_TRUE(DatabaseManager::defaultManager()->selectShopUserInfoWithID(kStore).empty());

    ASSERT_TRUE(server().clearFaults());
    ASSERT_TRUE(drv.tap("entry.CsOL"));
    // There is no wait before this check: the tap itself must show the hint, before the new reply
    // can matter, and the platform screen stays on top.
    ASSERT_FALSE(drv.hints().empty());
    EXPECT_EQ(drv.hints().front().text, "正在加载...");
    EXPECT_EQ(drv.topViewController(), screen);
    ASSERT_TRUE(until([&] { return !content->storeArr.empty(); }));
    EXPECT_EQ(requestsFor("is_store").size(), 2u);
    // The accepted reply is written to the database as well as to storeArr, whereas the refusal
    // above left both empty.
    const auto stored = DatabaseManager::defaultManager()->selectShopUserInfoWithID(kStore);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].userId.value_or(""), kOwner);
    EXPECT_EQ(stored[0].name.value_or(""), "店小二");
    drv.advance(3.1);
    EXPECT_TRUE(drv.hints().empty());

    // The account is known by now, so this second tap opens the chat instead of showing a hint.
    ASSERT_TRUE(drv.tap("entry.CsOL"));
    drv.settle();
    auto chat = drv.top<ChatViewController>();
    ASSERT_TRUE(chat);
    EXPECT_EQ(chat->chatter(), std::string(kOwner) + kStore);
    EXPECT_EQ(chat->title(), "店小二");
}

TEST_F(PlatformTabPeer, OnlyToNotiOpensANoticePageAndOnlyWhileTheTabIsOnScreen) {
    open();
    auto& centre = platform::NotificationCenter::defaultCenter();
    // The url is a valid one, so it is the Key alone that keeps this post from opening a page.
    centre.post("gotoNotiView", nullptr, Value{{"Key", "NotiCount"}, {"url", root() + "wap/article/1.html"}});
    drv.settle();
    EXPECT_EQ(drv.topViewController(), screen);

    const std::string link = root() + "wap/article/2.html";
    centre.post("gotoNotiView", nullptr, Value{{"Key", "ToNoti"}, {"url", link}});
    drv.settle();
    auto page = drv.top<NotificationInfoViewController>();
    ASSERT_TRUE(page);
    EXPECT_EQ(page->model().url.value_or(""), link);
    // The stack holds the platform screen and the one notice page.
    EXPECT_EQ(nav->viewControllers().size(), 2u);

    // The tab is covered: no further page.
    centre.post("gotoNotiView", nullptr, Value{{"Key", "ToNoti"}, {"url", link}});
    drv.settle();
    // The same post opened a page a moment ago. Now the notice page lies on top of the tab, so the
    // stack stays at 2; otherwise repeated posts would pile up pages.
    EXPECT_EQ(nav->viewControllers().size(), 2u);
}

}  // namespace
}  // namespace platformtest
