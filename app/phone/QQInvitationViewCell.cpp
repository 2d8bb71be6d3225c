/*
 * Builds an invitation row in code and fills it for a contact. The make function lays out the
 * subviews once; assignWithName then changes only the texts, so a reused row keeps its layout.
 */
#include "phone/QQInvitationViewCell.h"

#include "phone/QQPhoneCells.h"
#include "platform/ui/UIFont.h"

using namespace ui;

std::shared_ptr<QQInvitationViewCell> QQInvitationViewCell::make(const std::string& reuseIdentifier) {
    auto cell = makeCell<QQInvitationViewCell>(UITableViewCellStyleDefault, reuseIdentifier);
    // The frame comes first because the sizes below are taken from the content view's width. At a
    // width of 320 the labels run from 15 to 235 and the button from 245 to 305.
    cell->setFrame(CGRectMake(0, 0, 320, 60));
    cell->setSelectionStyle(UITableViewCellSelectionStyleDefault);
    const auto& content = cell->contentView();
    const double w = content->bounds().size.width;
    auto label = [&](const char* id, CGRect frame, double size, const UIColor& colour) {
        auto l = UILabel::initWithFrame(frame);
        l->setAccessibilityIdentifier(id);
        l->setFont(UIFont::systemFontOfSize(size));
        l->setTextColor(colour);
        l->setAutoresizingMask(UIViewAutoresizingFlexibleWidth);
        content->addSubview(l);
        return l;
    };
    cell->nameLabel = label("nameLabel", CGRectMake(15, 9, w - 100, 22), 16, UIColor::blackColor());
    cell->phoneLabel = label("phoneLabel", CGRectMake(15, 33, w - 100, 18), 14, UIColor::grayColor());
    auto button = UIButton::buttonWithType(UIButtonTypeCustom);
    button->setAccessibilityIdentifier("invitationBtn");
    button->setFrame(CGRectMake(w - 75, 15, 60, 30));
    // The button keeps its distance from the right edge while the labels stretch, so the gap of 10
    // between them survives other widths.
    button->setAutoresizingMask(UIViewAutoresizingFlexibleLeftMargin);
    button->setTitle("邀请", UIControlStateNormal);
    button->titleLabel()->setFont(UIFont::systemFontOfSize(15));
    button->layer()->cornerRadius = 4;
    button->layer()->borderWidth = 1;
    button->layer()->borderColor = QQPhoneAccentColor();
    // The row reacts, not the button.
    button->setUserInteractionEnabled(false);
    for (const auto state : {UIControlStateNormal, UIControlStateDisabled})
        button->setTitleColor(QQPhoneAccentColor(), state);
    content->addSubview(button);
    // The cell's members are weak; the content view owns the subviews.
    cell->invitationBtn = button;
    return cell;
}

// Both texts are overwritten, so nothing of the row's previous contact remains.
void QQInvitationViewCell::assignWithName(const std::string& name, const std::string& phoneNumber) {
    if (auto l = nameLabel.lock()) l->setText(name);
    if (auto l = phoneLabel.lock()) l->setText(phoneNumber);
}
