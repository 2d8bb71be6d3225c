#pragma once
// A table index path: a value of section and row, ordered section first. Any thread.
#include <compare>
#include <string>

namespace ui {

struct NSIndexPath {
    long section = 0;
    long row = 0;

    static NSIndexPath indexPathForRow(long row, long section) { return {section, row}; }
    auto operator<=>(const NSIndexPath&) const = default;
    std::string description() const { return "{" + std::to_string(section) + ", " + std::to_string(row) + "}"; }
};

}  // namespace ui
