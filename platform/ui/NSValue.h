#pragma once
// Geometry boxed in notification userInfo values: {"x", "y", "width", "height"}. Any thread.
#include "platform/Value.h"
#include "platform/ui/CGGeometry.h"

namespace ui {

inline platform::Value valueWithCGRect(CGRect r) {
    return platform::Value{{"x", r.origin.x}, {"y", r.origin.y}, {"width", r.size.width}, {"height", r.size.height}};
}

// Zero for anything that is not a boxed rect.
inline CGRect CGRectValue(const platform::Value& v) {
    if (!v.is_object()) return CGRectZero;
    auto number = [&](const char* key) { return v.contains(key) && v[key].is_number() ? v[key].get<double>() : 0.0; };
    return CGRectMake(number("x"), number("y"), number("width"), number("height"));
}

}  // namespace ui
