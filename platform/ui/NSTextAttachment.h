#pragma once
// An inline object in attributed text (an emoji picture, an icon); subclassable. Measured as
// one glyph of its bounds' width, and its line is at least its bounds' height. Main thread.
#include <memory>

#include "platform/ui/CGGeometry.h"
#include "platform/ui/NSObject.h"

namespace ui {

class UIImage;

class NSTextAttachment : public NSObject {
public:
    static std::shared_ptr<NSTextAttachment> make() { return std::make_shared<NSTextAttachment>(); }

    std::shared_ptr<UIImage> image() const { return image_; }
    void setImage(std::shared_ptr<UIImage> image) { image_ = std::move(image); }
    // Zero bounds take the image's size.
    CGRect bounds() const { return bounds_; }
    void setBounds(CGRect bounds) { bounds_ = bounds; }
    // The size the text layout gives it: the bounds, else the image's size.
    CGSize layoutSize() const;

private:
    std::shared_ptr<UIImage> image_;
    CGRect bounds_ = CGRectZero;
};

}  // namespace ui
