/*
 * Translates fonts, attributes and size limits into a text::Style and a text::Layout, then has the
 * shared measurer compute the size. Where attributes are given, limitedTo creates the layout and
 * styleOf then adjusts it, so measuring must come after both. Drawing does no wrapping here; it
 * logs the text, rectangle, colour and font to the current context.
 */
#include "platform/ui/NSStringDrawing.h"

#include "platform/ui/CGContext.h"
#include "platform/ui/text/Measurer.h"

namespace ui {

namespace {

// Only positive limits are written, so {200, 0} restricts the width and leaves the layout's
// default height.
text::Layout limitedTo(CGSize size, bool multiline) {
    text::Layout layout;
    layout.multiline = multiline;
    if (size.width > 0) layout.width = size.width;
    if (size.height > 0) layout.height = size.height;
    return layout;
}

// Also writes to layout: the paragraph style's line break mode goes there, while its line spacing
// goes into the style. Its other fields are not passed on.
text::Style styleOf(const TextAttributes& attributes, text::Layout& layout) {
    text::Style style{attributes.font.value_or(defaultAttributedStringFont()), attributes.kern.value_or(0), 0};
    if (attributes.paragraphStyle) {
        style.lineSpacing = attributes.paragraphStyle->lineSpacing;
        layout.lineBreakMode = attributes.paragraphStyle->lineBreakMode;
    }
    return style;
}

}  // namespace

CGSize sizeWithFont(std::string_view text, const UIFont& font) {
    return text::measurer().measure(text, {font}, limitedTo({}, false));
}

CGSize sizeWithFont(std::string_view text, const UIFont& font, CGSize constrainedToSize, NSLineBreakMode lineBreakMode) {
    text::Layout layout = limitedTo(constrainedToSize, true);
    layout.lineBreakMode = lineBreakMode;
    return text::measurer().measure(text, {font}, layout);
}

CGSize sizeWithAttributes(std::string_view text, const TextAttributes& attributes) {
    text::Layout layout = limitedTo({}, false);
    const text::Style style = styleOf(attributes, layout);
    return text::measurer().measure(text, style, layout);
}

CGRect boundingRectWithSize(std::string_view text, CGSize size, unsigned options, const TextAttributes& attributes) {
    text::Layout layout = limitedTo(size, (options & NSStringDrawingUsesLineFragmentOrigin) != 0);
    const text::Style style = styleOf(attributes, layout);
    return {CGPointZero, text::measurer().measure(text, style, layout)};
}

void drawInRect(const std::string& text, CGRect rect, const TextAttributes& attributes) {
    CGContextLogText(UIGraphicsGetCurrentContext(), rect, text, attributes.foregroundColor,
                     attributes.font.value_or(defaultAttributedStringFont()));
}

void drawAtPoint(const std::string& text, CGPoint point, const TextAttributes& attributes) {
    drawInRect(text, {point, sizeWithAttributes(text, attributes)}, attributes);
}

}  // namespace ui
