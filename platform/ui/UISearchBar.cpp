/*
 * Builds the bar from a background, a text field and a cancel button made on demand, and
 * translates their control events into search bar callbacks. The sub-views are held weakly, so the
 * accessors lock them and cope with one that has gone. Field and button events go to the owner
 * first and then to the delegate. The field's width is adjusted only when the cancel button
 * appears or disappears, while layoutSubviews places just the background and the button.
 */
#include "platform/ui/UISearchBar.h"

#include "platform/ui/UIButton.h"

namespace ui {

namespace {
constexpr double kFieldInset = 8, kCancelWidth = 60;
}

std::shared_ptr<UISearchBar> UISearchBar::initWithFrame(CGRect frame) { return makeView<UISearchBar>(frame); }

void UISearchBar::initialize() {
    UIView::initialize();
    auto self = selfAs<UISearchBar>();
    auto background = makeView<UISearchBarBackground>(bounds());
    background->setBackgroundColor(UIColor::colorWithRed(0.79, 0.79, 0.81, 1));
    addSubview(background);
    const CGSize size = bounds().size;
    // A 320×44 bar gets a field at (8, 6) measuring 304×32. The zero floors keep a very small bar
    // from producing a negative size.
    auto field = makeView<UISearchBarTextField>(CGRectMake(kFieldInset, kFieldInset / 2 + 2,
                                                           std::max(0.0, size.width - 2 * kFieldInset),
                                                           std::max(0.0, size.height - kFieldInset - 4)));
    field->setBorderStyle(UITextBorderStyleRoundedRect);
    field->setBackgroundColor(UIColor::whiteColor());
    field->setReturnKeyType(UIReturnKeySearch);
    field->addTarget(self, &UISearchBar::fieldBegan, UIControlEventEditingDidBegin);
    field->addTarget(self, &UISearchBar::fieldEnded, UIControlEventEditingDidEnd);
    field->addTarget(self, &UISearchBar::fieldChanged, UIControlEventEditingChanged);
    field->addTarget(self, &UISearchBar::fieldReturned, UIControlEventEditingDidEndOnExit);
    addSubview(field);
    field_ = field;
}

// Reads straight from the field, which holds the only copy of the text; without a field the result
// is empty.
std::string UISearchBar::text() const {
    auto field = field_.lock();
    return field ? field->text() : std::string();
}

void UISearchBar::setText(const std::string& text) {
    if (auto field = field_.lock()) field->setText(text);
}

std::string UISearchBar::placeholder() const {
    auto field = field_.lock();
    return field ? field->placeholder() : std::string();
}

void UISearchBar::setPlaceholder(const std::string& placeholder) {
    if (auto field = field_.lock()) field->setPlaceholder(placeholder);
}

void UISearchBar::setShowsCancelButton(bool shows, bool) {
    showsCancel_ = shows;
    auto cancel = cancel_.lock();
    // The button is created the first time it is wanted and afterwards only hidden or shown, so
    // its target is added once. Switching off before it exists just records the flag.
    if (shows && !cancel) {
        cancel = UIButton::buttonWithType(UIButtonTypeSystem);
        cancel->setTitle(std::string("Cancel"), UIControlStateNormal);
        cancel->addTarget(selfAs<UISearchBar>(), &UISearchBar::cancelTapped, UIControlEventTouchUpInside);
        addSubview(cancel);
        cancel_ = cancel;
    }
    if (cancel) {
        // The state before this call, taken before setHidden changes it. Comparing it with the
        // request keeps a repeated call from narrowing the field twice: a 304-point field goes to
        // 244 on the first show, stays there on the second and returns to 304 on hide.
        const bool wasShown = !cancel->isHidden() && cancelShown_;
        cancel->setHidden(!shows);
        cancelShown_ = shows;
        // The field gives the button its room, and takes it back.
        if (auto field = field_.lock(); field && wasShown != shows) {
            CGRect f = field->frame();
            f.size.width = std::max(0.0, f.size.width + (shows ? -kCancelWidth : kCancelWidth));
            field->setFrame(f);
        }
    }
    setNeedsLayout();
}

void UISearchBar::layoutSubviews() {
    const CGSize size = bounds().size;
    // No pointer to the background is kept, so it is found by type among the sub-views.
    for (const auto& view : subviews())
        if (std::dynamic_pointer_cast<UISearchBarBackground>(view)) view->setFrame(bounds());
    // The superview test leaves the button's frame alone once it has been moved out of the bar. On
    // a 320-point-wide bar the button starts at x 260.
    if (auto cancel = cancel_.lock(); cancel && cancel->superview().get() == this)
        cancel->setFrame(CGRectMake(size.width - kCancelWidth, 0, kCancelWidth, size.height));
}

// The delegate is looked up after the owner has returned, so a delegate that the owner sets or
// clears during its call takes effect for this same event. The other handlers below follow the
// same order.
void UISearchBar::fieldBegan(const std::shared_ptr<UITextField>&) {
    if (auto o = owner_.lock()) o->searchBarTextDidBeginEditing(selfAs<UISearchBar>());
    if (auto d = delegate()) d->searchBarTextDidBeginEditing(selfAs<UISearchBar>());
}

void UISearchBar::fieldEnded(const std::shared_ptr<UITextField>&) {
    if (auto o = owner_.lock()) o->searchBarTextDidEndEditing(selfAs<UISearchBar>());
    if (auto d = delegate()) d->searchBarTextDidEndEditing(selfAs<UISearchBar>());
}

// The text is read separately for each listener, so if the owner changes it, the delegate receives
// the changed text.
void UISearchBar::fieldChanged(const std::shared_ptr<UITextField>& field) {
    if (auto o = owner_.lock()) o->searchBarTextDidChange(selfAs<UISearchBar>(), field ? field->text() : "");
    if (auto d = delegate()) d->searchBarTextDidChange(selfAs<UISearchBar>(), field ? field->text() : "");
}

void UISearchBar::fieldReturned(const std::shared_ptr<UITextField>&) {
    if (auto o = owner_.lock()) o->searchBarSearchButtonClicked(selfAs<UISearchBar>());
    if (auto d = delegate()) d->searchBarSearchButtonClicked(selfAs<UISearchBar>());
}

// Only reports the tap; clearing the text, ending the editing or hiding the button is left to the
// listeners.
void UISearchBar::cancelTapped(const std::shared_ptr<UIButton>&) {
    if (auto o = owner_.lock()) o->searchBarCancelButtonClicked(selfAs<UISearchBar>());
    if (auto d = delegate()) d->searchBarCancelButtonClicked(selfAs<UISearchBar>());
}

}  // namespace ui
