// The post detail's pieces with scripted text sizes: the comment row frame for plain comments,
// replies and by_name values that read as none; the one-post day at exactly 42 and a photo post
// without photo names; the post cell's time, like picture, count and photo taps; the comment
// row cell's texts; the header cell's taps; and the comment bar's placeholder and send button.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "circle/SelfDynamicCommentInfoCellFrame.h"
#include "circle/SelfDynamicDetailCells.h"
#include "circle/SelfDynamicFrames.h"
#include "circle/SelfDynamicInputView.h"
#include "platform/Clock.h"
#include "platform/i18n/TimeZone.h"
#include "platform/ui/UIImage.h"
#include "platform/ui/UIScreen.h"
#include "platform/ui/text/Measurer.h"

namespace {

using platform::Value;
using namespace ui;

// Checks the four numbers of a rect within 0.01, since the layout adds up fractions. The checks
// don't stop the test, so one failure can report several wrong sides, and the text passed in names
// the table row at fault.
void expectRect(CGRect r, double x, double y, double w, double h, const std::string& what) {
    EXPECT_NEAR(r.origin.x, x, 0.01) << what;
    EXPECT_NEAR(r.origin.y, y, 0.01) << what;
    EXPECT_NEAR(r.size.width, w, 0.01) << what;
    EXPECT_NEAR(r.size.height, h, 0.01) << what;
}

class DetailRows : public ::testing::Test {
protected:
    void SetUp() override {
        // The measurer is kept in a field as well as installed, so a test can script sizes after
        // this point. The frames take their text sizes from it, so a size must be scripted before
        // the model that needs it is set.
        measurer_ = std::make_shared<text::ScriptedMeasurer>();
        text::setMeasurer(measurer_);
        UIScreen::mainScreen()->setSize(CGSizeMake(320, 568));
        // The post cell turns seconds into local clock time. Without a fixed zone the expected
        // strings, such as 09:05, would depend on the machine that runs the test.
        platform::TimeZone::setDefault("Asia/Shanghai");
    }
    void TearDown() override {
        // Measurer, zone and clock are process-wide, so all three are put back after each test.
        // The clock is reset here although only one test installs its own; otherwise later tests
        // would go on with a stopped time.
        text::setMeasurer(nullptr);
        platform::TimeZone::setDefault(std::nullopt);
        platform::Clock::install(nullptr);
    }
    // Builds the frame object for one comment dictionary. The frames are ready as soon as setModel
    // returns, so the texts' sizes must be scripted before the call.
    static std::shared_ptr<SelfDynamicCommentInfoCellFrame> row(const Value& comment) {
        auto f = std::make_shared<SelfDynamicCommentInfoCellFrame>();
        f->setModel(QQCommentModel::commentModelWithDictionary(comment));
        return f;
    }
    std::shared_ptr<text::ScriptedMeasurer> measurer_;
};

TEST_F(DetailRows, CommentRowFrames) {
    // Sizes are looked up by the whole string. The widths of nicknames and numbers differ on
    // purpose: 20 means that Ann was measured and 30 that the row fell back to 13800; likewise 18
    // is Bob and 31 is 13900.
    measurer_->setSize("Ann", CGSizeMake(20, 14));
    measurer_->setSize("13800", CGSizeMake(30, 14));
    measurer_->setSize("回复", CGSizeMake(24, 14));
    measurer_->setSize("Bob", CGSizeMake(18, 14));
    measurer_->setSize("13900", CGSizeMake(31, 14));
    // The content is measured together with the full-width colon put before it, so the size is
    // scripted for that text and not for a bare "hi".
    measurer_->setSize("：hi", CGSizeMake(16, 15));
    struct Case {
        const char* what;
        Value comment;
        double nickWidth;
        bool reply;
        double byWidth;
    };
    const Value plain{{"member_name", "13800"}, {"member_nickname", "Ann"}, {"content", "hi"}};
    // Returns the plain comment with extra keys laid over it. It works on a copy, so one case
    // can't leak its keys into the next.
    auto with = [&](Value extra) {
        Value v = plain;
        for (auto& [k, x] : extra.items()) v[k] = x;
        return v;
    };
    // A row is a reply only when by_name holds a real value: an empty string and the text "(null)"
    // both count as none, even with by_nickname set. A null or empty nickname falls back to the
    // member name, for the writer as for the receiver where it is null.
    const Case cases[] = {
        {"plain", plain, 20, false, 0},
        {"reply", with(Value{{"by_name", "13900"}, {"by_nickname", "Bob"}}), 20, true, 18},
        {"reply, receiver without nickname", with(Value{{"by_name", "13900"}, {"by_nickname", nullptr}}), 20, true, 31},
        {"by_name (null)", with(Value{{"by_name", "(null)"}, {"by_nickname", "Bob"}}), 20, false, 0},
        {"by_name empty", with(Value{{"by_name", ""}, {"by_nickname", "Bob"}}), 20, false, 0},
        {"null nickname", Value{{"member_name", "13800"}, {"member_nickname", nullptr}, {"content", "hi"}}, 30, false, 0},
        {"empty nickname", Value{{"member_name", "13800"}, {"member_nickname", ""}, {"content", "hi"}}, 30, false, 0},
    };
    for (const auto& c : cases) {
        const auto f = row(c.comment);
        expectRect(f->nicknameFrame, 5, 5, c.nickWidth, 14, c.what);
        // The text starts at 5 and is 15 high, so it ends at 20 and leaves 5 below it: 25. A reply
        // adds pieces on the same line and so keeps the same height.
        EXPECT_DOUBLE_EQ(f->cellHeight, 25) << c.what;
        // The next piece starts 2 points after the nickname: 5 + 20 + 2 = 27 for Ann, 5 + 30 + 2 =
        // 37 for the bare number.
        const double x = c.nickWidth + 7;
        // In a plain comment the flag and the receiver keep empty frames and take no room, so the
        // content directly follows the nickname. The row cell relies on those empty frames to hide
        // both views.
        if (!c.reply) {
            expectRect(f->flagFrame, 0, 0, 0, 0, c.what);
            expectRect(f->byNickFrame, 0, 0, 0, 0, c.what);
            expectRect(f->commentFrame, x, 5, 16, 15, c.what);
            continue;
        }
        expectRect(f->flagFrame, x, 5, 24, 14, c.what);
        expectRect(f->byNickFrame, x + 26, 5, c.byWidth, 14, c.what);
        // Each piece of a reply is followed by a gap of 2. With Ann and Bob the flag is at 27, Bob
        // at 27 + 24 + 2 = 53 and the content at 53 + 18 + 2 = 73.
        expectRect(f->commentFrame, x + 26 + c.byWidth + 2, 5, 16, 15, c.what);
    }
}

TEST_F(DetailRows, OnePostDayAtFortyTwoAndAPhotoPostWithoutNames) {
    struct Case {
        const char* what;
        Value post;
        double height;
        bool centre;
        std::size_t tiles;
    };
    measurer_->setSize("one line", CGSizeMake(60, 17));
    measurer_->setSize("exactly", CGSizeMake(60, 26));  // 26 + 16 = 42
    measurer_->setSize("longer", CGSizeMake(60, 27));
    // Text height plus 16 decides the height, and only a sum above 42 counts: 17 + 16 = 33 and 26
    // + 16 = 42 both give 39, while 27 + 16 = 43 is kept. Photos count only with text_type 1, as a
    // number or a string; an empty name list still makes one tile, hence 17 + 11 + 50 + 3 = 81.
    const Case cases[] = {
        {"one line", Value{{"friend_dynamic", "one line"}, {"text_type", "0"}}, 39, false, 0},
        {"exactly 42", Value{{"friend_dynamic", "exactly"}, {"text_type", "0"}}, 39, false, 0},
        {"43", Value{{"friend_dynamic", "longer"}, {"text_type", "0"}}, 43, true, 0},
        {"photos but text_type 0", Value{{"friend_dynamic", "one line"}, {"text_type", "0"}, {"friend_photos", "a,b"}}, 39,
         false, 0},
        {"text_type 1, no names", Value{{"friend_dynamic", "one line"}, {"text_type", 1}, {"friend_photos", ""}},
         17 + 11 + 50 + 3, true, 1},
    };
    for (const auto& c : cases) {
        SelfDynamicCellFrame f;
        f.setModel(SelfDynamicModel::SelfDynamicModelWithDictionary(c.post));
        EXPECT_DOUBLE_EQ(f.cellHeight, c.height) << c.what;
        expectRect(f.timeImageFrameTop, 25, 34, 4, 4, c.what);
        // The centre and bottom pieces of the time line have a height only in days taller than the
        // 39-point minimum. The top piece stays at the same place in every case.
        EXPECT_EQ(f.timeImageFrameCentre.size.height > 0, c.centre) << c.what;
        EXPECT_EQ(f.timeImageFrameBottom.size.height > 0, c.centre) << c.what;
        EXPECT_EQ(f.imagesFrame.size(), c.tiles) << c.what;
    }
    // The bottom cell's frame has its own photo grid. Ten names give ten frames, but the tenth
    // lies exactly on the ninth, so the block never grows past 101 + 50 = 151 points a side here.
    SelfDynamicBottomCellFrame bottom;
    bottom.setModel(SelfDynamicModel::SelfDynamicModelWithDictionary(
        Value{{"friend_dynamic", "one line"}, {"text_type", "1"}, {"friend_photos", "1,2,3,4,5,6,7,8,9,10"}}));
    // Stops the test if the count is wrong, because the next lines index the vector directly.
    ASSERT_EQ(bottom.imagesFrame.size(), 10u);
    expectRect(bottom.imagesFrame[8], 101, 101, 50, 50, "9th");
    expectRect(bottom.imagesFrame[9], 101, 101, 50, 50, "10th");
    expectRect(bottom.imageFrame, 54, 21, 151, 151, "bottom block");
}

// One recorder serves the post cell, the comment row and the header. Taps that need no data are
// only counted; those that carry something store it, so a test can compare it afterwards.
struct CellRecorder : SelfDyanamicCommentCellDelegate, SelfDynamicCommentInfoCellDelegate, SelfDynamicHeaderCellDelegate {
    std::string image;
    int goods = 0, comments = 0, deletes = 0, reports = 0;
    std::shared_ptr<SelfDynamicCommentInfoCellFrame> row;
    // Two levels of optional keep two facts apart: the outer one says whether the callback came at
    // all, the inner one whether it brought a name. With a single level, a call without a name
    // would look like no call.
    std::optional<std::optional<std::string>> icon, nick;
    void SelfDynamicCommentCellCommentButtonClicked(const Frame&) override { ++comments; }
    void SelfDynamicCommentCellGoodClicked(const Frame&, const std::shared_ptr<SelfDynamicCommentCell>&) override { ++goods; }
    void SelfDynamicCommentCellDeleteClicked(const Frame&) override { ++deletes; }
    void SelfDynamicCommentCellImageClicked(const std::string& url) override { image = url; }
    void SelfDynamicCommentCellReport(const Frame&) override { ++reports; }
    // Keeps the frame object itself rather than a copy, so the test can check that the callback
    // hands over the very frame the cell is bound to.
    void SelfDynamicCommentInfoCellDeleteClicked(const std::shared_ptr<SelfDynamicCommentInfoCellFrame>& f,
                                                 const std::shared_ptr<SelfDynamicCommentInfoCell>&) override {
        row = f;
    }
    void SelfDynamicHeaderCellUserIconClicked(const std::optional<std::string>& name) override { icon = name; }
    void SelfDynamicHeaderCellUsernickNameClicked(const std::optional<std::string>& name) override { nick = name; }
};

TEST_F(DetailRows, PostCellTimeLikeAndPhotos) {
    auto clock = std::make_shared<platform::ManualClock>();
    // The clock must be in place before a frame is bound, because the shown form of the time
    // depends on how far the post lies from now.
    platform::Clock::install(clock);
    clock->setSecondsSince1970(1465956000);  // 2016-06-15 10:00 in Shanghai
    auto recorder = std::make_shared<CellRecorder>();
    auto cell = SelfDynamicCommentCell::cellWithTabelView(nullptr);
    EXPECT_EQ(cell->reuseIdentifier(), "SelfDynamicCommentCell");
    cell->delegate = recorder;
    struct Case {
        const char* time;
        const char* shown;
        long like;
        const char* count;
    };
    // Each row has another form of the time: a post of the same day shows only the hour, one of
    // the same year adds month and day, and one of an earlier year adds the year too. The liked
    // row stands between two that aren't, so the icon has to change in both directions.
    const Case cases[] = {{"1465952700", "09:05", 0, ""},
                          {"1457357400", "03月07日 21:30", 1, "3"},
                          {"1425735000", "2015年03月07日 21:30", 0, "12"}};
    // All three posts go through the same cell, as happens when a table reuses it. What one post
    // leaves behind would show up in the next round.
    for (const auto& c : cases) {
        auto frame = std::make_shared<SelfDynamicCommentCellFrame>();
        frame->setModel(SelfDynamicModel::SelfDynamicModelWithDictionary(
            Value{{"friend_dynamic", "post"}, {"text_type", "1"}, {"friend_photos", "a.jpg,b.jpg"}, {"member_id", "7"},
                  {"time", c.time}, {"isshowlike", c.like}, {"likecount", c.count}, {"member_nickname", "Ann"}}));
        cell->setCellFrame(frame);
        EXPECT_EQ(cell->time->text(), c.shown);
        // The fallback "?" separates a button with no title from one whose title is an empty
        // string; the first row expects the empty string.
        EXPECT_EQ(cell->good->titleForState(UIControlStateNormal).value_or("?"), c.count);
        const std::string want = c.like ? "prev_thumbupicon" : "nor_thumbupicon";
        // Both states are checked because a button holds an image for each. If binding changed
        // only the normal one, a press would still show the previous post's icon.
        for (unsigned state : {unsigned(UIControlStateNormal), unsigned(UIControlStateHighlighted)}) {
            ASSERT_TRUE(cell->good->imageForState(state)) << c.time;
            EXPECT_EQ(cell->good->imageForState(state)->name(), want) << c.time;
        }
        EXPECT_EQ(cell->userNick->text(), "Ann");
        ASSERT_EQ(cell->images->subviews().size(), 2u);  // rebinding keeps only this post's tiles
    }
    // The second tile stands for the second name in friend_photos, so its tap must report b.jpg.
    // The address also contains the member_id, here 7, as a folder; only its end is compared, so
    // the server part may vary.
    std::dynamic_pointer_cast<UIButton>(cell->images->subviews().at(1))->sendActionsForControlEvents(UIControlEventTouchUpInside);
    EXPECT_TRUE(recorder->image.ends_with("data/upload/mobile/friendgroup/7/b.jpg")) << recorder->image;
    for (const auto& b : {cell->good, cell->comment, cell->dele, cell->report})
        b->sendActionsForControlEvents(UIControlEventTouchUpInside);
    // Four buttons get one tap each, which must make four calls in all, exactly one of them the
    // report.
    EXPECT_EQ(recorder->goods + recorder->comments + recorder->deletes + recorder->reports, 4);
    EXPECT_EQ(recorder->reports, 1);
}

TEST_F(DetailRows, CommentRowAndHeaderCells) {
    auto recorder = std::make_shared<CellRecorder>();
    auto cell = SelfDynamicCommentInfoCell::cellWithTableView(nullptr);
    EXPECT_EQ(cell->reuseIdentifier(), "SelfDynamicCommentInfoCell");
    EXPECT_EQ(cell->selectionStyle(), UITableViewCellSelectionStyleNone);
    cell->delegate = recorder;
    // The writer has a null nickname and the receiver a real one, so one row covers both the
    // fallback to the member name and the shown nickname.
    auto reply = row(Value{{"member_name", "13800"}, {"member_nickname", nullptr}, {"content", "hi"}, {"by_name", "13900"},
                           {"by_nickname", "Bob"}});
    cell->setCellFrame(reply);
    EXPECT_EQ(cell->nick->text(), "13800");
    EXPECT_EQ(cell->byNick->text(), "Bob");
    EXPECT_EQ(cell->content->text(), "：hi");
    // The background starts at 66 and is 246 wide, so it ends at 312, 8 points before the right
    // edge of the 320-point screen. Its height is taken from the row's frame.
    EXPECT_EQ(cell->back->frame(), CGRectMake(66, 0, 246, reply->cellHeight));
    EXPECT_GT(cell->flag->frame().size.width, 0);
    // Binds a plain comment to the cell that just showed a reply. The flag and the receiver were
    // visible a moment ago, so this fails if binding only ever shows them.
    cell->setCellFrame(row(Value{{"member_name", "13800"}, {"content", "hi"}, {"by_name", "(null)"}}));
    EXPECT_EQ(cell->flag->frame().size.width, 0);  // a plain comment: the flag hidden by its empty frame
    EXPECT_TRUE(cell->flag->isHidden());
    EXPECT_TRUE(cell->byNick->isHidden());
    // Calls the delete action directly, without a tap. The delegate must get the frame bound last,
    // the plain comment, and not the earlier reply.
    cell->deleteCom();
    EXPECT_EQ(recorder->row, cell->cellFrame);

    auto header = SelfDynamicHeaderCell::cellWithTableView(nullptr);
    header->delegate = recorder;
    // No userName has been set on the header yet, so the callback has to come with an empty
    // optional.
    header->enterPersonelForIcon();
    // Asserted first, as the next line reaches into the outer optional, which may only be done
    // when it holds something.
    ASSERT_TRUE(recorder->icon.has_value());
    EXPECT_FALSE(recorder->icon->has_value());  // the owner never set a name
    header->userName = "13800";
    header->enterPersonelForNick();
    ASSERT_TRUE(recorder->nick.has_value());
    EXPECT_EQ(recorder->nick->value_or(""), "13800");
    EXPECT_EQ(header->usericon->frame(), CGRectMake(252, 210, 50, 50));
}

// Counts sends and text changes apart, so the test can tell typed edits from text that code puts
// in.
struct BarRecorder : SelfDynamicInputViewDelegate {
    int sends = 0, changes = 0;
    void SelfDynamicInputViewSendClicked(const std::shared_ptr<ZTextView>&) override { ++sends; }
    void SelfDynamicInputViewTextBeginChenge(const std::shared_ptr<ZTextView>&) override { ++changes; }
};

TEST_F(DetailRows, CommentBar) {
    auto recorder = std::make_shared<BarRecorder>();
    auto bar = SelfDynamicInputView::initWithFrame(CGRectMake(0, 536, 320, 32));
    bar->delegate = recorder;
    // Layout has to run before the frames are read; the same call is repeated below after each
    // change of size or placeholder.
    bar->layoutIfNeeded();
    auto& input = *bar->inputTextView;
    EXPECT_EQ(input.placeholderLabel()->text(), "评论");
    EXPECT_EQ(input.placeholderLabel()->textColor(), UIColor::lightGrayColor());
    EXPECT_FALSE(input.placeholderLabel()->isHidden());
    EXPECT_FALSE(bar->sendButton->isEnabled());
    // Across 320 points the bar has margins of 4: the input covers 4 to 272, the button 276 to
    // 316. The input's height is the bar's less 8, so 32 gives 24.
    EXPECT_EQ(input.frame(), CGRectMake(4, 3.5, 268, 24));
    EXPECT_EQ(bar->sendButton->frame(), CGRectMake(276, 3.5, 40, 24));

    // The field must have the focus before insertText can stand for typing, so the test stops here
    // if it doesn't get it.
    ASSERT_TRUE(input.becomeFirstResponder());
    input.insertText("a");
    EXPECT_TRUE(input.placeholderLabel()->isHidden());
    EXPECT_TRUE(bar->sendButton->isEnabled());
    input.deleteBackward();
    EXPECT_FALSE(input.placeholderLabel()->isHidden());
    EXPECT_FALSE(bar->sendButton->isEnabled());
    // Two changes so far: the inserted letter and its deletion. Emptying the field by hand brings
    // back the placeholder and disables the button, just as clearText does below.
    EXPECT_EQ(recorder->changes, 2);

    // Two letters inserted in one call count as one change, which makes three. The count must then
    // stay at three through the send tap and clearText.
    input.insertText("ab");
    bar->sendButton->sendActionsForControlEvents(UIControlEventTouchUpInside);
    EXPECT_EQ(recorder->sends, 1);
    bar->clearText();
    EXPECT_FALSE(input.placeholderLabel()->isHidden());
    EXPECT_FALSE(bar->sendButton->isEnabled());
    EXPECT_EQ(recorder->changes, 3);  // text set by code is no typed change

    input.setText("set by code");  // ZTextView follows code as typing
    EXPECT_TRUE(input.placeholderLabel()->isHidden());
    input.setText("");

    // Both placeholders get scripted sizes only now, so the width of 60 below can come only from
    // the new text; a label that kept the old one's size would be 30 wide.
    measurer_->setSize("评论", CGSizeMake(30, 18));
    measurer_->setSize("回复 Bob:", CGSizeMake(60, 18));
    input.setZPlaceholder("回复 Bob:");
    bar->layoutIfNeeded();
    expectRect(input.placeholderLabel()->frame(), 5, 7, 60, 18, "longer placeholder");

    // A taller bar passes its height on to the input by the same rule, 60 - 8 = 52, and the text's
    // top inset is then -5.
    bar->setFrame(CGRectMake(0, 500, 320, 60));
    bar->layoutIfNeeded();
    EXPECT_EQ(input.frame().size.height, 52);
    EXPECT_EQ(input.contentInset().top, -5);
    input.resignFirstResponder();
}

}  // namespace
