// The SMS client's readers of the service's answers, apart from the client so that they build
// alone (the fuzz target compiles them with the JSON value only).
#include "platform/services/SMSSDK.h"

namespace platform::services {

namespace {

// Transport failures, malformed bodies and out-of-range codes all end here, so callers see one
// code for them.
std::shared_ptr<SMSSDKError> badAnswer() {
    return std::make_shared<SMSSDKError>(SMSSDKError{SMSSDK::kErrorBadAnswer, "The verification service gave no answer"});
}

}  // namespace

// Null means success. The HTTP status and the body's shape are checked first, then the status the
// service wrote inside the body.
std::shared_ptr<SMSSDKError> SMSSDK::errorOfAnswer(long httpStatus, const std::string& body) {
    const auto parsed = parseJSON(body);
    // The order matters: the parse result is tested before it is dereferenced, and the key is
    // known to exist before it is read.
    if (httpStatus != 200 || !parsed || !parsed->is_object() || !parsed->contains("status") ||
        !(*parsed)["status"].is_number_integer())
        return badAnswer();
    // Read wide and range-checked before the cast to int below: 4294967496 would narrow to 200 in
    // 32 bits, but here it is a bad answer.
    const auto status = (*parsed)["status"].get<long long>();
    if (status == 200) return nullptr;
    // The service's own codes are three-digit numbers.
    if (status < 100 || status > 999) return badAnswer();
    // A missing or non-text message leaves the text empty and still keeps the service's code.
    const auto text = parsed->find("error");
    return std::make_shared<SMSSDKError>(SMSSDKError{
        static_cast<int>(status), text != parsed->end() && text->is_string() ? text->get<std::string>() : ""});
}

// Nullopt means a failed answer or no list; an empty array means a list without a usable entry.
std::optional<Value> SMSSDK::zonesOfAnswer(long httpStatus, const std::string& body) {
    // Passing this check also proves that the body parses to an object, so the second parse is
    // dereferenced untested.
    if (errorOfAnswer(httpStatus, body)) return std::nullopt;
    const auto parsed = parseJSON(body);
    const auto list = parsed->find("zones");
    if (list == parsed->end() || !list->is_array()) return std::nullopt;
    Value zones = Value::array();
    for (const auto& entry : *list) {
        if (!entry.is_object()) continue;
        const auto zone = entry.find("zone"), rule = entry.find("rule");
        if (zone == entry.end() || rule == entry.end() || !zone->is_string() || !rule->is_string()) continue;
        const auto& digits = zone->get_ref<const std::string&>();
        // One to four digits: "86" passes, "+86" and "12345" are skipped without failing the list.
        if (digits.empty() || digits.size() > 4 || digits.find_first_not_of("0123456789") != std::string::npos) continue;
        if (rule->get_ref<const std::string&>().size() > kMaxRuleLength) continue;
        zones.push_back(Value{{"zone", digits}, {"rule", *rule}});
    }
    return zones;
}

}  // namespace platform::services
