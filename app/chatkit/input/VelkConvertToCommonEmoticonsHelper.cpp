/*
 * Turns the keyboard emoji in a text into their text codes and back. Both directions run the same
 * scan, replaceAll, over one pair list that is built on first use from
 * VelkEmojiEmoticons::keyboardTable; they differ only in the byte that starts a candidate and in
 * which half of the pair is sought.
 */
#include "chatkit/input/VelkConvertToCommonEmoticonsHelper.h"

#include <array>

#include "chatkit/input/VelkEmoji.h"
#include "chatkit/input/VelkEmojiEmoticons.h"

namespace {

struct Pair {
    std::string emoji;
    std::string_view code;
};

const std::vector<Pair>& pairs() {
    static const std::vector<Pair> list = [] {
        std::vector<Pair> out;
        for (const auto& e : VelkEmojiEmoticons::keyboardTable()) out.push_back({VelkEmoji::emojiWithCode(e.code), e.textCode});
        return out;
    }();
    return list;
}

// Replaces, left to right, each `from` of a pair found at a position whose first byte is
// `lead`, by its `to`.
template <class From, class To>
std::string replaceAll(std::string_view text, char lead, From from, To to) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        // In "Hi[:D]!" the first '[' is at 2, so "Hi" is copied, the emoji is appended and the
        // scan goes on at 6.
        const std::size_t at = text.find(lead, i);
        if (at == std::string_view::npos) break;
        out.append(text.substr(i, at - i));
        const Pair* hit = nullptr;
        for (const auto& p : pairs())
            if (text.substr(at).starts_with(from(p))) {
                hit = &p;
                break;
            }
        if (hit) {
            out.append(to(*hit));
            // Neither half of a pair may be empty: an empty `from` matches anywhere and i would
            // stop moving.
            i = at + from(*hit).size();
        } else {
            out.push_back(text[at]);
            i = at + 1;
        }
    }
    out.append(text.substr(std::min(i, text.size())));
    return out;
}

}  // namespace

std::string VelkConvertToCommonEmoticonsHelper::convertToCommonEmoticons(std::string_view text) {
    // Every emoji of the table lies below U+40000, so its UTF-8 starts with 0xF0; one above would
    // never be found.
    return replaceAll(
        text, '\xF0', [](const Pair& p) -> std::string_view { return p.emoji; },
        [](const Pair& p) -> std::string_view { return p.code; });
}

std::string VelkConvertToCommonEmoticonsHelper::convertToSystemEmoticons(const std::optional<std::string>& text) {
    if (!text || text->empty()) return {};
    return replaceAll(
        *text, '[', [](const Pair& p) -> std::string_view { return p.code; },
        [](const Pair& p) -> std::string_view { return p.emoji; });
}

std::string VelkConvertToCommonEmoticonsHelper::convertToSystemEmoticons(const platform::Value& value) {
    if (!value.is_string()) return {};
    return convertToSystemEmoticons(std::optional<std::string>(value.get<std::string>()));
}
