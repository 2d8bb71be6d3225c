#pragma once
// The app server's form fields and its reply envelopes, shared by its route groups.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "platform/Value.h"

namespace peers::appserver {

using FormPairs = std::vector<std::pair<std::string, std::string>>;

inline bool hasField(const FormPairs& pairs, const std::string& key) {
    return std::any_of(pairs.begin(), pairs.end(), [&](const auto& pair) { return pair.first == key; });
}

// The first value under `key`; empty when there is none.
inline std::string field(const FormPairs& pairs, const std::string& key) {
    for (const auto& [k, v] : pairs)
        if (k == key) return v;
    return {};
}

inline platform::Value ok(platform::Value datas) {
    return platform::Value{{"result", "ok"}, {"datas", std::move(datas)}};
}

inline platform::Value fail(const std::string& errorText) {
    return platform::Value{{"result", "fail"}, {"msg", errorText}, {"datas", platform::Value{{"errorText", errorText}}}};
}

}  // namespace peers::appserver
