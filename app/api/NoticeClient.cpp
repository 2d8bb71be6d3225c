/*
 * Asks the server for the version on offer to this client and the current store, and hands back
 * its name or a failure.
 */
#include "api/NoticeClient.h"

#include "api/ClientSupport.h"
#include "api/transport/DownloadManager.h"
#include "base/AppSettings.h"

namespace api {

void NoticeClient::checkVersion(Callback<VersionInfo> completion) {
    const std::string address =
        DownloadManager::addressOf(DownloadManager::kMainEntryPoint, "api_upgrade", "isnew_versions",
                                   platform::Value{{"client", "ios"}, {"storeid", AppSettings::current()->storeId()}});
    if (address.empty()) return refuseLater(std::move(completion));
    DownloadManager::get(address, reading([completion](const Reply& reply) {
        Failure failure = reply.failure("ok", true);
        // A list or text under "datas" has no fields to read, so it counts as noDatas. An object
        // without a version name is still a success, with "".
        if (failure == Failure::none && !reply.datas.is_object()) failure = Failure::noDatas;
        if (failure != Failure::none) return completion(failed<VersionInfo>(failure, reply));
        Result<VersionInfo> r;
        r.value.versionName = text(reply.datas, "versionname").value_or("");
        completion(r);
    }));
}

}  // namespace api
