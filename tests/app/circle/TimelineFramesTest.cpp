// The timeline rows' frames and the detail row's frame with scripted text sizes: the line and
// height of a first-of-day row with one and two lines, the photo blocks and tiles by count, the
// middle, last and one-post rows, and the detail row's time text by calendar fields (a pinned
// zone), its button row on a 320 screen, photos and an unknown text_type.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "circle/SelfDynamicCommentCellFrame.h"
#include "circle/SelfDynamicFrames.h"
#include "circle/SelfDynamicTableViewController.h"
#include "platform/Clock.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/i18n/TimeZone.h"
#include "platform/ui/UIScreen.h"
#include "platform/ui/text/Measurer.h"

namespace {

using platform::Value;
using namespace ui;

void expectTimelineRect(CGRect r, double x, double y, double w, double h) {
    // The tolerance is there for positions that are thirds of a gap, such as 159.67 in the detail
    // row.
    EXPECT_NEAR(r.origin.x, x, 0.01);
    EXPECT_NEAR(r.origin.y, y, 0.01);
    EXPECT_NEAR(r.size.width, w, 0.01);
    EXPECT_NEAR(r.size.height, h, 0.01);
}

class TimelineFrames : public ::testing::Test {
protected:
    void SetUp() override {
        // Kept as a member so that a test can script the size of each text; this has to happen
        // before setModel, which measures.
        measurer_ = std::make_shared<text::ScriptedMeasurer>();
        text::setMeasurer(measurer_);
        UIScreen::mainScreen()->setSize(CGSizeMake(320, 568));
        platform::TimeZone::setDefault("Asia/Shanghai");
    }
    void TearDown() override {
        text::setMeasurer(nullptr);
        platform::TimeZone::setDefault(std::nullopt);
        platform::UserDefaults::standardUserDefaults().removeObjectForKey("username");
    }
    static std::shared_ptr<SelfDynamicModel> post(Value fields) {
        return SelfDynamicModel::SelfDynamicModelWithDictionary(fields);
    }
    std::shared_ptr<text::ScriptedMeasurer> measurer_;
};

TEST_F(TimelineFrames, FirstOfDayRowLineAndHeight) {
    measurer_->setSize("one line", CGSizeMake(60, 17));
    measurer_->setSize("two lines", CGSizeMake(250, 34));
    SelfDynamicTopCellFrame one;
    one.setModel(post(Value{{"friend_dynamic", "one line"}, {"text_type", "0"}}));
    // The text would need 17 + 16 = 33, less than the day column, whose dot ends at 34 + 4 = 38.
    // The row therefore stays at 39, and the line's rectangle is zero.
    EXPECT_EQ(one.cellHeight, 39);
    expectTimelineRect(one.centreFrame, 0, 0, 0, 0);
    // Day, month and dot are stacked without gaps: 1 + 21 = 22, then 22 + 12 = 34. The dot is
    // centred under them, 25 + 2 = 8 + 38 / 2 = 27, and so is the line, at 26.5 with a width of 1.
    expectTimelineRect(one.dayFrame, 8, 1, 38, 21);
    expectTimelineRect(one.ymFrame, 8, 22, 38, 12);
    expectTimelineRect(one.topFrame, 25, 34, 4, 4);
    expectTimelineRect(one.textFrame, 54, 8, 258, 17);

    SelfDynamicTopCellFrame two;
    two.setModel(post(Value{{"friend_dynamic", "two lines"}, {"text_type", 0}}));
    EXPECT_EQ(two.cellHeight, 34 + 16);
    // The line begins where the dot ends, at 38, and runs to the bottom edge: 50 - 38 = 12.
    expectTimelineRect(two.centreFrame, 26.5, 38, 1, 34 - 22);

    // With photos: the block under the text, the line to the bottom edge.
    SelfDynamicTopCellFrame photos;
    photos.setModel(post(Value{{"friend_dynamic", "two lines"}, {"text_type", "1"}, {"friend_photos", "a,b,c,d"}}));
    expectTimelineRect(photos.imageFrame, 54, 34 + 11, 151, 100.5);
    EXPECT_DOUBLE_EQ(photos.cellHeight, 34 + 11 + 100.5 + 3);
    expectTimelineRect(photos.centreFrame, 26.5, 38, 1, photos.cellHeight - 38);
}

TEST_F(TimelineFrames, PhotoBlocksByCount) {
    struct Row {
        std::string photos;
        double w, h;
    };
    // Up to three photos share one row of width 51n - 0.5, so three give 152.5. The rows with five
    // to nine photos have the span of three tiles instead, 2 * 50.5 + 50 = 151, and each further
    // row of tiles adds 50.5 to the height. An empty string counts as one photo.
    const Row rows[] = {{"a", 50.5, 50}, {"a,b", 101.5, 50}, {"a,b,c", 152.5, 50}, {"", 50.5, 50},
                        {"1,2,3,4,5", 151, 100.5}, {"1,2,3,4,5,6", 151, 100.5}, {"1,2,3,4,5,6,7", 151, 151},
                        {"1,2,3,4,5,6,7,8,9", 151, 151}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.photos);
        const auto block = selfdynamic::photoBlock(row.photos);
        EXPECT_DOUBLE_EQ(block.size.width, row.w);
        EXPECT_DOUBLE_EQ(block.size.height, row.h);
    }
    const auto five = selfdynamic::photoBlock("1,2,3,4,5");
    ASSERT_EQ(five.tiles.size(), 5u);
    // Tiles fill rows of three at a step of 50.5: index 4 is column 1, row 1, so (50.5, 50.5).
    const double xy[][2] = {{0, 0}, {50.5, 0}, {101, 0}, {0, 50.5}, {50.5, 50.5}};
    for (std::size_t i = 0; i < 5; ++i) expectTimelineRect(five.tiles[i], xy[i][0], xy[i][1], 50, 50);
    const auto ten = selfdynamic::photoBlock("0,1,2,3,4,5,6,7,8,9");
    ASSERT_EQ(ten.tiles.size(), 10u);
    expectTimelineRect(ten.tiles[8], 101, 101, 50, 50);
    expectTimelineRect(ten.tiles[9], 101, 101, 50, 50);  // past the ninth: the ninth's place
}

