/*
 * Sizes an inline attachment and offers that size to the text layout.
 */
#include "platform/ui/NSTextAttachment.h"

#include "platform/ui/UIImage.h"

namespace ui {

CGSize NSTextAttachment::layoutSize() const {
    // One nonzero side selects the bounds, so {0, 20} keeps its zero width.
    if (bounds_.size.width != 0 || bounds_.size.height != 0) return bounds_.size;
    return image_ ? image_->size() : CGSizeZero;
}

}  // namespace ui

namespace ui {

CGRect NSTextAttachment::attachmentBoundsForProposedLineFragment(CGRect, CGPoint, std::size_t) const {
    return {CGPointZero, layoutSize()};
}

}  // namespace ui
