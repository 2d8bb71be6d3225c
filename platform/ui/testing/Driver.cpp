/*
 * Turns the steps of a test into touches and typed text on the live view tree, and runs the main
 * run loop dry after them so the next step sees the result. Most gestures find a view, have
 * touchPoint() check that a finger could reach it, and send the touch through touchPath(); presses
 * keep their touch open in a Finger instead. A step that cannot be done goes through fail(), which
 * records it and returns false. Time comes from the manual clock of the App when the driver has
 * one, and otherwise from really running the loop.
 */
#include "platform/ui/testing/Driver.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/UTF16.h"
#include <algorithm>
#include <cmath>

#include "platform/ui/TouchSequence.h"
#include "platform/ui/UIAlertView.h"
#include "platform/ui/UIApplication.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/UINavigationItem.h"
#include "platform/ui/UIScreen.h"
#include "platform/ui/UIScrollView.h"
#include "platform/ui/UITableView.h"
#include "platform/ui/UITabBarController.h"
#include "platform/ui/UITextField.h"
#include "platform/ui/UITextView.h"
#include "platform/ui/UIMenuController.h"
#include "platform/ui/UIWindow.h"
#include "platform/ui/render/Render.h"

namespace ui::test {

namespace {

// GoogleTest has a current test only while one runs, so this is false when the driver is used from
// a plain program.
bool underGoogleTest() { return ::testing::UnitTest::GetInstance()->current_test_info() != nullptr; }

// The UTF-8 code points of a text.
std::vector<std::string> codePoints(const std::string& text) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < text.size();) {
        // Bytes of the form 10xxxxxx continue the code point before them: "é" is C3 A9, and A9 &
        // C0 is 80, so n becomes 2 and both bytes stay together.
        std::size_t n = 1;
        while (i + n < text.size() && (static_cast<unsigned char>(text[i + n]) & 0xC0) == 0x80) ++n;
        out.push_back(text.substr(i, n));
        i += n;
    }
    return out;
}

}  // namespace

// Helps with failures raised by the test's own assertions. When the driver itself failed, fail()
// has already put the tree in its message, so it is not printed twice.
Driver::~Driver() {
    if (underGoogleTest() && ::testing::Test::HasFailure() && failures_.empty())
        std::printf("UI tree at the failure:\n%s", dumpTree().c_str());
}

// The result is false on purpose, so callers can write "return fail(...)". ADD_FAILURE marks the
// test failed without ending it, so the steps after this one still run.
bool Driver::fail(const std::string& what) {
    failures_.push_back(what);
    if (underGoogleTest())
        ADD_FAILURE() << what << "\n" << dumpTree();
    else
        std::fprintf(stderr, "ui driver: %s\n", what.c_str());
    return false;
}

void Driver::setRoot(std::shared_ptr<UIViewController> root) {
    auto window = mainWindow();
    if (!window) {
        fail("no main window for the root");
        return;
    }
    window->setRootViewController(std::move(root));
    settle();
}

// On success, window is the view's window and point the middle of its bounds in that window's
// coordinates; on false neither should be used. Bounds start at the content offset in a scroll
// view, so its point is the middle of the visible part: offset 200 and height 400 give y = 400 in
// its own coordinates.
bool Driver::touchPoint(const std::string& verb, const std::shared_ptr<UIView>& view, std::shared_ptr<UIWindow>& window,
                        CGPoint& point) {
    if (!view) return fail(verb + ": no such view");
    window = view->window();
    if (!window || window->isHidden()) return fail(verb + ": " + view->className() + " is not on screen");
    const CGSize size = view->bounds().size;
    if (size.width <= 0 || size.height <= 0) return fail(verb + ": " + view->className() + " has no size");
    const CGRect b = view->bounds();
    point = view->convertPointToView({CGRectGetMidX(b), CGRectGetMidY(b)}, window);
    // The touch goes to the top-most window that takes it (windows fill the screen).
    std::shared_ptr<UIWindow> receiver;
    std::shared_ptr<UIView> hit;
    for (const auto& w : visibleWindows())
        if ((hit = w->hitTest(w->convertPointFromView(window->convertPointToView(point, nullptr), nullptr), nullptr))) {
            receiver = w;
            break;
        }
    // Three hits count: the view itself, something inside it (the label of a button), or something
    // around it, since a view that takes no touches lets the hit fall to its parent. A hit in
    // another window does not count.
    const bool reaches = hit && receiver == window &&
                         (hit == view || hit->isDescendantOfView(view) || view->isDescendantOfView(hit));
    if (!reaches) {
        const std::string by = hit ? hit->className() : std::string("nothing");
        diagnose("tap blocked", view->className() + " is covered by " + by);
        return fail(verb + ": " + view->className() + " " + view->accessibilityIdentifier() + " is covered by " + by);
    }
    return true;
}

