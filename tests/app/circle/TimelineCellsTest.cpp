// The timeline cells bound through their frames: the day column in the device's zone, the
// dot and line at the frame's rectangles, a reused cell keeping only the new post's tiles,
// tile and text taps reported to the delegate, and a photo post with an empty photo list.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "circle/SelfDynamicCells.h"
#include "platform/i18n/TimeZone.h"
#include "platform/ui/UIScreen.h"
#include "platform/ui/packages/ImageLoader.h"
#include "platform/ui/text/Measurer.h"

namespace {

using platform::Value;
using namespace ui;

// One recorder stands in for the delegates of both cell kinds. The centre callback writes its URL
// with a "centre " prefix, so a test can tell which of the two interfaces was called.
struct Recorder : SelfDynamicInfoTopCellDelegate, SelfDynamicCentreCellDelegate {
    std::string image;
    std::shared_ptr<SelfDynamicTopCellFrame> frame;
    std::shared_ptr<SelfDynamicInfoTopCell> cell;
    void SelfDynamicInfoTopCellTextClicked(const std::shared_ptr<SelfDynamicTopCellFrame>& f,
                                           const std::shared_ptr<SelfDynamicInfoTopCell>& c) override {
        frame = f;
        cell = c;
    }
    void SelfDynamicInfoTopCellImageClicked(const std::string& url) override { image = url; }
    void SelfDynamicCentreCellImageClicked(const std::string& url) override { image = "centre " + url; }
};

class TimelineCells : public ::testing::Test {
protected:
    void SetUp() override {
        // Frames do their layout in setModel from measured text and the screen width, so these
        // settings must be in place before a test builds a frame.
        text::setMeasurer(std::make_shared<text::ScriptedMeasurer>());
        UIScreen::mainScreen()->setSize(CGSizeMake(320, 568));
        platform::TimeZone::setDefault("Asia/Shanghai");
    }
    void TearDown() override {
        // The measurer and the zone are shared by the whole process; without this they would carry
        // over into later tests.
        text::setMeasurer(nullptr);
        platform::TimeZone::setDefault(std::nullopt);
    }
    template <class Frame>
    static std::shared_ptr<Frame> frameOf(Value post) {
        auto f = std::make_shared<Frame>();
        // The model has to be set here, before a cell gets the frame, because the cell takes over
        // rectangles the frame has worked out from it.
        f->setModel(SelfDynamicModel::SelfDynamicModelWithDictionary(post));
        return f;
    }
    static std::shared_ptr<UIButton> tile(const SelfDynamicRowCell& cell, std::size_t i) {
        return std::dynamic_pointer_cast<UIButton>(cell.images->subviews().at(i));
    }
};

TEST_F(TimelineCells, FirstOfDayRowShowsTheDayAndRebindsOnlyTheNewTiles) {
    auto recorder = std::make_shared<Recorder>();
    auto cell = SelfDynamicInfoTopCell::cellWithTabelView(nullptr);
    EXPECT_EQ(cell->reuseIdentifier(), "SelfDynamicInfoTopCell");
    cell->delegate = recorder;
    // 7 March 2016, 09:00 in Shanghai.
    const Value nine{{"friend_dynamic", "nine"}, {"text_type", "1"}, {"friend_photos", "1,2,3,4,5,6,7,8,9"},
                     {"time", "1457312400"}, {"member_id", "42"}};
    cell->setCellFrame(frameOf<SelfDynamicTopCellFrame>(nine));
    EXPECT_EQ(cell->day()->text(), "07");
    EXPECT_EQ(cell->ym()->text(), "2016/03");
    EXPECT_EQ(cell->images->subviews().size(), 9u);
    EXPECT_EQ(cell->top->frame(), cell->cellFrame->topFrame);
    EXPECT_EQ(cell->centre->frame(), cell->cellFrame->centreFrame);
    EXPECT_FALSE(cell->top->image()->isMissing());

    // The same cell is bound again, from nine photos to two. text_type is a number here and the
    // string "1" above; both must count as a photo post.
    auto two = frameOf<SelfDynamicTopCellFrame>(Value{{"friend_dynamic", "two"}, {"text_type", 1}, {"friend_photos", "a.jpg,b.jpg"},
                                                      {"time", "0"}, {"member_id", "7"}});
    cell->setCellFrame(two);
    // Two and not eleven: the nine old tiles have to go when the new ones are added.
    ASSERT_EQ(cell->images->subviews().size(), 2u);
    ASSERT_EQ(cell->imageAry.size(), 2u);
    EXPECT_EQ(cell->text->text(), "two");
    EXPECT_EQ(cell->day()->text(), "01");  // time 0 in the device's zone
    cell->showImage(tile(*cell, 1));
    // The URL is built from member_id and the photo's name, here 7 and b.jpg. Its end alone is
    // compared, since the server root comes before it.
    EXPECT_TRUE(recorder->image.ends_with("data/upload/mobile/friendgroup/7/b.jpg")) << recorder->image;
    EXPECT_EQ(ImageLoader::imageURL(tile(*cell, 1)), recorder->image);
    cell->enterInformationForText();
    // The same frame object is expected, not an equal copy, and it is the one bound last.
    EXPECT_EQ(recorder->frame, two);
    EXPECT_EQ(recorder->cell, cell);
}

TEST_F(TimelineCells, MiddleRowWithAnEmptyPhotoListAndATextOnlyPost) {
    auto recorder = std::make_shared<Recorder>();
    auto cell = SelfDynamicCentreCell::cellWithTabelView(nullptr);
    cell->delegate = recorder;
    cell->setCellFrame(frameOf<SelfDynamicCentreCellFrame>(
        Value{{"friend_dynamic", "x"}, {"text_type", "1"}, {"friend_photos", ""}, {"member_id", "9"}}));
    // Splitting an empty list leaves one empty name, so one tile is made and its URL stops at the
    // member's folder.
    ASSERT_EQ(cell->images->subviews().size(), 1u);
    EXPECT_TRUE(cell->imageAry[0].ends_with("friendgroup/9/"));
    EXPECT_EQ(tile(*cell, 0)->backgroundColor(), UIColor::lightGrayColor());
    cell->showImage(tile(*cell, 0));
    EXPECT_EQ(recorder->image, "centre " + cell->imageAry[0]);
    EXPECT_EQ(cell->timeImageCentre->frame(), cell->cellFrame->timeImageFrameCentre);

    // text_type decides, not the list: a photo is named, yet "0" gives no tiles. The tile of the
    // previous binding must be gone as well.
    cell->setCellFrame(frameOf<SelfDynamicCentreCellFrame>(Value{{"friend_dynamic", "y"}, {"text_type", "0"}, {"friend_photos", "a"}}));
    EXPECT_TRUE(cell->images->subviews().empty());
    EXPECT_TRUE(cell->imageAry.empty());
}

}  // namespace
