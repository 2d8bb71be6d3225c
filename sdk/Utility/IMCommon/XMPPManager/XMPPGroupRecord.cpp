/*
 * Checks the type at each level of the parsed answer before reading it, so a malformed field
 * leaves its default in place instead of failing the whole record.
 */
#include "Utility/IMCommon/XMPPManager/XMPPGroupRecord.h"

std::optional<XMPPGroupRecord> XMPPGroupRecord::fromResponse(const platform::Value& response) {
    if (!response.is_object()) return std::nullopt;
    auto data = response.find("data");
    if (data == response.end() || !data->is_array() || data->empty() || !(*data)[0].is_object()) return std::nullopt;
    XMPPGroupRecord out;
    out.record = (*data)[0];
    const auto& record = out.record;
    if (auto shield = record.find("shieldgroup"); shield != record.end() && shield->is_boolean())
        out.shieldGroup = shield->get<bool>();
    // The owner must be read before the members, because the loop below compares each name with
    // it: owner "a" with members ["a", "", 7, "b"] leaves only "b".
    if (auto owner = record.find("owner"); owner != record.end() && owner->is_string())
        out.owner = owner->get<std::string>();
    if (auto members = record.find("member"); members != record.end() && members->is_array()) {
        for (const auto& name : *members) {
            if (!name.is_string()) continue;
            auto text = name.get<std::string>();
            if (!text.empty() && text != out.owner) out.members.push_back(std::move(text));
        }
    }
    return out;
}
