/*
 * Replaces the face escapes in chat text in one forward pass. attributtedStringFromText stops at
 * each backslash, asks matchEscape whether an escape starts there, and appends the plain text
 * before it and then its replacement. Pictures come from a static cache without a lock, and the
 * text map is read at most once per conversion, when an escape first has no picture. The two
 * attStringFromText variants run the same conversion and lay their attributes over the finished
 * result.
 */
#include "chatkit/input/VelkEmotionEscape.h"

#include <filesystem>
#include <map>
#include <memory>

#include "chatkit/input/KQTextAttachment.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Home.h"
#include "platform/foundation/PropertyList.h"
#include "platform/ui/UIImage.h"

namespace {

constexpr const char* kMapFile = "EmotionTextMapList.plist";

std::optional<platform::Value> readMap() {
    const std::string path = platform::Home::documentsPath() + "/" + kMapFile;
    std::error_code error;
    // The error_code overload makes a failed check count as no file instead of throwing.
    if (!std::filesystem::is_regular_file(path, error)) return std::nullopt;
    auto map = platform::PropertyList::readFile(path);
    if (!map || !map->is_object()) return std::nullopt;
    return map;
}

std::optional<std::string> lookUp(const std::optional<platform::Value>& map, const std::string& key) {
    if (!map) return std::nullopt;
    const auto it = map->find(key);
    if (it == map->end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// The face pictures by name, per bundle folder: the bundle's pictures do not change while the
// app runs, and decoding one for every escape would cost more than the rest of the work.
std::shared_ptr<ui::UIImage> facePicture(std::string_view number) {
    static std::map<std::string, std::shared_ptr<ui::UIImage>, std::less<>> cache;
    std::string key = platform::Bundle::mainBundle()->bundlePath();
    key += "/a";
    key += number;
    auto it = cache.find(key);
    if (it == cache.end()) {
        // The numbers come from message text, so the keys have no natural limit; checking before
        // the insert keeps at most 4097 entries. Pictures already handed out survive the clear
        // through their shared pointers.
        if (cache.size() > 4096) cache.clear();
        it = cache.emplace(key, ui::UIImage::imageNamedIfPresent("a" + std::string(number))).first;
    }
    return it->second;
}

bool isLower(char c) { return c >= 'a' && c <= 'z'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The end of an escape starting at `at` ("\::" letters digits "]"), with the letters and the
// digits; 0 when there is none there.
std::size_t matchEscape(std::string_view text, std::size_t at, std::string_view& kind, std::string_view& number) {
    const std::size_t n = text.size();
    // Needs at <= n, or the unsigned difference wraps. For "\::a12]" at 0, the letters start at 3,
    // the digits at 4, "]" is at 6 and the result is 7. A real end is at least at + 6, so 0 can
    // stand for no match.
    if (n - at < 3 || text[at] != '\\' || text[at + 1] != ':' || text[at + 2] != ':') return 0;
    std::size_t i = at + 3;
    const std::size_t letters = i;
    while (i < n && isLower(text[i])) ++i;
    if (i == letters) return 0;
    const std::size_t digits = i;
    while (i < n && isDigit(text[i])) ++i;
    if (i == digits || i == n || text[i] != ']') return 0;
    kind = text.substr(letters, digits - letters);
    number = text.substr(digits, i - digits);
    return i + 1;
}

}  // namespace

ui::NSMutableAttributedString VelkEmotionEscape::attributtedStringFromText(std::string_view text) {
    ui::NSMutableAttributedString result;
    // The outer optional tells whether the read was tried, the inner one whether it gave a map, so
    // a missing file is not tried again for the next escape.
    std::optional<std::optional<platform::Value>> map;                            // read when first needed
    std::size_t plainFrom = 0, at = 0;
    while ((at = text.find('\\', at)) != std::string_view::npos) {
        std::string_view kind, number;
        const std::size_t end = matchEscape(text, at, kind, number);
        if (!end) {
            // Moves on by one character only, so in "\\::a1]" with two backslashes the second
            // still starts an escape and the first stays as plain text.
            ++at;
            continue;
        }
        // In "hi \::a12] ok" the escape runs from 3 to 10: "hi " is appended here, then the face,
        // and " ok" after the loop.
        if (at > plainFrom) result.appendAttributedString(ui::NSAttributedString(std::string(text.substr(plainFrom, at - plainFrom))));
        auto attachment = KQTextAttachment::make();
        attachment->setImageName(std::string(number));
        std::shared_ptr<ui::UIImage> picture;
        if (kind == "a") picture = facePicture(number);
        if (picture) {
            attachment->setImage(picture);
            result.appendAttributedString(ui::NSAttributedString::attributedStringWithAttachment(attachment));
        } else {
            if (!map) map = readMap();
            const auto shown = lookUp(*map, std::string(text.substr(at, end - at)));
            result.appendAttributedString(ui::NSAttributedString(shown ? "[" + *shown + "]" : "[表情]"));
        }
        plainFrom = at = end;
    }
    if (plainFrom < text.size()) result.appendAttributedString(ui::NSAttributedString(std::string(text.substr(plainFrom))));
    return result;
}

ui::NSMutableAttributedString VelkEmotionEscape::attStringFromTextForChatting(std::string_view text) {
    auto result = attributtedStringFromText(text);
    ui::TextAttributes attributes;
    attributes.paragraphStyle = ui::NSParagraphStyle{};
    attributes.paragraphStyle->lineSpacing = 0;
    // The range uses the result's length, not the text's, because replacing escapes changes the
    // length.
    result.addAttributes(attributes, {0, result.length()});
    return result;
}

ui::NSMutableAttributedString VelkEmotionEscape::attStringFromTextForInputView(std::string_view text) {
    auto result = attributtedStringFromText(text);
    ui::TextAttributes attributes;
    attributes.paragraphStyle = ui::NSParagraphStyle{};
    attributes.paragraphStyle->lineSpacing = 1;
    attributes.font = ui::UIFont::systemFontOfSize(16);
    result.addAttributes(attributes, {0, result.length()});
    return result;
}

std::optional<std::string> VelkEmotionEscape::getEmojiTextByKey(const std::string& key) {
    return lookUp(readMap(), key);
}
