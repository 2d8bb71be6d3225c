#pragma once
// Emoji characters from code points, and the keyboard's emoji list. Class operations only;
// any thread.
#include <cstdint>
#include <string>
#include <vector>

class VelkEmoji {
public:
    // emojiWithCode: the UTF-8 text of one code point of U+10000...U+10FFFF (every emoji of
    // the tables lies there); "" for any other value.
    static std::string emojiWithCode(std::int32_t code);
    // allEmoji: a new list of the 35 keyboard emoji (VelkEmojiEmoticons::allEmoticons).
    static std::vector<std::string> allEmoji();
};
