/*
 * Presents alerts and action sheets as a view controller whose view is a dimmed screen with a card
 * on it. Actions and text fields are collected beforehand, and viewWillAppear lays them out anew
 * through build(). Each button's tag is its action's index, which actionTapped uses to find the
 * action again. Button taps and outside taps meet in choose(), which dismisses the controller
 * first and runs the handler afterwards.
 */
#include "platform/ui/UIAlertController.h"

#include <algorithm>

#include "platform/ui/Diagnostics.h"
#include "platform/ui/PopupLabel.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UIScreen.h"
#include "platform/ui/UITextField.h"

namespace ui {

namespace {

constexpr double kAlertWidth = 270;
constexpr double kPadding = 16;
constexpr double kMargin = 8;
constexpr double kButtonHeight = 44;
constexpr double kSheetButtonHeight = 57;
constexpr double kFieldHeight = 30;

}  // namespace

std::shared_ptr<UIAlertController> UIAlertController::alertControllerWithTitle(std::optional<std::string> title,
                                                                               std::optional<std::string> message,
                                                                               UIAlertControllerStyle preferredStyle) {
    auto controller = makeController<UIAlertController>();
    if (title) controller->setTitle(std::move(*title));
    controller->message_ = message.value_or("");
    controller->style_ = preferredStyle;
    return controller;
}

void UIAlertController::initialize() {
    UIViewController::initialize();
    // Over full screen keeps the presenting view in place, so it shows through the translucent
    // backdrop.
    setModalPresentationStyle(UIModalPresentationOverFullScreen);
    setModalTransitionStyle(UIModalTransitionStyleCrossDissolve);
}

std::shared_ptr<UIAlertAction> UIAlertController::cancelAction() const {
    for (const auto& a : actions_)
        if (a->style() == UIAlertActionStyleCancel) return a;
    return nullptr;
}

void UIAlertController::addAction(const std::shared_ptr<UIAlertAction>& action) {
    if (!action) return;
    // Refusing a second one lets cancelAction() and build() stop at the first they find.
    if (action->style() == UIAlertActionStyleCancel && cancelAction()) {
        diagnose("second cancel action", "\"" + action->title() + "\" in \"" + title() + "\"");
        return;
    }
    actions_.push_back(action);
}

void UIAlertController::addTextFieldWithConfigurationHandler(
    const std::function<void(const std::shared_ptr<UITextField>&)>& configure) {
    if (style_ != UIAlertControllerStyleAlert) {
        diagnose("text field in an action sheet", "\"" + title() + "\"");
        return;
    }
    auto field = UITextField::initWithFrame(CGRectMake(0, 0, kAlertWidth - 2 * kPadding, kFieldHeight));
    field->setBorderStyle(UITextBorderStyleRoundedRect);
    // Runs after the defaults are set, so the caller can override the border style. The frame is
    // set again by build().
    if (configure) configure(field);
    fields_.push_back(field);
}

void UIAlertController::viewWillAppear(bool animated) {
    UIViewController::viewWillAppear(animated);
    build();
    // Comes after build(), because a field can take focus only once it is in the view tree.
    if (!fields_.empty()) fields_.front()->becomeFirstResponder();
}

// The dimming backdrop, then the card with its labels, fields and buttons.
void UIAlertController::build() {
    auto root = view();
    // Iterates a copy, as removal changes the list. The text fields live on in fields_, so a
    // second showing brings back the same fields.
    for (const auto& sub : std::vector(root->subviews())) sub->removeFromSuperview();
    buttons_.assign(actions_.size(), nullptr);
    const CGRect screen = UIScreen::mainScreen()->bounds();
    root->setFrame(screen);
    root->setBackgroundColor(UIColor::colorWithWhite(0, 0.4));
    const auto self = selfAs<UIAlertController>();
    auto backdrop = makeView<UIControl>(root->bounds());
    backdrop->addTarget(self, &UIAlertController::tapOutside, UIControlEventTouchUpInside);
    // Added before the card and so beneath it: a tap on the card does not count as outside.
    root->addSubview(backdrop);

    const bool alert = style_ == UIAlertControllerStyleAlert;
    const double cardWidth = alert ? kAlertWidth : screen.size.width - 2 * kMargin;
    const double buttonHeight = alert ? kButtonHeight : kSheetButtonHeight;
    auto card = UIView::initWithFrame(CGRectMake(0, 0, cardWidth, 0));
    card->setBackgroundColor(UIColor::colorWithWhite(0.97, 1));
    card->layer()->cornerRadius = alert ? 7 : 13;
    card->setAccessibilityIdentifier(alert ? "alert" : "actionSheet");
    root->addSubview(card);
    double y = kPadding;
    auto addLabel = [&](const std::string& text, const UIFont& font) {
        // Empty text takes no room at all; otherwise y moves down by the value addPopupLabel
        // returns plus a gap of 4.
        if (!text.empty()) y += addPopupLabel(card, text, font, kPadding, y, cardWidth - 2 * kPadding) + 4;
    };
    addLabel(title(), alert ? UIFont::boldSystemFontOfSize(17) : UIFont::boldSystemFontOfSize(13));
    addLabel(message_, UIFont::systemFontOfSize(13));
    for (const auto& field : fields_) {
        y += 4;
        field->setFrame(CGRectMake(kPadding, y, cardWidth - 2 * kPadding, kFieldHeight));
        card->addSubview(field);
        y += kFieldHeight;
    }
    y += kPadding / 2;

    auto makeButton = [&](std::size_t i, CGRect frame, const std::shared_ptr<UIView>& parent) {
        const auto& action = actions_[i];
        auto button = UIButton::buttonWithType(UIButtonTypeSystem);
        button->setTitle(action->title(), UIControlStateNormal);
        if (action->style() == UIAlertActionStyleDestructive) button->setTitleColor(UIColor::redColor(), UIControlStateNormal);
        button->setTag(long(i));
        button->setFrame(frame);
        button->addTarget(self, &UIAlertController::actionTapped, UIControlEventTouchUpInside);
        parent->addSubview(button);
        // Links the two, so that the button takes on the action's enabled state now and follows
        // later changes.
        action->setButton(button);
        buttons_[i] = button;
    };
    // The cancel action goes last in rows (left when two sit side by side).
    std::vector<std::size_t> order;
    // Holds indexes into actions_ in display order, so tags and buttons_ keep the order in which
    // the actions were added.
    for (std::size_t i = 0; i < actions_.size(); ++i)
        if (actions_[i]->style() != UIAlertActionStyleCancel) order.push_back(i);
    const auto cancel = std::find_if(actions_.begin(), actions_.end(),
                                     [](const auto& a) { return a->style() == UIAlertActionStyleCancel; });
    const bool hasCancel = cancel != actions_.end();
    // Equals actions_.size() when there is no cancel action, so it is used only where hasCancel is
    // true.
    const std::size_t cancelIndex = std::size_t(cancel - actions_.begin());
    if (alert && actions_.size() == 2) {
        // With OK added first and Cancel second, order goes from [0] to [1, 0]: Cancel sits at x 0
        // and OK at x 135.
        if (hasCancel) order.insert(order.begin(), cancelIndex);
        for (std::size_t k = 0; k < order.size(); ++k)
            makeButton(order[k], CGRectMake(kAlertWidth / 2 * double(k), y, kAlertWidth / 2, buttonHeight), card);
        y += buttonHeight;
    } else {
        // One action, or three and more, are stacked in full-width rows. A sheet's cancel action
        // is left out of order here, since it gets a card of its own below.
        if (alert && hasCancel) order.push_back(cancelIndex);
        for (std::size_t i : order) {
            makeButton(i, CGRectMake(0, y, cardWidth, buttonHeight), card);
            y += buttonHeight;
        }
    }
    if (alert) {
        // y has grown to the card's full height by now, so the card can be centred. With no texts
        // or fields and one button it is 16 + 8 + 44 = 68, which puts the top at 250 on a screen
        // 568 high.
        card->setFrame(CGRectMake((screen.size.width - cardWidth) / 2, (screen.size.height - y) / 2, cardWidth, y));
        return;
    }
    // The sheet is placed from the bottom up. On a screen 568 high bottom starts at 560, the
    // cancel card takes 503 to 560, and bottom moves to 495, where the main card ends.
    double bottom = screen.size.height - kMargin;
    if (hasCancel) {
        auto cancelCard = UIView::initWithFrame(CGRectMake(kMargin, bottom - buttonHeight, cardWidth, buttonHeight));
        cancelCard->setBackgroundColor(UIColor::colorWithWhite(1, 1));
        cancelCard->layer()->cornerRadius = 13;
        root->addSubview(cancelCard);
        makeButton(cancelIndex, CGRectMake(0, 0, cardWidth, buttonHeight), cancelCard);
        bottom -= buttonHeight + kMargin;
    }
    card->setFrame(CGRectMake(kMargin, bottom - y, cardWidth, y));
}

void UIAlertController::actionTapped(const std::shared_ptr<UIButton>& sender) {
    if (!sender || sender->tag() < 0 || std::size_t(sender->tag()) >= actions_.size()) return;
    choose(actions_[std::size_t(sender->tag())]);
}

void UIAlertController::tapOutside() {
    // An alert stays up on an outside tap; only an action sheet is cancelled by it.
    if (style_ != UIAlertControllerStyleActionSheet) return;
    // With no cancel action, or a disabled one, the sheet stays as well.
    if (auto cancel = cancelAction(); cancel && cancel->isEnabled()) choose(cancel);
}

void UIAlertController::choose(const std::shared_ptr<UIAlertAction>& action) {
    // dismissing_ drops further taps while the dismissal is under way, so only one handler runs
    // for each showing.
    if (dismissing_ || !action->isEnabled()) return;
    dismissing_ = true;
    // Ends text editing before the view goes, so no field still has focus during the dismissal.
    view()->endEditing(true);
    auto self = selfAs<UIAlertController>();
    // The handler waits for the completion, when this controller is out of the way and the handler
    // can present another. The captured self keeps the controller alive until then, and clearing
    // dismissing_ lets it be shown again.
    dismissViewControllerAnimated(true, [self, action] {
        self->dismissing_ = false;
        action->perform();
    });
}

}  // namespace ui
