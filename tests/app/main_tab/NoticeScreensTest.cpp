// The notice list and the two notice screens over the app database: newest first, the card's
// layout, opening (read once, counted once), clearing, and which links load.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/NotificationCenter.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/ui/UIApplication.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/WebContent.h"
#include "platform/ui/testing/Driver.h"
#include "session/CalculateNotiGetCount.h"
#include "session/DatabaseManager.h"
#include "shell/NotiNotUrlViewController.h"
#include "shell/NotiViewController.h"
#include "shell/NotificationInfoViewController.h"
#include "session/NotifyModel.h"
#include "shell/ShellScenes.h"

using platform::Value;
using ui::test::App;
using ui::test::Driver;

namespace {

// Fixture for the tests below. The App, Driver and page table are built anew for each test, while
// the counter and the database manager are reached through shared accessors. SetUp resets the
// counter but not the notice table, and the row counts asserted below hold only when that table
// starts empty.
class NoticeScreens : public ::testing::Test {
protected:
    void SetUp() override {
        count()->clearNotiGetCount();
        loadNumbers = 0;
        // Registered after the counter reset, so a post made by the reset is not counted. The
        // block captures this, which is why TearDown has to remove the observer before the fixture
        // is destroyed.
        observer = platform::NotificationCenter::defaultCenter().addObserver(
            "loadNumber", nullptr, nullptr, [this](const platform::Notification&) { ++loadNumbers; });
        pages = std::make_shared<ui::WebContentTable>();
        // The fixture keeps its own pointer to the installed table, so a test can still add pages
        // afterwards, as the opening test does.
        ui::WebContent::install(pages);
        drv.setSnapDir(std::filesystem::absolute("snapshots").string());
    }
    void TearDown() override {
        platform::NotificationCenter::defaultCenter().removeObserver(observer);
        ui::WebContent::install(nullptr);
    }

    static std::shared_ptr<CalculateNotiGetCount> count() { return CalculateNotiGetCount::sharedCalculateNotiGetCount(); }
    static std::shared_ptr<DatabaseManager> db() { return DatabaseManager::defaultManager(); }

    // Stores an unread notice as a push does, counting it.
    static void store(double time, const std::string& title, const std::string& url = "", const std::string& kind = "1") {
        // The body text is derived from the title: "甲" is stored with the alert "甲 的内容", which is
        // how the text screen's label can be checked against a fixed string.
        Value payload{{"_j_msgid", 1}, {"push_time", time}, {"push_title", title},
                      {"aps", Value{{"alert", title + " 的内容"}}},
                      {"ps_id", kind}};
        // A notice without a link gets no "url" key at all, rather than an empty one.
        if (!url.empty()) payload["url"] = url;
        NotifyModel notice = NotifyModel::NotifyModelWithDictionary(payload);
        notice.isRead = "NO";
        db()->insertNotifyWithModel(notice);
        // Storing raises the counter by exactly one, so two calls give the 2 that the opening test
        // starts from.
        count()->addNotiGetCount();
    }

    std::shared_ptr<NotiViewController> openList() {
        auto list = ui::makeController<NotiViewController>();
        // The list has to be the root of a navigation controller: the notice screens open on top
        // of it, and tapBack returns to it.
        auto nav = ui::UINavigationController::initWithRootViewController(list);
        drv.setRoot(nav);
        drv.settle();
        return list;
    }
    // The cast gives null when the table returns no cell or one of another class, so callers
    // assert the result before using it.
    std::shared_ptr<NotiAPNSCell> card(const std::shared_ptr<NotiViewController>& list, long row) {
        return std::dynamic_pointer_cast<NotiAPNSCell>(
            list->tableView->cellForRowAtIndexPath(ui::NSIndexPath::indexPathForRow(row, 0)));
    }

