#pragma once
// A centred label of any number of lines for the layer's pop-up cards (title, message):
// placed at (x, y) with the width, as tall as its text. Main thread.
#include <memory>
#include <string>

#include "platform/ui/UIFont.h"

namespace ui {

class UIView;

// Adds the label to `card` and returns its height; an empty text adds nothing (0).
double addPopupLabel(const std::shared_ptr<UIView>& card, const std::string& text, const UIFont& font, double x, double y,
                     double width);

}  // namespace ui
