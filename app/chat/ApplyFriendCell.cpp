#include "chat/ApplyFriendCell.h"

#include "base/AppStrings.h"
#include "platform/ui/NSStringDrawing.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/UILabel.h"

using namespace ui;

namespace {

std::shared_ptr<UIButton> answerButton(const std::string& title, double r, double g, double b, const char* id) {
    auto button = UIButton::buttonWithType(UIButtonTypeCustom);
    button->setFrame(CGRectMake(0, 0, 50, 30));
    button->setBackgroundColor(UIColor::colorWithRed(r / 255.0, g / 255.0, b / 255.0, 1));
    button->setTitle(title, UIControlStateNormal);
    button->setTitleColor(UIColor::whiteColor(), UIControlStateNormal);
    button->titleLabel()->setFont(UIFont::systemFontOfSize(14));
    button->setClipsToBounds(true);
    button->setAccessibilityIdentifier(id);
    return button;
}

}  // namespace

void ApplyFriendCell::initialize() {
    UITableViewCell::initialize();
    headerImageView_ = UIImageView::initWithFrame(CGRectMake(10, 10, 40, 40));
    headerImageView_->setBackgroundColor(UIColor::clearColor());
    headerImageView_->setClipsToBounds(true);
    headerImageView_->layer()->cornerRadius = 5;
    contentView()->addSubview(headerImageView_);

    titleLabel_ = UILabel::initWithFrame(CGRectZero);
    titleLabel_->setBackgroundColor(UIColor::clearColor());
    titleLabel_->setTextColor(UIColor::blackColor());
    titleLabel_->setFont(UIFont::boldSystemFontOfSize(15));
    titleLabel_->setAccessibilityIdentifier("applyTitle");
    contentView()->addSubview(titleLabel_);

    contentLabel_ = UILabel::initWithFrame(CGRectZero);
    contentLabel_->setBackgroundColor(UIColor::clearColor());
    contentLabel_->setTextColor(UIColor::grayColor());
    contentLabel_->setFont(UIFont::systemFontOfSize(14));
    contentLabel_->setNumberOfLines(0);
    contentLabel_->setAccessibilityIdentifier("applyReason");
    contentView()->addSubview(contentLabel_);

    addButton_ = answerButton(appString("accept"), 10, 82, 104, "applyAccept");
    addButton_->addTarget(selfAs<ApplyFriendCell>(), &ApplyFriendCell::addFriendAction, UIControlEventTouchUpInside);
    contentView()->addSubview(addButton_);
    refuseButton_ = answerButton(appString("reject"), 87, 186, 205, "applyRefuse");
    refuseButton_->addTarget(selfAs<ApplyFriendCell>(), &ApplyFriendCell::refuseFriendAction,
                             UIControlEventTouchUpInside);
    contentView()->addSubview(refuseButton_);

    bottomLineView_ = UIView::initWithFrame(CGRectZero);
    bottomLineView_->setBackgroundColor(UIColor::colorWithRed(207 / 255.0, 210 / 255.0, 213 / 255.0, 0.7));
    contentView()->addSubview(bottomLineView_);
}

void ApplyFriendCell::layoutSubviews() {
    UITableViewCell::layoutSubviews();
    const CGRect content = contentView()->bounds();
    const double w = content.size.width, h = content.size.height;
    const double p = CGRectGetMaxX(headerImageView_->frame());
    addButton_->setFrame(CGRectMake(w - 60, (h - 30) / 2, 50, 30));
    refuseButton_->setFrame(CGRectMake(w - 120, (h - 30) / 2, 50, 30));
    bottomLineView_->setFrame(CGRectMake(0, h - 1, w, 1));
    const double x = p + 10, width = w - 120 - x;
    if (!contentLabel_->text().empty()) {
        titleLabel_->setFrame(CGRectMake(x, 10, width, 20));
        contentLabel_->setFrame(CGRectMake(x, 30, width, h - 20 - 20));
    } else {
        titleLabel_->setFrame(CGRectMake(x, 10, width, h - 20));
        contentLabel_->setFrame(CGRectZero);
    }
}

double ApplyFriendCell::heightWithContent(const std::optional<std::string>& content) {
    if (!content || content->empty()) return 60;
    const double h =
        sizeWithFont(*content, UIFont::systemFontOfSize(14), CGSizeMake(140, 0), NSLineBreakByCharWrapping).height;
    return h > 20 ? h + 40 : 60;
}

void ApplyFriendCell::addFriendAction() {
    if (auto d = delegate.lock(); d && indexPath) d->applyCellAddFriendAtIndexPath(*indexPath);
}

void ApplyFriendCell::refuseFriendAction() {
    if (auto d = delegate.lock(); d && indexPath) d->applyCellRefuseFriendAtIndexPath(*indexPath);
}
