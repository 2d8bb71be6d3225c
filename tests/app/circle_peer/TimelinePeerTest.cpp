// The personal timeline on the app server: rows by day in the device's time zone (a run of
// same-day neighbours, a day changing at midnight there), pages of ten with the requests as the
// server saw them and paging ended by a refusal, another member's header from the member corner
// (the display name rule) against the own page's from the app database with no request, the
// profile page's kind, the photo overlay only from a day-of-one-post row, and the detail opened
// with its own post's comment rows: a comment added there lands in the timeline's list, a
// deletion there drops exactly that row and redraws the neighbours.
#include <gtest/gtest.h>

#include <ctime>

#include "CirclePeerFixture.h"
#include "accounts/LoginViewController.h"
#include "accounts/AccountMaterialViewController.h"
#include "api/MemberClient.h"
#include "base/BaseViewController.h"
#include "circle/SelfDynamicTableViewController.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/i18n/TimeZone.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/packages/ImageLoader.h"
#include "platform/ui/packages/RefreshFooter.h"
#include "platform/ui/testing/Driver.h"
#include "session/AppSession.h"
#include "session/DatabaseManager.h"
#include "shell/ShellScenes.h"
#include "support/PngReference.h"

namespace circletest {
namespace {

using platform::Value;
using namespace ui;
using Kind = SelfDynamicTableViewController::RowKind;

// Seconds since 1970 of a wall-clock time in Shanghai (UTC+8, no summer time).
long shanghai(int year, int month, int day, int hour, int minute) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    return long(timegm(&t)) - 8 * 3600;
}

class TimelinePeer : public CirclePeer {
protected:
    void SetUp() override {
        CirclePeer::SetUp();
        // Signed requests carry the clock's time, which the server checks against its own.
        app.clock().setSecondsSince1970(
            std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count());
        static int next = 0;
        ++next;
        me_ = "1330000" + std::to_string(1000 + next * 2);
        friend_ = "1330000" + std::to_string(1001 + next * 2);
        ASSERT_TRUE(server().createMember(me_, kPassword, kStore, "Me"));
        ASSERT_TRUE(server().createMember(friend_, kPassword, kStore, "Pal"));
        ASSERT_FALSE(server().setCircle(Value{{"friends", Value::array({Value::array({me_, friend_})})}}).is_null());
        api::AccountClient account;
        const auto in = await<api::SignIn>([&](auto done) { account.signIn(me_, kPassword, done); });
        ASSERT_TRUE(in.ok() && in.value.key);
        auto& d = platform::UserDefaults::standardUserDefaults();
        d.setObject("keyUsername", me_);
        d.setObject("username", me_);
        d.setObject("nickname", "Me");
        d.setObject("doublestoreid", kStore);
        LoginViewController::savaKey(Value(*in.value.key), Value(me_));
        platform::TimeZone::setDefault("Asia/Shanghai");
    }
    void TearDown() override {
        platform::TimeZone::setDefault(std::nullopt);
        CirclePeer::TearDown();
    }
    static std::filesystem::path referenceDir() { return std::filesystem::path(__FILE__).parent_path() / "reference"; }

