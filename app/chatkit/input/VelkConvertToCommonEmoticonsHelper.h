#pragma once
// Chat text travels with the keyboard emoji as text codes ("[:D]"): these turn emoji into
// codes before sending and codes back into emoji for display. Every occurrence of each of the
// 35 pairs is replaced, compared byte by byte; as no code occurs inside another and no
// replacement makes a new match, one pass over the text gives the result of replacing pair
// after pair. Class operations only; any thread.
#include <optional>
#include <string>
#include <string_view>

#include "platform/Value.h"

class VelkConvertToCommonEmoticonsHelper {
public:
    static std::string convertToCommonEmoticons(std::string_view text);
    // The empty string for nothing or for the empty string.
    static std::string convertToSystemEmoticons(const std::optional<std::string>& text);
    static std::string convertToSystemEmoticons(const std::string& text) {
        return convertToSystemEmoticons(std::optional<std::string>(text));
    }
    static std::string convertToSystemEmoticons(const char* text) {
        return convertToSystemEmoticons(text ? std::optional<std::string>(text) : std::nullopt);
    }
    // The empty string for a value that is not a string.
    static std::string convertToSystemEmoticons(const platform::Value& value);
};