TEST_F(TimelineFrames, MiddleLastAndOnePostRows) {
    measurer_->setSize("text", CGSizeMake(100, 34));
    SelfDynamicCentreCellFrame centre;
    centre.setModel(post(Value{{"friend_dynamic", "text"}, {"text_type", "1"}, {"friend_photos", "a,b"}}));
    expectTimelineRect(centre.textFrame, 54, 1, 258, 34);
    expectTimelineRect(centre.imageFrame, 54, 38, 101.5, 50);
    // The block starts 4 below the text's height, at 34 + 4 = 38, and 3 are left under it, 91 in
    // all. The line spans the whole row so that it meets the rows above and below.
    EXPECT_DOUBLE_EQ(centre.cellHeight, 34 + 4 + 50 + 3);
    expectTimelineRect(centre.timeImageFrameCentre, 26.5, 0, 1, centre.cellHeight);

    SelfDynamicBottomCellFrame bottom;
    bottom.setModel(post(Value{{"friend_dynamic", "text"}, {"text_type", "0"}}));
    EXPECT_DOUBLE_EQ(bottom.cellHeight, 34 + 9);
    expectTimelineRect(bottom.timeImageFrameCentre, 26.5, 0, 1, 39);
    expectTimelineRect(bottom.timeImageFrameBottom, 25, 39, 4, 4);

    SelfDynamicCellFrame single;
    single.setModel(post(Value{{"friend_dynamic", "text"}, {"text_type", "0"}}));
    // The height follows the first-of-day rule, 34 + 16 = 50, but the lowest 4 hold a dot, so the
    // line gets 50 - 38 - 4 = 8.
    EXPECT_DOUBLE_EQ(single.cellHeight, 50);
    expectTimelineRect(single.timeImageFrameCentre, 26.5, 38, 1, 8);
    expectTimelineRect(single.timeImageFrameBottom, 25, 46, 4, 4);
    measurer_->setSize("short", CGSizeMake(10, 17));
    SelfDynamicCellFrame shortOne;
    shortOne.setModel(post(Value{{"friend_dynamic", "short"}, {"text_type", "0"}}));
    EXPECT_EQ(shortOne.cellHeight, 39);
    // At the minimum height of 39 there is no room between 38 and a dot at the bottom, so the
    // line's rectangle is zero.
    expectTimelineRect(shortOne.timeImageFrameCentre, 0, 0, 0, 0);
}

