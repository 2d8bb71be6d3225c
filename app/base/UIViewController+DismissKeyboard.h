#pragma once
// Closing the keyboard by tapping anywhere on a screen: while the keyboard is up a tap
// recogniser sits on the screen's view, and a tap ends its editing. The observers hold the
// screen weakly and do nothing once it is gone; they are never removed. Main thread.
#include <memory>

#include "platform/ui/UIGestureRecognizer.h"
#include "platform/ui/UIViewController.h"

void setupForDismissKeyboard(ui::UIViewController& controller);
// The recogniser's action: ends editing in the screen's view, closing the keyboard.
void tapAnywhereToDismissKeyboard(ui::UIViewController& controller,
                                  const std::shared_ptr<ui::UIGestureRecognizer>& recognizer);
