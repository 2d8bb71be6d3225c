#pragma once
// Whether a text is all Chinese: one or more characters, each from U+4E00 to U+9FA5. Any thread.
#include <string_view>

bool isChinese(std::string_view text);
