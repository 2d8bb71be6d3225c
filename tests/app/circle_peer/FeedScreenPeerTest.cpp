// The friend-circle feed screen on the app server: the header then page 1, the cached first
// page of the same member shown at once (another member's ignored, removed at sign-out), pages
// and refresh, a page without a reply stepping the page back, likes changing only on "ok",
// comments and replies with their bodies as the server saw them, a failed send keeping the text
// with a hint, deleting an own comment and post, a reply from another's row, the complaint
// page, a name link in a comment row, the comment bar riding on the keyboard, no measuring
// while cells show, and pictures of a post with every element.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include "CirclePeerFixture.h"
#include "accounts/LoginViewController.h"
#include "circle/QQBigImageViewController.h"
#include "circle/QQCommentCell.h"
#include "circle/QQComplaintViewController.h"
#include "circle/QQFriendCircleCell.h"
#include "circle/QQFriendCircleHeaderCell.h"
#include "circle/QQFriendCircleViewController.h"
#include "circle/SelfDynamicTableViewController.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/i18n/TimeZone.h"
#include "platform/ui/Keyboard.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/packages/ImageLoader.h"
#include "platform/ui/testing/Driver.h"
#include "platform/ui/testing/Inspector.h"
#include "platform/ui/text/MetricModel.h"
#include "base/UIViewController+HUD.h"
#include "session/AppSession.h"
#include "shell/ShellScenes.h"
#include "support/PngReference.h"

namespace circletest {
namespace {

using platform::Value;
using namespace ui;

class FeedScreenPeer : public CirclePeer {
protected:
    void SetUp() override {
        CirclePeer::SetUp();
        // Signed requests carry the clock's time, which the server checks against its own.
        app.clock().setSecondsSince1970(
            std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count());
        // Each case has its own member and friend, so the shared server's other posts stay out.
        static int next = 0;
        ++next;
        me_ = "1360000" + std::to_string(1000 + next * 2);
        friend_ = "1360000" + std::to_string(1001 + next * 2);
        ASSERT_TRUE(server().createMember(me_, kPassword, kStore, "Me"));
        ASSERT_TRUE(server().createMember(friend_, kPassword, kStore, "Pal"));
        ASSERT_FALSE(server().setCircle(Value{{"friends", Value::array({Value::array({me_, friend_})})}}).is_null());
        api::AccountClient account;
        const auto in = await<api::SignIn>([&](auto done) { account.signIn(me_, kPassword, done); });
        ASSERT_TRUE(in.ok() && in.value.key) << int(in.failure) << " " << in.errorText;
        signIn(me_, *in.value.key);
    }
    static platform::UserDefaults& defaults() { return platform::UserDefaults::standardUserDefaults(); }
    void signIn(const std::string& member, const std::string& key) {
        defaults().setObject("keyUsername", member);
        defaults().setObject("username", member);
        defaults().setObject("nickname", "Me");
        defaults().setObject("doublestoreid", kStore);
        LoginViewController::savaKey(Value(key), Value(member));
    }
    // The feed pushed on a navigation stack; its first page answered.
    std::shared_ptr<QQFriendCircleViewController> open(bool waitForPage = true) {
        feed_ = makeController<QQFriendCircleViewController>(AppSession::make());
        feed_->userName = me_;
        feed_->nickName = "Me";
        nav_ = UINavigationController::initWithRootViewController(feed_);
        drv.setRoot(nav_);
        drv.settle();
        if (waitForPage) EXPECT_TRUE(drv.waitUntil([&] { return !feed_->header()->isRefreshing(); }));
        return feed_;
    }
    std::shared_ptr<QQFriendCircleCell> cell(long row) {
        const auto& table = feed_->tableView();
        const double most = std::max(0.0, table->contentSize().height - table->bounds().size.height);
        const double y = table->rectForRowAtIndexPath(NSIndexPath::indexPathForRow(row, 0)).origin.y;
        table->setContentOffset(CGPointMake(0, std::min(most, y)));
        drv.settle();
        return std::dynamic_pointer_cast<QQFriendCircleCell>(
            feed_->tableView()->cellForRowAtIndexPath(NSIndexPath::indexPathForRow(row, 0)));
    }
    std::string page(const Value& request) { return request["query"]["page"].get<std::string>(); }
    void posts(const std::string& member, int n, long from) {
        for (int i = 0; i < n; ++i) post(member, "post " + std::to_string(i), from - i);
    }
    std::shared_ptr<UIViewController> top() { return nav_->topViewController(); }
    static std::filesystem::path referenceDir() { return std::filesystem::path(__FILE__).parent_path() / "reference"; }
    // A view's rectangle on the screen.
    static CGRect onScreen(const std::shared_ptr<UIView>& view) { return view->convertRectToView(view->bounds(), nullptr); }

