/*
 * Adds a coloured tag to the base cell. The tag is built once in initialize, and each layout pass
 * centres it vertically and shortens the text so the two do not overlap.
 */
#include "chat/AddFriendCell.h"

#include "base/AppStrings.h"
#include "platform/ui/UILabel.h"

using namespace ui;

void AddFriendCell::initialize() {
    BaseTableViewCell::initialize();
    // Starts 60 points from the right edge and is 50 wide, which leaves a margin of 10.
    addLabel_ = UILabel::initWithFrame(CGRectMake(bounds().size.width - 60, 0, 50, 30));
    addLabel_->setBackgroundColor(UIColor::colorWithRed(10 / 255.0, 82 / 255.0, 104 / 255.0, 1));
    addLabel_->setTextAlignment(NSTextAlignmentCenter);
    addLabel_->setTextColor(UIColor::whiteColor());
    addLabel_->setText(appString("add"));
    addLabel_->setFont(UIFont::systemFontOfSize(14));
    addLabel_->setAccessibilityIdentifier("addFriendAdd");
    contentView()->addSubview(addLabel_);
}

void AddFriendCell::layoutSubviews() {
    BaseTableViewCell::layoutSubviews();
    const CGRect text = textLabel()->frame();
    // The base layout has to place the text label first; this then takes 70 points off its width
    // to make room for the tag.
    textLabel()->setFrame(CGRectMake(text.origin.x, text.origin.y, text.size.width - 70, text.size.height));
    const CGRect add = addLabel_->frame();
    // Only the vertical place is worked out again (y = 10 in a 50-point row); x stays as
    // initialize set it.
    addLabel_->setFrame(CGRectMake(add.origin.x, (bounds().size.height - 30) / 2, 50, 30));
}
