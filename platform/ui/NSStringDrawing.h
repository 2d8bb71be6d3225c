#pragma once
// The string measuring category (NSString(UIKit)) as free functions over UTF-8 text. All go
// through ui::text::measurer(). A zero or negative limit means no limit. Any thread.
#include <string>
#include <string_view>

#include "platform/ui/CGGeometry.h"
#include "platform/ui/NSAttributedString.h"
#include "platform/ui/NSParagraphStyle.h"
#include "platform/ui/UIFont.h"

namespace ui {

// One line.
CGSize sizeWithFont(std::string_view text, const UIFont& font);
// Wrapped to the width, kept to the whole lines that fit the height.
CGSize sizeWithFont(std::string_view text, const UIFont& font, CGSize constrainedToSize,
                    NSLineBreakMode lineBreakMode = NSLineBreakByWordWrapping);
// One line.
CGSize sizeWithAttributes(std::string_view text, const TextAttributes& attributes);
// Several lines with NSStringDrawingUsesLineFragmentOrigin, else one line; without a font
// attribute, in Helvetica 12 as on the phone. The origin is zero.
CGRect boundingRectWithSize(std::string_view text, CGSize size, unsigned options, const TextAttributes& attributes);

// Draw into the current context (logged there as "text" ops); no-ops without one.
void drawInRect(const std::string& text, CGRect rect, const TextAttributes& attributes);
void drawAtPoint(const std::string& text, CGPoint point, const TextAttributes& attributes);

}  // namespace ui