    // The member's timeline pushed on a stack; its first page answered.
    std::shared_ptr<SelfDynamicTableViewController> open(const std::string& member, std::size_t rows) {
        server().clearRequests();
        root_ = makeController<BaseViewController>();
        nav_ = UINavigationController::initWithRootViewController(root_);
        drv.setRoot(nav_);
        drv.settle();
        timeline_ = makeController<SelfDynamicTableViewController>(AppSession::make());
        timeline_->setUserName(member);
        nav_->pushViewController(timeline_, false);
        drv.settle();
        EXPECT_TRUE(drv.waitUntil([&] {
            return !lastRequest("get_info").is_null() && timeline_->modelArray.size() == rows;
        })) << timeline_->modelArray.size();
        drv.settle();
        return timeline_;
    }
    std::vector<Kind> kinds() const {
        std::vector<Kind> out;
        for (long r = 0; r < long(timeline_->modelArray.size()); ++r) out.push_back(timeline_->rowKind(r));
        return out;
    }
    // The row's cell, scrolled into view.
    std::shared_ptr<SelfDynamicRowCell> cell(long row) {
        const auto& table = timeline_->tableView();
        const auto ip = NSIndexPath::indexPathForRow(row, 1);
        const double most = std::max(0.0, table->contentSize().height - table->bounds().size.height);
        table->setContentOffset(CGPointMake(0, std::min(most, table->rectForRowAtIndexPath(ip).origin.y)));
        drv.settle();
        return std::dynamic_pointer_cast<SelfDynamicRowCell>(table->cellForRowAtIndexPath(ip));
    }
    std::shared_ptr<SelfDynamicInformationViewController> detail() const {
        return std::dynamic_pointer_cast<SelfDynamicInformationViewController>(nav_->topViewController());
    }