bool Driver::tap(const std::shared_ptr<UIView>& view) {
    std::shared_ptr<UIWindow> window;
    CGPoint point;
    if (!touchPoint("tap", view, window, point)) return false;
    // An empty path means the finger goes down and up at the same point.
    return touchPath("tap", window, point, {});
}

bool Driver::tap(const std::string& idOrText) {
    auto view = findByIdOrText(idOrText);
    if (!view) return fail("tap: nothing on screen is named or reads \"" + idOrText + "\"");
    return tap(view);
}

bool Driver::type(const std::string& idOrText, const std::string& text) {
    auto view = findByIdOrText(idOrText);
    // A lookup that found nothing is null, fails both casts and is reported here too.
    if (!std::dynamic_pointer_cast<UITextField>(view) && !std::dynamic_pointer_cast<UITextView>(view))
        return fail("type: no text field \"" + idOrText + "\" on screen");
    return type(view, text);
}

// Taps the view only when it is not being edited yet. Each code point is inserted by a call of its
// own, so the view handles the text piece by piece, as from a keyboard; a character made of
// several code points arrives in several calls.
bool Driver::type(const std::shared_ptr<UIView>& view, const std::string& text) {
    if (auto field = std::dynamic_pointer_cast<UITextField>(view)) {
        if (!field->isEditing() && !tap(field)) return false;
        // The tap can land and editing still not begin, so the state is checked again before text
        // is sent.
        if (!field->isEditing()) return fail("type: the text field did not start editing");
        for (const auto& cp : codePoints(text)) field->insertText(cp);
    } else if (auto textView = std::dynamic_pointer_cast<UITextView>(view)) {
        if (!textView->isEditing() && !tap(textView)) return false;
        if (!textView->isEditing()) return fail("type: the text view did not start editing");
        for (const auto& cp : codePoints(text)) textView->insertText(cp);
    } else {
        return fail("type: not a text field or text view");
    }
    settle();
    return true;
}

// Return is sent as an inserted newline to whatever is first responder; what it does there is up
// to the field or text view.
bool Driver::pressReturn() {
    auto responder = firstResponder();
    if (auto field = std::dynamic_pointer_cast<UITextField>(responder))
        field->insertText("\n");
    else if (auto textView = std::dynamic_pointer_cast<UITextView>(responder))
        textView->insertText("\n");
    else
        return fail("pressReturn: no text field or text view is editing");
    settle();
    return true;
}

bool Driver::pressDelete() {
    auto responder = firstResponder();
    if (auto field = std::dynamic_pointer_cast<UITextField>(responder))
        field->deleteBackward();
    else if (auto textView = std::dynamic_pointer_cast<UITextView>(responder))
        textView->deleteBackward();
    else
        return fail("pressDelete: no text field or text view is editing");
    settle();
    return true;
}

// Checks that a finger could reach the view but sends no touch: the menu is opened directly, aimed
// at the view's bounds. The view becomes first responder before that, because the menu's items
// depend on the responder chain.
bool Driver::Menu::showOn(const std::shared_ptr<UIView>& view) {
    std::shared_ptr<UIWindow> window;
    CGPoint point;
    if (!driver_.touchPoint("menu", view, window, point)) return false;
    if (view->canBecomeFirstResponder()) view->becomeFirstResponder();
    auto& menu = UIMenuController::sharedMenuController();
    menu.setTargetRect(view->bounds(), view);
    menu.setMenuVisible(true);
    driver_.settle();
    // Asking for the menu does not guarantee one, so its visibility is read back after settling.
    if (!menu.isMenuVisible()) return driver_.fail("menu: nothing in the responder chain takes a menu item");
    return true;
}

