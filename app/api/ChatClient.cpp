/*
 * Looks up a store's service account with one signed GET request. The signature is computed over
 * storeid alone, and "sign" and "encrypt" join the query only afterwards, so that order has to
 * stay. A reply succeeds only when it names the member; the other details are optional.
 */
#include "api/ChatClient.h"

#include <utility>

#include "api/ClientSupport.h"
#include "api/transport/DownloadManager.h"
#include "api/transport/EncryptionAlgorithmGI.h"

using platform::Value;

namespace api {

void ChatClient::isStore(const std::string& storeId, Callback<StoreAccount> done) {
    Value query{{"storeid", storeId}};
    const Value signature = EncryptionAlgorithmGI::defaultAlgorithm()->encryptWithData(query);
    query["sign"] = signature.value("sign", "");
    query["encrypt"] = signature.value("encrypt", "");
    // An empty callback is replaced by one that does nothing, since calling an empty std::function
    // throws.
    auto callback = done ? std::move(done) : [](const Result<StoreAccount>&) {};
    DownloadManager::get(
        DownloadManager::addressOf("mobile/index.php", "chat", "is_store", query),
        reading([callback = std::move(callback)](const Reply& reply) {
            const Failure failure = reply.failure("ok", true);
            if (failure != Failure::none) {
                callback(failed<StoreAccount>(failure, reply));
                return;
            }
            const auto member = reply.datas.is_object() ? text(reply.datas, "member_name") : std::nullopt;
            // text() returns an empty string as a value, so it is tested here too; this is what
            // keeps memberName from being empty on success.
            if (!member || member->empty()) {
                callback(failed<StoreAccount>(Failure::noDatas, reply));
                return;
            }
            Result<StoreAccount> r;
            r.value.memberName = *member;
            r.value.nickname = text(reply.datas, "member_nickname");
            r.value.avatar = text(reply.datas, "member_avatar");
            r.value.storeName = text(reply.datas, "store_name");
            callback(r);
        }));
}

}  // namespace api
