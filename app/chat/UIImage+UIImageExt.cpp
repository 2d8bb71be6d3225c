/*
 * Scales a picture to fill a target size and cuts off what sticks out: the rectangle is worked out
 * first, then the picture is drawn into it in an offscreen context of the target size.
 */
#include "chat/UIImage+UIImageExt.h"

#include <algorithm>

#include "platform/ui/CGContext.h"
#include "platform/ui/UIImage.h"

using namespace ui;

CGRect scaledAndCroppedRect(CGSize source, CGSize target) {
    if (source.width == target.width && source.height == target.height)
        return CGRectMake(0, 0, target.width, target.height);
    const double widthFactor = target.width / source.width;
    const double heightFactor = target.height / source.height;
    // The larger ratio covers the target on both axes: 200x100 into 100x100 gives ratios 0.5 and
    // 1, so the factor is 1, w is 200 and x is -50.
    const double factor = std::max(widthFactor, heightFactor);
    const double w = source.width * factor, h = source.height * factor;
    double x = 0, y = 0;
    if (widthFactor > heightFactor)
        y = (target.height - h) / 2;
    else if (widthFactor < heightFactor)
        x = (target.width - w) / 2;
    return CGRectMake(x, y, w, h);
}

std::shared_ptr<UIImage> imageByScalingAndCroppingForSize(const std::shared_ptr<UIImage>& image, CGSize size) {
    if (!image || size.width <= 0 || size.height <= 0) return nullptr;
    const CGSize source = image->size();
    if (source.width <= 0 || source.height <= 0) return nullptr;
    UIGraphicsBeginImageContext(size);
    CGContextDrawImage(UIGraphicsGetCurrentContext(), scaledAndCroppedRect(source, size), image);
    auto result = UIGraphicsGetImageFromCurrentImageContext();
    UIGraphicsEndImageContext();
    return result;
}
