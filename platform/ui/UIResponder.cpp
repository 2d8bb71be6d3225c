/*
 * Keeps the first responder in one file-level weak pointer and moves it between responders, with
 * the keyboard following the change. becomeFirstResponder makes the current holder resign before
 * the new one is stored, and a shared flag marks that interval for the resigning side. Touch
 * handlers that are not overridden forward along nextResponder until the chain ends.
 */
#include "platform/ui/UIResponder.h"

#include "platform/ui/Diagnostics.h"
#include "platform/ui/Keyboard.h"
#include "platform/ui/UIView.h"
#include "platform/ui/UIWindow.h"

namespace ui {

namespace {

std::weak_ptr<UIResponder> firstResponder;
bool handingOver = false;

}  // namespace

CGPoint UITouch::locationInView(const std::shared_ptr<UIView>& view) const {
    if (!view) return location_;
    return view->convertPointFromView(location_, window());
}

std::shared_ptr<UIResponder> UIResponder::currentFirstResponder() { return firstResponder.lock(); }

bool UIResponder::isFirstResponder() const { return firstResponder.lock().get() == this; }

bool UIResponder::isHandingOverFirstResponder() { return handingOver; }

bool UIResponder::becomeFirstResponder() {
    assertMainThread("becomeFirstResponder");
    if (isFirstResponder()) return true;
    if (!canBecomeFirstResponder()) return false;
    if (auto previous = firstResponder.lock()) {
        handingOver = true;
        const bool resigned = previous->resignFirstResponder();
        handingOver = false;
        // A refusal leaves the previous responder in place and the keyboard as it was.
        if (!resigned) return false;
    }
    firstResponder = selfAs<UIResponder>();
    didBecomeFirstResponder();
    Keyboard::shared().setWanted(showsKeyboard());
    return true;
}

bool UIResponder::resignFirstResponder() {
    if (!isFirstResponder()) return true;
    if (!canResignFirstResponder()) return false;
    // Cleared before the hook runs, so isFirstResponder is already false inside
    // didResignFirstResponder.
    firstResponder.reset();
    didResignFirstResponder();
    // In a hand-over the new responder's showsKeyboard decides afterwards; hiding here would drop
    // the keyboard between two text fields.
    if (!handingOver) Keyboard::shared().setWanted(false);
    return true;
}

void UIResponder::touchesBegan(const UITouchSet& touches, const std::shared_ptr<UIEvent>& event) {
    if (auto next = nextResponder()) next->touchesBegan(touches, event);
}

void UIResponder::touchesEnded(const UITouchSet& touches, const std::shared_ptr<UIEvent>& event) {
    if (auto next = nextResponder()) next->touchesEnded(touches, event);
}

void UIResponder::touchesCancelled(const UITouchSet& touches, const std::shared_ptr<UIEvent>& event) {
    if (auto next = nextResponder()) next->touchesCancelled(touches, event);
}

}  // namespace ui
