/*
 * Turns single edges, corners and sizes of a view into reads and writes of its frame. The setters
 * that change the frame go through one helper that copies it, edits the copy and sets it back, so
 * one call means one frame change. Nothing is stored here: bottom, right and the corners are
 * worked out from the frame on each read.
 */
#include "base/UIView+ViewGeometry.h"

using namespace ui;

namespace {

// The view's frame is returned as a value, so editing a field of it would not reach the view; the
// edited copy has to be set back.
template <class F>
void change(UIView& view, F edit) {
    CGRect frame = view.frame();
    edit(frame);
    view.setFrame(frame);
}

}  // namespace

CGPoint origin(const UIView& view) { return view.frame().origin; }
void setOrigin(UIView& view, CGPoint origin) { change(view, [&](CGRect& f) { f.origin = origin; }); }
CGSize size(const UIView& view) { return view.frame().size; }
void setSize(UIView& view, CGSize size) { change(view, [&](CGRect& f) { f.size = size; }); }
double x(const UIView& view) { return view.frame().origin.x; }
double left(const UIView& view) { return x(view); }
void setX(UIView& view, double x) { change(view, [&](CGRect& f) { f.origin.x = x; }); }
void setLeft(UIView& view, double left) { setX(view, left); }
double y(const UIView& view) { return view.frame().origin.y; }
double top(const UIView& view) { return y(view); }
void setY(UIView& view, double y) { change(view, [&](CGRect& f) { f.origin.y = y; }); }
void setTop(UIView& view, double top) { setY(view, top); }
double width(const UIView& view) { return view.frame().size.width; }
void setWidth(UIView& view, double width) { change(view, [&](CGRect& f) { f.size.width = width; }); }
double height(const UIView& view) { return view.frame().size.height; }
void setHeight(UIView& view, double height) { change(view, [&](CGRect& f) { f.size.height = height; }); }
double bottom(const UIView& view) { return y(view) + height(view); }
// Uses the height of the moment: with height 40, a bottom of 100 puts y at 60. Set the height
// first, because a later setHeight keeps y and so moves the bottom edge.
void setBottom(UIView& view, double bottom) { change(view, [&](CGRect& f) { f.origin.y = bottom - f.size.height; }); }
double right(const UIView& view) { return x(view) + width(view); }
// Depends on the current width in the same way, so setWidth belongs before it.
void setRight(UIView& view, double right) { change(view, [&](CGRect& f) { f.origin.x = right - f.size.width; }); }
CGPoint bottomLeft(const UIView& view) { return {x(view), bottom(view)}; }
CGPoint bottomRight(const UIView& view) { return {right(view), bottom(view)}; }
CGPoint topRight(const UIView& view) { return {right(view), y(view)}; }

// Works on the centre instead of the frame, so the size is not written at all.
void moveBy(UIView& view, CGPoint delta) {
    const CGPoint c = view.center();
    view.setCenter({c.x + delta.x, c.y + delta.y});
}

void scaleBy(UIView& view, double factor) {
    change(view, [&](CGRect& f) {
        f.size.width *= factor;
        f.size.height *= factor;
    });
}

// Two steps, height first, each scaling both sides by one factor. A 400 × 300 view fitted into 200
// × 200 becomes about 266.7 × 200 in the first step and 200 × 150 in the second.
void fitInSize(UIView& view, CGSize size) {
    change(view, [&](CGRect& f) {
        double& w = f.size.width;
        double& h = f.size.height;
        if (h != 0 && h > size.height) {
            const double k = size.height / h;
            w *= k;
            h *= k;
        }
        // Tests the width as the height step left it. Shrinking again only lowers the height, so
        // the height still fits. The zero test keeps 0 / 0 out when both widths are 0.
        if (w != 0 && w >= size.width) {
            const double k = size.width / w;
            w *= k;
            h *= k;
        }
    });
}