    std::string me_, friend_;
    ui::test::App app{{.screen = {320, 568}, .scenes = app::registerAllScenes}};
    ui::test::Driver drv{app};
    std::shared_ptr<QQFriendCircleViewController> feed_;
    std::shared_ptr<UINavigationController> nav_;
};

TEST_F(FeedScreenPeer, HeaderThenPageOneAndTheMembersCacheShownAtOnce) {
    posts(friend_, 3, 1700000000);
    std::filesystem::remove(QQFriendCircleViewController::cachePath());
    auto feed = open(false);
    EXPECT_TRUE(feed->dataSource.empty());  // only the header until the page comes
    EXPECT_EQ(feed->tableView()->numberOfRowsInSection(0), 1);
    ASSERT_TRUE(drv.waitUntil([&] { return feed->dataSource.size() == 3; }));
    EXPECT_EQ(page(lastRequest("get_info")), "1");
    EXPECT_EQ(lastRequest("get_info")["query"]["membername"], me_);
    EXPECT_EQ(feed->tableView()->rectForRowAtIndexPath(NSIndexPath::indexPathForRow(0, 0)).size.height,
              QQFriendCircleHeaderCell::heightForWidth(320));

    // The next visit shows the cached page before any reply, then the new first page.
    post(friend_, "newest", 1700000100);
    server().setFault("api_friendgroup", "get_info", "refuse");
    feed = open();
    ASSERT_EQ(feed->dataSource.size(), 3u);  // the cache, kept through a "fail" reply
    EXPECT_EQ(*feed->dataSource[0]->friendCircle()->friend_dynamic, "post 0");
    server().clearFaults();
    feed = open();
    ASSERT_EQ(feed->dataSource.size(), 4u);
    EXPECT_EQ(*feed->dataSource[0]->friendCircle()->friend_dynamic, "newest");

    // Another member's file is not shown; sign-out's removal leaves nothing.
    EXPECT_TRUE(QQFriendCircleViewController::readCache(me_));
    EXPECT_FALSE(QQFriendCircleViewController::readCache(friend_));
    QQFriendCircleViewController::removeCache();
    EXPECT_FALSE(QQFriendCircleViewController::readCache(me_));
}

TEST_F(FeedScreenPeer, PagesRefreshAndAPageWithoutReplyIsAskedAgain) {
    posts(friend_, 45, 1700001000);
    auto feed = open();
    ASSERT_EQ(feed->dataSource.size(), 20u);
    for (std::size_t want : {40u, 45u}) {
        ASSERT_TRUE(drv.pullUp(feed->tableView()));
        ASSERT_TRUE(drv.waitUntil([&] { return feed->dataSource.size() == want && !feed->footer()->isRefreshing(); }));
    }
    EXPECT_EQ(page(lastRequest("get_info")), "3");
    EXPECT_EQ(feed->footer()->state(), RefreshState::Idle);  // a short page does not end paging

    ASSERT_TRUE(drv.pullToRefresh(feed->tableView()));
    ASSERT_TRUE(drv.waitUntil([&] { return feed->dataSource.size() == 20 && !feed->header()->isRefreshing(); }));
    EXPECT_EQ(feed->numberOfPage, 1u);

    // No reply: the footer ends and the same page is asked for again.
    useRoot("http://127.0.0.1:1/");
    ASSERT_TRUE(drv.pullUp(feed->tableView()));
    ASSERT_TRUE(drv.waitUntil([&] { return !feed->footer()->isRefreshing(); }));
    EXPECT_EQ(feed->numberOfPage, 1u);
    AppSettings::setFilePath(settingsPath());
    server().clearRequests();
    ASSERT_TRUE(drv.pullUp(feed->tableView()));
    ASSERT_TRUE(drv.waitUntil([&] { return feed->dataSource.size() == 40u; }));
    EXPECT_EQ(page(lastRequest("get_info")), "2");

    // A reply other than "ok" ends paging for good.
    server().setFault("api_friendgroup", "get_info", "refuse");
    ASSERT_TRUE(drv.pullUp(feed->tableView()));
    ASSERT_TRUE(drv.waitUntil([&] { return feed->footer()->state() == RefreshState::NoMoreData; }));
}

TEST_F(FeedScreenPeer, ALikeChangesCountAndStateOnlyOnOk) {
    const std::string id = post(friend_, "like me", 1700002000);
    auto feed = open();
    ASSERT_EQ(feed->dataSource.size(), 1u);
    feed->dataSource[0]->friendCircle()->likecount = "4";
    feed->tableView()->reloadData();
    auto c = cell(1);
    ASSERT_TRUE(c);
    ASSERT_TRUE(drv.tap(c->likeBtn));
    ASSERT_TRUE(drv.waitUntil([&] { return feed->dataSource[0]->friendCircle()->hasLiked; }));
    EXPECT_EQ(*feed->dataSource[0]->friendCircle()->likecount, "5");
    EXPECT_EQ(cell(1)->likeBtn->titleForState(UIControlStateNormal), "5");
    EXPECT_EQ(lastRequest("showlike")["form"]["showtag"], "1");

    server().setFault("api_friendgroup", "showlike", "refuse");
    server().clearRequests();
    ASSERT_TRUE(drv.tap(cell(1)->likeBtn));
    ASSERT_TRUE(drv.waitUntil([&] { return !lastRequest("showlike").is_null(); }));
    drv.settle();
    EXPECT_TRUE(feed->dataSource[0]->friendCircle()->hasLiked);
    EXPECT_EQ(*feed->dataSource[0]->friendCircle()->likecount, "5");

    server().clearFaults();
    ASSERT_TRUE(drv.tap(cell(1)->likeBtn));
    ASSERT_TRUE(drv.waitUntil([&] { return !feed->dataSource[0]->friendCircle()->hasLiked; }));
    EXPECT_EQ(*feed->dataSource[0]->friendCircle()->likecount, "4");
    EXPECT_EQ(lastRequest("showlike")["form"]["showtag"], "0");
    EXPECT_EQ(postRecord(id)["likes"], Value::array());
}

TEST_F(FeedScreenPeer, CommentsRepliesAFailedSendAndDeletingOwnComments) {
    const std::string id = post(friend_, "talk", 1700003000);
    comment(id, friend_, "first");
    auto feed = open();
    ASSERT_EQ(feed->dataSource.size(), 1u);

    // A comment on the post: markup typed in it travels and shows as typed.
    ASSERT_TRUE(drv.tap(cell(1)->commentBtn));
    EXPECT_FALSE(feed->publishComment()->isHidden());
    EXPECT_EQ(feed->QQInputView()->placeholder(), "评论");
    EXPECT_FALSE(feed->sendBtn()->isEnabled());
    ASSERT_TRUE(drv.type(feed->QQInputView(), "<a href='x'>a&membername=x</a>"));
    EXPECT_TRUE(feed->sendBtn()->isEnabled());
    ASSERT_TRUE(drv.tap(feed->sendBtn()));
    ASSERT_TRUE(drv.waitUntil([&] { return feed->dataSource[0]->commentDataSource().size() == 2; }));
    EXPECT_EQ(lastRequest("comment")["body"],
              "membername=" + me_ + "&storeid=" + kStore + "&byname=%28null%29&bynickname=%28null%29&friendid=" + id +
                  "&commentid=%28null%29&comment_type=0&content=%3Ca%20href%3D%27x%27%3Ea%26membername%3Dx%3C%2Fa%3E" +
                  "&tag=insert");
    EXPECT_TRUE(feed->publishComment()->isHidden());
    EXPECT_EQ(feed->QQInputView()->text(), "");
    auto mine = std::dynamic_pointer_cast<QQCommentCell>(
        cell(1)->commentView->cellForRowAtIndexPath(NSIndexPath::indexPathForRow(1, 0)));
    ASSERT_TRUE(mine);
    EXPECT_EQ(mine->label->text(), "Me：<a href='x'>a&membername=x</a>");
    ASSERT_EQ(mine->label->links().size(), 1u);
    EXPECT_EQ(mine->label->links()[0].address, me_);

    // Another's row starts a reply to it.
    auto theirs = cell(1)->commentView->cellForRowAtIndexPath(NSIndexPath::indexPathForRow(0, 0));
    ASSERT_TRUE(drv.tap(theirs));
    EXPECT_EQ(feed->QQInputView()->placeholder(), "回复Pal：");
    ASSERT_TRUE(drv.type(feed->QQInputView(), "back"));

    // A send the server refuses keeps the text, takes the indicator down and shows its words.
    server().setFault("api_friendgroup", "comment", "refuse");
    ASSERT_TRUE(drv.tap(feed->sendBtn()));
    ASSERT_TRUE(drv.waitUntil([&] { return !HUD(*feed) || !HUD(*feed)->isShowing(); }));
    EXPECT_EQ(feed->QQInputView()->text(), "back");
    EXPECT_EQ(feed->dataSource[0]->commentDataSource().size(), 2u);
    server().clearFaults();
    const Value targetComment = postRecord(id)["comments"][0];
    ASSERT_TRUE(drv.tap(feed->sendBtn()));
    ASSERT_TRUE(drv.waitUntil([&] { return feed->dataSource[0]->commentDataSource().size() == 3; }));
    const Value form = lastRequest("comment")["form"];
    EXPECT_EQ(form["comment_type"], "1");
    EXPECT_EQ(form["byname"], friend_);
    EXPECT_EQ(form["bynickname"], "Pal");
    EXPECT_EQ(form["commentid"], targetComment["id"]);
    auto reply = std::dynamic_pointer_cast<QQCommentCell>(
        cell(1)->commentView->cellForRowAtIndexPath(NSIndexPath::indexPathForRow(2, 0)));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->label->text(), "Me回复Pal：back");
    ASSERT_EQ(reply->label->links().size(), 2u);
    EXPECT_EQ(reply->label->links()[1].address, friend_);