bool Driver::Menu::tap(const std::string& title) {
    auto& menu = UIMenuController::sharedMenuController();
    if (!menu.isMenuVisible()) return driver_.fail("menu: no menu is shown for \"" + title + "\"");
    if (!menu.performItem(title)) return driver_.fail("menu: the menu shows no item \"" + title + "\"");
    driver_.settle();
    return true;
}

std::vector<std::string> Driver::Menu::titles() const {
    std::vector<std::string> out;
    for (const auto& item : UIMenuController::sharedMenuController().visibleItems()) out.push_back(item.title);
    return out;
}

// Leaves the finger down and hands it to the caller, who moves and lifts it. A Finger comes back
// after a failure as well, but down_ is set only once the control tracks the touch.
Driver::Finger Driver::press(const std::shared_ptr<UIView>& view) {
    auto control = std::dynamic_pointer_cast<UIControl>(view);
    Finger finger(*this, control);
    if (!control || !control->isEnabled()) {
        fail("press: not an enabled control");
        return finger;
    }
    std::shared_ptr<UIWindow> window;
    CGPoint point;
    if (!touchPoint("press", view, window, point)) return finger;
    auto sequence = TouchSequence::begin(window, point);
    // The touch must be tracked by this very control. If something else took it, it is cancelled
    // and settled so that no half-finished touch is left behind.
    if (!sequence || sequence->control() != control) {
        if (sequence) sequence->cancel();
        settle();
        fail("press: " + control->className() + " " + control->accessibilityIdentifier() + " does not track the touch");
        return finger;
    }
    finger.sequence_ = std::move(sequence);
    finger.down_ = true;
    settle();
    return finger;
}

// The point is in the control's own coordinates and is converted to those of the window the touch
// began in.
bool Driver::Finger::moveTo(CGPoint point) {
    if (!down_) return driver_.fail("finger: not down");
    sequence_->moveTo(control_->convertPointToView(point, sequence_->window()));
    driver_.settle();
    return true;
}

// Goes 80 points above the top edge at mid width: for a control with bounds of 100 by 44 at the
// origin that is {50, -80}.
bool Driver::Finger::moveOutside() {
    const CGRect b = control_->bounds();
    return moveTo({CGRectGetMidX(b), b.origin.y - 80});
}

bool Driver::Finger::moveInside() {
    const CGRect b = control_->bounds();
    return moveTo({CGRectGetMidX(b), CGRectGetMidY(b)});
}

bool Driver::Finger::lift() {
    if (!down_) return driver_.fail("finger: not down");
    // The finger counts as up and gives its sequence away before end() is called, so a second
    // lift() fails instead of ending the same touch again.
    down_ = false;
    auto sequence = std::move(sequence_);
    sequence->end();
    driver_.settle();
    return true;
}

bool Driver::tapAlertButton(const std::string& title) {
    const auto buttons = alertButtons();
    if (buttons.empty()) return fail("tapAlertButton: no alert is up");
    // The first button with the title wins; empty entries in the list are passed over.
    for (const auto& button : buttons)
        if (button && button->currentTitle() == title) return tap(button);
    return fail("tapAlertButton: the alert has no button \"" + title + "\"");
}

bool Driver::tapAlertButton(long index) {
    const auto buttons = alertButtons();
    if (buttons.empty()) return fail("tapAlertButton: no alert is up");
    // The index is zero-based in the order of alertButtons(). An empty entry is reported like an
    // index out of range.
    if (index < 0 || index >= long(buttons.size()) || !buttons[std::size_t(index)])
        return fail("tapAlertButton: the alert has no button " + std::to_string(index));
    return tap(buttons[std::size_t(index)]);
}

bool Driver::typeInAlert(long index, const std::string& text) {
    if (!visibleAlert()) return fail("typeInAlert: no alert is up");
    const auto fields = alertTextFields();
    if (index < 0 || index >= long(fields.size()) || !fields[std::size_t(index)])
        return fail("typeInAlert: the alert has no text field " + std::to_string(index));
    const auto& field = fields[std::size_t(index)];
    if (!field->isEditing() && !tap(field)) return false;
    for (const auto& cp : codePoints(text)) field->insertText(cp);
    settle();
    return true;
}

