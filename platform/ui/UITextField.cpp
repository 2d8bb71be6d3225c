/*
 * Holds one line of UTF-8 text with a caret counted in UTF-16 units, and turns focus changes and
 * keystrokes into delegate calls, control events and notifications. insertText, paste and the two
 * deletes each work out a UTF-16 range and hand it to replace, which makes the edit. Focus goes
 * through becomeFirstResponder and resignFirstResponder, which ask the delegate, and then the did-
 * methods, which set editing_. That flag gates typing and decides which side views show.
 */
#include "platform/ui/UITextField.h"

#include <algorithm>

#include "platform/NotificationCenter.h"
#include "platform/foundation/UTF16.h"
#include "platform/ui/Diagnostics.h"
#include "platform/ui/UIPasteboard.h"

namespace ui {

std::shared_ptr<UITextField> UITextField::initWithFrame(CGRect frame) { return makeView<UITextField>(frame); }

namespace {

// False past the end of the text, so callers may probe the unit after the last one.
bool isLowSurrogate(const std::u16string& units, NSUInteger i) {
    return i < units.size() && units[i] >= 0xDC00 && units[i] <= 0xDFFF;
}

}  // namespace

void UITextField::setText(std::string text) {
    text_ = std::move(text);
    caret_ = platform::utf16Length(text_);
}

// Clamps first, then steps back when the caret would land between the halves of a surrogate pair:
// in "a😀" (3 units) a caret of 2 becomes 1.
void UITextField::setCaret(NSUInteger caret) {
    const std::u16string units = platform::utf8ToUTF16(text_);
    caret = std::min<NSUInteger>(caret, units.size());
    if (caret > 0 && isLowSurrogate(units, caret)) --caret;
    caret_ = caret;
}

bool UITextField::showsSideView(UITextFieldViewMode mode) const {
    return mode == UITextFieldViewModeAlways || (mode == UITextFieldViewModeWhileEditing && editing_) ||
           (mode == UITextFieldViewModeUnlessEditing && !editing_);
}

void UITextField::setSideView(std::shared_ptr<UIView>& slot, std::shared_ptr<UIView> view) {
    if (slot == view) return;
    // The old view is removed only while it is still this field's subview; one that has since
    // moved to another parent stays there.
    if (slot && slot->superview().get() == this) slot->removeFromSuperview();
    slot = std::move(view);
    if (slot) addSubview(slot);
    setNeedsLayout();
}

void UITextField::layoutSubviews() {
    UIControl::layoutSubviews();
    const CGRect b = bounds();
    if (leftView_) {
        const CGSize size = leftView_->frame().size;
        leftView_->setFrame({{b.origin.x, CGRectGetMidY(b) - size.height / 2}, size});
        leftView_->setHidden(!showsSideView(leftViewMode_));
    }
    if (rightView_) {
        const CGSize size = rightView_->frame().size;
        rightView_->setFrame({{CGRectGetMaxX(b) - size.width, CGRectGetMidY(b) - size.height / 2}, size});
        rightView_->setHidden(!showsSideView(rightViewMode_));
    }
}

void UITextField::post(const char* name) {
    platform::NotificationCenter::defaultCenter().post(name, selfAs<UITextField>());
}

bool UITextField::becomeFirstResponder() {
    if (isFirstResponder()) return true;
    if (!canBecomeFirstResponder()) return false;
    // An empty optional does not equal false, so a delegate that leaves the method unimplemented
    // allows editing.
    if (auto d = delegate(); d && d->textFieldShouldBeginEditing(selfAs<UITextField>()) == false) return false;
    return UIControl::becomeFirstResponder();
}

bool UITextField::resignFirstResponder() {
    if (!isFirstResponder()) return true;
    if (auto d = delegate(); d && d->textFieldShouldEndEditing(selfAs<UITextField>()) == false) return false;
    return UIControl::resignFirstResponder();
}

void UITextField::didBecomeFirstResponder() {
    auto self = selfAs<UITextField>();
    // The flag, text and caret are settled before anyone is told, so the delegate, the control's
    // targets and the observers, called in that order, see a field that is already editing.
    editing_ = true;
    setNeedsLayout();  // side views by mode
    if (clearsOnBeginEditing_) text_.clear();
    caret_ = platform::utf16Length(text_);
    if (auto d = delegate()) d->textFieldDidBeginEditing(self);
    sendActionsForControlEvents(UIControlEventEditingDidBegin);
    post(UITextFieldTextDidBeginEditingNotification);
}

void UITextField::didResignFirstResponder() {
    auto self = selfAs<UITextField>();
    editing_ = false;
    setNeedsLayout();
    if (auto d = delegate()) d->textFieldDidEndEditing(self);
    sendActionsForControlEvents(UIControlEventEditingDidEnd);
    post(UITextFieldTextDidEndEditingNotification);
}

void UITextField::tapped(const std::shared_ptr<UITouch>& touch, const std::shared_ptr<UIEvent>& event) {
    UIControl::tapped(touch, event);
    becomeFirstResponder();
}

// A refusal from the delegate leaves text and caret as they were and sends nothing. Otherwise the
// caret ends behind the new text: "abc" with "xy" put in at 1 becomes "axybc" with the caret at 3.
void UITextField::replace(NSRange range, const std::string& with) {
    auto self = selfAs<UITextField>();
    if (auto d = delegate(); d && d->textFieldShouldChangeCharactersInRange(self, range, with) == false) return;
    text_ = stringByReplacingCharactersInRange(text_, range, with);
    caret_ = std::min(range.location, platform::utf16Length(text_));
    setCaret(caret_ + platform::utf16Length(with));
    sendActionsForControlEvents(UIControlEventEditingChanged);
    post(UITextFieldTextDidChangeNotification);
}

void UITextField::insertText(const std::string& text) {
    if (!editing_) {
        diagnose("typing without focus", "text typed into a text field that is not editing: " + text);
        return;
    }
    if (text == "\n") {
        pressReturn();
        return;
    }
    replace(NSMakeRange(std::min(caret_, platform::utf16Length(text_)), 0), text);
}

void UITextField::deleteBackward() {
    if (!editing_) {
        diagnose("typing without focus", "delete in a text field that is not editing");
        return;
    }
    const std::u16string units = platform::utf8ToUTF16(text_);
    const NSUInteger at = std::min<NSUInteger>(caret_, units.size());
    if (at == 0) return;
    // A low surrogate before the caret means the character takes two units: in "a😀" with the caret
    // at 3 the range is {1, 2}.
    const NSUInteger from = at >= 2 && isLowSurrogate(units, at - 1) ? at - 2 : at - 1;
    replace(NSMakeRange(from, at - from), "");
}

void UITextField::deleteForward() {
    if (!editing_) {
        diagnose("typing without focus", "delete in a text field that is not editing");
        return;
    }
    const std::u16string units = platform::utf8ToUTF16(text_);
    const NSUInteger at = std::min<NSUInteger>(caret_, units.size());
    if (at == units.size()) return;
    // Looks one unit past the caret for the second half of a pair; at the last character that
    // index is past the end and counts as no pair.
    const NSUInteger to = isLowSurrogate(units, at + 1) ? at + 2 : at + 1;
    replace(NSMakeRange(at, to - at), "");
}

bool UITextField::paste() {
    const auto& pasted = UIPasteboard::generalPasteboard().string();
    if (!pasted || !editing_) return false;
    // One line: line breaks become spaces.
    std::string line = *pasted;
    // Going byte by byte is sound in UTF-8, where these two values never occur inside a longer
    // character. "\r\n" becomes two spaces, and a pasted "\n" does not act as the return key.
    for (char& c : line)
        if (c == '\n' || c == '\r') c = ' ';
    replace(NSMakeRange(std::min(caret_, platform::utf16Length(text_)), 0), line);
    return true;
}

void UITextField::pressReturn() {
    auto self = selfAs<UITextField>();
    if (auto d = delegate(); d && d->textFieldShouldReturn(self) == false) return;
    // UIKit ends editing on return when anything listens for EditingDidEndOnExit.
    const bool ends = targetCount(UIControlEventEditingDidEndOnExit) > 0;
    // The listeners were counted before this call, so an action that adds or removes targets does
    // not change whether editing ends.
    sendActionsForControlEvents(UIControlEventEditingDidEndOnExit);
    if (ends) resignFirstResponder();
}

}  // namespace ui
