/*
 * Builds a list cell's separator and long-press recognizer, places its parts at each layout pass,
 * and fills name and picture from a user name. A long press reaches the delegate only while both a
 * delegate and a row are set.
 */
#include "chat/BaseTableViewCell.h"

#include "chat/UILabel+Prase.h"
#include "chat/UIImageView+HeadImage.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UILongPressGestureRecognizer.h"

using namespace ui;

void BaseTableViewCell::initialize() {
    UITableViewCell::initialize();
    bottomLineView_ = UIView::initWithFrame(CGRectZero);
    bottomLineView_->setBackgroundColor(UIColor::colorWithRed(207 / 255.0, 210 / 255.0, 213 / 255.0, 0.7));
    contentView()->addSubview(bottomLineView_);
    textLabel()->setBackgroundColor(UIColor::clearColor());
    addGestureRecognizer(
        UILongPressGestureRecognizer::initWithTarget(selfAs<BaseTableViewCell>(), &BaseTableViewCell::headerLongPress));
}

void BaseTableViewCell::layoutSubviews() {
    UITableViewCell::layoutSubviews();
    // Placed after the superclass's layout, which would otherwise overwrite these frames. The
    // picture spans x 10 to 44, so the name starts at 54.
    imageView()->setFrame(CGRectMake(10, 8, 34, 34));
    const CGRect text = textLabel()->frame();
    textLabel()->setFrame(CGRectMake(CGRectGetMaxX(imageView()->frame()) + 10, text.origin.y, text.size.width,
                                     text.size.height));
    const CGRect content = contentView()->bounds();
    bottomLineView_->setFrame(CGRectMake(0, content.size.height - 1, content.size.width, 1));
}

void BaseTableViewCell::headerLongPress(const std::shared_ptr<UIGestureRecognizer>& recognizer) {
    // A held press reports several states; acting on the first alone gives one call per press.
    if (!recognizer || recognizer->state() != UIGestureRecognizerStateBegan || !indexPath_) return;
    if (auto d = delegate()) d->cellImageViewLongPressAtIndexPath(*indexPath_);
}

void BaseTableViewCell::setUsername(const std::string& username) {
    username_ = username;
    setTextWithUsername(*textLabel(), username);
    // The image on show becomes the placeholder, so callers set a default picture first; a reused
    // cell would otherwise offer the previous row's.
    imageWithUsername(imageView(), username, imageView()->image());
}