// "left" and "right" are reserved words here, so a button with one of these titles is not looked
// up by its title. Other strings are compared with the displayed titles, left items before right
// ones, and the first match is kept.
bool Driver::tapBarButton(const std::string& which) {
    auto leaf = topViewController();
    auto nav = leaf ? leaf->navigationController() : nullptr;
    if (!nav) return fail("tapBarButton: the visible screen has no navigation bar");
    const auto item = leaf->navigationItem();
    std::shared_ptr<UIBarButtonItem> chosen;
    if (which == "left")
        chosen = item->leftBarButtonItem();
    else if (which == "right")
        chosen = item->rightBarButtonItem();
    else
        for (const auto& list : {item->leftBarButtonItems(), item->rightBarButtonItems()})
            for (const auto& i : list)
                if (!chosen && i->displayTitle() == which) chosen = i;
    if (!chosen) return fail("tapBarButton: no bar button \"" + which + "\"");
    // If the bar gives no view for the item, tap() reports it through touchPoint().
    return tap(nav->navigationBar()->viewForItem(chosen));
}

bool Driver::tapBack() {
    auto leaf = topViewController();
    auto nav = leaf ? leaf->navigationController() : nullptr;
    if (!nav || !nav->navigationBar()->backButton()) return fail("tapBack: no back button on screen");
    return tap(nav->navigationBar()->backButton());
}

bool Driver::tapTab(std::size_t index) {
    std::shared_ptr<UITabBarController> tabs;
    if (auto leaf = topViewController()) tabs = leaf->tabBarController();
    // When the top controller is not inside a tab bar controller, or there is none, the root is
    // tried.
    if (!tabs) tabs = std::dynamic_pointer_cast<UITabBarController>(rootViewController());
    if (!tabs || index >= tabs->viewControllers().size()) return fail("tapTab: no tab " + std::to_string(index));
    auto bar = tabs->tabBar();
    auto window = bar->window();
    if (!window || bar->isHidden()) return fail("tapTab: the tab bar is not on screen");
    // A tab is known only by its frame within the bar, so the touch is aimed at the middle of that
    // frame, and the cover check of touchPoint(), which aims at a view's middle, is done here for
    // the bar.
    const CGRect frame = bar->frameForItemAtIndex(index);
    const CGPoint point = bar->convertPointToView({CGRectGetMidX(frame), CGRectGetMidY(frame)}, window);
    auto hit = window->hitTest(point, nullptr);
    if (!hit || !(hit == bar || hit->isDescendantOfView(bar)))
        return fail("tapTab: the tab bar is covered by " + (hit ? hit->className() : std::string("nothing")));
    return touchPath("tapTab", window, point, {});
}

// Drags 120 points from x = 1 to x = 121 at mid height. The result says whether the navigation
// stack got shorter; a swipe that pops nothing returns false without recording a failure, so a
// test can assert that going back is refused.
bool Driver::swipeFromLeftEdge() {
    auto window = mainWindow();
    if (!window) return fail("swipeFromLeftEdge: no main window");
    const double y = CGRectGetMidY(window->bounds());
    const auto before = navigationStack().size();
    if (!touchPath("swipeFromLeftEdge", window, {1, y}, {{121, y}})) return false;
    return navigationStack().size() < before;
}

// Puts a finger down at start, holds it for holdSecs, visits the points of path in order and lifts
// it. Points are in the window's coordinates. Reachability is for the caller to check first; here
// the only failure is that no touch begins.
bool Driver::touchPath(const std::string& verb, const std::shared_ptr<UIWindow>& window, CGPoint start,
                       std::vector<CGPoint> path, double holdSecs) {
    auto sequence = TouchSequence::begin(window, start);
    if (!sequence) return fail(verb + ": nothing takes a touch at the start");
    // Time passes while the finger is down, which is what a long press needs.
    if (holdSecs > 0) advance(holdSecs);
    CGPoint at = start;
    for (const CGPoint& to : path) {
        const double dx = to.x - at.x, dy = to.y - at.y;
        // Each leg is cut into moves of at most 10 points, so that gestures see movement and not
        // one jump: 25 points give 3 moves of about 8.3. A leg of length zero still sends one
        // move.
        const int steps = std::max(1, int(std::ceil(std::hypot(dx, dy) / 10)));
        for (int i = 1; i <= steps; ++i) sequence->moveTo({at.x + dx * i / steps, at.y + dy * i / steps});
        at = to;
    }
    sequence->end();
    settle();
    return true;
}

