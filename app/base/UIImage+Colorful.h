#pragma once
// A one-point image of a colour, as the custom alert's button backgrounds. Main thread.
#include <memory>

#include "platform/ui/UIColor.h"
#include "platform/ui/UIImage.h"

// A 1 × 1 image (bitmap context of scale 1) filled with the colour.
std::shared_ptr<ui::UIImage> imageWithColor(const ui::UIColor& color);
