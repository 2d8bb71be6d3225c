#pragma once
// Colours a navigation bar with an overlay view under its items (the bar's background image
// becomes an empty image so the overlay shows), fades its items, moves it; reset undoes all.
// Everything is recorded on the bar itself: the overlay is its first subview. Main thread.
#include <memory>

#include "platform/ui/UIColor.h"

namespace ui {

class UINavigationBar;
class UIView;

class NavigationBarHelper {
public:
    static void setBackgroundColor(const std::shared_ptr<UINavigationBar>& bar, const UIColor& color);
    // Alpha of every subview but the overlay.
    static void setElementsAlpha(const std::shared_ptr<UINavigationBar>& bar, double alpha);
    static void setTranslationY(const std::shared_ptr<UINavigationBar>& bar, double y);
    static void reset(const std::shared_ptr<UINavigationBar>& bar);
    // The overlay, when set.
    static std::shared_ptr<UIView> overlay(const std::shared_ptr<UINavigationBar>& bar);
};

}  // namespace ui
