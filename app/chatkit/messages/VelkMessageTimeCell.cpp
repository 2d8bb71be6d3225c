/*
 * Shows a time text in a centred label and lets its font and colour be set for the whole class or
 * for one cell. Making a cell through initWithStyle first registers the class-wide defaults, then
 * builds the cell, whose initialize creates the label from the stored font and colour. The font
 * and colour setters work before and after that point; setTitle needs the label to exist.
 */
#include "chatkit/messages/VelkMessageTimeCell.h"

#include "platform/ui/NSLayoutConstraint.h"

using namespace ui;

namespace {
bool timeDefaultsRecorded = false;
}

ui::UIAppearance<VelkMessageTimeCell>& VelkMessageTimeCell::appearance() {
    // Hooked once per process. A reset clears the flag, so the next call here registers the
    // defaults again.
    static const bool hooked = [] {
        ui::appearance::addResetter([] { timeDefaultsRecorded = false; });
        return true;
    }();
    (void)hooked;
    auto& proxy = UIAppearance<VelkMessageTimeCell>::shared();
    // Without the flag each call would write the defaults over values set on the proxy since.
    if (!timeDefaultsRecorded) {
        timeDefaultsRecorded = true;
        proxy.set(&VelkMessageTimeCell::setTitleLabelColor, UIColor::grayColor());
        proxy.set(&VelkMessageTimeCell::setTitleLabelFont, UIFont::systemFontOfSize(12));
    }
    return proxy;
}

std::shared_ptr<VelkMessageTimeCell> VelkMessageTimeCell::initWithStyle(UITableViewCellStyle style,
                                                                        std::string reuseIdentifier) {
    // Called for its side effect: the defaults must be on the proxy before the cell is made.
    appearance();
    return makeCell<VelkMessageTimeCell>(style, std::move(reuseIdentifier));
}

void VelkMessageTimeCell::initialize() {
    UITableViewCell::initialize();
    setBackgroundColor(UIColor::clearColor());
    titleLabel = UILabel::initWithFrame(CGRectZero);
    titleLabel->setTextAlignment(NSTextAlignmentCenter);
    titleLabel->setBackgroundColor(UIColor::clearColor());
    // Takes over values set while there was no label yet.
    titleLabel->setTextColor(titleLabelColor_);
    titleLabel->setFont(titleLabelFont_);
    const auto content = contentView();
    content->addSubview(titleLabel);
    auto eq = [&](NSLayoutAttribute a, double constant) {
        return NSLayoutConstraint::constraintWithItem(titleLabel, a, NSLayoutRelationEqual, content, a, 1, constant);
    };
    // The constant is added to the content view's edge, so an inset is positive at the top and
    // left and negative at the bottom and right.
    content->addConstraints({eq(NSLayoutAttributeTop, 5), eq(NSLayoutAttributeBottom, -5), eq(NSLayoutAttributeLeft, 5),
                             eq(NSLayoutAttributeRight, -5), eq(NSLayoutAttributeCenterY, 0)});
}

void VelkMessageTimeCell::setTitle(std::string title) {
    title_ = std::move(title);
    titleLabel->setText(title_);
}

void VelkMessageTimeCell::setTitleLabelFont(UIFont font) {
    titleLabelFont_ = font;
    if (titleLabel) titleLabel->setFont(font);
}

void VelkMessageTimeCell::setTitleLabelColor(UIColor color) {
    titleLabelColor_ = color;
    if (titleLabel) titleLabel->setTextColor(color);
}
