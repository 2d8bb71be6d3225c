#pragma once
// Letter and line spacing, keyword colouring and underlining kept with a label, and a
// size-for-width measure that applies them. Storing a setting does not change the label's
// text; getLableRectWithMaxWidth does. Main thread.
#include <optional>
#include <string>

#include "platform/ui/UIColor.h"
#include "platform/ui/UIFont.h"
#include "platform/ui/UILabel.h"

// Spacings are kept as single-precision numbers; 0 when unset.
double characterSpace(const ui::UILabel& label);
void setCharacterSpace(ui::UILabel& label, double space);
double lineSpace(const ui::UILabel& label);
void setLineSpace(ui::UILabel& label, double space);
std::optional<std::string> keywords(const ui::UILabel& label);
void setKeywords(ui::UILabel& label, std::optional<std::string> keywords);
std::optional<ui::UIFont> keywordsFont(const ui::UILabel& label);
void setKeywordsFont(ui::UILabel& label, std::optional<ui::UIFont> font);
std::optional<ui::UIColor> keywordsColor(const ui::UILabel& label);
void setKeywordsColor(ui::UILabel& label, std::optional<ui::UIColor> color);
std::optional<std::string> underlineStr(const ui::UILabel& label);
void setUnderlineStr(ui::UILabel& label, std::optional<std::string> text);
std::optional<ui::UIColor> underlineColor(const ui::UILabel& label);
void setUnderlineColor(ui::UILabel& label, std::optional<ui::UIColor> color);

// The label's text becomes attributed text in its font with the settings — line spacing (with
// the label's alignment and break mode) and kerning (the spacing truncated to a whole number
// as a signed 8-bit value) when above 0, the keyword's font and colour and the underline over
// the first occurrence of their texts — and the size that fits the width is returned.
ui::CGSize getLableRectWithMaxWidth(ui::UILabel& label, double maxWidth);
