/*
 * Decides whether an edge pan may begin by testing where the touch started, and which way it has
 * moved since, against the enabled edges.
 */
#include "platform/ui/UIScreenEdgePanGestureRecognizer.h"

#include <cmath>

#include "platform/ui/UIScreen.h"

namespace ui {

bool UIScreenEdgePanGestureRecognizer::canBegin() const {
    const CGRect screen = UIScreen::mainScreen()->bounds();
    const CGPoint s = startPoint(), c = currentPoint();
    const double dx = c.x - s.x, dy = c.y - s.y;
    // Equal movement on both axes counts as down, so an exact diagonal can match only the top or
    // bottom edge.
    const bool across = std::fabs(dx) > std::fabs(dy), down = !across;
    return ((edges_ & UIRectEdgeLeft) && s.x <= kEdgeWidth && across && dx > 0) ||
           ((edges_ & UIRectEdgeRight) && s.x >= CGRectGetMaxX(screen) - kEdgeWidth && across && dx < 0) ||
           ((edges_ & UIRectEdgeTop) && s.y <= kEdgeWidth && down && dy > 0) ||
           ((edges_ & UIRectEdgeBottom) && s.y >= CGRectGetMaxY(screen) - kEdgeWidth && down && dy < 0);
}

}  // namespace ui
