#pragma once
// Face escapes inside chat text: a backslash, two colons, a kind of letters a-z, a number of
// digits and "]" ("\::a12]"). They become inline pictures (kind a with a picture "a<number>"),
// else the mapped display text in brackets ("[微笑]", from "EmotionTextMapList.plist" in
// Documents), else "[表情]". The scan reads the text once, never past its end, and builds the
// result front to back, so its cost grows with the text's length only. Main thread.
#include <optional>
#include <string>
#include <string_view>

#include "platform/ui/NSAttributedString.h"

class VelkEmotionEscape {
public:
    // attributtedStringFromText: (spelled so) every escape replaced; no other attributes.
    static ui::NSMutableAttributedString attributtedStringFromText(std::string_view text);
    // For message bubbles: the same with a paragraph style of line spacing 0 over the text.
    static ui::NSMutableAttributedString attStringFromTextForChatting(std::string_view text);
    // For the input bar: line spacing 1 and the system font of 16 over the text.
    static ui::NSMutableAttributedString attStringFromTextForInputView(std::string_view text);
    // The mapping file's display text for a whole escape text; read anew on every call.
    static std::optional<std::string> getEmojiTextByKey(const std::string& key);
};