    std::string me_, friend_;
    ui::test::App app{{.screen = {320, 568}, .scenes = app::registerAllScenes}};
    ui::test::Driver drv{app};
    std::shared_ptr<BaseViewController> root_;
    std::shared_ptr<UINavigationController> nav_;
    std::shared_ptr<SelfDynamicTableViewController> timeline_;
};

TEST_F(TimelinePeer, AnotherMembersRowsByDayPageByPage) {
    const std::string photos = post(friend_, "a day of its own", shanghai(2016, 5, 2, 0, 1),
                                    Value{{"photos", "a.jpg,b.jpg"}, {"text_type", "1"}});
    post(friend_, "newest", shanghai(2016, 5, 3, 10, 0), Value{{"photos", "c.jpg"}, {"text_type", "1"}});
    post(friend_, "same day", shanghai(2016, 5, 3, 9, 0));
    post(friend_, "a minute before midnight", shanghai(2016, 5, 1, 23, 59));  // same UTC day as 00:01
    std::string last;
    for (int i = 0; i < 8; ++i) last = post(friend_, "run " + std::to_string(i), shanghai(2016, 4, 20, 20 - i, 0));
    comment(last, me_, "on page two");
    post(me_, "mine stays off his page", shanghai(2016, 5, 3, 11, 0));

    auto t = open(friend_, 10);
    EXPECT_EQ(t->title(), "个人动态");
    Value q = lastRequest("get_info")["query"];
    EXPECT_EQ(q["storeid"], kStore);
    EXPECT_EQ(q["membername"], friend_);
    EXPECT_EQ(q["page"], "1");
    EXPECT_EQ(q["limit"], "10");
    EXPECT_EQ(q["tag"], "me");
    EXPECT_EQ(kinds(), (std::vector<Kind>{Kind::Top, Kind::Bottom, Kind::Info, Kind::Info, Kind::Top, Kind::Centre,
                                          Kind::Centre, Kind::Centre, Kind::Centre, Kind::Bottom}));
    EXPECT_TRUE(std::dynamic_pointer_cast<SelfDynamicInfoTopCell>(cell(0)));
    EXPECT_TRUE(std::dynamic_pointer_cast<SelfDynamicBottomCell>(cell(1)));
    auto single = std::dynamic_pointer_cast<SelfDynamicInfoCell>(cell(2));
    ASSERT_TRUE(single);
    EXPECT_EQ(single->day()->text(), "02");
    EXPECT_EQ(single->YM()->text(), "2016/05");
    EXPECT_EQ(timeline_->tableView()->rectForRowAtIndexPath(NSIndexPath::indexPathForRow(0, 0)).size.height,
              320 * 0.75 + 50);

    // Another member's header: his profile as the viewer sees it, and his wall.
    ASSERT_TRUE(drv.waitUntil([&] { return t->userNick == "Pal"; }));
    const Value profile = lastRequest("get_member_infopro")["query"];
    EXPECT_EQ(profile["member_name"], me_);
    EXPECT_EQ(profile["member_name_by"], friend_);
    EXPECT_EQ(profile["tag"], "member");
    ASSERT_TRUE(drv.waitUntil([&] { return !lastRequest("get_member_bgwall").is_null(); }));
    EXPECT_EQ(lastRequest("get_member_bgwall")["query"]["username"], friend_);

    // A photo of a day-of-one-post row opens the overlay; a tap hides it. Other rows' do nothing.
    const auto overlay = t->iconChangeBigBackView();
    ASSERT_TRUE(overlay);
    ASSERT_TRUE(drv.tap(cell(2)->images->subviews().at(1)));
    EXPECT_FALSE(overlay->isHidden());
    EXPECT_TRUE(ImageLoader::imageURL(t->iconChangeBigImage()).ends_with("/b.jpg"));
    ASSERT_TRUE(drv.tap(overlay));
    EXPECT_TRUE(overlay->isHidden());
    ASSERT_TRUE(drv.tap(cell(0)->images->subviews().at(0)));
    EXPECT_TRUE(overlay->isHidden());

    // Page 2 carries the run on: its last row of page 1 becomes a middle one.
    ASSERT_TRUE(drv.pullUp(t->tableView()));
    ASSERT_TRUE(drv.waitUntil([&] { return t->modelArray.size() == 12; }));
    EXPECT_EQ(lastRequest("get_info")["query"]["page"], "2");
    EXPECT_EQ(kinds().at(9), Kind::Centre);
    EXPECT_EQ(kinds().at(11), Kind::Bottom);
    ASSERT_EQ(t->commentRows.count(last), 1u);  // a later page's post brings its comments too
    ASSERT_EQ(t->commentRows.at(last)->size(), 1u);
    EXPECT_EQ(t->commentRows.at(last)->at(0)->model()->content, "on page two");
    EXPECT_EQ(t->footer()->state(), RefreshState::Idle);
    ASSERT_TRUE(drv.pullUp(t->tableView()));
    ASSERT_TRUE(drv.waitUntil([&] { return lastRequest("get_info")["query"]["page"] == "3"; }));
    ASSERT_TRUE(drv.waitUntil([&] { return t->footer()->state() == RefreshState::Idle; }));

    // No reply: the footer is free again and the next pull asks for the same page.
    ASSERT_TRUE(server().setFault("api_friendgroup", "get_info", "status500"));
    ASSERT_TRUE(drv.pullUp(t->tableView()));
    ASSERT_TRUE(drv.waitUntil([&] { return lastRequest("get_info")["query"]["page"] == "4"; }));
    ASSERT_TRUE(drv.waitUntil([&] { return t->footer()->state() == RefreshState::Idle; }));
    EXPECT_EQ(t->numberOfPage, 3);

    // A refusal ends paging until the next appearance, which starts at page 1 again.
    ASSERT_TRUE(server().setFault("api_friendgroup", "get_info", "refuse"));
    ASSERT_TRUE(drv.pullUp(t->tableView()));
    ASSERT_TRUE(drv.waitUntil([&] { return t->footer()->state() == RefreshState::NoMoreData; }));
    EXPECT_EQ(lastRequest("get_info")["query"]["page"], "4");
    EXPECT_EQ(t->numberOfPage, 4);
    EXPECT_EQ(t->modelArray.size(), 12u);
    server().clearFaults();
    server().clearRequests();
    ASSERT_TRUE(drv.pullUp(t->tableView()));
    drv.settle();
    EXPECT_TRUE(lastRequest("get_info").is_null());
    t->viewWillAppear(false);
    ASSERT_TRUE(drv.waitUntil([&] { return t->modelArray.size() == 10; }));
    EXPECT_EQ(lastRequest("get_info")["query"]["page"], "1");
    EXPECT_EQ(t->footer()->state(), RefreshState::Idle);

    // The profile page of a member who is no buddy.
    t->tableView()->setContentOffset(CGPointMake(0, 0));
    drv.settle();
    auto header = std::dynamic_pointer_cast<SelfDynamicHeaderCell>(
        t->tableView()->cellForRowAtIndexPath(NSIndexPath::indexPathForRow(0, 0)));
    ASSERT_TRUE(header);
    ASSERT_TRUE(drv.tap(header->usericon));
    auto page = std::dynamic_pointer_cast<AccountMaterialViewController>(nav_->topViewController());
    ASSERT_TRUE(page);
    EXPECT_EQ(page->userName, friend_);
    EXPECT_EQ(page->key, "Nearby");
}

TEST_F(TimelinePeer, HeaderNamesOwnPageFromTheDatabaseOthersByTheNameRule) {
    // The display name: a remark wins only over a nickname; without one the member name shows.
    struct Row {
        const char* nickname;  // nullptr: none
        const char* remark;    // nullptr: none
        bool showsName;
    };
    const Row rows[] = {{"Nick", nullptr, false}, {nullptr, nullptr, true}, {"Nick", "Remark", false},
                        {nullptr, "Remark", true}};
    int i = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(i);
        const std::string other = friend_.substr(0, 8) + std::to_string(500 + i++);
        ASSERT_TRUE(row.nickname ? server().createMember(other, kPassword, kStore, row.nickname)
                                 : server().createMember(other, kPassword, kStore));
        if (row.remark) {
            api::MemberClient member;
            ASSERT_TRUE(await<api::Done>([&](auto done) { member.setRemark(kStore, me_, other, row.remark, done); }).ok());
        }
        auto t = open(other, 0);
        const std::string want = row.showsName ? other : row.remark ? row.remark : row.nickname;
        // Both header requests seen, so none of this page's lands after the next page opens.
        ASSERT_TRUE(drv.waitUntil([&] {
            return !lastRequest("get_member_infopro").is_null() && !lastRequest("get_member_bgwall").is_null();
        }));
        ASSERT_TRUE(drv.waitUntil([&] { return t->userNick == want; })) << t->userNick;
        EXPECT_EQ(t->userIcon, "0");  // no avatar on the server
    }

