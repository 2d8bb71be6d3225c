/*
 * Tests the object, the key and then the type, so 12 gives "12" while true and null give "".
 */
#include "base/ValueText.h"

std::string textOf(const platform::Value& object, const std::string& key) {
    if (!object.is_object()) return "";
    const auto it = object.find(key);
    if (it == object.end()) return "";
    if (it->is_string()) return it->get<std::string>();
    if (it->is_number()) return it->dump();
    return "";
}
