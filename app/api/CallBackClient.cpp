#include "api/CallBackClient.h"

#include "api/ClientSupport.h"
#include "api/transport/DownloadManager.h"
#include "api/transport/RequestManager.h"

namespace api {

void CallBackClient::memberCall(const std::string& memberId, const std::string& caller, const std::string& called,
                                Callback<MemberCall> completion) {
    const bool sent = RequestManager::shareInstance()->sendCall(
        memberId, caller, called, reading([completion](const Reply& reply) {
            if (const Failure f = reply.failure("ok", true); f != Failure::none)
                return completion(failed<MemberCall>(f, reply));
            Result<MemberCall> r;
            r.value.caller = text(reply.datas, "caller").value_or("");
            r.value.called = text(reply.datas, "called").value_or("");
            completion(r);
        }));
    if (!sent) refuseLater(completion);
}

void CallBackClient::callIP(Callback<std::string> completion) {
    const std::string address = RequestManager::callIPAddress();
    if (address.empty()) return refuseLater(std::move(completion));
    DownloadManager::post(address, {}, [completion](const DownloadReply& download) {
        Result<std::string> r;
        if (download.failed() || !download.text) r.failure = Failure::network;
        else if (download.text->empty()) r.failure = Failure::noDatas;
        else r.value = *download.text;
        completion(r);
    });
}

}  // namespace api
