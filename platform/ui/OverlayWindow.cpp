/*
 * Shows one reusable screen-sized window and remembers which window was key before it; hide hands
 * the key back, discard does not.
 */
#include "platform/ui/OverlayWindow.h"

#include "platform/ui/UIApplication.h"
#include "platform/ui/UIColor.h"
#include "platform/ui/UIScreen.h"
#include "platform/ui/UIWindow.h"

namespace ui {

std::shared_ptr<UIWindow> OverlayWindow::show() {
    const CGRect screen = UIScreen::mainScreen()->bounds();
    if (!window_) {
        window_ = UIWindow::initWithFrame(screen);
        window_->setWindowLevel(UIWindowLevelAlert);
        window_->setBackgroundColor(UIColor::colorWithWhite(0, 0.4));
    }
    window_->setFrame(screen);
    // Showing again while already key must not record the overlay as its own predecessor.
    if (!window_->isKeyWindow()) previousKey_ = UIApplication::sharedApplication()->keyWindow();
    window_->makeKeyAndVisible();
    return window_;
}

void OverlayWindow::hide() {
    if (!window_) return;
    window_->setHidden(true);
    // If another window has become key meanwhile, it keeps that status.
    if (auto previous = previousKey_.lock(); previous && window_->isKeyWindow()) previous->makeKeyWindow();
    previousKey_.reset();
}

void OverlayWindow::discard() {
    if (window_) window_->setHidden(true);
    window_.reset();
    previousKey_.reset();
}

}  // namespace ui
