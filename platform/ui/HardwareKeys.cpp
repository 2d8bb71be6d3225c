/*
 * Turns key presses into calls on whichever UITextField or UITextView is first responder.
 * performEditingKey picks fieldKey or textViewKey by the responder's dynamic type, and both hand
 * Next and Previous to moveFocus, which gathers the window's inputs afresh for each press. Field
 * carets count UTF-16 units while the text is UTF-8, so step and the field's End key convert.
 */
#include "platform/ui/HardwareKeys.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "platform/foundation/UTF16.h"
#include "platform/ui/UITextField.h"
#include "platform/ui/UITextView.h"
#include "platform/ui/UIWindow.h"

namespace ui {

namespace {

// Views whose tops lie this close count as one row.
constexpr double kRowSlack = 4;

// False for an index past the end, so step may ask about at + 1 without a check of its own.
bool isLowSurrogate(const std::u16string& units, NSUInteger i) {
    return i < units.size() && units[i] >= 0xDC00 && units[i] <= 0xDFFF;
}

// One character left or right of `at`: a surrogate pair whole.
NSUInteger step(const std::string& text, NSUInteger at, bool forward) {
    const std::u16string units = platform::utf8ToUTF16(text);
    // A caret past the end is treated as being at the end.
    at = std::min<NSUInteger>(at, units.size());
    if (forward) {
        if (at == units.size()) return at;
        // With one plain letter followed by a surrogate pair, forward from 1 gives 3, and backward
        // from 3 gives 1.
        return isLowSurrogate(units, at + 1) ? at + 2 : at + 1;
    }
    if (at == 0) return 0;
    return at >= 2 && isLowSurrogate(units, at - 1) ? at - 2 : at - 1;
}

bool takesText(const std::shared_ptr<UIView>& view) {
    if (auto field = std::dynamic_pointer_cast<UITextField>(view)) return field->isEnabled();
    if (auto textView = std::dynamic_pointer_cast<UITextView>(view)) return textView->isEditable();
    return false;
}

void collectInputs(const std::shared_ptr<UIView>& view, std::vector<std::shared_ptr<UIView>>& out) {
    // A hidden or nearly transparent view drops out with its whole subtree, so focus cannot land
    // on an input inside it.
    if (view->isHidden() || view->alpha() < 0.01) return;
    if (takesText(view)) out.push_back(view);
    for (const auto& sub : view->subviews()) collectInputs(sub, out);
}

bool moveFocus(const std::shared_ptr<UIView>& from, bool backwards) {
    const auto window = from->window();
    if (!window) return false;
    std::vector<std::shared_ptr<UIView>> inputs;
    collectInputs(window, inputs);
    if (inputs.size() < 2) return false;
    // Inputs may sit in different containers, so their origins are compared in window coordinates.
    auto origin = [&](const std::shared_ptr<UIView>& v) { return v->convertRectToView(v->bounds(), window).origin; };
    std::stable_sort(inputs.begin(), inputs.end(), [&](const auto& a, const auto& b) {
        const CGPoint pa = origin(a), pb = origin(b);
        // Tops at 100 and 103 count as one row, so x decides between them.
        if (std::abs(pa.y - pb.y) > kRowSlack) return pa.y < pb.y;
        return pa.x < pb.x;
    });
    const auto it = std::find(inputs.begin(), inputs.end(), from);
    // The starting view can be absent from the list, for instance when it or a parent is hidden.
    if (it == inputs.end()) return false;
    const std::size_t n = inputs.size(), at = std::size_t(it - inputs.begin());
    // k ends at n - 1, so the starting view is not asked again, and an input that refuses focus is
    // passed over. With n = 3 and at = 0, backwards tries 2, then 1; adding n before subtracting k
    // keeps the unsigned index from wrapping.
    for (std::size_t k = 1; k < n; ++k) {
        const auto& next = inputs[backwards ? (at + n - k) % n : (at + k) % n];
        if (next->becomeFirstResponder()) return true;
    }
    return false;
}

bool fieldKey(const std::shared_ptr<UITextField>& field, EditingKey key) {
    if (!field->isEditing()) return false;
    const NSUInteger caret = field->caret();
    switch (key) {
        // Caret moves return true even when the caret is already at that end; Paste and the focus
        // keys pass on the result of the call.
        case EditingKey::Left: field->setCaret(step(field->text(), caret, false)); return true;
        case EditingKey::Right: field->setCaret(step(field->text(), caret, true)); return true;
        case EditingKey::Home: field->setCaret(0); return true;
        case EditingKey::End: field->setCaret(platform::utf16Length(field->text())); return true;
        case EditingKey::DeleteBackward: field->deleteBackward(); return true;
        case EditingKey::DeleteForward: field->deleteForward(); return true;
        case EditingKey::Paste: return field->paste();
        case EditingKey::Next:
        case EditingKey::Previous: return moveFocus(field, key == EditingKey::Previous);
        case EditingKey::Up:
        case EditingKey::Down: return false;
    }
    return false;
}

bool textViewKey(const std::shared_ptr<UITextView>& view, EditingKey key) {
    if (!view->isEditing()) return false;
    const NSRange selected = view->selectedRange();
    const NSUInteger length = view->attributedText().length();
    auto caretAt = [&](NSUInteger at) {
        view->setSelectedRange({at, 0});
        return true;
    };
    switch (key) {
        case EditingKey::Left:
            // With a selection, Left goes to its start and Right to its end without a further
            // step: for {2, 3} that is 2 or 5.
            return caretAt(selected.length > 0 ? selected.location : step(view->text(), selected.location, false));
        case EditingKey::Right:
            return caretAt(selected.length > 0 ? NSMaxRange(selected) : step(view->text(), selected.location, true));
        case EditingKey::Up: return caretAt(view->caretMovedByLines(-1));
        case EditingKey::Down: return caretAt(view->caretMovedByLines(1));
        case EditingKey::Home: return caretAt(0);
        case EditingKey::End: return caretAt(length);
        case EditingKey::DeleteBackward: view->deleteBackward(); return true;
        case EditingKey::DeleteForward: view->deleteForward(); return true;
        case EditingKey::Paste: return view->paste();
        case EditingKey::Next:
        case EditingKey::Previous: return moveFocus(view, key == EditingKey::Previous);
    }
    return false;
}

}  // namespace

void typeIntoFirstResponder(const std::string& text) {
    // Looked up once, so all of the text goes to this input even if one of its characters moves
    // the focus.
    const auto responder = UIResponder::currentFirstResponder();
    const auto field = std::dynamic_pointer_cast<UITextField>(responder);
    const auto textView = std::dynamic_pointer_cast<UITextView>(responder);
    if (!field && !textView) return;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t begin = i;
        // Moves i past one code point; begin keeps where it started, so the bytes between them are
        // that character.
        platform::decodeUTF8(text, i);
        const std::string cp = text.substr(begin, i - begin);
        if (field)
            field->insertText(cp);
        else
            textView->insertText(cp);
    }
}

bool performEditingKey(EditingKey key) {
    const auto responder = UIResponder::currentFirstResponder();
    if (auto field = std::dynamic_pointer_cast<UITextField>(responder)) return fieldKey(field, key);
    if (auto textView = std::dynamic_pointer_cast<UITextView>(responder)) return textViewKey(textView, key);
    return false;
}

}  // namespace ui
