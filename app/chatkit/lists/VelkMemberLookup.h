#pragma once
// What the kit's cells share of the member look-up: the signed-in messaging name, the
// member-information look-up through the member client and the checked fields of its reply.
// Main thread.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "api/ApiResult.h"
#include "api/MemberClient.h"
#include "platform/Value.h"

class KQChatManager;

namespace velk::lookup {

// "username" of the chat manager's login info, "" when signed out or without a manager.
std::string loginUsername(const std::shared_ptr<KQChatManager>& chatManager);
// A user default as text ("" when unset or not text).
std::string userDefaultString(const char* key);
// A flag the server or the defaults give as a number, a numeric text or a boolean: set when it
// is not zero. "0", "", null and anything that is not a number read as not set.
bool numericFlag(const std::optional<platform::Value>& value);

// The reply's "datas" object when "result" is "ok", else null.
const platform::Value* okDatas(const api::Result<api::MemberProfile>& reply);
// A text field of the reply's data: nullopt when missing, null or not bounded UTF-8 text.
std::optional<std::string> textField(const platform::Value& datas, const char* key);
// Whether the field is present and null (the server's "no value").
bool isNullField(const platform::Value& datas, const char* key);

// Asks the member client about `memberNameBy` as `memberName` of `storeId`; nothing is asked
// (and the completion does not run) without a client or a server root. The completion runs on
// the main queue with the client's result, `noBody` set when no reply came.
void requestMemberInfo(const std::shared_ptr<api::MemberClient>& member, const std::string& storeId,
                       const std::string& memberName, const std::string& memberNameBy,
                       std::function<void(const api::Result<api::MemberProfile>& reply, bool noBody)> completion);

}  // namespace velk::lookup
