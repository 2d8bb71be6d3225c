#pragma once
// Text measuring and a publish-time text. Main thread.
#include <string>

#include "platform/ui/CGGeometry.h"
#include "platform/ui/UIFont.h"

// The bounding size of the text in the font, wrapped within the maximum size from the line
// fragment origin (sizeWithFont:maxSize:).
ui::CGSize sizeWithFontMaxSize(const std::string& text, const ui::UIFont& font, ui::CGSize maxSize);
// From seconds since 1970 as text: "今天 HH:mm" when the instant is at or after the start of
// today + 28800 s, else "M月d日 HH:mm".
std::string stringWithLatestPublish(const std::string& timeStamp);
