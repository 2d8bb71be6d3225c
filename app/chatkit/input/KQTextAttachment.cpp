/*
 * Sizes a picture from the height of its line: 20 gives (0, −3, 20, 20).
 */
#include "chatkit/input/KQTextAttachment.h"

ui::CGRect KQTextAttachment::attachmentBoundsForProposedLineFragment(ui::CGRect lineFragment, ui::CGPoint,
                                                                     std::size_t) const {
    const double h = lineFragment.size.height;
    return {{0, -3}, {h, h}};
}
