#pragma once
// An image scaled to fill a target size and cropped to it. Main thread.
#include <memory>

#include "platform/ui/CGGeometry.h"

namespace ui {
class UIImage;
}

// A new image of exactly `size` (scale 1). An image already of that size is drawn unchanged;
// otherwise it is scaled by the larger of the two ratios target / source, centred on the axis
// where it overflows, and cut to the target. Null for a null or empty image or an empty size.
std::shared_ptr<ui::UIImage> imageByScalingAndCroppingForSize(const std::shared_ptr<ui::UIImage>& image,
                                                              ui::CGSize size);
// The rectangle the source is drawn into within the target (what the crop keeps).
ui::CGRect scaledAndCroppedRect(ui::CGSize source, ui::CGSize target);