bool Driver::longPress(const std::shared_ptr<UIView>& view, double secs) {
    std::shared_ptr<UIWindow> window;
    CGPoint point;
    if (!touchPoint("longPress", view, window, point)) return false;
    return touchPath("longPress", window, point, {}, secs);
}

bool Driver::longPress(const std::string& idOrText, double secs) {
    auto view = findByIdOrText(idOrText);
    if (!view) return fail("longPress: nothing on screen is named or reads \"" + idOrText + "\"");
    return longPress(view, secs);
}

bool Driver::drag(const std::shared_ptr<UIView>& view, double dx, double dy) {
    std::shared_ptr<UIWindow> window;
    CGPoint p;
    if (!touchPoint("drag", view, window, p)) return false;
    // A pan starts after 10 points: shorter drags go out past that and come back.
    const double length = std::hypot(dx, dy);
    std::vector<CGPoint> path;
    // For dx = 3 and dy = 4 the length is 5, so the finger first goes to {9, 12} from its start,
    // 15 points away, and then back to {3, 4}. A zero drag skips this, which also avoids dividing
    // by zero.
    if (length > 0 && length < 10) path.push_back({p.x + dx * 15 / length, p.y + dy * 15 / length});
    path.push_back({p.x + dx, p.y + dy});
    return touchPath("drag", window, p, std::move(path));
}

bool Driver::swipe(const std::shared_ptr<UIView>& view, const std::string& direction) {
    const double d = 100;
    if (direction == "left") return drag(view, -d, 0);
    if (direction == "right") return drag(view, d, 0);
    if (direction == "up") return drag(view, 0, -d);
    if (direction == "down") return drag(view, 0, d);
    return fail("swipe: no direction \"" + direction + "\"");
}

// Content follows the finger, so the drag runs against the change of offset: going from y = 0 to y
// = 200 drags by -200. Already being there is a success without a touch. True means the drag was
// made, not that the offset was reached.
bool Driver::scrollTo(const std::shared_ptr<UIScrollView>& scroll, CGPoint offset) {
    if (!scroll) return fail("scrollTo: no scroll view");
    const CGPoint at = scroll->contentOffset();
    if (at == offset) return true;
    return drag(scroll, at.x - offset.x, at.y - offset.y);
}

// Scrolls only as far as needed to bring the row between the content insets, then taps its cell as
// a user would. Layout runs first so that the row count and rectangles are current.
bool Driver::selectRow(const std::shared_ptr<UITableView>& table, NSIndexPath indexPath) {
    if (!table) return fail("selectRow: no table");
    table->layoutIfNeeded();
    if (indexPath.row >= table->numberOfRowsInSection(indexPath.section))
        return fail("selectRow: the table has no row " + indexPath.description());
    const CGRect row = table->rectForRowAtIndexPath(indexPath), visible = table->bounds();
    const UIEdgeInsets insets = table->contentInset();
    CGPoint offset = visible.origin;
    // A row above the visible part is lined up with the top, one below it with the bottom. With no
    // insets and a height of 400, a row from 620 to 664 gives the offset 664 - 400 = 264; a row at
    // 0 under a top inset of 64 gives -64.
    if (CGRectGetMinY(row) < CGRectGetMinY(visible) + insets.top)
        offset.y = CGRectGetMinY(row) - insets.top;
    else if (CGRectGetMaxY(row) > CGRectGetMaxY(visible) - insets.bottom)
        offset.y = CGRectGetMaxY(row) - visible.size.height + insets.bottom;
    if (offset != visible.origin && !scrollTo(table, offset)) return false;
    // Lays the table out at its new offset before asking for the cell; the null check then shows
    // whether the row really came into view.
    table->layoutIfNeeded();
    auto cell = table->cellForRowAtIndexPath(indexPath);
    if (!cell) return fail("selectRow: row " + indexPath.description() + " is not shown");
    return tap(cell);
}