TEST_F(TimelineFrames, DetailRowTimeTextButtonsAndKinds) {
    auto clock = std::make_shared<platform::ManualClock>();
    // timeText picks its format by comparing with the current day, so the clock is pinned; with
    // the real one the expected texts would depend on the day of the run.
    platform::Clock::install(clock);
    // 2016-06-15 10:00 in Shanghai.
    clock->setSecondsSince1970(1465956000);
    struct Row {
        long time;
        std::string text;
    };
    const Row rows[] = {{1465952700, "09:05"},               // today
                        {1465865940, "06月14日 08:59"},       // yesterday
                        {1457357400, "03月07日 21:30"},       // this year
                        {1425735000, "2015年03月07日 21:30"}};  // an earlier year
    for (const auto& row : rows) EXPECT_EQ(SelfDynamicCommentCellFrame::timeText(std::to_string(row.time)), row.text);
    // The second argument picks the part: 0 is the day, 1 the month, 2 the year. 4 names no part
    // and gives an empty text.
    EXPECT_EQ(SelfDynamicCommentCellFrame::returnTime("1457357400", 0), "07");
    EXPECT_EQ(SelfDynamicCommentCellFrame::returnTime("1457357400", 2) + "/" +
                  SelfDynamicCommentCellFrame::returnTime("1457357400", 1),
              "2016/03");
    EXPECT_EQ(SelfDynamicCommentCellFrame::returnTime("1457357400", 4), "");

    measurer_->setSize("post", CGSizeMake(80, 18));
    measurer_->setSize("09:05", CGSizeMake(32, 16));
    measurer_->setSize("06月14日 08:59", CGSizeMake(80, 16));
    // Ownership in the detail row goes by the default named username, while RecordsTest.cpp signs
    // its member in under keyUsername. A test that needs both has to store both.
    platform::UserDefaults::standardUserDefaults().setObject("username", "me");
    SelfDynamicCommentCellFrame other;
    other.setModel(post(Value{{"friend_dynamic", "post"}, {"text_type", "0"}, {"time", "1465952700"}, {"member_name", "pal"}}));
    expectTimelineRect(other.textFrame, 66, 31, 246, 18);
    expectTimelineRect(other.timeFrame, 66, 52, 32, 16);
    expectTimelineRect(other.deleteFrame, 0, 0, 0, 0);  // another's post: the slot stays reserved
    // The time ends at 66 + 32 = 98; after 2 more comes the delete slot, 30 wide, up to 130.
    // Report sits at the right, 320 - 8 - 30 = 282. Of the 152 between them the two buttons take
    // 25 and 38, and the remaining 89 is split into three gaps of 29.67. So good starts at 130 +
    // 29.67 = 159.67, and one more button and gap lead to 214.33.
    expectTimelineRect(other.goodFrame, 159.67, 52, 25, 16);
    expectTimelineRect(other.commentFrame, 214.33, 52, 38, 16);
    expectTimelineRect(other.reportFrame, 282, 52, 30, 16);
    EXPECT_DOUBLE_EQ(other.cellHeight, 52 + 16 + 8);

    SelfDynamicCommentCellFrame mine;
    mine.setModel(post(Value{{"friend_dynamic", "post"}, {"text_type", "1"}, {"friend_photos", "a,b,c,d"},
                             {"time", "1465865940"}, {"member_name", "me"}}));
    expectTimelineRect(mine.imageFrame, 66, 52, 151, 100.5);
    expectTimelineRect(mine.timeFrame, 66, 52 + 100.5 + 3, 80, 16);
    expectTimelineRect(mine.deleteFrame, 148, 155.5, 30, 16);
    // A photo post leaves 3 below the buttons, against 8 for the text post above.
    EXPECT_DOUBLE_EQ(mine.cellHeight, 155.5 + 16 + 3);

    SelfDynamicCommentCellFrame odd;
    odd.setModel(post(Value{{"friend_dynamic", "post"}, {"text_type", "2"}, {"time", "1465952700"}}));
    // An unknown kind gets its text placed but not what follows it: the time's rectangle and the
    // height stay zero.
    EXPECT_EQ(odd.cellHeight, 0);
    expectTimelineRect(odd.timeFrame, 0, 0, 0, 0);
    expectTimelineRect(odd.textFrame, 66, 31, 246, 18);
    platform::Clock::install(nullptr);
}

