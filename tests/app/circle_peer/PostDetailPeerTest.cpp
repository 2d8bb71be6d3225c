// The post detail on the app server, opened the way the personal timeline opens it: likes
// taken only on "ok" (a refused like leaves the state, so the next tap likes again), comments
// and replies with their fields as the server saw them and the rows landing in the opener's
// list, the bar back to "评论" after a reply, own rows offering deletion and others' a reply,
// deleting a row added here by the id the server gave, a refused post deletion's hint, the
// post deletion announced and popped, the viewer gone with the screen, and the bar's growth
// over the keyboard.
#include <gtest/gtest.h>

#include "CirclePeerFixture.h"
#include "accounts/LoginViewController.h"
#include "api/FriendCircleClient.h"
#include "base/BaseViewController.h"
#include "circle/SelfDynamicInformationViewController.h"
#include "platform/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/i18n/TimeZone.h"
#include "platform/ui/Keyboard.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/UIScreen.h"
#include "platform/ui/packages/ImageLoader.h"
#include "platform/ui/packages/ProgressHUD.h"
#include "platform/ui/testing/Driver.h"
#include "platform/ui/text/Measurer.h"
#include "session/AppSession.h"
#include "shell/ShellScenes.h"
#include "support/PngReference.h"

namespace circletest {
namespace {

using platform::Value;
using namespace ui;

// Runs the detail screen against the test server with two members of its own per test. open()
// reads the post back from the server and pushes the screen; postCell(), row() and send() then
// drive it. The tests compare three things: the screen, the shared rows_ list and the server's
// record of the post.
class PostDetailPeer : public CirclePeer {
protected:
    void SetUp() override {
        CirclePeer::SetUp();
        // The app keeps a clock of its own. It is set to the machine's present time in seconds,
        // fractions included.
        app.clock().setSecondsSince1970(
            std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count());
        // The static counter outlives the fixture objects, so each test gets an unused pair of
        // names: the first run ends in 1002 and 1003, the second in 1004 and 1005. The viewer is
        // always even and the friend odd, so the two never meet.
        static int next = 0;
        ++next;
        me_ = "1350000" + std::to_string(1000 + next * 2);
        friend_ = "1350000" + std::to_string(1001 + next * 2);
        ASSERT_TRUE(server().createMember(me_, kPassword, kStore, "Me"));
        ASSERT_TRUE(server().createMember(friend_, kPassword, kStore, "Pal"));
        // One direction is enough here, because this fixture reads only the viewer's feed.
        ASSERT_FALSE(server().setCircle(Value{{"friends", Value::array({Value::array({me_, friend_})})}}).is_null());
        api::AccountClient account;
        const auto in = await<api::SignIn>([&](auto done) { account.signIn(me_, kPassword, done); });
        // The key is optional and is dereferenced below, so a sign-in without one has to stop the
        // setup here.
        ASSERT_TRUE(in.ok() && in.value.key);
        // The identity the app works with. The tests compare membername and storeid in the
        // recorded requests with these same values.
        auto& d = platform::UserDefaults::standardUserDefaults();
        d.setObject("keyUsername", me_);
        d.setObject("username", me_);
        d.setObject("nickname", "Me");
        d.setObject("doublestoreid", kStore);
        LoginViewController::savaKey(Value(*in.value.key), Value(me_));
        // Fixes how post times are printed, which the reference picture depends on: 1700001000 is
        // 22:30 in UTC but 06:30 the next morning in Shanghai.
        platform::TimeZone::setDefault("Asia/Shanghai");
    }
    void TearDown() override {
        platform::TimeZone::setDefault(std::nullopt);
        CirclePeer::TearDown();
    }
    // Found from this source file's own path, so it does not depend on the working directory.
    static std::filesystem::path referenceDir() { return std::filesystem::path(__FILE__).parent_path() / "reference"; }
    // The post as the server lists it, opened on a stack as the timeline does (row 3).
    void open(const std::string& id) {
        api::FriendCircleClient client;
        const auto page = await<Value>([&](auto done) { client.feed(me_, kStore, 1, done); });
        ASSERT_TRUE(page.ok());
        Value post;
        // Looks for the post by its id on the first feed page. If it is not there, post stays null
        // and the assertion below stops with the id in its message. Note that an ASSERT in this
        // helper returns only from open(); the calling test itself goes on.
        for (const auto& p : page.value)
            if (p["friend_id"] == id) post = p;
        ASSERT_TRUE(post.is_object()) << id;
        // The fixture keeps this pointer and passes the same one to the screen. That is why the
        // tests can follow additions and deletions simply by watching rows_->size().
        rows_ = SelfDynamicInformationViewController::commentRowsOf(post);
        root_ = makeController<BaseViewController>();
        nav_ = UINavigationController::initWithRootViewController(root_);
        drv.setRoot(nav_);
        drv.settle();
        // Row 3 is an arbitrary place in the opener's list. It comes back unchanged in the
        // "DeleteCell" notification checked in the deletion test.
        detail_ = SelfDynamicInformationViewController::pushFromTimeline(
            AppSession::make(), nav_, SelfDynamicModel::SelfDynamicModelWithDictionary(post), rows_, "Me",
            NSIndexPath::indexPathForRow(3, 0));
        drv.settle();
        ASSERT_EQ(nav_->topViewController(), detail_);
    }
    // Fetches the post's cell, the only row of interest in section 0, anew on each call. Tests
    // should not hold on to the result across a reload, since the table may then show another cell
    // object.
    std::shared_ptr<SelfDynamicCommentCell> postCell() {
        drv.settle();
        return std::dynamic_pointer_cast<SelfDynamicCommentCell>(
            detail_->tableView()->cellForRowAtIndexPath(NSIndexPath::indexPathForRow(0, 0)));
    }
    // Comment rows live in section 1, so row(0) is the first comment. A missing cell is reported
    // with its number, but EXPECT does not stop, and the caller then receives a null pointer.
    std::shared_ptr<SelfDynamicCommentInfoCell> row(long i) {
        const auto ip = NSIndexPath::indexPathForRow(i, 1);
        drv.settle();
        EXPECT_TRUE(detail_->tableView()->cellForRowAtIndexPath(ip)) << "row " << i;
        return std::dynamic_pointer_cast<SelfDynamicCommentInfoCell>(detail_->tableView()->cellForRowAtIndexPath(ip));
    }
    // Types into the bar and sends; the server's form of the comment request.
    Value send(const std::string& text, std::size_t rowsAfter) {
        // Without this, lastRequest could return a comment request made before this send.
        server().clearRequests();
        EXPECT_TRUE(drv.type(detail_->inputView()->inputTextView, text));
        EXPECT_TRUE(drv.tap(detail_->inputView()->sendButton));
        // rowsAfter is the total expected in the list, not the increase. The row is added only
        // once the server has answered, so after this wait the request is certainly on record.
        EXPECT_TRUE(drv.waitUntil([&] { return rows_->size() == rowsAfter; }));
        return lastRequest("comment")["form"];
    }
    // Shows which mode the bar is in: "评论" for a comment, "回复 Pal:" for a reply.
    std::string placeholder() const { return detail_->inputView()->inputTextView->ZPlaceholder(); }
    static std::vector<std::string> serverComments(const std::string& id) {
        std::vector<std::string> out;
        // The record is kept in a named variable because the loop runs over a part of it; a
        // temporary would be destroyed before the first pass.
        const Value record = postRecord(id);
        for (const auto& c : record["comments"]) out.push_back(c["content"].get<std::string>());
        return out;
    }

