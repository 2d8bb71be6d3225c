#pragma once
// The host of an http(s) address, and whether it is this machine's loopback ("localhost",
// 127.0.0.0/8, "::1"): the layer's own fetches (web pages, images) go nowhere else. Any thread.
#include <string>
#include <string_view>

namespace ui {

// "" when the address has no "scheme://host".
std::string hostOfURL(std::string_view url);
bool isLoopbackURL(std::string_view url);

}  // namespace ui
