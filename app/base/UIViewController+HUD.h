#pragma once
// The progress indicator and transient hints screens show. A screen remembers the indicator
// it showed last (HUD) until it shows another. Main thread.
#include <memory>
#include <string>

#include "platform/ui/UIViewController.h"
#include "platform/ui/packages/ProgressHUD.h"

// The indicator the screen showed last, or null.
std::shared_ptr<ui::ProgressHUD> HUD(const ui::UIViewController& controller);
// A new indicator over the view with the hint as its label, shown animated, remembered in HUD.
void showHudInView(ui::UIViewController& controller, const std::shared_ptr<ui::UIView>& view, const std::string& hint);
// Hides HUD animated; it stays in its view. Nothing without one.
void hideHud(ui::UIViewController& controller);
// A text-only hint on the application delegate's window (else the key window) that lets
// touches through, 200 points below the centre on a 568-point-high screen and 150 on any
// other (plus yOffset), hidden and removed after 2 seconds.
void showHint(const std::string& hint);
void showHint(const std::string& hint, double yOffset);
