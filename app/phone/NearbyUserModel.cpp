/*
 * Turns a member record into the text and rectangles of its row: modelWithDic copies the record,
 * then setModel measures the name and the distance and derives the frames from those sizes.
 */
#include "phone/NearbyUserModel.h"

#include <limits>

#include "platform/ui/NSStringDrawing.h"
#include "platform/ui/UIFont.h"
#include "platform/ui/UIScreen.h"

using namespace ui;

namespace {

CGSize measure(const std::string& text, const UIFont& font, CGSize maxSize) {
    TextAttributes attributes;
    attributes.font = font;
    return boundingRectWithSize(text, maxSize, NSStringDrawingUsesLineFragmentOrigin, attributes).size;
}

}  // namespace

std::shared_ptr<NearbyUserModel> NearbyUserModel::modelWithDic(const api::NearbyMember& member) {
    auto model = std::make_shared<NearbyUserModel>();
    static_cast<api::NearbyMember&>(*model) = member;
    return model;
}

std::string NearbyUserModel::sexImageName() const {
    return member_sex.empty() || member_sex == "男" ? "sex_nan_nearby" : "sex_nv_nearby";
}

// The model must not be null. The frames are computed here once, so a later change to the model
// needs another setModel.
void NearbyUserCellFrame::setModel(std::shared_ptr<NearbyUserModel> model) {
    model_ = std::move(model);
    const double screenWidth = UIScreen::mainScreen()->bounds().size.width;
    const double unbounded = std::numeric_limits<double>::max();
    iconFrame = CGRectMake(8, 8, 70, 70);
    const CGSize nick = measure(model_->displayName(), UIFont::boldSystemFontOfSize(15),
                                CGSizeMake(screenWidth - 194, unbounded));
    // A name measured at 60 by 18 puts the sex icon at x 146 (82 + 60 + 4) with side 18, and the
    // distance line at y 30 (18 + 12).
    nickFrame = CGRectMake(82, 8, nick.width, nick.height);
    sexImageFrame = CGRectMake(82 + nick.width + 4, 8, nick.height, nick.height);
    const CGSize dist = measure(model_->distanceText(), UIFont::systemFontOfSize(13),
                                CGSizeMake(screenWidth - 82, unbounded));
    distanceFrame = CGRectMake(82, nick.height + 12, dist.width, dist.height);
    cellHeight = kCellHeight;
}