    // An own row offers deletion; the server drops it.
    for (long row : {2L, 1L}) {
        ASSERT_TRUE(drv.tap(cell(1)->commentView->cellForRowAtIndexPath(NSIndexPath::indexPathForRow(row, 0))));
        ASSERT_TRUE(drv.tapAlertButton("删除"));
        ASSERT_TRUE(drv.waitUntil([&] { return feed->dataSource[0]->commentDataSource().size() == std::size_t(row); }));
    }
    EXPECT_EQ(postRecord(id)["comments"].size(), 1u);
    EXPECT_EQ(lastRequest("comment")["form"]["tag"], "del");
}

TEST_F(FeedScreenPeer, OwnPostDeletedAfterTheAlertTheOnlyCommentGoneHidesTheListComplaintAndLinks) {
    const std::string own = post(me_, "mine", 1700004000);
    const std::string theirs = post(friend_, "theirs", 1700003999);
    comment(own, me_, "only one");
    auto feed = open();
    ASSERT_EQ(feed->dataSource.size(), 2u);
    EXPECT_FALSE(cell(1)->deleteBtn->isHidden());
    EXPECT_TRUE(cell(2)->deleteBtn->isHidden());

    ASSERT_TRUE(drv.tap(cell(1)->commentView->cellForRowAtIndexPath(NSIndexPath::indexPathForRow(0, 0))));
    ASSERT_TRUE(drv.tapAlertButton("删除"));
    ASSERT_TRUE(drv.waitUntil([&] { return !feed->dataSource[0]->friendCircle()->hasComments; }));
    EXPECT_TRUE(cell(1)->commentView->isHidden());

    // The complaint page names both members, the post and the store.
    ASSERT_TRUE(drv.tap(cell(2)->complaintBtn));
    auto complaint = std::dynamic_pointer_cast<QQComplaintViewController>(top());
    ASSERT_TRUE(complaint);
    EXPECT_EQ(complaint->title(), "投诉");
    EXPECT_NE(complaint->address().find("accuser_name=" + me_ + "&accused_name=" + friend_ + "&oid=" + theirs +
                                        "&store_id=" + kStore),
              std::string::npos);
    ASSERT_TRUE(drv.tapBack());

    // A tap on the author's name opens his timeline.
    ASSERT_TRUE(drv.tap(cell(2)->nickBtn));
    auto timeline = std::dynamic_pointer_cast<SelfDynamicTableViewController>(top());
    ASSERT_TRUE(timeline);
    EXPECT_EQ(timeline->userName, friend_);
    ASSERT_TRUE(drv.tapBack());

    ASSERT_TRUE(drv.tap(cell(1)->deleteBtn));
    ASSERT_TRUE(drv.visibleAlert());
    EXPECT_EQ(drv.visibleAlert()->message, "确定要删除这条动态？");
    ASSERT_TRUE(drv.tapAlertButton("删除"));
    ASSERT_TRUE(drv.waitUntil([&] { return feed->dataSource.size() == 1; }));
    EXPECT_TRUE(postRecord(own).is_null());
    EXPECT_EQ(*feed->dataSource[0]->friendCircle()->friend_id, theirs);
}

TEST_F(FeedScreenPeer, APhotoTapPresentsTheViewerAtThatPhoto) {
    post(friend_, "three photos", 1700009000, Value{{"photos", "a.jpg,b.jpg,c.jpg"}, {"text_type", "1"}});
    auto feed = open();
    ASSERT_EQ(feed->dataSource.size(), 1u);
    auto row = cell(1);
    ASSERT_TRUE(row);
    ASSERT_EQ(row->exhibitView->subviews().size(), 3u);
    ASSERT_TRUE(drv.tap(row->exhibitView->subviews()[1]));
    drv.settle();
    auto viewer = std::dynamic_pointer_cast<QQBigImageViewController>(feed->presentedViewController());
    ASSERT_TRUE(viewer);
    EXPECT_EQ(viewer->modalTransitionStyle(), UIModalTransitionStylePartialCurl);
    EXPECT_EQ(viewer->imageViews().size(), 3u);
    EXPECT_EQ(viewer->pageControl()->currentPage(), 1);
    EXPECT_EQ(ImageLoader::imageURL(viewer->imageViews()[2]), row->images[2]);
}

// Counts the texts measured within a width (wrapped texts, what the row layout measures);
// measures by the metric model. One-line sizes (a button fitting its title) are not counted.
class CountingMeasurer : public text::Measurer {
public:
    CGSize measure(std::string_view t, const text::Style& style, const text::Layout& layout) const override {
        count(layout);
        return model_.measure(t, style, layout);
    }
    CGSize measure(const NSAttributedString& t, const text::Layout& layout) const override {
        count(layout);
        return model_.measure(t, layout);
    }
    mutable std::atomic<int> wrapped{0};

private:
    void count(const text::Layout& layout) const {
        if (layout.multiline && layout.width < CGFLOAT_MAX) ++wrapped;
    }
    text::MetricModel model_;
};

TEST_F(FeedScreenPeer, CellsShowWithoutMeasuringTheFramesDidItOnce) {
    for (int i = 0; i < 6; ++i) {
        const std::string id = post(i % 2 ? me_ : friend_, "post " + std::to_string(i) + " with a text long enough to wrap",
                                    1700006000 - i,
                                    Value{{"photos", "a.jpg,b.jpg"}, {"text_type", "1"}, {"dynamic_type", "1"}, {"place", "西湖"}});
        comment(id, friend_, "a comment");
        comment(id, me_, "an answer");
    }
    auto feed = open();
    ASSERT_EQ(feed->dataSource.size(), 6u);
    auto spy = std::make_shared<CountingMeasurer>();
    text::setMeasurer(spy);
    for (long row = 1; row <= 6; ++row) {
        auto c = cell(row);
        ASSERT_TRUE(c) << row;
        ASSERT_EQ(c->commentView->numberOfRowsInSection(0), 2) << row;
    }
    for (long row = 5; row >= 0; --row) cell(row);  // and back up, cells reused
    const int whileShowing = spy->wrapped;
    // A new frame (the text expanded) measures again.
    ASSERT_TRUE(drv.tap(cell(1)->expendBtn));
    const int afterExpanding = spy->wrapped;
    text::setMeasurer(nullptr);
    EXPECT_EQ(whileShowing, 0);
    EXPECT_GT(afterExpanding, 0);
}

TEST_F(FeedScreenPeer, TheCommentBarRidesOnTheKeyboardAndComesDownWithIt) {
    struct KeyboardHeight {
        ~KeyboardHeight() { Keyboard::shared().setHeight(Keyboard::kHeight); }
    } restore;
    const std::string id = post(friend_, "lift me", 1700005000);
    auto feed = open();
    ASSERT_EQ(feed->dataSource.size(), 1u);
    const double screenBottom = 568;
    ASSERT_EQ(CGRectGetMaxY(onScreen(feed->view())), screenBottom);

    // The bar stands on the keyboard: its bottom at the keyboard's top, all of it above.
    ASSERT_TRUE(drv.tap(cell(1)->commentBtn));
    ASSERT_TRUE(Keyboard::shared().isVisible());
    const auto barOnKeyboard = [&] {
        return CGRectGetMaxY(onScreen(feed->publishComment())) == Keyboard::shared().frame().origin.y;
    };
    ASSERT_TRUE(drv.waitUntil(barOnKeyboard)) << CGRectGetMaxY(onScreen(feed->publishComment()));
    EXPECT_EQ(Keyboard::shared().frame().origin.y, screenBottom - Keyboard::kHeight);
    EXPECT_EQ(feed->view()->window()->backgroundColor(), feed->tableView()->backgroundColor());

    // Another input mode changes the keyboard's height while up: the bar follows.
    Keyboard::shared().setHeight(260);
    ASSERT_TRUE(drv.waitUntil(barOnKeyboard)) << CGRectGetMaxY(onScreen(feed->publishComment()));
    EXPECT_EQ(Keyboard::shared().frame().origin.y, screenBottom - 260);

    // Typed and sent through the lifted bar; the keyboard goes and the screen comes back down.
    ASSERT_TRUE(drv.type(feed->QQInputView(), "seen over the keys"));
    ASSERT_TRUE(drv.tap(feed->sendBtn()));
    ASSERT_TRUE(drv.waitUntil([&] { return feed->dataSource[0]->commentDataSource().size() == 1; }));
    EXPECT_EQ(postRecord(id)["comments"].size(), 1u);
    ASSERT_TRUE(drv.waitUntil([&] { return !Keyboard::shared().isVisible(); }));
    ASSERT_TRUE(drv.waitUntil([&] { return CGRectGetMaxY(onScreen(feed->view())) == screenBottom; }));
    EXPECT_TRUE(feed->publishComment()->isHidden());

    // A hardware keyboard covers nothing: the bar stays at the bottom of the screen.
    Keyboard::shared().setHeight(0);
    ASSERT_TRUE(drv.tap(cell(1)->commentBtn));
    drv.settle();
    EXPECT_FALSE(feed->publishComment()->isHidden());
    EXPECT_EQ(CGRectGetMaxY(onScreen(feed->publishComment())), screenBottom);
    EXPECT_EQ(CGRectGetMaxY(onScreen(feed->view())), screenBottom);
    feed->view()->endEditing(true);
}

TEST_F(FeedScreenPeer, APostWithEveryElementAsDrawn) {
    platform::TimeZone::setDefault("Asia/Shanghai");
    struct Zone {
        ~Zone() { platform::TimeZone::setDefault(std::nullopt); }
    } restore;
    post(friend_, "A friend's short post", 1700000000);
    const std::string own = post(me_,
                                 "An own post whose text runs long enough to fold: the walk along the lake, the "
                                 "bridge in the rain, tea by the water and the boats coming home at dusk.",
                                 1700000100,
                                 Value{{"photos", "a.jpg,b.jpg,c.jpg,d.jpg"}, {"text_type", "1"}, {"dynamic_type", "1"},
                                       {"place", "杭州市西湖区 断桥"}});
    const std::string first = comment(own, friend_, "Lovely photos");
    comment(own, me_, "Thank you", first);
    auto feed = open();
    ASSERT_EQ(feed->dataSource.size(), 2u);
    ASSERT_TRUE(drv.tap(cell(1)->likeBtn));
    ASSERT_TRUE(drv.waitUntil([&] { return feed->dataSource[0]->friendCircle()->hasLiked; }));

    // The header row (wall, avatar, nickname) over the own post's start.
    feed->tableView()->setContentOffset(CGPointMake(0, 0));
    drv.settle();
    ASSERT_TRUE(drv.snapshot("circle-feed-header"));
    EXPECT_TRUE(kqtest::looksLikeReference(drv.snapshots().back(), referenceDir()));

    // The own post whole: folded text with its expand button, photos, place, time, delete,
    // like (liked), comment and complaint, a comment and a reply, then the friend's post.
    auto c = cell(1);
    ASSERT_TRUE(c);
    EXPECT_FALSE(c->expendBtn->isHidden());
    EXPECT_FALSE(c->deleteBtn->isHidden());
    EXPECT_FALSE(c->commentView->isHidden());
    ASSERT_TRUE(drv.snapshot("circle-feed-post"));
    EXPECT_TRUE(kqtest::looksLikeReference(drv.snapshots().back(), referenceDir()));
}

}  // namespace
}  // namespace circletest
