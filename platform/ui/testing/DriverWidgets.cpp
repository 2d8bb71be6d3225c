// The Driver's verbs for sheets, switches, pickers, the image picker, web views and opening
// the app with a URL.
#include <functional>

#include "platform/dispatch/RunLoop.h"
#include "platform/ui/UIActionSheet.h"
#include "platform/ui/UIAlertController.h"
#include "platform/ui/UIApplication.h"
#include "platform/ui/UIDatePicker.h"
#include "platform/ui/UIImagePickerController.h"
#include "platform/ui/UIPickerView.h"
#include "platform/ui/UISwitch.h"
#include "platform/ui/UIWebView.h"
#include "platform/ui/UIWindow.h"
#include "platform/ui/testing/Driver.h"

namespace ui::test {

// Finds the sheet in front, either an action sheet or a sheet-style alert controller, and sets the
// window and the test for a good hit as a pair. The point is hit-tested here first so that a
// failure can name the view in the way, and touchPath then sends the touch with an empty path, so
// the finger goes down and lifts on one spot.
bool Driver::tapOutsideSheet() {
    std::shared_ptr<UIWindow> window;
    // The tap must land beside the sheet: on the sheet's backdrop, not on the sheet's cards.
    std::function<bool(const std::shared_ptr<UIView>&)> beside;
    if (auto sheet = UIActionSheet::visibleActionSheet()) {
        window = sheet->window();
        // The hit has to be neither the sheet view nor anything inside it.
        beside = [sheet](const std::shared_ptr<UIView>& hit) { return hit != sheet && !hit->isDescendantOfView(sheet); };
    } else if (auto controller = top<UIAlertController>();
               controller && controller->preferredStyle() == UIAlertControllerStyleActionSheet) {
        window = controller->view()->window();
        beside = [root = controller->view()](const std::shared_ptr<UIView>& hit) {
            // An alert controller's root also holds the backdrop, so a descendant test would
            // refuse it too. A good hit here is a control sitting directly under the root.
            return hit->superview() == root && std::dynamic_pointer_cast<UIControl>(hit) != nullptr;
        };
    }
    // An alert-style controller also ends here, since neither branch sets a window for it. Past
    // this line beside is set, because both are assigned together.
    if (!window) return fail("tapOutsideSheet: no action sheet is up");
    // Just below the status bar: above every sheet.
    const CGPoint point{window->bounds().size.width / 2, 24};
    // With a window 320 points wide the touch lands at (160, 24).
    auto hit = window->hitTest(point, nullptr);
    if (!hit || !beside(hit))
        return fail("tapOutsideSheet: the tap above the sheet is taken by " + (hit ? hit->className() : std::string("nothing")));
    return touchPath("tapOutsideSheet", window, point, {});
}

bool Driver::toggle(const std::string& idOrText) {
    // The identifier is tried before the text. Text that belongs to a label next to the switch
    // finds the label, so the cast gives null and the call fails.
    auto view = std::dynamic_pointer_cast<UISwitch>(findByIdOrText(idOrText));
    if (!view) return fail("toggle: no switch \"" + idOrText + "\" on screen");
    return tap(view);
}

bool Driver::pickRow(const std::string& id, long row, long component) {
    auto picker = std::dynamic_pointer_cast<UIPickerView>(find(id));
    if (!picker) return fail("pickRow: no picker \"" + id + "\" on screen");
    // The picker is driven directly, with no finger and no hit test. It refuses a row or component
    // it does not have, and that becomes the recorded failure.
    if (!picker->pickRow(row, component))
        return fail("pickRow: \"" + id + "\" has no row " + std::to_string(row) + " in component " + std::to_string(component));
    settle();
    return true;
}

bool Driver::setDate(const std::string& id, platform::Date date) {
    auto picker = std::dynamic_pointer_cast<UIDatePicker>(find(id));
    if (!picker) return fail("setDate: no date picker \"" + id + "\" on screen");
    // No result is looked at here, so true means that the picker was found and given the date.
    picker->pickDate(date);
    settle();
    return true;
}

namespace {

std::shared_ptr<UIImagePickerController> pickerOnScreen(const Inspector& inspector) {
    // A picker with another controller presented over it is not found, because top follows the
    // presentation chain to its end.
    return inspector.top<UIImagePickerController>();
}

}  // namespace

bool Driver::ImagePicker::pickImage(const std::string& path) {
    auto picker = pickerOnScreen(driver_);
    if (!picker) return driver_.fail("imagePicker: no image picker on screen");
    if (!picker->pickImageFile(path)) return driver_.fail("imagePicker: cannot pick the picture " + path);
    // Settling comes after a successful pick, so the caller's next read of the screen sees the UI
    // after it.
    driver_.settle();
    return true;
}

bool Driver::ImagePicker::pickAsset(const std::string& referenceURL) {
    auto picker = pickerOnScreen(driver_);
    if (!picker) return driver_.fail("imagePicker: no image picker on screen");
    if (!picker->pickAsset(referenceURL)) return driver_.fail("imagePicker: cannot pick the album photo " + referenceURL);
    driver_.settle();
    return true;
}

bool Driver::ImagePicker::pickMovie(const std::string& path) {
    auto picker = pickerOnScreen(driver_);
    if (!picker) return driver_.fail("imagePicker: no image picker on screen");
    if (!picker->pickMovie(path)) return driver_.fail("imagePicker: cannot pick the movie " + path);
    driver_.settle();
    return true;
}

bool Driver::ImagePicker::cancel() {
    auto picker = pickerOnScreen(driver_);
    if (!picker) return driver_.fail("imagePicker: no image picker on screen");
    picker->cancel();
    driver_.settle();
    return true;
}

bool Driver::Web::navigate(const std::string& url) {
    // The view comes from the caller and may be null, for example after a lookup that found
    // nothing, so each Web verb checks it first.
    if (!view_) return driver_.fail("web: no web view");
    view_->navigate(url);
    driver_.settle();
    return true;
}

bool Driver::Web::finishLoad(std::chrono::milliseconds timeout) {
    if (!view_) return driver_.fail("web: no web view");
    auto view = view_;
    // The predicate asks just whether a load is running, so a failed load ends the wait with true,
    // and so does a view that is not loading at all. The captured copy keeps the view alive while
    // the main loop runs.
    return driver_.waitUntil([view] { return !view->isLoading(); }, timeout);
}

bool Driver::Web::goBack() {
    if (!view_) return driver_.fail("web: no web view");
    if (!view_->goBack()) return driver_.fail("web: no page to go back to");
    driver_.settle();
    return true;
}

bool Driver::openURLIntoApp(const std::string& url, const std::string& sourceApplication) {
    // A URL the app declines gives false without a recorded failure, so a test can check for
    // refusal. The UI settles in both cases.
    const bool handled = UIApplication::sharedApplication()->openURLIntoApp(url, sourceApplication);
    settle();
    return handled;
}

}  // namespace ui::test
