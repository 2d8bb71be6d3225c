/*
 * Edits attributed text inside a scroll view and re-measures the content whenever something that
 * affects its height is set or laid out. Typing, deleting and pasting all go to replace with the
 * selection or one unit beside it; replace widens the range to whole characters, asks the
 * delegate, rebuilds the text and then reports the change. Ranges count UTF-16 units while the
 * string is UTF-8, so code that walks the text converts between them. Focus methods ask the
 * delegate first, and the did- methods then set editing_, without which typing is refused.
 */
#include "platform/ui/UITextView.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/NotificationCenter.h"
#include "platform/foundation/UTF16.h"
#include "platform/ui/Diagnostics.h"
#include "platform/ui/UIPasteboard.h"
#include "platform/ui/text/Measurer.h"
#include "platform/ui/text/MetricModel.h"

namespace ui {

std::shared_ptr<UITextView> UITextView::initWithFrame(CGRect frame) { return makeView<UITextView>(frame); }

void UITextView::initialize() {
    UIScrollView::initialize();
    updateContentSize();
}

void UITextView::setText(std::string text) {
    TextAttributes attributes;
    attributes.font = font_;
    attributes.foregroundColor = textColor_;
    setAttributedText(NSAttributedString(std::move(text), attributes));
}

void UITextView::setAttributedText(NSAttributedString text) {
    attributedText_ = std::move(text);
    const NSUInteger length = attributedText_.length();
    // Set directly rather than through setSelectedRange, so the delegate hears nothing; it comes
    // before textChanged so that overrides find the caret already at the end.
    selectedRange_ = {length, 0};
    updateContentSize();
    textChanged();
}

void UITextView::setFont(const std::optional<UIFont>& font) {
    font_ = font.value_or(UIFont::systemFontOfSize(12));
    updateContentSize();
}

void UITextView::setSelectedRange(NSRange range) {
    const NSUInteger length = attributedText_.length();
    range.location = std::min(range.location, length);
    // Limits the length to what is left after the clamped location: in a text of 5 units {3, 10}
    // becomes {3, 2}. Subtracting here avoids adding location and length, which could overflow.
    range.length = std::min(range.length, length - range.location);
    if (range == selectedRange_) return;
    selectedRange_ = range;
    if (auto d = textViewDelegate()) d->textViewDidChangeSelection(selfAs<UITextView>());
}

void UITextView::setTextContainerInset(UIEdgeInsets inset) {
    inset_ = inset;
    updateContentSize();
}

void UITextView::setDelegate(const std::shared_ptr<UITextViewDelegate>& delegate) {
    textDelegate_ = delegate;
    // The same object is registered twice: textDelegate_ gives the text callbacks their type, and
    // the base class needs it for the scrolling ones.
    UIScrollView::setDelegate(delegate);
}

// Takes the insets and the padding off the width before wrapping, then adds the vertical insets to
// the height. With the default insets a width of 320 wraps text at 310 and adds 16 to its height.
// Empty text skips the measurer and counts as one line of the font.
CGSize UITextView::measured(double width) const {
    text::Layout layout;
    layout.width = std::max(0.0, width - inset_.left - inset_.right - 2 * lineFragmentPadding);
    CGSize size = attributedText_.string().empty() ? CGSize{0, font_.lineHeight()}
                                                   : text::measurer().measure(attributedText_, layout);
    return {width, size.height + inset_.top + inset_.bottom};
}

CGSize UITextView::sizeThatFits(CGSize size) const { return measured(size.width); }

void UITextView::layoutSubviews() {
    UIScrollView::layoutSubviews();
    // The bounds may have a new width, which changes where lines wrap and so the height.
    updateContentSize();
}

void UITextView::updateContentSize() { setContentSize(measured(bounds().size.width)); }

// ---- Editing --------------------------------------------------------------------------------

void UITextView::post(const char* name) { platform::NotificationCenter::defaultCenter().post(name, selfAs<UITextView>()); }

bool UITextView::becomeFirstResponder() {
    if (isFirstResponder()) return true;
    if (!canBecomeFirstResponder()) return false;
    if (auto d = textViewDelegate(); d && d->textViewShouldBeginEditing(selfAs<UITextView>()) == false) return false;
    return UIScrollView::becomeFirstResponder();
}

bool UITextView::resignFirstResponder() {
    if (!isFirstResponder()) return true;
    if (auto d = textViewDelegate(); d && d->textViewShouldEndEditing(selfAs<UITextView>()) == false) return false;
    return UIScrollView::resignFirstResponder();
}

void UITextView::didBecomeFirstResponder() {
    editing_ = true;
    if (auto d = textViewDelegate()) d->textViewDidBeginEditing(selfAs<UITextView>());
    post(UITextViewTextDidBeginEditingNotification);
}

void UITextView::didResignFirstResponder() {
    editing_ = false;
    if (auto d = textViewDelegate()) d->textViewDidEndEditing(selfAs<UITextView>());
    post(UITextViewTextDidEndEditingNotification);
}

void UITextView::touchesEnded(const UITouchSet& touches, const std::shared_ptr<UIEvent>& event) {
    // Only a view that is not editable passes the touch on to the scroll view; an editable one
    // takes it as a request for focus.
    if (!editable_) return UIScrollView::touchesEnded(touches, event);
    becomeFirstResponder();
}

// Clamps both ends to the text, then moves the start back and the end forward off any low
// surrogate. In "a😀b" both {1, 1} and {2, 1} become {1, 2}. An empty range inside the pair grows
// in the same way.
NSRange UITextView::wholeCharacters(NSRange range) const {
    const std::u16string units = platform::utf8ToUTF16(attributedText_.string());
    auto isLow = [&](NSUInteger i) { return i < units.size() && units[i] >= 0xDC00 && units[i] <= 0xDFFF; };
    NSUInteger begin = std::min<NSUInteger>(range.location, units.size());
    NSUInteger end = std::min<NSUInteger>(NSMaxRange(range), units.size());
    if (begin > 0 && isLow(begin)) --begin;
    if (end > 0 && isLow(end)) ++end;
    return {begin, end - begin};
}

void UITextView::replace(NSRange range, const std::string& with) {
    auto self = selfAs<UITextView>();
    // Widened before the delegate is asked, so it judges the exact range that will be removed.
    range = wholeCharacters(range);
    if (auto d = textViewDelegate(); d && d->textViewShouldChangeTextInRange(self, range, with) == false) return;
    NSMutableAttributedString text(attributedText_);
    text.deleteCharactersInRange(range);
    TextAttributes typing;
    typing.font = font_;
    typing.foregroundColor = textColor_;
    // The deletion began at this location, so it is still a valid place to insert. Replacing {1,
    // 1} of "abc" with "xy" gives "axyc" and a caret at 3.
    text.insertAttributedString(NSAttributedString(with, typing), range.location);
    attributedText_ = text;
    selectedRange_ = {range.location + platform::utf16Length(with), 0};
    updateContentSize();
    textChanged();
    // The delegate is fetched again because its should-change callback may have replaced or
    // released it. By now text, caret and content size agree.
    if (auto d = textViewDelegate()) {
        d->textViewDidChange(self);
        d->textViewDidChangeSelection(self);
    }
    post(UITextViewTextDidChangeNotification);
}

void UITextView::insertText(const std::string& text) {
    if (!editing_) {
        diagnose("typing without focus", "text typed into a text view that is not editing: " + text);
        return;
    }
    // The return key is greyed out while it is disabled.
    if (text == "\n" && !isReturnKeyEnabled()) return;
    replace(selectedRange_, text);
}

void UITextView::deleteBackward() {
    if (!editing_) {
        diagnose("typing without focus", "delete in a text view that is not editing");
        return;
    }
    if (selectedRange_.length > 0) return replace(selectedRange_, "");
    if (selectedRange_.location == 0) return;
    // One unit back; wholeCharacters takes the rest of a surrogate pair with it.
    replace({selectedRange_.location - 1, 1}, "");
}

void UITextView::deleteForward() {
    if (!editing_) {
        diagnose("typing without focus", "delete in a text view that is not editing");
        return;
    }
    if (selectedRange_.length > 0) return replace(selectedRange_, "");
    if (selectedRange_.location >= attributedText_.length()) return;
    // One unit is enough here too: wholeCharacters adds the second half when the character is a
    // surrogate pair.
    replace({selectedRange_.location, 1}, "");
}

// Lays the text out in lines, finds the caret's line and its horizontal offset there, then picks
// the character boundary on the target line closest to that offset.
NSUInteger UITextView::caretMovedByLines(int lines) const {
    const std::string& s = attributedText_.string();
    text::Layout layout;
    layout.width = std::max(0.0, bounds().size.width - inset_.left - inset_.right - 2 * lineFragmentPadding);
    std::vector<text::MetricModel::Line> laid;
    text::MetricModel::layout(attributedText_, layout, [&](const text::MetricModel::Line& line) { laid.push_back(line); });
    if (laid.empty()) return selectedRange_.location;
    // The caret's byte and its line: the last one starting at or before it.
    std::size_t byte = 0;
    // Turns the UTF-16 caret into a byte offset, since the laid out lines are in bytes. In "é😀" a
    // caret of 3 units is byte 6: 2 bytes for 1 unit, then 4 bytes for 2 units.
    for (NSUInteger units = 0; byte < s.size() && units < selectedRange_.location;) {
        const char32_t cp = platform::decodeUTF8(s, byte);
        units += cp > 0xFFFF ? 2 : 1;
    }
    std::size_t line = 0;
    while (line + 1 < laid.size() && laid[line + 1].begin <= byte) ++line;
    // Signed, so that moving up past the first line gives a negative number instead of wrapping
    // round.
    const long target = long(line) + lines;
    if (target < 0) return 0;
    if (target >= long(laid.size())) return attributedText_.length();
    const double x = text::MetricModel::span(attributedText_, laid[line].begin, byte);
    const auto& to = laid[std::size_t(target)];
    std::size_t best = to.begin;
    // The search starts at the line's beginning, whose offset is 0, so its distance from x is x
    // itself.
    double bestDistance = x;
    for (std::size_t i = to.begin; i < to.end;) {
        platform::decodeUTF8(s, i);
        const double d = std::abs(text::MetricModel::span(attributedText_, to.begin, i) - x);
        // The strict comparison keeps the earlier boundary on a tie: with x at 30 and boundaries
        // at 24 and 36, the caret goes to 24.
        if (d < bestDistance) best = i, bestDistance = d;
    }
    return platform::utf16Length(std::string_view(s).substr(0, best));
}

void UITextView::copy() {
    // With nothing selected the pasteboard keeps what it held.
    if (selectedRange_.length == 0) return;
    UIPasteboard::generalPasteboard().setString(
        platform::utf16Substring(attributedText_.string(), selectedRange_.location, NSMaxRange(selectedRange_)));
}

bool UITextView::paste() {
    const auto& pasted = UIPasteboard::generalPasteboard().string();
    if (!pasted || !editing_) return false;
    // Goes straight to replace, so line breaks are kept and the return key's state is not
    // consulted.
    replace(selectedRange_, *pasted);
    return true;
}

bool UITextView::canPerformMenuAction(const std::string& action) const {
    if (action == "copy:") return selectedRange_.length > 0;
    if (action == "paste:") return editing_ && UIPasteboard::generalPasteboard().string().has_value();
    return false;
}

// Does not ask canPerformMenuAction first: copy and paste check their own conditions, and an
// unknown action does nothing.
void UITextView::performMenuAction(const std::string& action) {
    if (action == "copy:") copy();
    if (action == "paste:") paste();
}

}  // namespace ui
