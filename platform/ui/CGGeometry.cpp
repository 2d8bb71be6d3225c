/*
 * Does the arithmetic on rects and affine transforms, purely on values and with no shared state.
 * Functions that compare a rect's edges standardize it first, so a negative width or height means
 * the same area as its positive form. The null rect is marked by an infinite origin and is caught
 * early where that infinity would spoil the sums. Transforms are composed through
 * CGAffineTransformConcat, in which order matters.
 */
#include "platform/ui/CGGeometry.h"

#include <algorithm>
#include <cstdio>

namespace ui {

// Moves the origin to the smallest corner: (10, 10, -4, -6) becomes (6, 4, 4, 6).
CGRect CGRectStandardize(CGRect r) {
    if (r.size.width < 0) {
        r.origin.x += r.size.width;
        r.size.width = -r.size.width;
    }
    if (r.size.height < 0) {
        r.origin.y += r.size.height;
        r.size.height = -r.size.height;
    }
    return r;
}

bool CGRectContainsPoint(CGRect r, CGPoint p) {
    if (CGRectIsNull(r)) return false;
    // Decides which edges count as inside: (10, 10, -10, -10) contains (0, 0) but not (10, 10).
    r = CGRectStandardize(r);
    return p.x >= r.origin.x && p.x < r.origin.x + r.size.width && p.y >= r.origin.y &&
           p.y < r.origin.y + r.size.height;
}

bool CGRectContainsRect(CGRect outer, CGRect inner) {
    if (CGRectIsNull(outer) || CGRectIsNull(inner)) return false;
    // Inner lies inside if joining it leaves outer as it was. For outer (0, 0, 10, 10), inner (5,
    // 5, 5, 5) passes, but with width 6 the union grows to 11 and it fails.
    return CGRectEqualToRect(CGRectUnion(outer, inner), outer);
}

CGRect CGRectIntersection(CGRect a, CGRect b) {
    if (CGRectIsNull(a) || CGRectIsNull(b)) return CGRectNull;
    a = CGRectStandardize(a);
    b = CGRectStandardize(b);
    const CGFloat x0 = std::max(a.origin.x, b.origin.x), y0 = std::max(a.origin.y, b.origin.y);
    const CGFloat x1 = std::min(CGRectGetMaxX(a), CGRectGetMaxX(b));
    const CGFloat y1 = std::min(CGRectGetMaxY(a), CGRectGetMaxY(b));
    // Strictly less, so rects that only touch give an empty rect, not null: (0, 0, 10, 10) and
    // (10, 0, 5, 10) give (10, 0, 0, 10).
    if (x1 < x0 || y1 < y0) return CGRectNull;
    return CGRectMake(x0, y0, x1 - x0, y1 - y0);
}

bool CGRectIntersectsRect(CGRect a, CGRect b) {
    const CGRect i = CGRectIntersection(a, b);
    // Touching edges do not count as intersecting, hence the test for a real area.
    return !CGRectIsNull(i) && i.size.width > 0 && i.size.height > 0;
}

CGRect CGRectUnion(CGRect a, CGRect b) {
    // Null adds nothing to a union; two nulls give null.
    if (CGRectIsNull(a)) return b;
    if (CGRectIsNull(b)) return a;
    a = CGRectStandardize(a);
    b = CGRectStandardize(b);
    const CGFloat x0 = std::min(a.origin.x, b.origin.x), y0 = std::min(a.origin.y, b.origin.y);
    const CGFloat x1 = std::max(CGRectGetMaxX(a), CGRectGetMaxX(b));
    const CGFloat y1 = std::max(CGRectGetMaxY(a), CGRectGetMaxY(b));
    return CGRectMake(x0, y0, x1 - x0, y1 - y0);
}

CGRect CGRectInset(CGRect r, CGFloat dx, CGFloat dy) {
    r = CGRectStandardize(r);
    r.origin.x += dx;
    r.origin.y += dy;
    r.size.width -= 2 * dx;
    r.size.height -= 2 * dy;
    // Insetting a width of 10 by 5 leaves an empty rect, by 6 gives null. Negative insets grow the
    // rect.
    if (r.size.width < 0 || r.size.height < 0) return CGRectNull;
    return r;
}

CGRect CGRectOffset(CGRect r, CGFloat dx, CGFloat dy) {
    r.origin.x += dx;
    r.origin.y += dy;
    return r;
}

CGRect CGRectIntegral(CGRect r) {
    if (CGRectIsNull(r)) return r;
    r = CGRectStandardize(r);
    // Rounds outwards so the result covers the rect: (0.5, 0.5, 1, 1) becomes (0, 0, 2, 2).
    const CGFloat x0 = std::floor(r.origin.x), y0 = std::floor(r.origin.y);
    const CGFloat x1 = std::ceil(CGRectGetMaxX(r)), y1 = std::ceil(CGRectGetMaxY(r));
    return CGRectMake(x0, y0, x1 - x0, y1 - y0);
}

// Oversized insets do not give null here, unlike in CGRectInset: a width of 10 with 6 off both
// sides becomes -2.
CGRect UIEdgeInsetsInsetRect(CGRect r, UIEdgeInsets in) {
    return CGRectMake(r.origin.x + in.left, r.origin.y + in.top, r.size.width - in.left - in.right,
                      r.size.height - in.top - in.bottom);
}

CGAffineTransform CGAffineTransformMake(CGFloat a, CGFloat b, CGFloat c, CGFloat d, CGFloat tx, CGFloat ty) {
    return {a, b, c, d, tx, ty};
}
CGAffineTransform CGAffineTransformMakeTranslation(CGFloat tx, CGFloat ty) { return {1, 0, 0, 1, tx, ty}; }
CGAffineTransform CGAffineTransformMakeScale(CGFloat sx, CGFloat sy) { return {sx, 0, 0, sy, 0, 0}; }
// A positive angle turns the x axis towards the y axis: a quarter turn takes (1, 0) to about (0,
// 1).
CGAffineTransform CGAffineTransformMakeRotation(CGFloat r) {
    const CGFloat c = std::cos(r), s = std::sin(r);
    return {c, s, -s, c, 0, 0};
}

// Scaling by 2 and then moving by 10 takes x = 3 to 16; the other order gives tx = 20 and takes it
// to 26.
CGAffineTransform CGAffineTransformConcat(CGAffineTransform t1, CGAffineTransform t2) {
    return {t1.a * t2.a + t1.b * t2.c,          t1.a * t2.b + t1.b * t2.d,
            t1.c * t2.a + t1.d * t2.c,          t1.c * t2.b + t1.d * t2.d,
            t1.tx * t2.a + t1.ty * t2.c + t2.tx, t1.tx * t2.b + t1.ty * t2.d + t2.ty};
}

// The new step goes in front of t, as in the scale and rotate functions below, so t acts on it
// too: moving by 10 under a scale of 2 shifts the result by 20.
CGAffineTransform CGAffineTransformTranslate(CGAffineTransform t, CGFloat tx, CGFloat ty) {
    return CGAffineTransformConcat(CGAffineTransformMakeTranslation(tx, ty), t);
}
CGAffineTransform CGAffineTransformScale(CGAffineTransform t, CGFloat sx, CGFloat sy) {
    return CGAffineTransformConcat(CGAffineTransformMakeScale(sx, sy), t);
}
CGAffineTransform CGAffineTransformRotate(CGAffineTransform t, CGFloat r) {
    return CGAffineTransformConcat(CGAffineTransformMakeRotation(r), t);
}

CGAffineTransform CGAffineTransformInvert(CGAffineTransform t) {
    const CGFloat det = t.a * t.d - t.b * t.c;
    // Only an exact zero is caught; a nearly flat transform yields very large numbers.
    if (det == 0) return t;
    return {t.d / det,
            -t.b / det,
            -t.c / det,
            t.a / det,
            (t.c * t.ty - t.d * t.tx) / det,
            (t.b * t.tx - t.a * t.ty) / det};
}

CGPoint CGPointApplyAffineTransform(CGPoint p, CGAffineTransform t) {
    return {t.a * p.x + t.c * p.y + t.tx, t.b * p.x + t.d * p.y + t.ty};
}

// The translation is left out, as a size has no position. A rotation can make a side negative: a
// quarter turn takes (10, 20) to about (-20, 10).
CGSize CGSizeApplyAffineTransform(CGSize s, CGAffineTransform t) {
    return {t.a * s.width + t.c * s.height, t.b * s.width + t.d * s.height};
}

CGRect CGRectApplyAffineTransform(CGRect r, CGAffineTransform t) {
    // An infinite origin times a zero coefficient would be NaN.
    if (CGRectIsNull(r)) return r;
    r = CGRectStandardize(r);
    const CGPoint corners[4] = {
        CGPointApplyAffineTransform(r.origin, t),
        CGPointApplyAffineTransform({CGRectGetMaxX(r), r.origin.y}, t),
        CGPointApplyAffineTransform({r.origin.x, CGRectGetMaxY(r)}, t),
        CGPointApplyAffineTransform({CGRectGetMaxX(r), CGRectGetMaxY(r)}, t),
    };
    // Rotation can make any corner the outermost, so all four are compared. A quarter turn of (0,
    // 0, 10, 20) gives about (-20, 0, 20, 10).
    CGFloat x0 = corners[0].x, x1 = x0, y0 = corners[0].y, y1 = y0;
    for (const CGPoint& c : corners) {
        x0 = std::min(x0, c.x);
        x1 = std::max(x1, c.x);
        y0 = std::min(y0, c.y);
        y1 = std::max(y1, c.y);
    }
    return CGRectMake(x0, y0, x1 - x0, y1 - y0);
}

std::string NSStringFromCGPoint(CGPoint p) {
    char buf[64];
    // %g keeps six significant digits, so 1234567 prints as 1.23457e+06, and two such numbers fit
    // the buffer at any magnitude.
    std::snprintf(buf, sizeof buf, "{%g, %g}", p.x, p.y);
    return buf;
}
std::string NSStringFromCGSize(CGSize s) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "{%g, %g}", s.width, s.height);
    return buf;
}
std::string NSStringFromCGRect(CGRect r) {
    return "{" + NSStringFromCGPoint(r.origin) + ", " + NSStringFromCGSize(r.size) + "}";
}

}  // namespace ui
