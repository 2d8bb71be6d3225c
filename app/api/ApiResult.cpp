/*
 * Reads a reply's envelope once into plain fields, then sorts it into a Failure for the operation
 * that asked.
 */
#include "api/ApiResult.h"

namespace api {

std::optional<std::string> text(const platform::Value& object, const std::string& key) {
    if (!object.is_object()) return std::nullopt;
    const auto it = object.find(key);
    if (it == object.end()) return std::nullopt;
    if (it->is_string()) {
        auto s = it->get<std::string>();
        if (s == "(null)") return std::nullopt;
        return s;
    }
    if (it->is_number()) return it->dump();
    return std::nullopt;
}

Reply Reply::read(bool transportFailed, const std::optional<std::string>& text) {
    Reply reply;
    // A missing body counts as a failed transport even when the flag is false, so the text can be
    // dereferenced below.
    reply.transportFailed = transportFailed || !text;
    if (reply.transportFailed) return reply;
    reply.text = text;
    reply.json = platform::parseJSON(*text);
    if (!reply.json || !reply.json->is_object()) return reply;
    // Qualified with api:: because the parameter named text hides the function.
    reply.result = api::text(*reply.json, "result").value_or("");
    const auto it = reply.json->find("datas");
    if (it != reply.json->end() && !it->is_null() && !(it->is_string() && it->get<std::string>() == "(null)")) {
        reply.datas = *it;
    }
    reply.errorText = api::text(reply.datas, "errorText").value_or("");
    return reply;
}

// The order matters: result is also "" when the body is no JSON object, so comparing it first
// would report fail where notJson is meant.
Failure Reply::failure(const char* ok, bool needsDatas) const {
    if (transportFailed) return Failure::network;
    if (!json || !json->is_object()) return Failure::notJson;
    if (result != ok) return Failure::fail;
    if (needsDatas && datas.is_null()) return Failure::noDatas;
    return Failure::none;
}

}  // namespace api
