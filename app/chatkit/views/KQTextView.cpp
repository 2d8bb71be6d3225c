/*
 * Keeps the real text and the placeholder in the one text store of the base view, with
 * showsPlaceholder_ telling which of the two is there. The begin-editing notification takes the
 * placeholder out and the end-editing one puts it back if nothing was entered.
 */
#include "chatkit/views/KQTextView.h"

std::shared_ptr<KQTextView> KQTextView::initWithFrame(ui::CGRect frame) { return ui::makeView<KQTextView>(frame); }

void KQTextView::initialize() {
    ui::UITextView::initialize();
    ui::UITextView::setTextColor(contentColor_);
    auto& center = platform::NotificationCenter::defaultCenter();
    // The callbacks hold the view weakly. A strong capture would let the stored callbacks keep the
    // view alive, and the destructor that removes them would not run.
    std::weak_ptr<KQTextView> weak = selfAs<KQTextView>();
    const std::shared_ptr<void> me = selfAs<KQTextView>();
    beginToken_ = center.addObserver(kDidBeginEditingNotification, me, nullptr, [weak](const platform::Notification& n) {
        if (auto self = weak.lock()) self->startEditing(n);
    });
    endToken_ = center.addObserver(kDidEndEditingNotification, me, nullptr, [weak](const platform::Notification& n) {
        if (auto self = weak.lock()) self->finishEditing(n);
    });
}

KQTextView::~KQTextView() {
    auto& center = platform::NotificationCenter::defaultCenter();
    center.removeObserver(beginToken_);
    center.removeObserver(endToken_);
}

std::string KQTextView::text() const {
    // The text alone does not decide. If someone types exactly the placeholder's words,
    // startEditing() has already lowered the flag, so they are returned as real text.
    if (showsPlaceholder_ && shownText() == placeholder_) return "";
    return shownText();
}

void KQTextView::setText(const std::string& text) {
    if (text.empty()) return;
    applyContentColor();
    ui::UITextView::setText(text);
}

void KQTextView::setTextColor(const std::optional<ui::UIColor>& color) {
    contentColor_ = color.value_or(ui::UIColor::blackColor());
    applyContentColor();
}

void KQTextView::applyContentColor() {
    showsPlaceholder_ = false;
    ui::UITextView::setTextColor(contentColor_);
}

void KQTextView::setPlaceholder(const std::string& placeholder) {
    placeholder_ = placeholder;
    finishEditing(platform::Notification{});
}

void KQTextView::startEditing(const platform::Notification&) {
    editing_ = true;
    if (showsPlaceholder_ && shownText() == placeholder_) {
        applyContentColor();
        // The base setter is needed here, because this class's setText() ignores an empty text.
        ui::UITextView::setText("");
    }
}

void KQTextView::finishEditing(const platform::Notification&) {
    editing_ = false;
    if (!text().empty()) {
        applyContentColor();
        return;
    }
    // Both base setters are called on purpose: this class's setTextColor() would store the
    // placeholder colour as the content colour, and its setText() would switch back to the content
    // colour and lower the flag.
    ui::UITextView::setTextColor(placeholderColor_);
    ui::UITextView::setText(placeholder_);
    showsPlaceholder_ = true;
}