TEST_F(TimelineFrames, APagesFourFramesOfAPostShareOneMeasurement) {
    measurer_->setSize("one", CGSizeMake(40, 18));
    measurer_->setSize("two lines", CGSizeMake(250, 36));
    // The two posts take different branches: the first stays at the minimum height without a line,
    // the second has photos and a line.
    for (const Value& fields : {Value{{"friend_dynamic", "one"}, {"text_type", "0"}},
                                Value{{"friend_dynamic", "two lines"}, {"text_type", "1"}, {"friend_photos", "a,b,c,d"}}}) {
        SCOPED_TRACE(fields.dump());
        const auto p = post(fields);
        const auto shared = SelfDynamicTableViewController::framesOf(p);
        SelfDynamicCellFrame info;
        SelfDynamicTopCellFrame top;
        SelfDynamicCentreCellFrame centre;
        SelfDynamicBottomCellFrame bottom;
        info.setModel(p);
        top.setModel(p);
        centre.setModel(p);
        bottom.setModel(p);
        // The frame holds the very same model object. The rectangles below are compared exactly
        // with frames built one by one, so whatever framesOf shares must not change a number.
        EXPECT_EQ(shared.info->model(), p);
        EXPECT_EQ(shared.info->textFrame, info.textFrame);
        EXPECT_EQ(shared.info->cellHeight, info.cellHeight);
        EXPECT_EQ(shared.info->timeImageFrameBottom, info.timeImageFrameBottom);
        EXPECT_EQ(shared.top->textFrame, top.textFrame);
        EXPECT_EQ(shared.top->centreFrame, top.centreFrame);
        EXPECT_EQ(shared.centre->imageFrame, centre.imageFrame);
        EXPECT_EQ(shared.centre->cellHeight, centre.cellHeight);
        EXPECT_EQ(shared.bottom->timeImageFrameBottom, bottom.timeImageFrameBottom);
        EXPECT_EQ(shared.bottom->cellHeight, bottom.cellHeight);
    }
}

TEST_F(TimelineFrames, DetailTimeTextFollowsTheDevicesZoneWhenItChanges) {
    auto clock = std::make_shared<platform::ManualClock>();
    platform::Clock::install(clock);
    clock->setSecondsSince1970(1465956000);  // 2016-06-15 02:00 UTC, 10:00 in Shanghai
    EXPECT_EQ(SelfDynamicCommentCellFrame::timeText("1465952700"), "09:05");
    // The clock stands still while the zone moves: 09:05 less 8 hours is 01:05. Anything timeText
    // keeps between calls, such as a formatter, has to follow the change, and again on the way
    // back.
    platform::TimeZone::setDefault("UTC");
    EXPECT_EQ(SelfDynamicCommentCellFrame::timeText("1465952700"), "01:05");
    EXPECT_EQ(SelfDynamicCommentCellFrame::timeText("1465865940"), "06月14日 00:59");
    platform::TimeZone::setDefault("Asia/Shanghai");
    EXPECT_EQ(SelfDynamicCommentCellFrame::timeText("1465952700"), "09:05");
    platform::Clock::install(nullptr);
}

}  // namespace
