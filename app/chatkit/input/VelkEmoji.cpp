/*
 * Spreads the bits of a code point over four UTF-8 bytes, and passes the keyboard list on.
 */
#include "chatkit/input/VelkEmoji.h"

#include "chatkit/input/VelkEmojiEmoticons.h"

std::string VelkEmoji::emojiWithCode(std::int32_t code) {
    if (code < 0x10000 || code > 0x10FFFF) return {};
    const auto c = static_cast<std::uint32_t>(code);
    std::string out(4, '\0');
    // 0x1F60A splits into 0, 0x1F, 0x18 and 0x0A, which gives the bytes F0 9F 98 8A.
    out[0] = static_cast<char>(0xF0 | (c >> 18));
    out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (c & 0x3F));
    return out;
}

std::vector<std::string> VelkEmoji::allEmoji() { return VelkEmojiEmoticons::allEmoticons(); }
