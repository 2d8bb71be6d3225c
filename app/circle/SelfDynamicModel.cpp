/*
 * Turns a post object from the server into a model, with helpers that accept a field as text or as
 * a number and give an empty string or 0 for a missing or unusable one.
 */
#include "circle/SelfDynamicModel.h"

#include <cstdlib>

using platform::Value;

namespace {

// A number becomes its printed form, so an id sent as 57 or "57" compares equal later. The two
// spelled-out null forms count as empty.
std::string timelineText(const Value& dict, const char* key) {
    const auto it = dict.find(key);
    if (it == dict.end()) return {};
    if (it->is_string()) {
        const auto s = it->get<std::string>();
        return s == "(null)" || s == "<null>" ? std::string() : s;
    }
    if (it->is_number()) return it->dump();
    return {};
}

// Text is read up to its first non-digit: "12" gives 12, and text without leading digits gives 0.
long timelineNumber(const Value& dict, const char* key) {
    const auto it = dict.find(key);
    if (it == dict.end()) return 0;
    if (it->is_number()) return it->get<long>();
    if (it->is_string()) return std::strtol(it->get<std::string>().c_str(), nullptr, 10);
    return 0;
}

}  // namespace

std::shared_ptr<SelfDynamicModel> SelfDynamicModel::SelfDynamicModelWithDictionary(const Value& dict) {
    auto m = std::make_shared<SelfDynamicModel>();
    // Anything but an object yields a model with its default values, so the caller gets a non-null
    // pointer.
    if (!dict.is_object()) return m;
    m->friend_dynamic = timelineText(dict, "friend_dynamic");
    m->friend_photos = timelineText(dict, "friend_photos");
    m->friend_place = timelineText(dict, "friend_place");
    m->friend_id = timelineText(dict, "friend_id");
    m->member_name = timelineText(dict, "member_name");
    m->member_nickname = timelineText(dict, "member_nickname");
    m->member_avatar = timelineText(dict, "member_avatar");
    m->member_id = timelineText(dict, "member_id");
    m->store_id = timelineText(dict, "store_id");
    m->time = timelineText(dict, "time");
    m->likecount = timelineText(dict, "likecount");
    m->dynamic_type = timelineNumber(dict, "dynamic_type");
    m->text_type = timelineNumber(dict, "text_type");
    m->isshowlike = timelineNumber(dict, "isshowlike");
    return m;
}
