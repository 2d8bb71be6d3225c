/*
 * Shows alerts one at a time. A single shared state holds the window, the alert that is up and a
 * first-in, first-out queue of those waiting. An alert is configured first; its views are laid out
 * when its turn comes, after the delegate's willPresent. A button tap leads to the dismissal,
 * which calls the delegate, takes the view down and leaves the rest to a later main-queue block:
 * didDismiss, then the next waiting alert or hiding the window.
 */
#include "platform/ui/UIAlertView.h"

#include <algorithm>
#include <deque>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/ui/Diagnostics.h"
#include "platform/ui/OverlayWindow.h"
#include "platform/ui/PopupLabel.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UIScreen.h"
#include "platform/ui/UITextField.h"
#include "platform/ui/UIWindow.h"

namespace ui {

namespace {

constexpr double kPadding = 16;
constexpr double kButtonHeight = 44;
constexpr double kFieldHeight = 30;

// The shared pointers own the alerts, so a caller may drop its own reference once it has called
// show().
struct AlertState {
    OverlayWindow window;
    std::shared_ptr<UIAlertView> up;
    std::deque<std::shared_ptr<UIAlertView>> waiting;
};

AlertState& state() {
    static AlertState s;
    return s;
}

}  // namespace

std::shared_ptr<UIAlertView> UIAlertView::initWithTitle(std::string title, std::string message,
                                                        const std::shared_ptr<UIAlertViewDelegate>& delegate,
                                                        std::optional<std::string> cancelButtonTitle,
                                                        std::vector<std::string> otherButtonTitles) {
    // The height stays 0 until build() has measured the content.
    auto alert = makeView<UIAlertView>(CGRectMake(0, 0, kWidth, 0));
    alert->setAccessibilityIdentifier("alert");
    alert->title_ = std::move(title);
    alert->message_ = std::move(message);
    alert->delegate_ = delegate;
    // The cancel title goes in first, which gives it index 0. Without one, cancelIndex_ keeps its
    // -1 and the other titles start at 0.
    if (cancelButtonTitle) {
        alert->buttonTitles_.push_back(std::move(*cancelButtonTitle));
        alert->cancelIndex_ = 0;
    }
    for (auto& t : otherButtonTitles) alert->buttonTitles_.push_back(std::move(t));
    return alert;
}

// Replaces the fields, so text and settings put on earlier ones are lost. The default style gets
// none, login and password two, the others one.
void UIAlertView::setAlertViewStyle(UIAlertViewStyle style) {
    style_ = style;
    fields_.clear();
    const int count = style == UIAlertViewStyleDefault ? 0 : style == UIAlertViewStyleLoginAndPasswordInput ? 2 : 1;
    const auto self = selfAs<UIAlertView>();
    for (int i = 0; i < count; ++i) {
        auto field = UITextField::initWithFrame(CGRectMake(kPadding, 0, kWidth - 2 * kPadding, kFieldHeight));
        field->setBorderStyle(UITextBorderStyleRoundedRect);
        // Index 1 exists just in the login style, where it is the password field.
        field->setSecureTextEntry(style == UIAlertViewStyleSecureTextInput || (i == 1));
        if (style == UIAlertViewStyleLoginAndPasswordInput) field->setPlaceholder(i == 0 ? "Login" : "Password");
        field->addTarget(self, &UIAlertView::updateFirstOtherButton, UIControlEventEditingChanged);
        fields_.push_back(field);
    }
}

// The delegate decides again whenever the alert's text changes.
void UIAlertView::updateFirstOtherButton() {
    // Before build() there are no button views, so this returns early. That also covers a first
    // other button that has a title but no view yet.
    const long first = firstOtherButtonIndex();
    if (first < 0 || first >= long(buttons_.size())) return;
    auto d = delegate();
    // An empty optional compares unequal to false, so a delegate that gives no answer leaves the
    // button enabled, as does having no delegate.
    buttons_[std::size_t(first)]->setEnabled(!d || d->alertViewShouldEnableFirstOtherButton(selfAs<UIAlertView>()) != false);
}

std::shared_ptr<UITextField> UIAlertView::textFieldAtIndex(long index) const {
    if (index < 0 || index >= long(fields_.size())) {
        diagnose("alert text field out of range", std::to_string(index) + " in \"" + title_ + "\"");
        return nullptr;
    }
    return fields_[std::size_t(index)];
}

long UIAlertView::addButtonWithTitle(std::string title) {
    buttonTitles_.push_back(std::move(title));
    return long(buttonTitles_.size()) - 1;
}

std::string UIAlertView::buttonTitleAtIndex(long index) const {
    if (index < 0 || index >= numberOfButtons()) return {};
    return buttonTitles_[std::size_t(index)];
}

// With the cancel button at 0 the first other is 1; if cancel is the sole button, 1 is not below
// the count of 1 and the result is -1.
long UIAlertView::firstOtherButtonIndex() const {
    const long first = cancelIndex_ == 0 ? 1 : 0;
    return first < numberOfButtons() ? first : -1;
}

// Title, message, fields, then the buttons: two side by side (cancel on the left), else one
// per row.
void UIAlertView::build() {
    // Walks a copy, since each removal changes the view's own list.
    for (const auto& sub : std::vector(subviews())) sub->removeFromSuperview();
    buttons_.clear();
    setBackgroundColor(UIColor::colorWithWhite(0.97, 1));
    layer()->cornerRadius = 7;
    double y = kPadding;
    const auto self = selfAs<UIAlertView>();
    // Empty text takes no room; otherwise y moves down by what addPopupLabel returns plus a gap of
    // 4.
    auto addLabel = [&](const std::string& text, const UIFont& font) {
        if (!text.empty()) y += addPopupLabel(self, text, font, kPadding, y, kWidth - 2 * kPadding) + 4;
    };
    addLabel(title_, UIFont::boldSystemFontOfSize(17));
    addLabel(message_, UIFont::systemFontOfSize(13));
    for (const auto& field : fields_) {
        y += 4;
        field->setFrame(CGRectMake(kPadding, y, kWidth - 2 * kPadding, kFieldHeight));
        addSubview(field);
        y += kFieldHeight;
    }
    y += kPadding;
    const bool sideBySide = buttonTitles_.size() == 2;
    for (std::size_t i = 0; i < buttonTitles_.size(); ++i) {
        auto button = UIButton::buttonWithType(UIButtonTypeSystem);
        button->setTitle(buttonTitles_[i], UIControlStateNormal);
        // The tag carries the button's index to buttonTapped().
        button->setTag(long(i));
        // Two buttons are 135 wide each, at x 0 and 135. Three are full width, at y, y + 44 and y
        // + 88.
        if (sideBySide)
            button->setFrame(CGRectMake(kWidth / 2 * double(i), y, kWidth / 2, kButtonHeight));
        else
            button->setFrame(CGRectMake(0, y + kButtonHeight * double(i), kWidth, kButtonHeight));
        button->addTarget(self, &UIAlertView::buttonTapped, UIControlEventTouchUpInside);
        addSubview(button);
        buttons_.push_back(button);
    }
    // Must follow the loop, because it acts on the button views just made.
    updateFirstOtherButton();
    y += sideBySide ? kButtonHeight : kButtonHeight * double(buttonTitles_.size());
    // y is now the full height. On a screen 320 wide the card starts at x = (320 - 270) / 2 = 25.
    const CGRect screen = UIScreen::mainScreen()->bounds();
    setFrame(CGRectMake((screen.size.width - kWidth) / 2, (screen.size.height - y) / 2, kWidth, y));
}

void UIAlertView::show() {
    assertMainThread("UIAlertView::show");
    auto& s = state();
    auto self = selfAs<UIAlertView>();
    // Showing an alert that is already up or waiting does nothing, so it can't be queued twice.
    if (s.up == self || std::find(s.waiting.begin(), s.waiting.end(), self) != s.waiting.end()) return;
    if (s.up) {
        s.waiting.push_back(self);
        return;
    }
    present();
}

void UIAlertView::present() {
    auto& s = state();
    auto self = selfAs<UIAlertView>();
    // Set before the delegate is called, so that an alert shown from willPresent queues behind
    // this one.
    s.up = self;
    auto d = delegate();
    // Comes before build(), so titles, buttons or a style changed by the delegate still appear.
    if (d) d->willPresentAlertView(self);
    build();
    s.window.show()->addSubview(self);
    visible_ = true;
    if (!fields_.empty()) fields_.front()->becomeFirstResponder();
    platform::DispatchQueue::main()->async([self] {
        // Skipped if the alert was dismissed before this turn came.
        if (auto d = self->delegate(); d && self->visible_) d->didPresentAlertView(self);
    });
}

void UIAlertView::buttonTapped(const std::shared_ptr<UIButton>& sender) {
    if (sender) dismissWithClickedButtonIndex(sender->tag(), true);
}

void UIAlertView::dismissWithClickedButtonIndex(long index, bool) {
    auto& s = state();
    auto self = selfAs<UIAlertView>();
    // Stops a delegate that dismisses the alert again from within its clicked or willDismiss call.
    if (dismissing_) return;
    if (!visible_) {
        // Not up yet: it leaves the queue without calls.
        std::erase(s.waiting, self);
        return;
    }
    dismissing_ = true;
    auto d = delegate();
    // The alert still counts as up during these two calls, so one shown from them waits in the
    // queue.
    if (d) d->alertViewClickedButtonAtIndex(self, index);
    if (d) d->alertViewWillDismissWithButtonIndex(self, index);
    endEditing(true);
    removeFromSuperview();
    visible_ = false;
    s.up.reset();
    // The block's reference keeps the alert alive now that the shared state has let go of it.
    platform::DispatchQueue::main()->async([self, index] {
        auto& st = state();
        self->dismissing_ = false;
        if (auto d = self->delegate()) d->alertViewDidDismissWithButtonIndex(self, index);
        // An alert shown since the dismissal, perhaps from didDismiss, is already up; the queue
        // waits for that one to go.
        if (st.up) return;
        if (!st.waiting.empty()) {
            auto next = st.waiting.front();
            st.waiting.pop_front();
            next->present();
            return;
        }
        st.window.hide();
    });
}

std::shared_ptr<UIAlertView> UIAlertView::visibleAlert() { return state().up; }

std::vector<std::shared_ptr<UIAlertView>> UIAlertView::queuedAlerts() {
    return {state().waiting.begin(), state().waiting.end()};
}

void UIAlertView::discardAll() {
    auto& s = state();
    if (s.up) {
        // Also silences a didPresent block that is still pending.
        s.up->visible_ = false;
        s.up->removeFromSuperview();
    }
    s.up.reset();
    s.waiting.clear();
    s.window.discard();
}

}  // namespace ui
