#pragma once
// A hardware keyboard's keys on the first responder when that is a text field or an editable
// text view: text typed at the caret, caret moves, deletes, paste from the general pasteboard,
// and Tab / Shift-Tab to the next / previous text input of the same window in reading order
// (top to bottom, then left to right; round at either end). Left / Right step one character
// (a surrogate pair whole) and collapse a selection; Up / Down move a line in a text view;
// Home / End go to the start / end of the text. Main thread.
#include <string>

namespace ui {

enum class EditingKey { Left, Right, Up, Down, Home, End, DeleteBackward, DeleteForward, Paste, Next, Previous };

// Types the text at the first responder's caret one code point at a time, as keys do ("\n" is
// the return key). Nothing when no text input is first responder.
void typeIntoFirstResponder(const std::string& text);
// False when the first responder is no text input, or the key does nothing there.
bool performEditingKey(EditingKey key);

}  // namespace ui
