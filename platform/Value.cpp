#include "platform/Value.h"

namespace platform {

std::string toJSONString(const Value& value) {
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

namespace {

// Whether no array or object of the text nests deeper than kMaxJSONDepth; brackets inside
// strings do not count. Text that is no JSON passes and is refused by the parser.
bool withinDepth(std::string_view text) {
    std::size_t depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\') ++i;
            else if (c == '"') inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > kMaxJSONDepth) return false;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return true;
}

}  // namespace

std::optional<Value> parseJSON(std::string_view text) {
    if (text.size() > kMaxJSONSize || !withinDepth(text)) return std::nullopt;
    Value v = Value::parse(text.begin(), text.end(), nullptr, false);
    if (v.is_discarded()) return std::nullopt;
    return v;
}

}  // namespace platform
