// Fuzz target for the app server's profile reply as the member screens read it: the input as
// JSON, its "datas" (or the whole value) made into the profile record, which then gives the
// profile page's nine row texts. Every row is text, a null field ends as " " (the nickname as
// the account name), and a second pass changes nothing.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "api/AccountInformationModel.h"

namespace {

void checkAt(bool condition, const char* what, int line) {
    if (condition) return;
    std::fprintf(stderr, "profile_reply.cpp:%d: check failed: %s\n", line, what);
    std::abort();
}
#define check(condition) checkAt((condition), #condition, __LINE__)

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto reply = platform::parseJSON(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!reply) return 0;
    const platform::Value& datas = reply->is_object() && reply->contains("datas") ? (*reply)["datas"] : *reply;
    auto model = AccountInformationModel::AccountInformationModelWithDictionary(datas);
    for (const auto& name : model.nulls) check(model.field(name) && !model.field(name)->has_value());
    const bool nicknameMissing = !model.member_nickname;
    const platform::Value dict = model.modelToDict();
    check(dict.is_object() && dict.size() == 9);
    for (const auto& [key, value] : dict.items()) {
        check(value.is_string());
        check(model.field(key) && model.field(key)->has_value() && **model.field(key) == value.get<std::string>());
    }
    if (nicknameMissing) check(dict["member_nickname"] == dict["member_name"]);
    check(model.modelToDict() == dict);
    return 0;
}
