/*
 * Tints a navigation bar through one extra subview that is found again by its accessibility
 * identifier, so calls can be repeated without piling up views. The first colour creates the view,
 * later ones only recolour it; fading skips it, and resetting takes it out again. A null bar makes
 * every call a no-op.
 */
#include "platform/ui/packages/NavigationBarHelper.h"

#include "platform/ui/CGContext.h"
#include "platform/ui/UIImage.h"
#include "platform/ui/UINavigationBar.h"

namespace ui {

namespace {

constexpr const char* kOverlayId = "NavigationBarHelper.overlay";
constexpr double kStatusBarHeight = 20;

}  // namespace

std::shared_ptr<UIView> NavigationBarHelper::overlay(const std::shared_ptr<UINavigationBar>& bar) {
    if (!bar) return nullptr;
    for (const auto& sub : bar->subviews())
        if (sub->accessibilityIdentifier() == kOverlayId) return sub;
    return nullptr;
}

void NavigationBarHelper::setBackgroundColor(const std::shared_ptr<UINavigationBar>& bar, const UIColor& color) {
    if (!bar) return;
    auto view = overlay(bar);
    if (!view) {
        UIGraphicsBeginImageContextWithOptions({1, 1}, false, 1);  // an empty image
        bar->setBackgroundImage(UIGraphicsGetImageFromCurrentImageContext(), UIBarMetricsDefault);
        UIGraphicsEndImageContext();
        const CGRect b = bar->bounds();
        // Starts 20 above the bar and is 20 taller: a bar 44 high gets an overlay 64 high, from y
        // = -20 to the bar's bottom edge.
        view = UIView::initWithFrame(CGRectMake(0, -kStatusBarHeight, b.size.width, b.size.height + kStatusBarHeight));
        view->setUserInteractionEnabled(false);
        view->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
        view->setAccessibilityIdentifier(kOverlayId);
        bar->insertSubviewAtIndex(view, 0);
    }
    view->setBackgroundColor(color);
}

void NavigationBarHelper::setElementsAlpha(const std::shared_ptr<UINavigationBar>& bar, double alpha) {
    if (!bar) return;
    const auto skip = overlay(bar);
    for (const auto& sub : bar->subviews())
        if (sub != skip) sub->setAlpha(alpha);
}

void NavigationBarHelper::setTranslationY(const std::shared_ptr<UINavigationBar>& bar, double y) {
    if (bar) bar->setTransform(CGAffineTransformMakeTranslation(0, y));
}

void NavigationBarHelper::reset(const std::shared_ptr<UINavigationBar>& bar) {
    if (!bar) return;
    bar->setBackgroundImage(nullptr, UIBarMetricsDefault);
    // Taken out before the alphas are restored, so the lookup inside setElementsAlpha finds
    // nothing to skip.
    if (auto view = overlay(bar)) view->removeFromSuperview();
    setElementsAlpha(bar, 1);
    bar->setTransform(CGAffineTransformIdentity);
}

}  // namespace ui
