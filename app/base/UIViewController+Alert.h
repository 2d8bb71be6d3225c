#pragma once
// A waiting label on the key window (tag 10001): dark, rounded, white text centred, 100 × 40
// points in the middle of the screen's view. Main thread.
#include <optional>
#include <string>

#include "platform/ui/UIViewController.h"

inline constexpr long kWaitingLabelTag = 10001;

void showMessageWithText(ui::UIViewController& controller, const std::string& text);
// Fades the key window's label tagged 10001 out over 1 second, then removes it.
void hideWaitingAnimation(ui::UIViewController& controller);
// hideWaitingAnimation, then the label with the text, or "加载中..." without one.
void showWaitingAnimationWithText(ui::UIViewController& controller, const std::optional<std::string>& text);
