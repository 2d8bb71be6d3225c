/*
 * Builds a notice from a push payload in two passes: top-level keys fill the fields, then the
 * presence of "_j_msgid" decides whether the alert is taken from "aps" or the notice fields are
 * taken from "extras".
 */
#include "session/NotifyModel.h"

#include <cmath>
#include <cstdlib>

namespace {

NotifyModel::Text textOf(const platform::Value& v) {
    if (v.is_string()) return v.get<std::string>();
    if (v.is_number()) return v.dump();
    return std::nullopt;
}

// A number, or a text by its leading decimal number; 0 otherwise.
double numberOf(const platform::Value& v) {
    if (v.is_number()) return v.get<double>();
    // Trailing characters are dropped and a text without a leading number gives 0: "12abc" counts
    // as 12, "abc" as 0.
    if (v.is_string()) return std::strtod(v.get<std::string>().c_str(), nullptr);
    return 0;
}

NotifyModel::Text entry(const platform::Value& dictionary, const char* key) {
    if (!dictionary.is_object()) return std::nullopt;
    const auto found = dictionary.find(key);
    return found == dictionary.end() ? std::nullopt : textOf(*found);
}

}  // namespace

NotifyModel NotifyModel::NotifyModelWithDictionary(const platform::Value& payload) {
    NotifyModel notice;
    notice.initWithDictionary(payload);
    return notice;
}

void NotifyModel::initWithDictionary(const platform::Value& payload) {
    if (!payload.is_object()) return;
    // Every key naming a field sets it; other keys are ignored.
    for (const auto& [key, value] : payload.items()) {
        if (key == "isRead") isRead = textOf(value);
        else if (key == "_j_msgid") _j_msgid = value;
        else if (key == "aps") aps = value;
        else if (key == "alert") alert = textOf(value);
        else if (key == "ps_id") ps_id = textOf(value);
        else if (key == "push_img") push_img = textOf(value);
        else if (key == "push_time") push_time = numberOf(value);
        else if (key == "push_title") push_title = textOf(value);
        else if (key == "url") url = textOf(value);
        else if (key == "content") content = textOf(value);
        else if (key == "extras") extras = value;
    }
    // This replaces an alert read at the top level, even with nothing: an "aps" without an alert,
    // or with a dictionary as its alert, leaves the field empty.
    if (!_j_msgid.is_null()) {
        alert = entry(aps, "alert");
        return;
    }
    ps_id = entry(extras, "ps_id");
    push_img = entry(extras, "push_img");
    push_title = entry(extras, "push_title");
    url = entry(extras, "url");
    // Only the whole seconds of the in-app form's time.
    const bool hasTime = extras.is_object() && extras.contains("push_time");
    // A time of 1700000000.75 becomes 1700000000. Without one in "extras" the result is 0, even
    // when the first pass read a top-level "push_time".
    push_time = hasTime ? std::trunc(numberOf(extras["push_time"])) : 0;
}
