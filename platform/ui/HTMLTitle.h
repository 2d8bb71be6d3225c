#pragma once
// The text of a page's first <title> element (tag names in any case): the five predefined
// entities and numeric character references decoded, then runs of white space made one space
// and the ends trimmed; "" when there is none. Reads at most the first kMaxTitleScan bytes of
// the page. Any thread.
#include <cstddef>
#include <string>
#include <string_view>

namespace ui {

inline constexpr std::size_t kMaxTitleScan = 1 << 20;

std::string htmlTitle(std::string_view html);

}  // namespace ui
