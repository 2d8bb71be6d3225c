#include "platform/Value.h"

namespace platform {

std::string toJSONString(const Value& value) {
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::optional<Value> parseJSON(std::string_view text) {
    Value v = Value::parse(text.begin(), text.end(), nullptr, false);
    if (v.is_discarded()) return std::nullopt;
    return v;
}

}  // namespace platform
