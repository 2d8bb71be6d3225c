/*
 * Draws a placeholder in an empty text view and keeps it in step with what it depends on. Typed
 * changes arrive through a notification and changes made in code through the overridden setters;
 * both only ask for a redraw. drawRect then decides from the current state whether the placeholder
 * shows. The per-line limit also shortens long placeholders and estimates line counts.
 */
#include "chatkit/input/VelkTextView.h"

#include "platform/foundation/UTF16.h"
#include "platform/ui/NSStringDrawing.h"
#include "platform/ui/UIDevice.h"

using namespace ui;

namespace {
// Only ASCII blanks match, so the bytes of a multi-byte UTF-8 character are never trimmed away.
bool isBlank(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
// A text of nothing but blanks comes back empty: b reaches e and the second loop has nothing to
// do.
std::string trimmed(std::string s) {
    std::size_t b = 0, e = s.size();
    while (b < e && isBlank(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && isBlank(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}
}  // namespace

std::shared_ptr<VelkTextView> VelkTextView::initWithFrame(CGRect frame) { return makeView<VelkTextView>(frame); }

VelkTextView::~VelkTextView() { platform::NotificationCenter::defaultCenter().removeObserver(observer_); }

void VelkTextView::initialize() {
    UITextView::initialize();
    // The handler outlives this call, so it holds the view weakly and does nothing once the view
    // is gone.
    std::weak_ptr<VelkTextView> weak = selfAs<VelkTextView>();
    observer_ = platform::NotificationCenter::defaultCenter().addObserver(
        UITextViewTextDidChangeNotification, selfAs<VelkTextView>(), nullptr, [weak](const platform::Notification&) {
            if (auto self = weak.lock()) self->setNeedsDisplay();
        });
    setAutoresizingMask(UIViewAutoresizingFlexibleWidth);
    setScrollIndicatorInsets({10, 0, 10, 8});
    setContentInset(UIEdgeInsetsZero);
    setScrollEnabled(true);
    setScrollsToTop(false);
    setFont(UIFont::systemFontOfSize(16));
    setTextColor(UIColor::blackColor());
    setBackgroundColor(UIColor::whiteColor());
    setKeyboardType(UIKeyboardTypeDefault);
    setKeyboardAppearance(UIKeyboardAppearanceDefault);
    setReturnKeyType(UIReturnKeyDefault);
    setTextAlignment(NSTextAlignmentLeft);
}

long VelkTextView::maxCharactersPerLine() {
    return UIDevice::currentDevice()->userInterfaceIdiom() == UIUserInterfaceIdiomPhone ? 33 : 109;
}

long VelkTextView::numberOfLinesForMessage(const std::string& text) {
    // Whole division plus one, so an empty text counts as one line. On a phone 32 units give 1 and
    // 33 give 2.
    return long(platform::utf16Length(text)) / maxCharactersPerLine() + 1;
}

void VelkTextView::setPlaceHolder(const std::string& placeHolder) {
    std::string shown = placeHolder;
    const long max = maxCharactersPerLine();
    // A text of exactly the limit stays whole. On a phone a longer one keeps 25 units, loses
    // blanks at both ends so none stands before the dots, and ends up at most 28 long.
    if (long(platform::utf16Length(shown)) > max) shown = trimmed(platform::utf16Prefix(shown, std::size_t(max - 8))) + "...";
    // The shortened form is what is compared and stored, so placeHolder() returns it and not the
    // caller's full text.
    if (shown == placeHolder_) return;
    placeHolder_ = shown;
    setNeedsDisplay();
}

void VelkTextView::setPlaceHolderTextColor(const UIColor& color) {
    if (color == placeHolderTextColor_) return;
    placeHolderTextColor_ = color;
    setNeedsDisplay();
}

void VelkTextView::setText(std::string text) {
    UITextView::setText(std::move(text));
    setNeedsDisplay();
}

void VelkTextView::setAttributedText(NSAttributedString text) {
    UITextView::setAttributedText(std::move(text));
    setNeedsDisplay();
}

void VelkTextView::setFont(const std::optional<UIFont>& font) {
    UITextView::setFont(font);
    setNeedsDisplay();
}

void VelkTextView::setTextAlignment(NSTextAlignment alignment) {
    UITextView::setTextAlignment(alignment);
    setNeedsDisplay();
}

void VelkTextView::drawRect(CGRect rect) {
    UITextView::drawRect(rect);
    if (!hasText() && !placeHolder_.empty()) {
        NSParagraphStyle style;
        // Alignment, font and colour are read at draw time, which is why their setters need only
        // request a redraw.
        style.alignment = textAlignment();
        style.lineBreakMode = NSLineBreakByTruncatingTail;
        TextAttributes attributes;
        attributes.font = font();
        attributes.foregroundColor = placeHolderTextColor_;
        attributes.paragraphStyle = style;
        drawInRect(placeHolder_, CGRectMake(10, 7, rect.size.width, rect.size.height), attributes);
    }
}