bool Driver::pullToRefresh(const std::shared_ptr<UIScrollView>& scroll) {
    if (!scroll) return fail("pullToRefresh: no scroll view");
    const double top = scroll->minimumContentOffset().y;
    // The finger covers the way back to the top and 80 points more: at offset 120 with a minimum
    // of 0 it moves down 200.
    return drag(scroll, 0, scroll->contentOffset().y - top + 80);
}

bool Driver::pullUp(const std::shared_ptr<UIScrollView>& scroll) {
    if (!scroll) return fail("pullUp: no scroll view");
    // The mirror of pullToRefresh(), with the finger going up: at offset 500 of at most 600 it
    // moves by -180.
    return drag(scroll, 0, -(scroll->maximumContentOffset().y - scroll->contentOffset().y + 80));
}

// The scroll view is told the factor directly, with no two-finger touch sent, but it must still be
// reachable like the target of a tap. A null scroll view is caught by touchPoint().
bool Driver::pinch(const std::shared_ptr<UIScrollView>& scroll, double factor) {
    std::shared_ptr<UIWindow> window;
    CGPoint point;
    if (!touchPoint("pinch", scroll, window, point)) return false;
    const bool zoomed = scroll->pinch(factor);
    settle();
    return zoomed ? true : fail("pinch: " + scroll->className() + " has no view for zooming");
}

void Driver::enterBackground() {
    UIApplication::sharedApplication()->enterBackground();
    settle();
}

void Driver::enterForeground() {
    UIApplication::sharedApplication()->enterForeground();
    settle();
}

// With an App, queued work runs before the clock moves, so timers it starts count from the present
// time, and what has come due runs after. Without one, the loop runs for the real duration, as its
// condition is never true.
void Driver::advance(double secs) {
    if (app_) {
        settle();
        app_->clock().advanceSeconds(secs);
        settle();
    } else {
        platform::RunLoop::main().runUntil([] { return false; }, platform::seconds(secs));
    }
}

// Runs queued work, and the work it queues in turn, until a turn finds nothing to do. It does not
// move the manual clock; advance() does.
void Driver::settle() {
    while (platform::RunLoop::main().runOnce()) {
    }
}

// The main run loop keeps running during the wait, so the condition may depend on work done there.
// Running out of time is recorded as a failure.
bool Driver::waitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
    if (platform::RunLoop::main().runUntil(pred, timeout)) return true;
    return fail("waitUntil: the condition did not hold in " + std::to_string(timeout.count()) + " ms");
}

namespace {

// Fonts stay loaded while a test program draws; it frees them at its end, so the leak checker
// sees none.
class FontCaches : public ::testing::Environment {
public:
    // GoogleTest calls this after the last test, when no test draws any more, as
    // releaseFontCaches() requires.
    void TearDown() override { render::releaseFontCaches(); }
};

}  // namespace

// Draws the main window into a PNG called name and remembers its path; only pictures that were
// written are listed in snapshots_.
bool Driver::snapshot(const std::string& name) {
    // Being static, this registers the environment once, at the first snapshot of the process.
    // GoogleTest owns the object and deletes it.
    static const auto* const fontCaches = ::testing::AddGlobalTestEnvironment(new FontCaches);
    (void)fontCaches;
    // Refuses names that would lead out of the chosen directory or name no file.
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..")
        return fail("snap: \"" + name + "\" is no file name");
    // A directory set for the driver comes first, then the App's home, whose pictures vanish with
    // the App, then the current directory.
    const std::string dir = !snapDir_.empty() ? snapDir_ : app_ ? app_->home() : std::string(".");
    std::error_code error;
    // An error here is not looked at, because writing into a directory that does not exist fails
    // just below and is reported there.
    std::filesystem::create_directories(dir, error);
    const std::string path = dir + "/" + name + ".png";
    if (!render::writePNG(mainWindow(), path)) return fail("snap: cannot draw the screen to " + path);
    snapshots_.push_back(path);
    return true;
}

}  // namespace ui::test
