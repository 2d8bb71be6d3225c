#pragma once
// The chat corner of the app server: the store's customer-service account (chat/is_store), asked
// with a query signed over the store id. Completions run once on the main queue. Main thread.
#include <optional>
#include <string>

#include "api/ApiResult.h"

namespace api {

// The store's service account as the server gave it; a field the server left null or unset is
// nullopt.
struct StoreAccount {
    std::string memberName;                // "member_name" (never empty on success)
    std::optional<std::string> nickname;   // "member_nickname"
    std::optional<std::string> avatar;     // "member_avatar" (a file name)
    std::optional<std::string> storeName;  // "store_name"
};

class ChatClient {
public:
    // Success needs "result" "ok" and a "datas" object naming the member (else noDatas).
    void isStore(const std::string& storeId, Callback<StoreAccount> done);
};

}  // namespace api
