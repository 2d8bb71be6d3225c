#pragma once
// Sizes of pictures in points (one point is one pixel here).

namespace platform {

struct CGSize {
    double width = 0;
    double height = 0;

    bool operator==(const CGSize&) const = default;
};

inline CGSize CGSizeMake(double width, double height) { return CGSize{width, height}; }

}  // namespace platform