    std::string me_, friend_;
    ui::test::App app{{.screen = {320, 568}, .scenes = app::registerAllScenes}};
    ui::test::Driver drv{app};
    // The same list object the screen edits, not a copy.
    std::shared_ptr<SelfDynamicCommentRows> rows_;
    std::shared_ptr<BaseViewController> root_;
    std::shared_ptr<UINavigationController> nav_;
    std::shared_ptr<SelfDynamicInformationViewController> detail_;
};

// Walks the like button through accepted, refused and accepted again. After each tap it checks the
// screen's isLike, the button's count and picture, and what the server stored.
TEST_F(PostDetailPeer, ALikeFlipsOnlyOnOk) {
    const std::string id = post(friend_, "like me", 1700000000, Value{{"photos", "a.jpg,b.jpg"}, {"text_type", "1"}});
    open(id);
    // A photo opens on the black viewer over everything; a tap hides it.
    const auto viewer = detail_->iconChangeBigBackView();
    EXPECT_TRUE(viewer->isHidden());
    // Index 1 is the second of the two photos, so the viewer has to load b.jpg and not a.jpg.
    ASSERT_TRUE(drv.tap(postCell()->images->subviews().at(1)));
    EXPECT_FALSE(viewer->isHidden());
    // Only the end of the address is compared, because the part before it depends on where the
    // test server runs. The folder is named after the post author's member_id.
    EXPECT_TRUE(ImageLoader::imageURL(detail_->iconChangeBigImage()).ends_with("/friendgroup/" +
                                                                                detail_->cellFrame->model()->member_id + "/b.jpg"))
        << ImageLoader::imageURL(detail_->iconChangeBigImage());
    ASSERT_TRUE(drv.tap(viewer));
    EXPECT_TRUE(viewer->isHidden());
    EXPECT_EQ(detail_->title(), "动态详情");
    EXPECT_EQ(detail_->isLike, 0);
    ASSERT_TRUE(drv.tap(postCell()->good));
    ASSERT_TRUE(drv.waitUntil([&] { return detail_->isLike == 1; }));
    EXPECT_EQ(postCell()->good->titleForState(UIControlStateNormal), "1");
    EXPECT_EQ(postCell()->good->imageForState(UIControlStateNormal)->name(), "prev_thumbupicon");
    const Value form = lastRequest("showlike")["form"];
    EXPECT_EQ(form["membername"], me_);
    EXPECT_EQ(form["storeid"], kStore);
    EXPECT_EQ(form["friendid"], id);
    // The request names the wanted state: "1" to like, and "0" for the unlike further down.
    EXPECT_EQ(form["showtag"], "1");
    EXPECT_EQ(postRecord(id)["likes"], Value::array({me_}));
    // The record follows the accepted like: a rebound cell and the next appearance keep it.
    detail_->tableView()->reloadData();
    // reloadData binds the cell from the model again, so a count written only to the button would
    // be lost here.
    EXPECT_EQ(postCell()->good->titleForState(UIControlStateNormal), "1");
    EXPECT_EQ(detail_->cellFrame->model()->isshowlike, 1);

    // Refused: nothing flips, so the next tap is an unlike only once the server took the like.
    server().setFault("api_friendgroup", "showlike", "refuse");
    // The accepted like is still on record and would satisfy the wait below at once.
    server().clearRequests();
    ASSERT_TRUE(drv.tap(postCell()->good));
    ASSERT_TRUE(drv.waitUntil([&] { return !lastRequest("showlike").is_null(); }));
    // A refused like changes nothing that could be waited for. The test therefore waits for the
    // request to arrive, lets the app settle, and only then checks that the state is the old one.
    drv.settle();
    EXPECT_EQ(detail_->isLike, 1);
    EXPECT_EQ(postCell()->good->titleForState(UIControlStateNormal), "1");

    server().clearFaults();
    // The like is still in force after the refusal, so this tap has to send "0". Had the refused
    // tap flipped isLike to 0, it would send "1" instead.
    ASSERT_TRUE(drv.tap(postCell()->good));
    ASSERT_TRUE(drv.waitUntil([&] { return detail_->isLike == 0; }));
    EXPECT_EQ(lastRequest("showlike")["form"]["showtag"], "0");
    EXPECT_EQ(postCell()->good->titleForState(UIControlStateNormal), "0");
    EXPECT_EQ(postCell()->good->imageForState(UIControlStateNormal)->name(), "nor_thumbupicon");
    EXPECT_EQ(postRecord(id)["likes"], Value::array());
}

// One conversation in three sends: a comment, a reply and a comment again. The last one matters
// most, since it would still carry the reply's type if the bar did not return to comment mode.
TEST_F(PostDetailPeer, CommentReplyAndTheNextSendIsAComment) {
    const std::string id = post(friend_, "talk", 1700001000);
    // The server's id for this comment, needed later to check which row the reply points to.
    const std::string first = comment(id, friend_, "first");
    open(id);
    ASSERT_EQ(rows_->size(), 1u);
    EXPECT_EQ(detail_->tableView()->numberOfRowsInSection(1), 1);
    EXPECT_TRUE(postCell()->dele->isHidden());  // another's post: no delete button

    ASSERT_TRUE(drv.tap(postCell()->comment));
    EXPECT_EQ(placeholder(), "评论");
    EXPECT_TRUE(detail_->inputView()->inputTextView->isFirstResponder());
    // One row exists already, so the list should hold two after this send.
    Value form = send("nice", 2);
    EXPECT_EQ(form["membername"], me_);
    EXPECT_EQ(form["storeid"], kStore);
    EXPECT_EQ(form["friendid"], id);
    EXPECT_EQ(form["content"], "nice");
    EXPECT_EQ(form["tag"], "insert");
    // "0" marks a comment on the post and "1" a reply to a member.
    EXPECT_EQ(form["comment_type"], "0");
    EXPECT_EQ(row(1)->nick->text(), "Me");
    // A plain comment gives the reply marker no width; a reply fills byNick, as row 2 shows below.
    EXPECT_EQ(row(1)->flag->frame().size.width, 0);

    // Another member's row: a reply to him, never a deletion.
    ASSERT_TRUE(drv.tap(row(0)->back));
    // Tapping one's own row raises an alert with "删除", so no alert here means the row was taken as
    // someone else's.
    EXPECT_FALSE(drv.visibleAlert());
    EXPECT_EQ(placeholder(), "回复 Pal:");
    EXPECT_FALSE(detail_->isComment);
    form = send("back", 3);
    EXPECT_EQ(form["comment_type"], "1");
    EXPECT_EQ(form["byname"], friend_);
    EXPECT_EQ(form["bynickname"], "Pal");
    // A reply carries the id of the comment it answers, next to that author's name and nickname.
    EXPECT_EQ(form["commentid"], first);
    EXPECT_EQ(form["content"], "back");
    EXPECT_EQ(row(2)->byNick->text(), "Pal");
    EXPECT_EQ(placeholder(), "评论");
    EXPECT_TRUE(detail_->isComment);
    EXPECT_FALSE(detail_->inputView()->sendButton->isEnabled());

    ASSERT_TRUE(drv.tap(postCell()->comment));
    form = send("again", 4);
    EXPECT_EQ(form["comment_type"], "0");
    // Compares content and order with the server's record, so a row that appeared only on the
    // screen would be noticed.
    EXPECT_EQ(serverComments(id), (std::vector<std::string>{"first", "nice", "back", "again"}));
    // The rows are the opener's own list.
    EXPECT_EQ(rows_, detail_->commentArray);
    // Lets the screen come to rest, so that the picture compared below does not catch it in
    // motion.
    drv.settle();
    ASSERT_TRUE(drv.snapshot("post-detail"));
    EXPECT_TRUE(kqtest::looksLikeReference(drv.snapshots().back(), referenceDir()));
}

// The steps build on each other. "own" goes first and leaves "theirs"; "fresh" is then added and
// deleted, leaving "theirs" again; at last the post goes, refused once and then accepted.
TEST_F(PostDetailPeer, DeletingOwnRowsAndThePost) {
    const std::string id = post(me_, "mine", 1700002000);
    const std::string mine = comment(id, me_, "own");
    comment(id, friend_, "theirs");
    open(id);
    ASSERT_EQ(rows_->size(), 2u);
    // On one's own post the delete button takes up space. The test stops here if it does not,
    // since later steps tap it.
    ASSERT_GT(postCell()->dele->frame().size.width, 0);

    ASSERT_TRUE(drv.tap(row(0)->back));
    ASSERT_TRUE(drv.visibleAlert());
    ASSERT_TRUE(drv.tapAlertButton("删除"));
    ASSERT_TRUE(drv.waitUntil([&] { return rows_->size() == 1; }));
    // Deletions use the same "comment" operation as additions, told apart by the tag: "del" here
    // and "insert" for a new comment.
    Value form = lastRequest("comment")["form"];
    EXPECT_EQ(form["tag"], "del");
    EXPECT_EQ(form["commentid"], mine);
    EXPECT_EQ(form["membername"], me_);
    EXPECT_EQ(form["friendid"], id);
    EXPECT_EQ(serverComments(id), std::vector<std::string>{"theirs"});

    // A row added here carries the server's id, so it can go at once.
    ASSERT_TRUE(postCell());
    ASSERT_TRUE(drv.tap(postCell()->comment));
    send("fresh", 2);
    // "fresh" was appended after "theirs", so it is row 1. Deleting it works only if the new row
    // already holds the id from the server's answer.
    ASSERT_TRUE(drv.tap(row(1)->back));
    ASSERT_TRUE(drv.tapAlertButton("删除"));
    ASSERT_TRUE(drv.waitUntil([&] { return rows_->size() == 1; }));
    EXPECT_EQ(serverComments(id), std::vector<std::string>{"theirs"});

    // A refused deletion: its words for a while, the screen stays.
    server().setFault("api_friendgroup", "del_friendid", "refuse");
    server().clearRequests();
    ASSERT_TRUE(drv.tap(postCell()->dele));
    ASSERT_TRUE(drv.waitUntil([&] { return !lastRequest("del_friendid").is_null(); }));
    // The request being on record does not mean its answer has been handled, so the hint needs a
    // wait of its own. Only a HUD with text counts, which leaves out a plain spinner.
    ASSERT_TRUE(drv.waitUntil([&] {
        for (const auto& v : detail_->view()->subviews())
            if (auto hud = std::dynamic_pointer_cast<ProgressHUD>(v); hud && !hud->labelText().empty()) return true;
        return false;
    }));
    EXPECT_EQ(nav_->topViewController(), detail_);
    EXPECT_FALSE(postRecord(id).is_null());
    // Counts the HUDs still showing on the screen's view, so a second hint on top of the first
    // would be noticed too.
    const auto hints = [&] {
        long n = 0;
        for (const auto& v : detail_->view()->subviews())
            if (auto hud = std::dynamic_pointer_cast<ProgressHUD>(v); hud && hud->isShowing()) ++n;
        return n;
    };
    // Brackets the hint's lifetime: still there after 2.9 seconds and gone after 3.9.
    drv.advance(2.9);
    EXPECT_EQ(hints(), 1);
    drv.advance(1);
    EXPECT_EQ(hints(), 0);

    server().clearFaults();
    // An optional tells "not announced yet" apart from an announcement whose userInfo is null.
    std::optional<Value> announced;
    const auto token = platform::NotificationCenter::defaultCenter().addObserver(
        "DeleteCell", nullptr, nullptr, [&](const platform::Notification& n) { announced = n.userInfo; });
    // A weak pointer, so the test itself does not keep the photo viewer alive while checking that
    // it goes away with the screen.
    std::weak_ptr<UIView> viewer = detail_->iconChangeBigBackView();
    ASSERT_TRUE(viewer.lock()->superview());
    ASSERT_TRUE(drv.tap(postCell()->dele));
    ASSERT_TRUE(drv.waitUntil([&] { return announced.has_value() && nav_->topViewController() == root_; }));
    // The observer writes to a local variable, so it must be removed before this test ends.
    platform::NotificationCenter::defaultCenter().removeObserver(token);
    // The section and row given to pushFromTimeline, which tell the opener which of its cells to
    // drop.
    EXPECT_EQ((*announced)["Key"], (Value{{"section", 0}, {"row", 3}}));
    // The post deletion sends its fields in the query, unlike likes and comments, which use the
    // form.
    const Value q = lastRequest("del_friendid")["query"];
    EXPECT_EQ(q["membername"], me_);
    EXPECT_EQ(q["storeid"], kStore);
    EXPECT_EQ(q["friendid"], id);
    EXPECT_TRUE(postRecord(id).is_null());
    // The stack has already popped the screen, so this gives up the fixture's own hold on it. The
    // viewer may then either be freed or merely be off its superview; both pass.
    detail_.reset();
    drv.settle();
    EXPECT_TRUE(viewer.expired() || !viewer.lock()->superview());
}

// Checks the bar's height and position against scripted text sizes, so that the expected frames do
// not depend on installed fonts.
TEST_F(PostDetailPeer, TheBarGrowsWithTheTextOverTheKeyboard) {
    auto measurer = std::make_shared<text::ScriptedMeasurer>();
    text::setMeasurer(measurer);
    const std::string id = post(me_, "grow", 1700003000);
    open(id);
    const auto bar = detail_->inputView();
    ASSERT_TRUE(drv.tap(postCell()->comment));
    drv.settle();
    // The view begins under the navigation bar; the keyboard covers its bottom.
    const double k = Keyboard::shared().height(), H = detail_->view()->bounds().size.height;
    // The view's lower edge has to meet the bottom of the 568 high screen. Only then can the
    // keyboard height, which counts from the screen's bottom, be subtracted directly from H.
    ASSERT_EQ(detail_->view()->convertRectToView(detail_->view()->bounds(), nullptr).origin.y + H, 568);
    ASSERT_GT(k, 0);
    EXPECT_EQ(bar->frame(), CGRectMake(0, H - k - 32, 320, 32));
    measurer->setSize("评论", CGSizeMake(30, 18));  // L = 18, so 4L = 72
    struct Step {
        const char* typed;
        double T;
        double barHeight;
    };
    // T is the measured text height. 20 stays at one line, 32; 40 gives 48, 8 more than the text;
    // 24 leaves that 48 alone; 80, above 4L = 72, gives 88; exactly 72 keeps 88; and 10 drops back
    // to 32. The order matters, because "c" and "e" are judged from the height the step before
    // them left.
    const Step steps[] = {{"a", 20, 32}, {"b", 40, 48}, {"c", 24, 48} /* exactly 24: unchanged */, {"d", 80, 88},
                          {"e", 72, 88}, {"f", 10, 32}};
    std::string text;
    for (const auto& s : steps) {
        // The field keeps what was typed before, so the measured text is "a", then "ab", then
        // "abc". The size has to be scripted for the whole text, and before the key arrives, since
        // the bar measures while typing.
        text += s.typed;
        measurer->setSize(text, CGSizeMake(100, s.T));
        ASSERT_TRUE(drv.type(bar->inputTextView, s.typed));
        // The origin moves up by as much as the bar grows, so its lower edge stays at H - k, right
        // on the keyboard.
        EXPECT_EQ(bar->frame(), CGRectMake(0, H - k - s.barHeight, 320, s.barHeight)) << text;
    }
    // The keyboard going takes the bar down to one line at the bottom.
    detail_->hideKeyBoard();
    drv.settle();
    EXPECT_EQ(bar->frame(), CGRectMake(0, H - 32, 320, 32));
    // The measurer is set for the whole process, so it is taken out again for the tests that
    // follow.
    text::setMeasurer(nullptr);
}

}  // namespace
}  // namespace circletest
