/*
 * Saves a Value tree as a property list and reads it back, swapping nulls for a marker object on
 * the way out and back again on the way in. Both conversions recurse through arrays and objects
 * and build new trees.
 */
#include "base/KeyedArchive.h"

#include "platform/foundation/PropertyList.h"

using platform::Value;

namespace keyedarchive {

namespace {
constexpr const char* kNullMark = "$null";
}

Value encodeNulls(const Value& v) {
    if (v.is_null()) return Value{{kNullMark, true}};
    if (v.is_array()) {
        Value out = Value::array();
        for (const auto& e : v) out.push_back(encodeNulls(e));
        return out;
    }
    if (v.is_object()) {
        Value out = Value::object();
        for (const auto& [k, e] : v.items()) out[k] = encodeNulls(e);
        return out;
    }
    return v;
}

Value decodeNulls(const Value& v) {
    // Only a one-entry object counts as the marker, whatever its value; {"$null": true, "a": 1}
    // stays an object.
    if (v.is_object() && v.size() == 1 && v.contains(kNullMark)) return Value();
    if (v.is_array()) {
        Value out = Value::array();
        for (const auto& e : v) out.push_back(decodeNulls(e));
        return out;
    }
    if (v.is_object()) {
        Value out = Value::object();
        for (const auto& [k, e] : v.items()) out[k] = decodeNulls(e);
        return out;
    }
    return v;
}

bool archiveRootObject(const Value& root, const std::string& path) {
    return platform::PropertyList::writeFile(path, encodeNulls(root), platform::PropertyList::Format::binary);
}

std::optional<Value> unarchiveObjectWithFile(const std::string& path) {
    auto stored = platform::PropertyList::readFile(path);
    // An archived null comes back as a null Value, which differs from nullopt.
    if (!stored) return std::nullopt;
    return decodeNulls(*stored);
}

}  // namespace keyedarchive
