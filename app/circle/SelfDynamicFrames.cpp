/*
 * Turns a post into fixed rectangles for the timeline's rows. The one-argument setModel measures
 * the text and forwards to the two-argument one, which places the text, then the photo block when
 * text_type is 1, and derives the row's height. The time line's strokes follow, since their length
 * depends on that height.
 */
#include "circle/SelfDynamicFrames.h"

#include <cfloat>

#include "platform/ui/NSAttributedString.h"
#include "platform/ui/NSStringDrawing.h"
#include "platform/ui/UIScreen.h"

using namespace ui;

namespace selfdynamic {

// The result is never empty and empty parts are kept: "a,,b" gives three names, "a," gives two.
// photoBlock counts these parts, so names and tiles match index by index.
std::vector<std::string> photoNames(const std::string& photos) {
    std::vector<std::string> names;
    std::size_t from = 0;
    while (true) {
        const auto comma = photos.find(',', from);
        names.push_back(photos.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
        if (comma == std::string::npos) break;
        from = comma + 1;
    }
    return names;
}

PhotoBlock photoBlock(const std::string& photos) {
    const std::size_t n = photoNames(photos).size();
    PhotoBlock block;
    // One row's width follows the count: two photos give 51 * 2 - 0.5 = 101.5. Four to six fill
    // two rows, 50 + 0.5 + 50 = 100.5 high.
    if (n <= 3) block.size = CGSizeMake(51.0 * double(n) - 0.5, 50);
    else if (n <= 6) block.size = CGSizeMake(151, 100.5);
    else block.size = CGSizeMake(151, 151);
    for (std::size_t i = 0; i < n; ++i) {
        // Index 4 lands at (50.5, 50.5). From the ninth on, tiles share the place at (101, 101),
        // which keeps one tile per name without growing the block.
        const std::size_t k = std::min<std::size_t>(i, 8);
        block.tiles.push_back(CGRectMake(double(k % 3) * 50.5, double(k / 3) * 50.5, 50, 50));
    }
    return block;
}

CGSize sizeWithText(const std::string& text, const UIFont& font, CGSize maxSize) {
    TextAttributes attributes;
    attributes.font = font;
    return boundingRectWithSize(text, maxSize, NSStringDrawingUsesLineFragmentOrigin, attributes).size;
}

}  // namespace selfdynamic

namespace {

double timelineWidth() { return UIScreen::mainScreen()->bounds().size.width; }

}  // namespace

double selfdynamic::textHeight(const SelfDynamicModel& m) {
    // 62 is the text's left edge at 54 plus 8 at the right; it must equal the width the rows give
    // textFrame, or lines would wrap differently from the measurement.
    return sizeWithText(m.friend_dynamic, UIFont::systemFontOfSize(14), CGSizeMake(timelineWidth() - 62, DBL_MAX)).height;
}

void SelfDynamicCellFrame::setModel(std::shared_ptr<SelfDynamicModel> model) {
    const double h = model ? selfdynamic::textHeight(*model) : 0;
    setModel(std::move(model), h);
}

void SelfDynamicCellFrame::setModel(std::shared_ptr<SelfDynamicModel> model, double h) {
    model_ = std::move(model);
    const double w = timelineWidth();
    timeLabelFrameDay = CGRectMake(8, 1, 38, 21);
    timeLabelFrameYM = CGRectMake(8, 22, 38, 12);
    textFrame = CGRectMake(54, 8, w - 62, h);
    cellHeight = h + 16;
    imagesFrame.clear();
    if (model_->text_type == 1) {
        const auto block = selfdynamic::photoBlock(model_->friend_photos);
        imageFrame = CGRectMake(54, h + 11, block.size.width, block.size.height);
        imagesFrame = block.tiles;
        // Text 17 high with two photos gives 17 + 11 + 50 + 3 = 81.
        cellHeight = h + 11 + block.size.height + 3;
    }
    timeImageFrameTop = CGRectMake(25, 34, 4, 4);
    // The line starts at 38 and the last dot takes 4, so a row of 81 gets a line of 39 that meets
    // the dot at 77. A row of 42 or less has no room for both and becomes 39 high.
    if (cellHeight - 42 <= 0) {
        cellHeight = 39;
    } else {
        timeImageFrameCentre = CGRectMake(26.5, 38, 1, cellHeight - 42);
        timeImageFrameBottom = CGRectMake(25, cellHeight - 4, 4, 4);
    }
}

void SelfDynamicTopCellFrame::setModel(std::shared_ptr<SelfDynamicModel> model) {
    const double h = model ? selfdynamic::textHeight(*model) : 0;
    setModel(std::move(model), h);
}

void SelfDynamicTopCellFrame::setModel(std::shared_ptr<SelfDynamicModel> model, double h) {
    model_ = std::move(model);
    const double w = timelineWidth();
    dayFrame = CGRectMake(8, 1, 38, 21);
    ymFrame = CGRectMake(8, 22, 38, 12);
    textFrame = CGRectMake(54, 8, w - 62, h);
    cellHeight = h + 16;
    imagesFrame.clear();
    if (model_->text_type == 1) {
        const auto block = selfdynamic::photoBlock(model_->friend_photos);
        imageFrame = CGRectMake(54, h + 11, block.size.width, block.size.height);
        imagesFrame = block.tiles;
        cellHeight = h + 11 + block.size.height + 3;
    }
    topFrame = CGRectMake(25, 34, 4, 4);
    // There is no closing dot: the line runs to the row's lower edge, where the day's next post
    // carries it on.
    if (cellHeight - 38 <= 0) cellHeight = 39;
    else centreFrame = CGRectMake(26.5, 38, 1, cellHeight - 38);
}

void SelfDynamicCentreCellFrame::setModel(std::shared_ptr<SelfDynamicModel> model) {
    const double h = model ? selfdynamic::textHeight(*model) : 0;
    setModel(std::move(model), h);
}

void SelfDynamicCentreCellFrame::setModel(std::shared_ptr<SelfDynamicModel> model, double h) {
    model_ = std::move(model);
    const double w = timelineWidth();
    timeImageFrameTop = CGRectMake(25, 1, 4, 4);
    textFrame = CGRectMake(54, 1, w - 62, h);
    cellHeight = h + 9;
    imagesFrame.clear();
    if (model_->text_type == 1) {
        const auto block = selfdynamic::photoBlock(model_->friend_photos);
        imageFrame = CGRectMake(54, h + 4, block.size.width, block.size.height);
        imagesFrame = block.tiles;
        cellHeight = h + 4 + block.size.height + 3;
    }
    // Spans the whole row so that neighbouring lines join without a gap; cellHeight must be final
    // by now.
    timeImageFrameCentre = CGRectMake(26.5, 0, 1, cellHeight);
}

void SelfDynamicBottomCellFrame::setModel(std::shared_ptr<SelfDynamicModel> model) {
    const double h = model ? selfdynamic::textHeight(*model) : 0;
    setModel(std::move(model), h);
}

void SelfDynamicBottomCellFrame::setModel(std::shared_ptr<SelfDynamicModel> model, double h) {
    model_ = std::move(model);
    const double w = timelineWidth();
    timeImageFrameTop = CGRectMake(25, 1, 4, 4);
    textFrame = CGRectMake(54, 1, w - 62, h);
    cellHeight = h + 9;
    imagesFrame.clear();
    if (model_->text_type == 1) {
        const auto block = selfdynamic::photoBlock(model_->friend_photos);
        imageFrame = CGRectMake(54, h + 4, block.size.width, block.size.height);
        imagesFrame = block.tiles;
        cellHeight = h + 4 + block.size.height + 3;
    }
    // Stops 4 short of the row's end, where the closing dot ends the day's line.
    timeImageFrameCentre = CGRectMake(26.5, 0, 1, cellHeight - 4);
    timeImageFrameBottom = CGRectMake(25, cellHeight - 4, 4, 4);
}