    // The own page: the app database's wall, avatar and nickname; nothing asked of the server.
    auto db = AppSession::make()->database();
    ASSERT_TRUE(db);
    db->insertBackGroundWallInfoWithString(Value{{"BGWall", "wall.jpg"}, {"Name", me_}});
    AccountInformationModel mine;
    mine.member_name = me_;
    mine.member_nickname = "Myself";
    mine.member_avatar = "me.jpg";
    db->insertDetailUserInfoWithModel(mine);
    auto t = open(me_, 0);
    EXPECT_EQ(t->userNick, "Myself");
    EXPECT_EQ(t->userIcon, "me.jpg");
    EXPECT_EQ(t->userBGW, "wall.jpg");
    drv.settle();
    EXPECT_TRUE(lastRequest("get_member_infopro").is_null());
    EXPECT_TRUE(lastRequest("get_member_bgwall").is_null());
    auto header = std::dynamic_pointer_cast<SelfDynamicHeaderCell>(
        t->tableView()->cellForRowAtIndexPath(NSIndexPath::indexPathForRow(0, 0)));
    ASSERT_TRUE(header);
    EXPECT_EQ(header->usernickname->text(), "Myself");
    EXPECT_TRUE(ImageLoader::imageURL(header->usericon).ends_with("data/upload/mobile/useravatar/me.jpg"));
    EXPECT_TRUE(ImageLoader::imageURL(header->backgroundWall).ends_with("data/upload/mobile/userbgwall/wall.jpg"));
    ASSERT_TRUE(drv.tap(header->usernickname));
    auto page = std::dynamic_pointer_cast<AccountMaterialViewController>(nav_->topViewController());
    ASSERT_TRUE(page);
    EXPECT_EQ(page->key, "Self");
}

