/*
 * Makes colours as values and reads them back. Components are clamped to 0...1 on the way in, so
 * the readers hand them out unchecked. A colour is changed by making a new one.
 */
#include "platform/ui/UIColor.h"

#include <algorithm>
#include <cstdio>

namespace ui {

namespace {
double clamp01(double v) { return std::clamp(v, 0.0, 1.0); }
}  // namespace

UIColor UIColor::colorWithRed(double red, double green, double blue, double alpha) {
    UIColor c;
    c.space_ = Space::RGB;
    c.r_ = clamp01(red);
    c.g_ = clamp01(green);
    c.b_ = clamp01(blue);
    c.a_ = clamp01(alpha);
    return c;
}

UIColor UIColor::colorWithWhite(double white, double alpha) {
    UIColor c;
    // The space stays grey and g_ and b_ stay 0, so two greys compare by white and alpha alone;
    // white 1 is not equal to RGB 1 1 1.
    c.r_ = clamp01(white);
    c.a_ = clamp01(alpha);
    return c;
}

bool UIColor::getRed(double* red, double* green, double* blue, double* alpha) const {
    const bool grey = space_ == Space::Grey;
    if (red) *red = r_;
    // A grey colour has 0 in g_ and b_, so its white is repeated: 0.5 reads as 0.5 0.5 0.5.
    if (green) *green = grey ? r_ : g_;
    if (blue) *blue = grey ? r_ : b_;
    if (alpha) *alpha = a_;
    return true;
}

bool UIColor::getWhite(double* white, double* alpha) const {
    if (space_ != Space::Grey) return false;
    if (white) *white = r_;
    if (alpha) *alpha = a_;
    return true;
}

UIColor UIColor::colorWithAlphaComponent(double alpha) const {
    UIColor c = *this;
    c.a_ = clamp01(alpha);
    return c;
}

std::string UIColor::description() const {
    char buf[96];
    if (space_ == Space::Grey)
        std::snprintf(buf, sizeof buf, "UIExtendedGrayColorSpace %g %g", r_, a_);
    else
        std::snprintf(buf, sizeof buf, "UIExtendedSRGBColorSpace %g %g %g %g", r_, g_, b_, a_);
    return buf;
}

}  // namespace ui
