/*
 * Offers the flat-colour image under a second name, and stretches an image by drawing it over the
 * whole of a new bitmap context, so the result takes the proportions of the requested size.
 */
#include "base/UIImage+UIImageScale.h"

#include "platform/ui/CGContext.h"
#include "base/UIImage+Colorful.h"

using namespace ui;

std::shared_ptr<UIImage> imageWithUIColor(const UIColor& color) { return imageWithColor(color); }

std::shared_ptr<UIImage> scaleToSize(const std::shared_ptr<UIImage>& image, CGSize size) {
    if (!image) return nullptr;
    UIGraphicsBeginImageContext(size);
    CGContextDrawImage(UIGraphicsGetCurrentContext(), CGRectMake(0, 0, size.width, size.height), image);
    auto scaled = UIGraphicsGetImageFromCurrentImageContext();
    UIGraphicsEndImageContext();
    return scaled;
}