TEST_F(TimelinePeer, TheDetailTakesItsPostsCommentsAndItsDeletionDropsTheRow) {
    const std::string older = post(me_, "a day before", shanghai(2016, 5, 2, 12, 0));
    const std::string second = post(me_, "second of the day", shanghai(2016, 5, 3, 9, 0),
                                    Value{{"photos", "a.jpg,b.jpg,c.jpg,d.jpg"}, {"text_type", "1"}});
    const std::string first = post(me_, "first of the day, long enough to take a second line in the row", shanghai(2016, 5, 3, 10, 0));
    comment(first, friend_, "on the first");
    comment(second, friend_, "on the second");
    comment(second, me_, "me too");
    comment(older, friend_, "on the older");

    auto t = open(me_, 3);
    EXPECT_EQ(kinds(), (std::vector<Kind>{Kind::Top, Kind::Bottom, Kind::Info}));
    ASSERT_TRUE(drv.snapshot("timeline-own-page"));
    EXPECT_TRUE(kqtest::looksLikeReference(drv.snapshots().back(), referenceDir()));

    // The second post's detail: its own two comments only, its row handed over.
    ASSERT_TRUE(drv.tap(cell(1)->text));
    auto d = detail();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->cellFrame->model()->friend_id, second);
    EXPECT_EQ(d->indexPath.section, 1);
    EXPECT_EQ(d->indexPath.row, 1);
    EXPECT_TRUE(d->hidesBottomBarWhenPushed());
    ASSERT_EQ(d->commentArray->size(), 2u);
    EXPECT_EQ(d->commentArray->at(0)->model()->content, "on the second");
    EXPECT_EQ(d->commentArray->at(1)->model()->content, "me too");
    EXPECT_EQ(d->commentArray, t->commentRows.at(second));

    // A comment sent there lands in the timeline's rows of that post, and on the server.
    ASSERT_TRUE(drv.type(d->inputView()->inputTextView, "added here"));
    ASSERT_TRUE(drv.tap(d->inputView()->sendButton));
    ASSERT_TRUE(drv.waitUntil([&] { return t->commentRows.at(second)->size() == 3; }));
    EXPECT_EQ(t->commentRows.at(second)->back()->model()->content, "added here");
    const auto before = t->commentRows.at(second);
    d.reset();
    ASSERT_TRUE(drv.tapBack());
    ASSERT_TRUE(drv.waitUntil([&] {
        const auto it = t->commentRows.find(second);
        return it != t->commentRows.end() && it->second != before;
    }));
    // Read again from the server when it shows again, the comment comes with the post.
    ASSERT_TRUE(drv.tap(cell(1)->text));
    d = detail();
    ASSERT_TRUE(d);
    ASSERT_EQ(d->commentArray->size(), 3u);
    EXPECT_EQ(d->commentArray->at(2)->model()->content, "added here");

    // The list read again under the detail (a late first page with a newer post): the post
    // handed over now stands one row lower.
    const std::string newer = post(me_, "newer", shanghai(2016, 5, 3, 11, 0));
    t->loadInternetData();
    ASSERT_TRUE(drv.waitUntil([&] { return t->modelArray.size() == 4; }));

    // Deleting the post there drops exactly its row, wherever it stands now.
    ASSERT_TRUE(drv.waitUntil([&] {
        auto c = std::dynamic_pointer_cast<SelfDynamicCommentCell>(
            d->tableView()->cellForRowAtIndexPath(NSIndexPath::indexPathForRow(0, 0)));
        return c && !c->dele->isHidden();
    }));
    auto postCell = std::dynamic_pointer_cast<SelfDynamicCommentCell>(
        d->tableView()->cellForRowAtIndexPath(NSIndexPath::indexPathForRow(0, 0)));
    ASSERT_TRUE(drv.tap(postCell->dele));
    ASSERT_TRUE(drv.waitUntil([&] { return nav_->topViewController() == t; }));
    ASSERT_EQ(t->modelArray.size(), 3u);  // at once, before the list is read again
    EXPECT_EQ(t->modelArray[0]->model()->friend_id, newer);
    EXPECT_EQ(t->modelArray[1]->model()->friend_id, first);
    EXPECT_EQ(t->modelArray[2]->model()->friend_id, older);
    EXPECT_EQ(kinds(), (std::vector<Kind>{Kind::Top, Kind::Bottom, Kind::Info}));
    EXPECT_TRUE(postRecord(second).is_null());
    // The list read again on the way back says the same.
    const auto shown = t->modelArray[0];
    ASSERT_TRUE(drv.waitUntil([&] { return t->modelArray.size() == 3 && t->modelArray[0] != shown; }));
    EXPECT_EQ(t->modelArray[1]->model()->friend_id, first);

    // Without the newer post the first of the day stands alone: its row is redrawn as one.
    platform::NotificationCenter::defaultCenter().post(SelfDynamicInformationViewController::kDeleteCell, nullptr,
                                                       Value{{"Key", Value{{"section", 1}, {"row", 0}}}});
    ASSERT_EQ(t->modelArray.size(), 2u);
    EXPECT_EQ(kinds(), (std::vector<Kind>{Kind::Info, Kind::Info}));
    EXPECT_TRUE(std::dynamic_pointer_cast<SelfDynamicInfoCell>(cell(0)));
    EXPECT_EQ(cell(0)->text->text(), "first of the day, long enough to take a second line in the row");

    // A stale or foreign row number changes nothing.
    platform::NotificationCenter::defaultCenter().post(SelfDynamicInformationViewController::kDeleteCell, nullptr,
                                                       Value{{"Key", Value{{"section", 1}, {"row", 5}}}});
    EXPECT_EQ(t->modelArray.size(), 2u);
}

