/*
 * Builds and fills one row of the promotion table. Cells are reused, so the setters also undo what
 * an earlier row left: setStyle decides which views show, and setTitle measures the title and
 * replaces the button. The value setters come last, because setMoneyCash places the amount beside
 * the title's frame and picks its format from the title. Button taps go to the delegate with the
 * cell itself.
 */
#include "wallet/PromotionCell.h"

#include <cstdio>
#include <cstdlib>

#include "base/NSString+Size.h"
#include "platform/ui/UIImage.h"
#include "platform/ui/UIScreen.h"

using namespace ui;

const UIColor& PromotionCell::amountColour() {
    static const UIColor colour = UIColor::colorWithRed(0.949, 0.133, 0.282, 1);
    return colour;
}

std::shared_ptr<PromotionCell> PromotionCell::CellWithTableView(const std::shared_ptr<UITableView>& table) {
    // A reused cell still carries the last row's style, texts and button until the setters run.
    if (auto cell = std::dynamic_pointer_cast<PromotionCell>(table->dequeueReusableCellWithIdentifier("PromotionCell")))
        return cell;
    return makeCell<PromotionCell>(UITableViewCellStyleDefault, "PromotionCell");
}

std::string PromotionCell::moneyText(const std::optional<std::string>& amount) {
    char text[64];
    // A missing amount, or text that strtod can't read, gives "¥0.00"; "12.5" gives "¥12.50".
    std::snprintf(text, sizeof text, "¥%.2f", amount ? std::strtod(amount->c_str(), nullptr) : 0.0);
    return text;
}

void PromotionCell::initialize() {
    UITableViewCell::initialize();
    titleLabel = UILabel::initWithFrame(CGRectZero);
    titleLabel->setTextColor(UIColor::grayColor());
    titleLabel->setTextAlignment(NSTextAlignmentLeft);
    moLabel = UILabel::initWithFrame(CGRectZero);
    moLabel->setFont(UIFont::systemFontOfSize(13));
    moLabel->setTextColor(amountColour());
    people = UILabel::initWithFrame(CGRectZero);
    people->setFont(UIFont::systemFontOfSize(12));
    people->setTextColor(amountColour());
    people->setTextAlignment(NSTextAlignmentCenter);
    flagImage = UIImageView::initWithImage(UIImage::imageNamed("ic_ally-"));
    for (const std::shared_ptr<UIView>& v : {std::static_pointer_cast<UIView>(titleLabel), std::static_pointer_cast<UIView>(moLabel),
                                             std::static_pointer_cast<UIView>(people), std::static_pointer_cast<UIView>(flagImage)}) {
        // Everything starts hidden; setStyle reveals what the row needs.
        v->setHidden(true);
        contentView()->addSubview(v);
    }
}

void PromotionCell::setStyle(int style) {
    style_ = style;
    titleLabel->setHidden(false);
    // Each view is set both ways, not just shown, so that a reused cell drops the parts of its
    // former style.
    moLabel->setHidden(style != 2);
    people->setHidden(style != 3);
    flagImage->setHidden(style != 3);
    setAccessoryType(style == 1 ? UITableViewCellAccessoryDisclosureIndicator : UITableViewCellAccessoryNone);
}

void PromotionCell::setTitleFont(const UIFont& font) {
    titleFont_ = font;
    titleLabel->setFont(font);
}

void PromotionCell::setTitle(const std::string& title) {
    title_ = title;
    setAccessibilityIdentifier("promotionRow." + title);
    const double w = UIScreen::mainScreen()->bounds().size.width;
    titleLabel->setText(title);
    // Measured with the stored font, which is why setTitleFont has to come first; a later font
    // change would leave the frame at the old size.
    const CGSize size = sizeWithFontMaxSize(title, titleFont_, CGSizeMake(w, 40));
    // Centres the title in a height of 35: a text 16 high starts at 9.5.
    titleLabel->setFrame(CGRectMake(8, (35 - size.height) / 2, size.width, size.height));
    // The button belongs to the previous title, so it goes before the new title decides whether
    // there is one at all.
    if (actionButton) actionButton->removeFromSuperview();
    actionButton = nullptr;
    const bool frozen = title == "冻结余额", grade = title == "当前等级";
    if (!frozen && !grade) return;
    actionButton = UIButton::buttonWithType(UIButtonTypeCustom);
    // The transfer button follows the title after a gap of 8 (8 margin + width + 8). The upgrade
    // button sits at the right: on a screen 320 wide it runs from 252 to 312.
    actionButton->setFrame(frozen ? CGRectMake(size.width + 16, 7.5, 100, 20) : CGRectMake(w - 68, 7.5, 60, 20));
    actionButton->setBackgroundImage(UIImage::imageNamed("bg_-blockedbalances"), UIControlStateNormal);
    actionButton->setBackgroundImage(UIImage::imageNamed("bg_-blockedbalances"), UIControlStateHighlighted);
    actionButton->setTitle(frozen ? "转至商城余额" : "会员升级", UIControlStateNormal);
    actionButton->titleLabel()->setFont(UIFont::systemFontOfSize(12));
    actionButton->setTitleColor(UIColor::blackColor(), UIControlStateNormal);
    actionButton->setAccessibilityIdentifier(frozen ? "promotionToShop" : "promotionUpgrade");
    actionButton->addTarget(selfAs<PromotionCell>(), frozen ? &PromotionCell::toShop : &PromotionCell::toUp,
                            UIControlEventTouchUpInside);
    contentView()->addSubview(actionButton);
}

void PromotionCell::toShop() {
    if (auto d = delegate.lock()) d->ToShopYU(selfAs<PromotionCell>());
}

void PromotionCell::toUp() {
    if (auto d = delegate.lock()) d->ToAccountUp(selfAs<PromotionCell>());
}

void PromotionCell::setMoneyCash(const std::optional<std::string>& value) {
    moneyCash_ = value;
    const double w = UIScreen::mainScreen()->bounds().size.width;
    const CGRect t = titleLabel->frame();
    // Fills the space from 8 after the title to 8 before the screen's edge. With a title 60 wide
    // on a 320 screen, the label starts at 76 and is 236 wide, ending at 312.
    moLabel->setFrame(CGRectMake(t.origin.x + t.size.width + 8, t.origin.y, w - t.origin.x - t.size.width - 16,
                                 t.size.height));
    const bool grade = title_ == "当前等级";
    // The grade is a name, not a number; moneyText would turn it into an amount.
    moLabel->setText(grade ? value.value_or("") : moneyText(value));
    moLabel->setTextAlignment(grade ? NSTextAlignmentLeft : NSTextAlignmentRight);
}

void PromotionCell::setPeopleStr(const std::string& count) {
    const double w = UIScreen::mainScreen()->bounds().size.width;
    const CGSize size = sizeWithFontMaxSize(count, UIFont::systemFontOfSize(12), CGSizeMake(w, w));
    people->setText(count);
    people->setFrame(CGRectMake(w - size.width - 4, (35 - size.height) / 2, size.width, size.height));
    // The mark is 20 wide and ends 4 before the count. With a count 10 wide on a 320 screen, the
    // mark spans 282 to 302 and the count 306 to 316.
    flagImage->setFrame(CGRectMake(w - size.width - 28, 7.5, 20, 20));
}
