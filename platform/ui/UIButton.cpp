/*
 * Keeps a button's label and image view in step with per-state tables of titles, colours and
 * images. Setters go through store, which changes one table and calls refresh; state, tint and
 * superview changes call refresh too. It copies the current state's values into the two subviews
 * and asks for layout, and layoutSubviews then places them from the measured title and the fitted
 * image.
 */
#include "platform/ui/UIButton.h"

#include <algorithm>

#include "platform/ui/NSStringDrawing.h"

namespace ui {

std::shared_ptr<UIButton> UIButton::buttonWithType(UIButtonType type) { return makeView<UIButton>(CGRectZero, type); }

std::shared_ptr<UIButton> UIButton::initWithFrame(CGRect frame) { return makeView<UIButton>(frame); }

void UIButton::initialize() {
    UIControl::initialize();
    setOpaque(false);
    imageView_ = UIImageView::initWithFrame(CGRectZero);
    titleLabel_ = UILabel::initWithFrame(CGRectZero);
    titleLabel_->setFont(UIFont::systemFontOfSize(15));
    addSubview(imageView_);
    addSubview(titleLabel_);
    // Runs last because it writes to both subviews.
    refresh();
}

template <class V>
std::optional<V> UIButton::lookup(const std::map<unsigned, V>& table, unsigned state) {
    // The match is on the whole state value, so a combination of states without its own entry goes
    // straight to the normal one, not to either of its parts.
    if (auto it = table.find(state); it != table.end()) return it->second;
    if (auto it = table.find(UIControlStateNormal); it != table.end()) return it->second;
    return std::nullopt;
}

template <class V>
void UIButton::store(std::map<unsigned, V>& table, unsigned state, std::optional<V> value) {
    if (value)
        table.insert_or_assign(state, std::move(*value));
    else
        table.erase(state);
    refresh();
}

void UIButton::setTitle(std::optional<std::string> title, unsigned state) { store(titles_, state, std::move(title)); }

std::optional<std::string> UIButton::titleForState(unsigned state) const { return lookup(titles_, state); }

void UIButton::setTitleColor(std::optional<UIColor> color, unsigned state) { store(titleColors_, state, color); }

std::optional<UIColor> UIButton::titleColorForState(unsigned state) const { return lookup(titleColors_, state); }

UIColor UIButton::currentTitleColor() const {
    // A colour set for the normal state is found here for every state, so the defaults below,
    // including the disabled grey, apply only when neither entry exists.
    if (auto c = titleColorForState(state())) return *c;
    if (type_ == UIButtonTypeCustom) return UIColor::whiteColor();
    return isEnabled() ? tintColor() : UIColor::colorWithWhite(0.5, 0.5);
}

void UIButton::setImage(std::shared_ptr<UIImage> image, unsigned state) {
    // Null becomes "no value", which erases the entry; a stored null would be found by lookup and
    // hide the normal state's image.
    store(images_, state, image ? std::optional(std::move(image)) : std::nullopt);
}

std::shared_ptr<UIImage> UIButton::imageForState(unsigned state) const { return lookup(images_, state).value_or(nullptr); }

void UIButton::setBackgroundImage(std::shared_ptr<UIImage> image, unsigned state) {
    store(backgroundImages_, state, image ? std::optional(std::move(image)) : std::nullopt);
}

std::shared_ptr<UIImage> UIButton::backgroundImageForState(unsigned state) const {
    return lookup(backgroundImages_, state).value_or(nullptr);
}

void UIButton::refresh() {
    // The label is made after the image view, so once it exists both can be used.
    if (!titleLabel_) return;  // not initialised yet
    titleLabel_->setText(currentTitle().value_or(""));
    titleLabel_->setTextColor(currentTitleColor());
    imageView_->setImage(currentImage());
    setNeedsLayout();
}

CGSize UIButton::sizeThatFits(CGSize) const {
    // The offered size is ignored and the image counts at its natural size, unlike in layout,
    // where it may shrink. Title and image insets add nothing.
    const CGSize title = titleLabel_ ? titleLabel_->sizeThatFits(CGSizeZero) : CGSizeZero;
    const auto image = currentImage();
    const CGSize imageSize = image ? image->size() : CGSizeZero;
    return {title.width + imageSize.width + contentEdgeInsets_.left + contentEdgeInsets_.right,
            std::max(title.height, imageSize.height) + contentEdgeInsets_.top + contentEdgeInsets_.bottom};
}

void UIButton::tintColorDidChange() { refresh(); }

void UIButton::didMoveToSuperview() { refresh(); }  // the tint it inherits may differ there

CGSize UIButton::fittedImageSize(CGRect content, double titleWidth) const {
    const auto image = currentImage();
    if (!image) return CGSizeZero;
    const CGSize natural = image->size();
    if (natural.width <= 0 || natural.height <= 0) return natural;
    // A title that fills the content leaves no room, so the image is then measured against the
    // full width. With content 100x40, a title 40 wide and an image 120x60, the room is 60, k is
    // min(0.5, 0.67) and the result is 60x30.
    const double room = content.size.width - titleWidth > 0 ? content.size.width - titleWidth : content.size.width;
    double k = std::min(room / natural.width, content.size.height / natural.height);
    const bool grows = contentMode() == UIViewContentModeScaleAspectFit || contentMode() == UIViewContentModeScaleAspectFill;
    if (!grows) k = std::min(k, 1.0);
    // Insets larger than the bounds can make the content negative; the size must not follow.
    k = std::max(k, 0.0);
    return {natural.width * k, natural.height * k};
}

namespace {

// An item's frame under its edge insets: the insets move its place (it is centred in its rect
// inset by them) and take from its size only what the room left to it cannot give once they
// are taken off; an item that overflows the button without insets keeps its size.
double insetLength(double natural, double room, double before, double after) {
    // With natural 50, room 60 and insets 10 and 10, over is 50 - 40 = 10, giving 40. With natural
    // 100 and no insets the clamp's upper bound is 0, so 100 stays.
    const double over = natural - (room - before - after);
    return std::max(0.0, natural - std::clamp(over, 0.0, std::max(0.0, before + after)));
}

CGRect insetItem(CGRect natural, UIEdgeInsets insets, CGSize room) {
    const CGRect r = UIEdgeInsetsInsetRect(natural, insets);
    const double w = insetLength(natural.size.width, room.width, insets.left, insets.right);
    const double h = insetLength(natural.size.height, room.height, insets.top, insets.bottom);
    // Centring in the inset rect moves an item that keeps its size by half the difference of its
    // insets: left 10 and right 0 shift it 5 to the right.
    return CGRectMake(r.origin.x + (r.size.width - w) / 2, r.origin.y + (r.size.height - h) / 2, w, h);
}

}  // namespace

void UIButton::layoutSubviews() {
    // Image then title, centred as a group in the content rect.
    const CGRect content = UIEdgeInsetsInsetRect(bounds(), contentEdgeInsets_);
    const CGSize title = titleLabel_->sizeThatFits(CGSizeZero);
    const CGSize imageSize = fittedImageSize(content, title.width);
    // Negative slack is allowed: a group wider than the content overflows equally on both sides.
    double x = content.origin.x + (content.size.width - title.width - imageSize.width) / 2;
    const double midY = CGRectGetMidY(content);
    imageView_->setFrame(insetItem(CGRectMake(x, midY - imageSize.height / 2, imageSize.width, imageSize.height),
                                   imageEdgeInsets_, {content.size.width - title.width, content.size.height}));
    // Advances by the width before insets, so image insets never move the title.
    x += imageSize.width;
    titleLabel_->setFrame(insetItem(CGRectMake(x, midY - title.height / 2, title.width, title.height), titleEdgeInsets_,
                                    {content.size.width - imageSize.width, content.size.height}));
}

}  // namespace ui
