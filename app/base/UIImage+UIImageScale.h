#pragma once
// Images made from a colour or by stretching another. Main thread.
#include <memory>

#include "platform/ui/UIColor.h"
#include "platform/ui/UIImage.h"

// A 1 × 1 image (scale 1) filled with the colour: a flat button background.
std::shared_ptr<ui::UIImage> imageWithUIColor(const ui::UIColor& color);
// The image stretched into a new one of the size (scale 1); null for a null image.
std::shared_ptr<ui::UIImage> scaleToSize(const std::shared_ptr<ui::UIImage>& image, ui::CGSize size);
