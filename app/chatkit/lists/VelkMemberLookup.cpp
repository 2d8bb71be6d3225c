/*
 * Reads member data from loosely typed values and sends the look-up that yields them. A caller
 * passes the reply through okDatas first and hands the object it gets to the field readers, which
 * turn a missing field or a wrong type into an empty result. Nothing here keeps state between
 * calls.
 */
#include "chatkit/lists/VelkMemberLookup.h"

#include <charconv>
#include <utility>

#include "ChatService/KQChatManager/KQChatManager.h"
#include "base/AppSettings.h"
#include "platform/foundation/UTF16.h"
#include "platform/foundation/UserDefaults.h"

namespace velk::lookup {

namespace {
// Longest text taken from a reply field (a name, a remark, a file name).
constexpr std::size_t kMaxFieldBytes = 1024;
}  // namespace

std::string loginUsername(const std::shared_ptr<KQChatManager>& chatManager) {
    const auto info = chatManager ? chatManager->loginInfo() : std::nullopt;
    if (!info || !info->is_object()) return {};
    const auto it = info->find("username");
    return it != info->end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string userDefaultString(const char* key) {
    return platform::UserDefaults::standardUserDefaults().stringForKey(key).value_or("");
}

bool numericFlag(const std::optional<platform::Value>& value) {
    if (!value) return false;
    if (value->is_boolean()) return value->get<bool>();
    if (value->is_number_integer()) return value->get<std::int64_t>() != 0;
    if (value->is_number_float()) return value->get<double>() != 0;
    if (!value->is_string()) return false;
    const auto& text = value->get_ref<const std::string&>();
    std::int64_t n = 0;
    // The whole text has to be a number: "7" gives 7 and reads as set, while "7a" stops at the a
    // and "" has no digits, so both read as not set, as does a number too large for 64 bits.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    return ec == std::errc() && end == text.data() + text.size() && n != 0;
}

// The pointer leads into reply, so it is valid only as long as reply lives.
const platform::Value* okDatas(const api::Result<api::MemberProfile>& reply) {
    return reply.ok() && reply.value.datas.is_object() ? &reply.value.datas : nullptr;
}

std::optional<std::string> textField(const platform::Value& datas, const char* key) {
    const auto it = datas.find(key);
    if (it == datas.end() || !it->is_string()) return std::nullopt;
    const auto& text = it->get_ref<const std::string&>();
    // Longer text is refused, not cut: 1024 bytes pass, 1025 give nullopt.
    if (text.size() > kMaxFieldBytes || !platform::isValidUTF8(text)) return std::nullopt;
    return text;
}

bool isNullField(const platform::Value& datas, const char* key) {
    const auto it = datas.find(key);
    return it != datas.end() && it->is_null();
}

void requestMemberInfo(const std::shared_ptr<api::MemberClient>& member, const std::string& storeId,
                       const std::string& memberName, const std::string& memberNameBy,
                       std::function<void(const api::Result<api::MemberProfile>&, bool)> completion) {
    if (!member || AppSettings::current()->serverRoot().empty()) return;
    member->lookUpMember(storeId, memberName, memberNameBy,
                         [completion = std::move(completion)](const api::Result<api::MemberProfile>& reply) {
                             // Other failures arrive with noBody false, so the completion still
                             // has to check the reply, as okDatas does.
                             completion(reply, reply.failure == api::Failure::network);
                         });
}

}  // namespace velk::lookup
