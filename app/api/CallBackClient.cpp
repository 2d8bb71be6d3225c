#include "api/CallBackClient.h"

#include "api/transport/DownloadManager.h"
#include "api/transport/RequestManager.h"
#include "platform/dispatch/DispatchQueue.h"

namespace api {

namespace {

template <class T>
void refuse(const Callback<T>& completion) {
    platform::DispatchQueue::main()->async([completion] {
        Result<T> r;
        r.failure = Failure::refused;
        completion(r);
    });
}

}  // namespace

void CallBackClient::memberCall(const std::string& memberId, const std::string& caller, const std::string& called,
                                Callback<MemberCall> completion) {
    const bool sent = RequestManager::shareInstance()->sendCall(
        memberId, caller, called, [completion](const DownloadReply& download) {
            const Reply reply = Reply::read(download.failed(), download.text);
            if (const Failure f = reply.failure("ok", true); f != Failure::none)
                return completion(failed<MemberCall>(f, reply));
            Result<MemberCall> r;
            r.value.caller = text(reply.datas, "caller").value_or("");
            r.value.called = text(reply.datas, "called").value_or("");
            completion(r);
        });
    if (!sent) refuse(completion);
}

void CallBackClient::callIP(Callback<std::string> completion) {
    const std::string address = RequestManager::callIPAddress();
    if (address.empty()) return refuse(completion);
    DownloadManager::post(address, {}, [completion](const DownloadReply& download) {
        Result<std::string> r;
        if (download.failed() || !download.text) r.failure = Failure::network;
        else if (download.text->empty()) r.failure = Failure::noDatas;
        else r.value = *download.text;
        completion(r);
    });
}

}  // namespace api
