#pragma once
// Acts on the UI as a user would, then reads it through the Inspector. A tap is hit-tested
// across the visible windows: it fails (and is recorded) when the view is not on screen, has
// no size, or something else — a HUD, an alert — takes the touch. Taps, presses and gestures
// go through the window's touch sequence (TouchSequence), as the desktop window's mouse does. Failures are test failures
// under GoogleTest (with dumpTree()), else they print and are counted (scripts). A failing
// test prints dumpTree() when its Driver goes. Time: with a test App the manual clock moves;
// without one (a script on the live app) advance runs the main loop for real time.
// Main thread.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/i18n/Date.h"
#include "platform/ui/NSIndexPath.h"
#include "platform/ui/testing/App.h"
#include "platform/ui/testing/Inspector.h"

namespace ui {
class TouchSequence;
class UIControl;
class UIScrollView;
class UITableView;
class UIWebView;
class UIWindow;
}  // namespace ui

namespace ui::test {

class Driver : public Inspector {
public:
    explicit Driver(App& app) : Inspector(&app) {}
    // On the live application (scripts).
    Driver() = default;
    ~Driver() override;

    // Acting.
    void setRoot(std::shared_ptr<UIViewController> root);
    bool tap(const std::shared_ptr<UIView>& view);
    // By accessibility identifier, else by text.
    bool tap(const std::string& idOrText);
    // Taps the field or text view unless it is editing, then types the text code point by
    // code point.
    bool type(const std::string& idOrText, const std::string& text);
    bool type(const std::shared_ptr<UIView>& field, const std::string& text);
    // The return key on the first responder.
    bool pressReturn();
    // The delete key on the first responder (a text field or text view).
    bool pressDelete();
    // The edit menu as the system shows it on a long press in the view (which becomes first
    // responder when it can), then its items by title ("Copy", "Paste", custom ones).
    class Menu {
    public:
        bool showOn(const std::shared_ptr<UIView>& view);
        // False (a failure) when the menu is hidden or shows no such item.
        bool tap(const std::string& title);
        std::vector<std::string> titles() const;

    private:
        friend class Driver;
        explicit Menu(Driver& driver) : driver_(driver) {}
        Driver& driver_;
    };
    Menu menu() { return Menu(*this); }
    // A finger held on a control (hit-tested like a tap), as a window touch sequence: it moves
    // in and out of the control and lifts; between the steps the test may advance the clock.
    class Finger {
    public:
        // To a point in the control's own coordinates.
        bool moveTo(CGPoint point);
        // Just outside the control's top edge, or back to its centre.
        bool moveOutside();
        bool moveInside();
        bool lift();
        bool isDown() const { return down_; }

    private:
        friend class Driver;
        Finger(Driver& driver, std::shared_ptr<UIControl> control) : driver_(driver), control_(std::move(control)) {}
        Driver& driver_;
        std::shared_ptr<UIControl> control_;
        std::shared_ptr<TouchSequence> sequence_;
        bool down_ = false;
    };
    // Fails (a finger that is not down) when the view is no enabled control or cannot be touched.
    Finger press(const std::shared_ptr<UIView>& view);
    // On the pop-up in front (alert, action sheet or alert controller); by button index, or
    // an alert controller's action index.
    bool tapAlertButton(const std::string& title);
    bool tapAlertButton(long index);
    bool typeInAlert(long field, const std::string& text);
    // A tap above an action sheet (or a sheet-style alert controller): cancels it.
    bool tapOutsideSheet();
    // Flips a switch as a user does.
    bool toggle(const std::string& idOrText);
    // Turns a picker's component to the row as a user does (didSelect follows).
    bool pickRow(const std::string& id, long row, long component = 0);
    // A user's choice on a date picker (ValueChanged follows).
    bool setDate(const std::string& id, platform::Date date);
    // Acts on the image picker on screen: each returns false (a failure) without one.
    class ImagePicker {
    public:
        bool pickImage(const std::string& path);
        bool pickAsset(const std::string& referenceURL);
        bool pickMovie(const std::string& path);
        bool cancel();

