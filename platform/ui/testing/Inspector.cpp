/*
 * Answers questions about the live UI by walking the controller and view trees afresh on each
 * call, with nothing cached between calls. View lookups start from visibleWindows, flatten each
 * window with preorder and reverse the result, so the first match is the front-most one.
 * Controller lookups start from mainWindow and go down from its root to the visible leaf, which
 * the navigation stack, badge and pop-up queries build on. The pop-up queries test for an alert
 * view, then an action sheet, then an alert controller, and indices taken from one match another
 * because that order is shared. A test App narrows two answers: which window is the main one and
 * which opened URLs count.
 */
#include "platform/ui/UIPasteboard.h"
#include "platform/ui/testing/Inspector.h"

#include <algorithm>
#include <cstdio>
#include <functional>

#include "platform/ui/Keyboard.h"
#include "platform/ui/UIActionSheet.h"
#include "platform/ui/UIAlertController.h"
#include "platform/ui/UIAlertView.h"
#include "platform/ui/UIApplication.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/UITabBarController.h"
#include "platform/ui/UITabBarItem.h"
#include "platform/ui/UITableView.h"
#include "platform/foundation/UTF16.h"
#include "platform/ui/UITextField.h"
#include "platform/ui/UIWindow.h"
#include "platform/ui/packages/ProgressHUD.h"
#include "platform/ui/packages/Toast.h"
#include "platform/ui/testing/App.h"

