#pragma once
// An inline object in attributed text (an emoji picture, an icon); subclassable. Measured as
// one glyph of its bounds' width, and its line is at least its bounds' height. Main thread.
#include <cstddef>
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
    // attachmentBoundsForTextContainer:proposedLineFragment:glyphPosition:characterIndex:, asked
    // by the text layout with a line fragment as tall as the line's font; by default the
    // layout size at the origin. Subclasses size themselves to the line here.
    virtual CGRect attachmentBoundsForProposedLineFragment(CGRect lineFragment, CGPoint glyphPosition,
                                                           std::size_t characterIndex) const;

private:
    std::shared_ptr<UIImage> image_;
    CGRect bounds_ = CGRectZero;
};

}  // namespace ui