    App app{{.scenes = app::registerAllScenes}};
    // The driver is built from app and must stay declared after it; members are destroyed in
    // reverse order, so the driver goes first.
    Driver drv{app};
    std::shared_ptr<ui::WebContentTable> pages;
    platform::NotificationCenter::ObserverToken observer = 0;
    int loadNumbers = 0;
};

TEST_F(NoticeScreens, ListShowsNewestFirstWithTheCardLayout) {
    // Stored from oldest to newest, so a list in plain insertion order would fail the checks on
    // rows 0 and 2.
    store(1'700'000'000, "旧通知");
    store(1'700'000'100.5, "有链接", "https://platform.example/n/2", "3");
    store(1'700'000'200, "新通知", "", "7");
    auto list = openList();
    ASSERT_EQ(list->modelAry.size(), 3u);
    EXPECT_EQ(list->modelAry[0]->model().push_title, std::optional<std::string>("新通知"));
    EXPECT_EQ(list->modelAry[2]->model().push_title, std::optional<std::string>("旧通知"));
    EXPECT_EQ(list->title(), "通知");

    // Screen width 320: the card is 280 wide; the time text is th high.
    const auto& plain = *list->modelAry[0];
    // Text heights are read back from the frames, and the other values are checked relative to
    // them. The time text starts at 16 and ends at 16 + th, so the card at th + 20 begins 4 below
    // it.
    const double th = plain.timeFrame.size.height;
    EXPECT_GT(th, 0);
    EXPECT_DOUBLE_EQ(plain.timeFrame.origin.y, 16);
    EXPECT_DOUBLE_EQ(plain.timeFrame.origin.x, 160 - plain.timeFrame.size.width / 2);
    EXPECT_DOUBLE_EQ(plain.backgroundFrame.origin.y, th + 20);
    EXPECT_DOUBLE_EQ(plain.backgroundFrame.size.width, 280);
    EXPECT_DOUBLE_EQ(plain.backgroundFrame.size.height, 86.7);
    EXPECT_DOUBLE_EQ(plain.cellHeight, th + 20 + 86.7);
    // Both icons are 16.7 wide with gaps of 8, counted from the right edge of the card: the kind
    // icon starts at 255.3, the read icon at 230.6, and the title is 231.3 wide.
    EXPECT_DOUBLE_EQ(plain.titleFrame.size.width, 280 - 32 - 16.7);
    EXPECT_DOUBLE_EQ(plain.typeFrame.origin.x, 280 - 8 - 16.7);
    EXPECT_DOUBLE_EQ(plain.readFrame.origin.x, 280 - 8 - 16.7 - 8 - 16.7);
    EXPECT_DOUBLE_EQ(plain.alertFrame.size.width, 280 - 70);
    // Without a link the separator and the link button keep zero width, which is also how the
    // opening test recognises a missing button.
    EXPECT_DOUBLE_EQ(plain.lineFrame.size.width, 0);
    EXPECT_DOUBLE_EQ(plain.URLFrame.size.width, 0);

    const auto& linked = *list->modelAry[1];
    // A link makes the card grow with the link text. If lh were 20, the card would be 20 + 90.7 +
    // 8 = 118.7 high, and the cell would end 1 below the card, a gap the plain cell does not have.
    const double lh = linked.URLFrame.size.height;
    EXPECT_GT(lh, 0);
    EXPECT_DOUBLE_EQ(linked.lineFrame.size.width, 280 - 16);
    EXPECT_DOUBLE_EQ(linked.URLFrame.origin.y, 90.7);
    EXPECT_DOUBLE_EQ(linked.URLFrame.origin.x, 280 - 8 - linked.URLFrame.size.width);
    EXPECT_DOUBLE_EQ(linked.backgroundFrame.size.height, lh + 90.7 + 8);
    EXPECT_DOUBLE_EQ(linked.cellHeight, linked.backgroundFrame.origin.y + lh + 90.7 + 8 + 1);

    // Kind icons by ps_id, and the unread icon.
    struct Kind {
        const char* ps_id;
        const char* icon;
    };
    // "4" and "x" stand for unmapped kinds, a number and a non-number; both must give an empty
    // name.
    for (const Kind& k : {Kind{"0", "ic_salepromotion"}, Kind{"1", "ic_newsinform"}, Kind{"2", "ic_phoneicon"},
                          Kind{"3", "ic_rmbicon"}, Kind{"4", ""}, Kind{"x", ""}})
        EXPECT_EQ(NotiAPNSCell::kindIcon(std::string(k.ps_id)), k.icon) << k.ps_id;
    auto first = card(list, 0);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->isRead->image()->name(), "ic_noreadmail");
    EXPECT_FALSE(first->type->image()) << "ps_id 7 has no icon";
    ASSERT_TRUE(drv.snapshot("notice_list"));
}

TEST_F(NoticeScreens, OpeningMarksReadOnceAndTheCardOpensOnlyWithoutALink) {
    store(1'700'000'000.25, "文字通知");  // a time with a fraction still finds its row
    store(1'700'000'100, "网页通知", "https://platform.example/n/1");
    pages->setPage("https://platform.example/n/1", "<html><head><title>n1</title></head><body>notice</body></html>");
    // The linked notice has the later time, so it is row 0 and the text notice is row 1.
    auto list = openList();
    ASSERT_EQ(count()->nowNotiGetCount(), 2);

    // The linked card: tapping the card does nothing, the link opens the web screen.
    auto linked = card(list, 0);
    ASSERT_TRUE(linked);
    ASSERT_TRUE(drv.tap(linked->background));
    drv.settle();
    EXPECT_EQ(drv.topViewController(), list);
    ASSERT_TRUE(drv.tap(linked->infoURL));
    drv.settle();
    auto web = drv.top<NotificationInfoViewController>();
    ASSERT_TRUE(web);
    EXPECT_TRUE(web->hidesBottomBarWhenPushed());
    EXPECT_EQ(web->webView->request().URL(), "https://platform.example/n/1");
    ASSERT_TRUE(drv.waitUntil([&] { return !web->webView->isLoading(); }));
    // The count goes from 2 to 1 for the tap on the link. The ignored tap on the card must not
    // have counted, or 0 would be left here.
    EXPECT_EQ(count()->nowNotiGetCount(), 1);
    EXPECT_EQ(loadNumbers, 1);
    ASSERT_TRUE(drv.snapshot("notice_web"));
    ASSERT_TRUE(drv.tapBack());
    drv.settle();

    // The plain card opens the text screen; opening it again lowers nothing more.
    for (int pass = 0; pass < 2; ++pass) {
        // Fetched again on each pass, because the icon has to show the state after the previous
        // opening.
        auto plain = card(list, 1);
        ASSERT_TRUE(plain);
        EXPECT_EQ(plain->isRead->image()->name(), pass == 0 ? "ic_noreadmail" : "ic_readmail");
        EXPECT_FALSE(plain->infoURL->frame().size.width > 0) << "no link button without a link";
        ASSERT_TRUE(drv.tap(plain->background));
        drv.settle();
        auto text = drv.top<NotiNotUrlViewController>();
        ASSERT_TRUE(text);
        EXPECT_EQ(text->titleLabel->text(), "文字通知");
        EXPECT_EQ(text->bodyLabel->text(), "文字通知 的内容");
        // The first pass takes the count from 1 to 0; the second opens a notice already read and
        // must leave it at 0.
        EXPECT_EQ(count()->nowNotiGetCount(), 0);
        if (pass == 0) ASSERT_TRUE(drv.snapshot("notice_text"));
        ASSERT_TRUE(drv.tapBack());
        drv.settle();
    }
    // Reads the rows back from the database, so marking only the models held by the list would not
    // pass.
    for (const auto& row : db()->selectAllNotify()) EXPECT_EQ(row.isRead, std::optional<std::string>("YES"));
    EXPECT_EQ(card(list, 0)->isRead->image()->name(), "ic_readmail");
}

TEST_F(NoticeScreens, OnlyWebAddressesLoad) {
    struct Case {
        const char* url;
        bool loads;
    };
    for (const Case& c : {Case{"http://platform.example/a", true}, Case{"HTTPS://platform.example/b", true},
                          Case{"javascript:alert(1)", false}, Case{"file:///etc/passwd", false},
                          Case{"tel:10086", false}, Case{"https://", false}})
        EXPECT_EQ(NotificationInfoViewController::isWebAddress(c.url), c.loads) << c.url;

    auto screen = ui::makeController<NotificationInfoViewController>();
    NotifyModel model;
    model.push_time = 1'700'000'300;
    model.url = "file:///etc/passwd";
    // The model is set before the screen is shown, so the address is there when the screen comes
    // up. This checks that the screen itself applies the rule, not just the static function.
    screen->setModel(model);
    drv.setRoot(ui::UINavigationController::initWithRootViewController(screen));
    drv.settle();
    EXPECT_TRUE(screen->webView->request().URL().empty());
}

TEST_F(NoticeScreens, ClearingRemovesTheListedNoticesAndResetsTheCounter) {
    // An empty list still resets a non-zero counter with the badge, and posts "loadNumber".
    count()->setGetCount(3);
    ui::UIApplication::sharedApplication()->setApplicationIconBadgeNumber(3);
    auto list = openList();
    ASSERT_TRUE(drv.tapBarButton("right"));
    EXPECT_EQ(count()->nowNotiGetCount(), 0);
    EXPECT_EQ(ui::UIApplication::sharedApplication()->applicationIconBadgeNumber(), 0);
    EXPECT_EQ(loadNumbers, 1);

    store(1'700'000'000.75, "甲");
    store(1'700'000'000.75, "乙");  // the same time: they go together
    // The reload puts both notices into modelAry. The one stored next is in the database but not
    // in the list, which shows that clearing goes by the listed notices and not by the whole
    // table.
    list->reloadList();
    store(1'700'000'500, "清空后到达");  // arrives after the list loaded: stays
    ASSERT_TRUE(drv.tapBarButton("right"));
    const auto left = db()->selectAllNotify();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].push_title, std::optional<std::string>("清空后到达"));
    EXPECT_TRUE(list->modelAry.empty());
    // One post for each clearing, not for each notice: the empty list gave the first, the two
    // notices together the second.
    EXPECT_EQ(loadNumbers, 2);
}

}  // namespace
