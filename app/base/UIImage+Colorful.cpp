/*
 * Draws through the current bitmap context: beginning it makes it current, the fill covers its
 * single point, and the image has to be taken before the context is ended.
 */
#include "base/UIImage+Colorful.h"

#include "platform/ui/CGContext.h"

using namespace ui;

std::shared_ptr<UIImage> imageWithColor(const UIColor& color) {
    const CGRect rect = CGRectMake(0, 0, 1, 1);
    UIGraphicsBeginImageContext(rect.size);
    auto context = UIGraphicsGetCurrentContext();
    CGContextSetFillColorWithColor(context, color);
    CGContextFillRect(context, rect);
    auto image = UIGraphicsGetImageFromCurrentImageContext();
    UIGraphicsEndImageContext();
    return image;
}
