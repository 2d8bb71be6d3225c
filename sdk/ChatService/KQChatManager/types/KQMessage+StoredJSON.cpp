// The stored form of bodies: the JSON array kept in the database and the message archive.
#include "ChatService/KQChatManager/internal/KQMessageBodyCodec.h"
#include "ChatService/KQChatManager/internal/KQModelJSON.h"
#include "ChatService/KQChatManager/types/KQMessage.h"

using platform::Value;
namespace J = KQModelJSON;

namespace {

// The length of the well-formed UTF-8 sequence starting at s[i] that JSON text may hold (no
// overlong form, no surrogate, nothing above U+10FFFF); 0 when none starts there.
std::size_t utf8Length(std::string_view s, std::size_t i) {
    const auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
    const unsigned char lead = at(0);
    std::size_t n;
    unsigned char low = 0x80, high = 0xBF;  // range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        n = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        n = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        n = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (i + n > s.size() || at(1) < low || at(1) > high) return 0;
    for (std::size_t k = 2; k < n; ++k)
        if (at(k) < 0x80 || at(k) > 0xBF) return 0;
    return n;
}

// The text of a list holding one text body exactly as the writer stores it, read without a
// JSON tree; nullopt for any other text (a \u escape included), left to the JSON parser. What
// it reads is what the parser reads: quotes, backslashes and control characters only as
// two-character escapes, well-formed UTF-8.
std::optional<std::string> plainTextBody(std::string_view stored) {
    constexpr std::string_view kHead = R"([{"messageBodyType":1,"text":")";
    constexpr std::string_view kTail = R"("}])";
    if (stored.size() < kHead.size() + kTail.size() || stored.size() > platform::kMaxJSONSize ||
        !stored.starts_with(kHead) || !stored.ends_with(kTail))
        return std::nullopt;
    const std::string_view quoted = stored.substr(kHead.size(), stored.size() - kHead.size() - kTail.size());
    std::string text;
    text.reserve(quoted.size());
    for (std::size_t i = 0; i < quoted.size();) {
        const auto c = static_cast<unsigned char>(quoted[i]);
        if (c == '"' || c < 0x20) return std::nullopt;
        if (c == '\\') {
            if (i + 1 == quoted.size()) return std::nullopt;
            switch (quoted[i + 1]) {
                case '"': text += '"'; break;
                case '\\': text += '\\'; break;
                case '/': text += '/'; break;
                case 'b': text += '\b'; break;
                case 'f': text += '\f'; break;
                case 'n': text += '\n'; break;
                case 'r': text += '\r'; break;
                case 't': text += '\t'; break;
                default: return std::nullopt;
            }
            i += 2;
        } else if (c < 0x80) {
            // A run of plain ASCII in one append.
            std::size_t end = i + 1;
            while (end < quoted.size()) {
                const auto d = static_cast<unsigned char>(quoted[end]);
                if (d >= 0x80 || d < 0x20 || d == '"' || d == '\\') break;
                ++end;
            }
            text.append(quoted, i, end - i);
            i = end;
        } else {
            const std::size_t n = utf8Length(quoted, i);
            if (n == 0) return std::nullopt;
            text.append(quoted, i, n);
            i += n;
        }
    }
    return text;
}

}  // namespace

std::optional<Value> KQMessage::createBodyDictFromMessageBody(const std::shared_ptr<IKQMessageBody>& body) {
    if (!body) return std::nullopt;
    const auto* codec = KQMessageBodyCodec::forType(body->messageBodyType());
    return codec ? codec->storedDict(*body) : std::nullopt;
}

KQMessage::BodyList KQMessage::createMessageBodysFromDicts(const Value& dicts) {
    BodyList bodies;
    if (!dicts.is_array()) return bodies;
    for (const Value& d : dicts) {
        if (!d.is_object()) continue;
        if (const auto* codec = KQMessageBodyCodec::forType(J::integerValue(d, "messageBodyType")))
            bodies.push_back(codec->fromStored(d));
    }
    return bodies;
}

KQMessage::BodyList KQMessage::storedBodies(std::string_view text) {
    if (auto plain = plainTextBody(text)) return {KQMessageBodyCodec::storedTextBody(plain)};
    auto parsed = platform::parseJSON(text);
    return parsed && parsed->is_array() ? createMessageBodysFromDicts(*parsed) : BodyList{};
}