TEST_F(TimelinePeer, TheLastRowOfADayAsDrawn) {
    post(me_, "the day before", shanghai(2016, 5, 2, 12, 0));
    post(me_, "last of the day: seven photos under a text that takes two lines in the row",
         shanghai(2016, 5, 3, 8, 0), Value{{"photos", "a.jpg,b.jpg,c.jpg,d.jpg,e.jpg,f.jpg,g.jpg"}, {"text_type", "1"}});
    post(me_, "in the middle", shanghai(2016, 5, 3, 9, 0), Value{{"photos", "h.jpg,i.jpg"}, {"text_type", "1"}});
    post(me_, "first of the day", shanghai(2016, 5, 3, 10, 0));
    auto t = open(me_, 4);
    EXPECT_EQ(kinds(), (std::vector<Kind>{Kind::Top, Kind::Centre, Kind::Bottom, Kind::Info}));

    // The row's marks: the dot at its top, the line down to the end dot at its bottom.
    auto last = std::dynamic_pointer_cast<SelfDynamicBottomCell>(cell(2));
    ASSERT_TRUE(last);
    const auto& frame = *t->bottomModelArray[2];
    EXPECT_EQ(last->images->subviews().size(), 7u);
    EXPECT_EQ(last->images->frame().size, CGSizeMake(151, 151));
    EXPECT_EQ(last->timeImageTop->frame(), CGRectMake(25, 1, 4, 4));
    EXPECT_EQ(last->timeImageCentre->frame(), CGRectMake(26.5, 0, 1, frame.cellHeight - 4));
    EXPECT_EQ(last->timeImageBottom->frame(), CGRectMake(25, frame.cellHeight - 4, 4, 4));
    EXPECT_EQ(t->tableView()->rectForRowAtIndexPath(NSIndexPath::indexPathForRow(2, 1)).size.height, frame.cellHeight);

    // Scrolled to the middle row: it, the last row whole and the next day's row below.
    cell(1);
    ASSERT_TRUE(drv.snapshot("timeline-last-of-a-day"));
    EXPECT_TRUE(kqtest::looksLikeReference(drv.snapshots().back(), referenceDir()));
}

}  // namespace
}  // namespace circletest
