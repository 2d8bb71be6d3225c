/*
 * Ties a tap recogniser to the keyboard's notifications: it is added to the screen's view when the
 * keyboard is about to show and removed when it is about to hide, so taps reach the screen's
 * controls undisturbed the rest of the time. A tap travels from the recogniser to DismissTarget
 * and on to the free function that ends editing.
 */
#include "base/UIViewController+DismissKeyboard.h"

#include "platform/NotificationCenter.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/ui/Keyboard.h"
#include "platform/ui/UITapGestureRecognizer.h"

using namespace ui;

namespace {

// The recogniser's target: sends the action to the screen while it lives.
class DismissTarget : public NSObject {
public:
    explicit DismissTarget(std::weak_ptr<UIViewController> controller) : controller_(std::move(controller)) {}
    void tapped(const std::shared_ptr<UIGestureRecognizer>& recognizer) {
        // The lock keeps the screen alive for the length of the call; a tap after it is gone does
        // nothing.
        if (auto controller = controller_.lock()) tapAnywhereToDismissKeyboard(*controller, recognizer);
    }

private:
    std::weak_ptr<UIViewController> controller_;
};

}  // namespace

void tapAnywhereToDismissKeyboard(UIViewController& controller, const std::shared_ptr<UIGestureRecognizer>&) {
    controller.view()->endEditing(true);
}

// Call it once per screen: each call registers another pair of observers with a recogniser of its
// own. The controller must already be owned by a shared_ptr, so its constructor is too early.
void setupForDismissKeyboard(UIViewController& controller) {
    std::weak_ptr<UIViewController> weak =
        std::static_pointer_cast<UIViewController>(controller.shared_from_this());
    auto target = std::make_shared<DismissTarget>(weak);
    std::shared_ptr<UIGestureRecognizer> tap =
        UITapGestureRecognizer::initWithTarget(target, &DismissTarget::tapped);
    auto& center = platform::NotificationCenter::defaultCenter();
    // The closure also holds the target, which keeps it alive along with the recogniser between
    // two showings of the keyboard. No sender is given, so a keyboard opened by another screen
    // counts too.
    center.addObserver(UIKeyboardWillShowNotification, nullptr, platform::DispatchQueue::main(),
                       [weak, tap, target](const platform::Notification&) {
                           if (auto controller = weak.lock()) controller->view()->addGestureRecognizer(tap);
                       });
    center.addObserver(UIKeyboardWillHideNotification, nullptr, platform::DispatchQueue::main(),
                       [weak, tap](const platform::Notification&) {
                           // This is the same recogniser the other observer adds, so nothing else
                           // on the view is touched.
                           if (auto controller = weak.lock()) controller->view()->removeGestureRecognizer(tap);
                       });
}
