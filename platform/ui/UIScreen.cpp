/*
 * Creates the one shared screen on first use and works out the area below the status bar: 320×568
 * gives 320×548 at y 20.
 */
#include "platform/ui/UIScreen.h"

namespace ui {

std::shared_ptr<UIScreen> UIScreen::mainScreen() {
    static const auto screen = std::make_shared<UIScreen>();
    return screen;
}

CGRect UIScreen::applicationFrame() const {
    return CGRectMake(0, 20, bounds_.size.width, bounds_.size.height - 20);
}

}  // namespace ui
