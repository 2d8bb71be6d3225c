#pragma once
// The platform tab's navigation stack (the second tab of "Main"). Its tab item shows the
// selected image "ic_click_platform" and the title "Varomelt". It is its own navigation
// delegate: the swipe-back gesture loses its delegate while the root screen shows and gets
// back, on every other screen, the delegate it had when the view loaded (popDelegate). The
// stack never pops its root by swiping. Main thread.
#include <memory>

#include "platform/ui/UIGestureRecognizer.h"
#include "platform/ui/UINavigationController.h"

class SecondNavigationController : public ui::UINavigationController, public ui::UINavigationControllerDelegate {
public:
    // The swipe-back gesture's delegate as it was when the view loaded.
    std::shared_ptr<ui::UIGestureRecognizerDelegate> popDelegate;

    void viewDidLoad() override;
    void navigationControllerDidShowViewController(const Nav& navigationController, const Screen& viewController,
                                                   bool animated) override;
};