    private:
        friend class Driver;
        explicit ImagePicker(Driver& driver) : driver_(driver) {}
        Driver& driver_;
    };
    ImagePicker imagePicker() { return ImagePicker(*this); }
    // Acts on a web view as its page would.
    class Web {
    public:
        // A navigation the page makes (a link followed).
        bool navigate(const std::string& url);
        // Waits (real time) until its load has finished or failed.
        bool finishLoad(std::chrono::milliseconds timeout = std::chrono::seconds(10));
        bool goBack();

    private:
        friend class Driver;
        Web(Driver& driver, std::shared_ptr<UIWebView> view) : driver_(driver), view_(std::move(view)) {}
        Driver& driver_;
        std::shared_ptr<UIWebView> view_;
    };
    Web web(const std::shared_ptr<UIWebView>& view) { return Web(*this, view); }
    // Another app opens this one with the URL (the delegate's open-URL method).
    bool openURLIntoApp(const std::string& url, const std::string& sourceApplication = {});
    // "left", "right" or an item's title, on the visible screen's navigation bar.
    bool tapBarButton(const std::string& which);
    bool tapBack();
    bool tapTab(std::size_t index);
    // A finger from the left screen edge across to the right (the swipe back).
    bool swipeFromLeftEdge();
    // Gestures: a finger goes down on the view's centre (hit-tested like a tap), moves in
    // steps of at most 10 points and lifts.
    // Held for `secs` on the clock.
    bool longPress(const std::shared_ptr<UIView>& view, double secs = 1.0);
    bool longPress(const std::string& idOrText, double secs = 1.0);
    bool drag(const std::shared_ptr<UIView>& view, double dx, double dy);
    // "left", "right", "up" or "down", 100 points.
    bool swipe(const std::shared_ptr<UIView>& view, const std::string& direction);
    // Drags the content until the offset is there (the view then settles within its edges).
    bool scrollTo(const std::shared_ptr<UIScrollView>& scroll, CGPoint offset);
    // Drags the row into view if needed, then taps it.
    bool selectRow(const std::shared_ptr<UITableView>& table, NSIndexPath indexPath);
    // Pulls the content 80 points down from its top, or up past its end, and lets go.
    bool pullToRefresh(const std::shared_ptr<UIScrollView>& scroll);
    bool pullUp(const std::shared_ptr<UIScrollView>& scroll);
    // Two fingers: the zoom scale times `factor` (false when the view does not zoom).
    bool pinch(const std::shared_ptr<UIScrollView>& scroll, double factor);
    void enterBackground();
    void enterForeground();

    // Time.
    void advance(double secs);
    void settle();
    // Runs the main loop until pred holds; false (and a failure) after `timeout` of real time.
    bool waitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout = std::chrono::seconds(10));

    // Draws the screen as it shows now (the main window with every window above it) to
    // <dir>/<name>.png: dir is the one set with setSnapDir (made when missing), else the test
    // App's home, else the current folder. False (and a failure) when it cannot be written.
    bool snapshot(const std::string& name);
    void setSnapDir(std::string dir) { snapDir_ = std::move(dir); }
    // The pictures written, in order.
    const std::vector<std::string>& snapshots() const { return snapshots_; }

    const std::vector<std::string>& failures() const { return failures_; }

private:
    bool fail(const std::string& what);
    // The window and window point where a touch on the view's centre lands; fails (and
    // records) when the view is not on screen, has no size or something covers it.
    bool touchPoint(const std::string& verb, const std::shared_ptr<UIView>& view, std::shared_ptr<UIWindow>& window,
                    CGPoint& point);
    // A finger from the point through the moves (window points), then lifted; settles.
    bool touchPath(const std::string& verb, const std::shared_ptr<UIWindow>& window, CGPoint start,
                   std::vector<CGPoint> path, double holdSecs = 0);
    std::vector<std::string> failures_;
    std::vector<std::string> snapshots_;
    std::string snapDir_;
};

}  // namespace ui::test
