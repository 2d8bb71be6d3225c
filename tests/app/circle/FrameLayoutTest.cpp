// The feed row's layout on 320- and 375-point screens with scripted text sizes: the text
// column, photo rows, the collapsed and expanded text, a place, comments and the row height;
// the header row's height by the screen's width.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "circle/QQFriendCircleFrameModel.h"
#include "circle/QQFriendCircleHeaderCell.h"
#include "platform/Value.h"
#include "platform/ui/UIScreen.h"
#include "platform/ui/text/Measurer.h"

namespace {

using platform::Value;
using namespace ui;

// Each layout is built from a dictionary with text sizes fixed by the test, so every expected
// number can be worked out by hand and doesn't depend on fonts.
class FeedLayout : public ::testing::Test {
protected:
    void SetUp() override {
        measurer_ = std::make_shared<text::ScriptedMeasurer>();
        text::setMeasurer(measurer_);
        setWidth(320);
    }
    void TearDown() override {
        text::setMeasurer(nullptr);
        // The screen is shared by the whole process, and some tests here widen it to 375. Without
        // this the width would carry over to the next test.
        UIScreen::mainScreen()->setSize(CGSizeMake(320, 568));
    }
    // Only the width matters to these layouts, so the height stays 568. It must be set before
    // layOut, which computes the frames for the width of that moment.
    static void setWidth(double w) { UIScreen::mainScreen()->setSize(CGSizeMake(w, 568)); }
    std::shared_ptr<QQFriendCircleFrameModel> layOut(const Value& post) {
        return QQFriendCircleFrameModel::frameWithFriendCircle(QQFriendCircleModel::friendCircleWithDictionary(post));
    }
    std::shared_ptr<text::ScriptedMeasurer> measurer_;
};

void expectRect(CGRect r, double x, double y, double w, double h) {
    EXPECT_NEAR(r.origin.x, x, 0.01);
    EXPECT_NEAR(r.origin.y, y, 0.01);
    EXPECT_NEAR(r.size.width, w, 0.01);
    EXPECT_NEAR(r.size.height, h, 0.01);
}

TEST_F(FeedLayout, ShortPostWithoutPhotosPlaceOrComments) {
    measurer_->setSize("short", CGSizeMake(40, 18));
    for (double w : {320.0, 375.0}) {
        SCOPED_TRACE(w);
        setWidth(w);
        // The text column starts at 64 and stops 7 before the right edge: 320 - 71 = 249 and 375 -
        // 71 = 304.
        const double b = w - 71;
        const auto f = layOut(Value{{"friend_dynamic", "short"}, {"dynamic_type", "0"}, {"text_type", "0"},
                                    {"friend_place", ""}, {"comment", Value::array()}});
        expectRect(f->avatarFrame(), 7, 7, 50, 50);
        expectRect(f->nickFrame(), 64, 7, b, 20);
        expectRect(f->contentFrame(), 64, 34, 40, 18);
        // The text ends at 34 + 18 = 52 and a gap of 7 puts the action line at 59. Time and delete
        // are counted from the left, 64 + 72 = 136; the other three are 50 wide each and counted
        // from the right edge.
        expectRect(f->timeFrame(), 64, 41 + 18, 72, 15);
        expectRect(f->deleteFrame(), 136, 59, 40, 15);
        expectRect(f->likeFrame(), w - 150, 59, 50, 15);
        expectRect(f->commentFrame(), w - 100, 59, 50, 15);
        expectRect(f->complaintFrame(), w - 50, 59, 50, 15);
        // The row ends 14 below the action line: 59 + 15 + 14 = 88, the same on both screens
        // because the text's height doesn't change.
        EXPECT_DOUBLE_EQ(f->cellHeight(), 18 + 70);
    }
}

TEST_F(FeedLayout, LongTextCollapsedThenExpanded) {
    measurer_->setSize("long", CGSizeMake(249, 120));
    auto post = QQFriendCircleModel::friendCircleWithDictionary(
        Value{{"friend_dynamic", "long"}, {"dynamic_type", "1"}, {"text_type", "0"}, {"friend_place", ""}});
    auto collapsed = QQFriendCircleFrameModel::frameWithFriendCircle(post);
    // Collapsed text is cut at 72 points. The fold button follows at 34 + 72 + 7 = 113, and the
    // time at 113 + 20 + 7 = 140.
    expectRect(collapsed->contentFrame(), 64, 34, 249, 72);
    expectRect(collapsed->expendFrame(), 64, 113, 50, 20);
    EXPECT_DOUBLE_EQ(collapsed->timeFrame().origin.y, 140);
    // Changing the flag on the post moves nothing by itself; a new frame model has to be built
    // from it. The collapsed one keeps its numbers, so the two can be compared.
    post->expended = true;
    auto expanded = QQFriendCircleFrameModel::frameWithFriendCircle(post);
    expectRect(expanded->contentFrame(), 64, 34, 249, 120);
    expectRect(expanded->expendFrame(), 64, 161, 50, 20);
    EXPECT_DOUBLE_EQ(expanded->timeFrame().origin.y, 188);
    // Everything below the text moves by what the cut had hidden: 120 - 72 = 48.
    EXPECT_DOUBLE_EQ(expanded->cellHeight() - collapsed->cellHeight(), 48);
}

TEST_F(FeedLayout, PhotoRowsByCount) {
    measurer_->setSize("p", CGSizeMake(10, 18));
    // Three tiles share the width after four gaps of 5: (249 - 20) / 3 = 76.33. A row adds 7 to
    // that, which gives 83.33.
    EXPECT_NEAR(QQFriendCircleFrameModel::tileSide(249), 76.33, 0.01);
    EXPECT_NEAR(QQFriendCircleFrameModel::tileRowHeight(249), 83.33, 0.01);
    struct Row {
        const char* photos;  // nullptr: no key
        int rows;
    };
    // The counts lie on both sides of each step: three photos still fit one row and four need two;
    // six fit two and seven need three. Without the key there are no rows, even though text_type
    // is 1.
    const Row rows[] = {{"a", 1}, {"a,b,c", 1}, {"a,b,c,d", 2}, {"a,b,c,d,e,f", 2}, {"a,b,c,d,e,f,g", 3},
                        {"a,b,c,d,e,f,g,h,i", 3}, {nullptr, 0}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.photos ? row.photos : "(none)");
        Value post{{"friend_dynamic", "p"}, {"dynamic_type", "0"}, {"text_type", "1"}, {"friend_place", ""}};
        if (row.photos) post["friend_photos"] = row.photos;
        const auto f = layOut(post);
        const double grid = (249.0 - 20) / 3 + 7;
        expectRect(f->exhibitFrame(), 64, 59, 249, grid * row.rows);
        // The gap of 7 after the grid stays even when the grid has no height, so a photo post
        // without photos has its time at 59 + 0 + 7 = 66.
        EXPECT_NEAR(f->timeFrame().origin.y, 59 + grid * row.rows + 7, 0.01);
    }
}

