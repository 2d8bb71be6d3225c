/*
 * Builds, shows and dismisses a bottom sheet of buttons, and reports each stage to its delegate.
 * Titles are collected first, and showInView turns them into views and puts them in the overlay
 * window above a backdrop. Button taps, outside taps and dismissals from code all end in leave(),
 * which acts only while visible_ is true. The file-level state holds the overlay window and the
 * one sheet that is up. The did-present and did-dismiss calls are queued on the main queue, so
 * they arrive after the current call has returned.
 */
#include "platform/ui/UIActionSheet.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/ui/Diagnostics.h"
#include "platform/ui/OverlayWindow.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UIScreen.h"
#include "platform/ui/UIWindow.h"

namespace ui {

namespace {

// Shared by all sheets. The strong reference in up keeps the shown sheet alive even if the caller
// drops its own.
struct SheetState {
    OverlayWindow window;
    std::shared_ptr<UIActionSheet> up;
};

SheetState& state() {
    static SheetState s;
    return s;
}

}  // namespace

std::shared_ptr<UIActionSheet> UIActionSheet::initWithTitle(std::optional<std::string> title,
                                                            const std::shared_ptr<UIActionSheetDelegate>& delegate,
                                                            std::optional<std::string> cancelButtonTitle,
                                                            std::optional<std::string> destructiveButtonTitle,
                                                            std::vector<std::string> otherButtonTitles) {
    auto sheet = makeView<UIActionSheet>(CGRectZero);
    sheet->title_ = title.value_or("");
    sheet->delegate_ = delegate;
    // The order of these three steps fixes the indexes: a destructive title, two others and a
    // cancel title get 0, 1 and 2, and 3. A title that is absent leaves its index at -1.
    if (destructiveButtonTitle) sheet->destructiveIndex_ = sheet->addButtonWithTitle(std::move(*destructiveButtonTitle));
    for (auto& t : otherButtonTitles) sheet->addButtonWithTitle(std::move(t));
    if (cancelButtonTitle) sheet->cancelIndex_ = sheet->addButtonWithTitle(std::move(*cancelButtonTitle));
    return sheet;
}

// Stores only the title; its view is made by build(), so a title added while the sheet is up shows
// no button until the next showing.
long UIActionSheet::addButtonWithTitle(std::string title) {
    buttonTitles_.push_back(std::move(title));
    return long(buttonTitles_.size()) - 1;
}

std::string UIActionSheet::buttonTitleAtIndex(long index) const {
    if (index < 0 || index >= numberOfButtons()) return {};
    return buttonTitles_[std::size_t(index)];
}

// Scans because the cancel and destructive indexes can be set to anything later. With destructive
// 0 and cancel 3 of four buttons the answer is 1.
long UIActionSheet::firstOtherButtonIndex() const {
    for (long i = 0; i < numberOfButtons(); ++i)
        if (i != cancelIndex_ && i != destructiveIndex_) return i;
    return -1;
}

// The title and every button but cancel in one block, the cancel button in its own block
// below; the sheet is as wide as the screen and sits on its bottom edge.
void UIActionSheet::build() {
    // Iterates a copy, as removal changes the list of subviews. Clearing first lets the same sheet
    // be shown again.
    for (const auto& sub : std::vector(subviews())) sub->removeFromSuperview();
    // One slot per title up front, because the cancel button is made last whatever its index.
    buttons_.assign(buttonTitles_.size(), nullptr);
    const CGRect screen = UIScreen::mainScreen()->bounds();
    const double width = screen.size.width - 2 * kMargin;
    double y = kMargin;
    if (!title_.empty()) {
        auto label = UILabel::initWithFrame(CGRectMake(kMargin, y, width, 0));
        label->setText(title_);
        label->setFont(UIFont::systemFontOfSize(13));
        label->setTextColor(UIColor::grayColor());
        label->setNumberOfLines(0);
        label->setTextAlignment(NSTextAlignmentCenter);
        const double height = std::max(label->sizeThatFits({width, 10000}).height + 2 * kMargin, 44.0);
        label->setFrame(CGRectMake(kMargin, y, width, height));
        label->setBackgroundColor(UIColor::colorWithWhite(0.97, 1));
        addSubview(label);
        y += height;
    }
    const auto self = selfAs<UIActionSheet>();
    auto addButton = [&](long i) {
        auto button = UIButton::buttonWithType(UIButtonTypeSystem);
        button->setTitle(buttonTitles_[std::size_t(i)], UIControlStateNormal);
        if (i == destructiveIndex_) button->setTitleColor(UIColor::redColor(), UIControlStateNormal);
        // The tag carries the index back to buttonTapped.
        button->setTag(i);
        button->setBackgroundColor(UIColor::colorWithWhite(0.97, 1));
        button->setFrame(CGRectMake(kMargin, y, width, kButtonHeight));
        button->addTarget(self, &UIActionSheet::buttonTapped, UIControlEventTouchUpInside);
        addSubview(button);
        buttons_[std::size_t(i)] = button;
        y += kButtonHeight;
    };
    for (long i = 0; i < numberOfButtons(); ++i)
        if (i != cancelIndex_) addButton(i);
    // The setter takes any number, so the index is checked here before it is used to look up a
    // title.
    if (cancelIndex_ >= 0 && cancelIndex_ < numberOfButtons()) {
        y += kMargin;
        addButton(cancelIndex_);
    }
    y += kMargin;
    // y is now the full height. Without a title, two buttons and cancel give 8 + 114 + 8 + 57 + 8
    // = 195, so on a screen 568 high the sheet starts at 373.
    setFrame(CGRectMake(0, screen.size.height - y, screen.size.width, y));
}

void UIActionSheet::showInView(const std::shared_ptr<UIView>& view) {
    assertMainThread("UIActionSheet::showInView");
    auto& s = state();
    auto self = selfAs<UIActionSheet>();
    // Showing the sheet that is already up is ignored without a diagnostic.
    if (s.up == self) return;
    if (!view || !view->window()) {
        diagnose("action sheet off screen", "\"" + title_ + "\" shown in a view that is in no window");
        return;
    }
    if (s.up) {
        diagnose("action sheet while another is up", "\"" + title_ + "\" over \"" + s.up->title_ + "\"");
        return;
    }
    shownIn_ = view;
    // Set before the delegate is told, so another sheet shown from willPresentActionSheet is
    // refused. build() comes after that call and picks up titles the delegate changes there.
    s.up = self;
    if (auto d = delegate()) d->willPresentActionSheet(self);
    build();
    auto window = s.window.show();
    backdrop_ = makeView<UIControl>(window->bounds());
    backdrop_->addTarget(self, &UIActionSheet::backdropTapped, UIControlEventTouchUpInside);
    // The backdrop goes in before the sheet and so lies beneath it; only taps outside the sheet
    // reach it.
    window->addSubview(backdrop_);
    window->addSubview(self);
    visible_ = true;
    platform::DispatchQueue::main()->async([self] {
        // visible_ is checked again because the sheet may have been dismissed before this turn
        // ran.
        if (auto d = self->delegate(); d && self->visible_) d->didPresentActionSheet(self);
    });
}

void UIActionSheet::buttonTapped(const std::shared_ptr<UIButton>& sender) {
    if (sender) dismissWithClickedButtonIndex(sender->tag(), true);
}

// Passes clicked as true, so the delegate hears the same calls as for a tap on that button.
void UIActionSheet::dismissWithClickedButtonIndex(long index, bool) { leave(index, true); }

void UIActionSheet::backdropTapped() { cancel(); }

void UIActionSheet::cancel() {
    // Without a cancel button an outside tap leaves the sheet up.
    if (!visible_ || cancelIndex_ < 0) return;
    auto d = delegate();
    // The delegate's default actionSheetCancel is empty, so only respondsTo tells whether it is
    // handled. If it is, leave() gets false and clicked is not sent as well.
    if (d && d->respondsTo(UIActionSheetDelegate::actionSheetCancelEvent)) {
        auto self = selfAs<UIActionSheet>();
        d->actionSheetCancel(self);
        leave(cancelIndex_, false);
    } else {
        leave(cancelIndex_, true);
    }
}

void UIActionSheet::leave(long index, bool clicked) {
    if (!visible_) return;
    // Keeps the sheet alive while the superview and the shared state let go of it below.
    auto self = selfAs<UIActionSheet>();
    auto d = delegate();
    if (d && clicked) d->actionSheetClickedButtonAtIndex(self, index);
    if (d) d->actionSheetWillDismissWithButtonIndex(self, index);
    visible_ = false;
    removeFromSuperview();
    if (backdrop_) backdrop_->removeFromSuperview();
    backdrop_.reset();
    auto& s = state();
    // Cleared before didDismiss is queued, so the delegate can show another sheet from that call;
    // during clicked and willDismiss this one still counts as up.
    if (s.up == self) s.up.reset();
    s.window.hide();
    platform::DispatchQueue::main()->async([self, index] {
        // The delegate is looked up again when the turn runs, so one that has gone by then is
        // skipped.
        if (auto d = self->delegate()) d->actionSheetDidDismissWithButtonIndex(self, index);
    });
}

std::shared_ptr<UIActionSheet> UIActionSheet::visibleActionSheet() { return state().up; }

void UIActionSheet::discardAll() {
    auto& s = state();
    if (s.up) {
        // Also silences a didPresentActionSheet still waiting on the main queue.
        s.up->visible_ = false;
        s.up->removeFromSuperview();
        if (s.up->backdrop_) s.up->backdrop_->removeFromSuperview();
        s.up->backdrop_.reset();
    }
    s.up.reset();
    s.window.discard();
}

}  // namespace ui