namespace ui::test {

namespace {

// Looks at the view's own state alone. Hidden ancestors are dealt with by preorder, which does not
// go below a view that fails this.
bool shown(const UIView& v) { return !v.isHidden() && v.alpha() >= 0.01; }

// Lists a parent before its children and siblings in subview order, which is back to front. A view
// that is not shown takes its whole subtree out with it.
void preorder(const std::shared_ptr<UIView>& v, std::vector<std::shared_ptr<UIView>>& out) {
    if (!shown(*v)) return;
    out.push_back(v);
    for (const auto& sub : v->subviews()) preorder(sub, out);
}

// The text a view shows itself (labels and text fields, a secure one as one dot per character;
// a button shows its title label).
std::optional<std::string> ownText(const UIView& v) {
    if (auto* label = dynamic_cast<const UILabel*>(&v)) return label->text();
    if (auto* field = dynamic_cast<const UITextField*>(&v)) {
        if (!field->isSecureTextEntry()) return field->text();
        std::string dots;
        // Counts UTF-16 units, so a character outside the basic plane gives two dots: "a" followed
        // by one emoji such as U+1F600 shows three.
        for (std::size_t i = platform::utf16Length(field->text()); i > 0; --i) dots += "\u2022";
        return dots;
    }
    // No value means the view is of a kind that carries no text, which differs from a label whose
    // text is empty. findByText relies on this: a plain view never matches, not even an empty
    // string.
    return std::nullopt;
}

std::string rect(CGRect r) {
    char buf[96];
    // %g drops trailing zeros, so a row reads (0,44,320,43.5). A number takes at most 13
    // characters in this format, so four of them with the punctuation fit the buffer.
    std::snprintf(buf, sizeof buf, "(%g,%g,%g,%g)", r.origin.x, r.origin.y, r.size.width, r.size.height);
    return buf;
}

std::string names(const std::vector<std::shared_ptr<UIViewController>>& list) {
    std::string out = "[";
    // The size is 1 while just the bracket is there, so the first name gets no comma: "[A, B]",
    // and "[]" for an empty list.
    for (const auto& c : list) out += (out.size() > 1 ? ", " : "") + c->className();
    return out + "]";
}

}  // namespace

std::vector<std::shared_ptr<UIWindow>> Inspector::visibleWindows() const {
    auto all = UIApplication::sharedApplication()->windows();
    std::vector<std::shared_ptr<UIWindow>> out;
    // The application's list is walked backwards to put the front window first, which depends on
    // windows() listing them from back to front.
    for (auto it = all.rbegin(); it != all.rend(); ++it)
        if (shown(**it)) out.push_back(*it);
    return out;
}

std::vector<std::shared_ptr<UIView>> Inspector::visibleViews() const {
    std::vector<std::shared_ptr<UIView>> out;
    for (const auto& w : visibleWindows()) {
        std::vector<std::shared_ptr<UIView>> tree;
        preorder(w, tree);
        // Reversing within one window keeps the windows themselves in front-first order. A window
        // holding A with children B and C is walked as window, A, B, C and added as C, B, A,
        // window, so a child comes before its parent and a later sibling before an earlier one.
        out.insert(out.end(), tree.rbegin(), tree.rend());
    }
    return out;
}

std::shared_ptr<UIWindow> Inspector::mainWindow() const {
    if (app_) return app_->window();
    // Without an App, the first normal-level window with a root controller is taken, so a pop-up's
    // window at a higher level is passed over even while it is key. The key window is the last
    // resort and may be null.
    for (const auto& w : UIApplication::sharedApplication()->windows())
        if (w->windowLevel() == UIWindowLevelNormal && w->rootViewController()) return w;
    return UIApplication::sharedApplication()->keyWindow();
}

std::shared_ptr<UIViewController> Inspector::rootViewController() const {
    auto w = mainWindow();
    return w ? w->rootViewController() : nullptr;
}

std::shared_ptr<UIViewController> Inspector::topViewController() const {
    auto c = rootViewController();
    while (c) {
        // Presentation is tested before containment, because a presented screen covers the
        // container that presented it. With a tab controller holding a navigation controller, the
        // walk goes tab, navigation, its top screen. An empty container has nothing to go down to
        // and is itself the result.
        if (auto p = c->presentedViewController()) {
            c = p;
        } else if (auto nav = std::dynamic_pointer_cast<UINavigationController>(c); nav && nav->topViewController()) {
            c = nav->topViewController();
        } else if (auto tab = std::dynamic_pointer_cast<UITabBarController>(c); tab && tab->selectedViewController()) {
            c = tab->selectedViewController();
        } else {
            break;
        }
    }
    return c;
}

std::vector<std::shared_ptr<UIViewController>> Inspector::navigationStack() const {
    auto leaf = topViewController();
    if (!leaf) return {};
    // The leaf is a navigation controller itself when its stack is empty, so that is tested before
    // asking the leaf for the one that holds it.
    auto nav = std::dynamic_pointer_cast<UINavigationController>(leaf);
    if (!nav) nav = leaf->navigationController();
    return nav ? nav->viewControllers() : std::vector<std::shared_ptr<UIViewController>>{};
}

std::vector<std::shared_ptr<UIViewController>> Inspector::presented() const {
    std::vector<std::shared_ptr<UIViewController>> out;
    // The root is not part of the result. Null ends the loop after the last presented controller.
    for (auto c = rootViewController(); c;) {
        c = c->presentedViewController();
        if (c) out.push_back(c);
    }
    return out;
}

std::vector<std::string> Inspector::lifecycleLog() const {
    std::vector<std::string> out;
    for (const auto& e : ui::lifecycleLog()) out.push_back(e.className + "." + e.event);
    return out;
}

std::optional<AlertSummary> Inspector::visibleAlert() const {
    auto enabledOf = [](const auto& buttons, std::size_t count) {
        std::vector<bool> out(count, true);
        // A title with no button, or a null one, counts as enabled, which keeps this list as long
        // as the titles. Three titles with two buttons, the second disabled, give true, false,
        // true.
        for (std::size_t i = 0; i < count && i < buttons.size(); ++i) out[i] = !buttons[i] || buttons[i]->isEnabled();
        return out;
    };
    if (auto alert = UIAlertView::visibleAlert())
        return AlertSummary{"alert", alert->title(), alert->message(), alert->buttonTitles(),
                            enabledOf(alert->buttons(), alert->buttonTitles().size()), alert->cancelButtonIndex(), -1};
    if (auto sheet = UIActionSheet::visibleActionSheet())
        return AlertSummary{"action sheet", sheet->title(), "", sheet->buttonTitles(),
                            enabledOf(sheet->buttons(), sheet->buttonTitles().size()), sheet->cancelButtonIndex(),
                            sheet->destructiveButtonIndex()};
    if (auto controller = top<UIAlertController>()) {
        AlertSummary out{controller->preferredStyle() == UIAlertControllerStyleAlert ? "alert controller"
                                                                                      : "alert controller sheet",
                         controller->title(), controller->message(), {}, {}, -1, -1};
        // Indices are positions in the action list. The last cancel action sets cancelIndex, while
        // the first destructive one is kept: Delete, Erase (both destructive) and Cancel give
        // cancel 2 and destructive 0. Either stays -1 when there is none.
        for (std::size_t i = 0; i < controller->actions().size(); ++i) {
            const auto& action = controller->actions()[i];
            out.buttons.push_back(action->title());
            out.enabled.push_back(action->isEnabled());
            if (action->style() == UIAlertActionStyleCancel) out.cancelIndex = long(i);
            if (action->style() == UIAlertActionStyleDestructive && out.destructiveIndex < 0) out.destructiveIndex = long(i);
        }
        return out;
    }
    return std::nullopt;
}

std::vector<std::shared_ptr<UIButton>> Inspector::alertButtons() const {
    if (auto alert = UIAlertView::visibleAlert()) return alert->buttons();
    if (auto sheet = UIActionSheet::visibleActionSheet()) return sheet->buttons();
    if (auto controller = top<UIAlertController>()) return controller->buttons();
    return {};
}

std::vector<std::shared_ptr<UITextField>> Inspector::alertTextFields() const {
    if (auto alert = UIAlertView::visibleAlert()) {
        std::vector<std::shared_ptr<UITextField>> out;
        // The login and password style has two fields, the default style none, and the other
        // styles one. The style is tested before textFieldAtIndex, so a plain alert is not asked
        // for a field.
        for (long i = 0; i < (alert->alertViewStyle() == UIAlertViewStyleLoginAndPasswordInput ? 2 : 1); ++i)
            if (alert->alertViewStyle() != UIAlertViewStyleDefault) out.push_back(alert->textFieldAtIndex(i));
        return out;
    }
    if (auto controller = top<UIAlertController>()) return controller->textFields();
    return {};
}

std::vector<TimedText> Inspector::hints() const {
    std::vector<TimedText> out;
    // Whether a showing HUD takes touches decides where it is reported, here or in hud(), never in
    // both. The details text stands in when the main label is empty, and a HUD with no remaining
    // time gets the infinity that TimedText starts with.
    for (const auto& hud : findAll<ProgressHUD>())
        if (hud->isShowing() && !hud->isUserInteractionEnabled())
            out.push_back({hud->labelText().empty() ? hud->detailsLabelText() : hud->labelText(),
                           hud->remainingTime().value_or(TimedText{}.remaining)});
    return out;
}

std::vector<TimedText> Inspector::toasts() const {
    std::vector<TimedText> out;
    for (const auto& toast : findAll<ToastView>()) out.push_back({toast->text(), toast->remainingTime()});
    return out;
}

std::optional<TimedText> Inspector::hud() const {
    // The list is front-most first, so with several blocking HUDs the one in front is reported.
    for (const auto& hud : findAll<ProgressHUD>())
        if (hud->isShowing() && hud->isUserInteractionEnabled())
            return TimedText{hud->labelText(), hud->remainingTime().value_or(TimedText{}.remaining)};
    return std::nullopt;
}

std::shared_ptr<UIView> Inspector::find(const std::string& identifier) const {
    // When an identifier is used twice on screen, the front-most view wins.
    for (const auto& v : visibleViews())
        if (v->accessibilityIdentifier() == identifier) return v;
    return nullptr;
}

std::shared_ptr<UIView> Inspector::findByText(const std::string& text) const {
    // The whole text has to match, case included. A secure field is compared by its dots, so its
    // real content does not find it.
    for (const auto& v : visibleViews())
        if (ownText(*v) == text) {
            // A button's title is a label inside it. Returning the button gives callers the
            // control to act on, but this works just for a label directly under the button.
            if (auto button = std::dynamic_pointer_cast<UIButton>(v->superview())) return button;
            return v;
        }
    return nullptr;
}

std::shared_ptr<UIView> Inspector::findByTag(long tag) const {
    for (const auto& v : visibleViews())
        if (v->tag() == tag) return v;
    return nullptr;
}

std::shared_ptr<UIView> Inspector::findByIdOrText(const std::string& key) const {
    // An identifier match anywhere on screen beats a text match, even one nearer the front.
    if (auto v = find(key)) return v;
    return findByText(key);
}

std::vector<std::string> Inspector::visibleTexts() const {
    std::vector<std::string> out;
    // The trees are walked here rather than through visibleViews, because texts are wanted in tree
    // order within a window. Windows still come front first.
    for (const auto& w : visibleWindows()) {
        std::vector<std::shared_ptr<UIView>> tree;
        preorder(w, tree);
        for (const auto& v : tree)
            if (auto text = ownText(*v); text && !text->empty()) out.push_back(*text);
    }
    return out;
}

std::optional<std::string> Inspector::pasteboard() const { return UIPasteboard::generalPasteboard().string(); }

std::shared_ptr<UIResponder> Inspector::firstResponder() const { return UIResponder::currentFirstResponder(); }

bool Inspector::keyboardVisible() const { return Keyboard::shared().isVisible(); }

std::vector<std::string> Inspector::openedURLs() const {
    const auto& all = UIApplication::sharedApplication()->openedURLs();
    // Skips the URLs opened before this App: with 2 noted earlier and 5 in the list, the last 3
    // are returned. The min keeps the start inside the list if it has become shorter than the
    // noted count. Without an App the whole list is returned.
    const std::size_t from = app_ ? std::min(app_->openedURLsBefore(), all.size()) : 0;
    return {all.begin() + static_cast<std::ptrdiff_t>(from), all.end()};
}

std::optional<std::string> Inspector::badge(std::size_t tab) const {
    std::shared_ptr<UITabBarController> tabs;
    // The visible screen's own tab controller comes first. The root is tried next, which covers a
    // leaf that does not know its tab controller, such as a screen presented over the tabs.
    if (auto leaf = topViewController()) tabs = leaf->tabBarController();
    if (!tabs) tabs = std::dynamic_pointer_cast<UITabBarController>(rootViewController());
    if (!tabs || tab >= tabs->viewControllers().size()) return std::nullopt;
    return tabs->viewControllers()[tab]->tabBarItem()->badgeValue();
}

std::vector<RowSummary> Inspector::rows(const std::shared_ptr<UITableView>& table) const {
    std::vector<RowSummary> out;
    if (!table) return out;
    // The layout pass has to come before the visible rows are asked for, so that they fit the
    // table's current data and offset.
    table->layoutIfNeeded();
    for (const auto& ip : table->indexPathsForVisibleRows()) {
        auto cell = table->cellForRowAtIndexPath(ip);
        RowSummary row{ip, cell->reuseIdentifier(), {}, cell->isSelected()};
        std::function<void(const std::shared_ptr<UIView>&)> walk = [&](const std::shared_ptr<UIView>& v) {
            // A hidden view drops its subtree, but alpha is not looked at, so transparent text in
            // a cell is still listed, unlike in visibleTexts.
            if (v->isHidden()) return;
            if (auto text = ownText(*v); text && !text->empty()) row.texts.push_back(*text);
            for (const auto& sub : v->subviews()) walk(sub);
        };
        walk(cell);
        // The walk writes into row by reference, so it has to be finished before row is moved
        // away.
        out.push_back(std::move(row));
    }
    return out;
}

std::string Inspector::dumpTree() const {
    std::string out = "controllers: root=" + (rootViewController() ? rootViewController()->className() : "none") +
                      " stack=" + names(navigationStack()) + " presented=" + names(presented()) +
                      " top=" + (topViewController() ? topViewController()->className() : "none") + "\n";
    // Unlike visibleViews, this keeps hidden and transparent views and marks them, so a failed
    // lookup can be explained from the dump. A line looks like: UIButton (10,20,100,44) #save
    // tag=3 "Save" no-touch, indented two spaces per level.
    std::function<void(const std::shared_ptr<UIView>&, int)> walk = [&](const std::shared_ptr<UIView>& v, int depth) {
        out += std::string(std::size_t(depth) * 2, ' ') + v->className() + " " + rect(v->frame());
        if (!v->accessibilityIdentifier().empty()) out += " #" + v->accessibilityIdentifier();
        if (v->tag() != 0) out += " tag=" + std::to_string(v->tag());
        if (auto text = ownText(*v); text && !text->empty()) out += " \"" + *text + "\"";
        if (v->isHidden()) out += " hidden";
        // The same limit as in shown, so a view marked hidden or transparent is one the lookups
        // skip, along with everything below it.
        if (v->alpha() < 0.01) out += " transparent";
        if (!v->isUserInteractionEnabled()) out += " no-touch";
        out += "\n";
        for (const auto& sub : v->subviews()) walk(sub, depth + 1);
    };
    // Hidden windows are left out altogether. A window gets a heading with its level instead of a
    // view line, so its subviews start at depth 1.
    for (const auto& w : visibleWindows()) {
        out += "window level=" + std::to_string(int(w->windowLevel())) + (w->isKeyWindow() ? " key" : "") + "\n";
        for (const auto& sub : w->subviews()) walk(sub, 1);
    }
    for (const auto& d : ui::diagnostics()) out += "diagnostic: " + d.kind + ": " + d.text + "\n";
    return out;
}

}  // namespace ui::test