TEST_F(FeedLayout, PlaceMovesTheActionLineDown) {
    measurer_->setSize("p", CGSizeMake(10, 18));
    measurer_->setSize("西湖", CGSizeMake(24, 14));
    const auto without = layOut(Value{{"friend_dynamic", "p"}, {"dynamic_type", "0"}, {"text_type", "0"}, {"friend_place", ""}});
    const auto with = layOut(Value{{"friend_dynamic", "p"}, {"dynamic_type", "0"}, {"text_type", "0"}, {"friend_place", "西湖"}});
    expectRect(with->localFrame(), 64, 59, 24, 14);
    // A place adds its own height and one gap of 7, 21 points in all; an empty place adds neither.
    EXPECT_DOUBLE_EQ(with->timeFrame().origin.y - without->timeFrame().origin.y, 14 + 7);
}

TEST_F(FeedLayout, CommentRowsAndListHeight) {
    measurer_->setSize("p", CGSizeMake(10, 18));
    measurer_->setSize("Ann：hi", CGSizeMake(50, 15));
    // A reply is measured as one string with both names, the word between them and the colon, so
    // the size has to be scripted for exactly that text.
    measurer_->setSize("Bob回复Ann：a longer answer", CGSizeMake(240, 30));
    const Value comments = Value::array({
        Value{{"id", "1"}, {"member_nickname", "Ann"}, {"content", "hi"}, {"comment_type", "0"}},
        Value{{"id", "2"}, {"member_nickname", "Bob"}, {"by_nickname", "Ann"}, {"content", "a longer answer"},
              {"comment_type", "1"}},
    });
    const auto f = layOut(
        Value{{"friend_dynamic", "p"}, {"dynamic_type", "0"}, {"text_type", "0"}, {"friend_place", ""}, {"comment", comments}});
    ASSERT_EQ(f->commentDataSource().size(), 2u);
    EXPECT_EQ(f->commentDataSource()[0], f->friendCircle()->commentArr[0]);  // the same records
    expectRect(f->commentDataSource()[0]->labelFrame, 3, 3, 50, 15);
    // A comment row is its text with 3 points above and 3 below: 15 + 6 = 21, and 30 + 6 = 36 for
    // the longer one.
    EXPECT_DOUBLE_EQ(f->commentDataSource()[0]->cellH, 21);
    EXPECT_DOUBLE_EQ(f->commentDataSource()[1]->cellH, 36);
    const double yT = 59;
    // The list starts right under the action line, at 59 + 15 = 74. Its height is the two rows and
    // 5 more: 21 + 36 + 5 = 62.
    expectRect(f->commentViewFrame(), 64, yT + 15, 249, 62);
    EXPECT_DOUBLE_EQ(f->cellHeight(), yT + 15 + 62 + 14);
}

TEST_F(FeedLayout, HeaderRowByTheScreensWidth) {
    // h = 0.75 W; the row is h + (h / 24 × 5 − 34) + 10.
    EXPECT_NEAR(QQFriendCircleHeaderCell::heightForWidth(320), 266, 0.01);
    EXPECT_NEAR(QQFriendCircleHeaderCell::heightForWidth(375), 315.84, 0.01);
}

}  // namespace
