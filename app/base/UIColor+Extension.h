#pragma once
// Colours from hexadecimal numbers and texts, and back. Any thread.
#include <string>

#include "platform/ui/UIColor.h"

// 0xRRGGBB: each byte / 255.
ui::UIColor colorWithHex(long hex, double alpha);
ui::UIColor colorWithHex(long hex);
// Six hexadecimal digits, optionally led by "0X" or "#" (any case, blanks and line breaks
// around ignored); the clear colour when the text is anything else.
ui::UIColor colorWithHexString(const std::string& text, double alpha);
// "#rrggbb" (lower case) of the components × 255 truncated; a grey is taken as the RGB of its
// white. "#FFFFFF" for a colour outside the RGB space.
std::string hexFromUIColor(const ui::UIColor& color);
