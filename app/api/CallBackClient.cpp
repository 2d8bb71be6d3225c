/*
 * Sends the phone corner's requests and turns each answer into a typed Result. An operation that
 * lacks something it needs answers with a queued refusal instead of sending; otherwise the reply's
 * failure is settled first and its values are read only on success. callIP takes the raw download
 * reply, because its plain text answer would not pass the JSON envelope that reading() applies.
 * The client holds no state: what a completion needs later is captured by value in its lambda.
 */
#include "api/CallBackClient.h"

#include "api/ClientSupport.h"
#include "api/transport/DownloadManager.h"
#include "api/transport/EncryptionAlgorithmGI.h"
#include "api/transport/RequestManager.h"

#include <algorithm>
#include <cctype>

namespace api {

void CallBackClient::memberCall(const std::string& memberId, const std::string& caller, const std::string& called,
                                Callback<MemberCall> completion) {
    // The lambda takes a copy of completion, because the original is still needed below when
    // sendCall returns false.
    const bool sent = RequestManager::shareInstance()->sendCall(
        memberId, caller, called, reading([completion](const Reply& reply) {
            // Only "datas" itself is required. A success that lacks caller or called still
            // succeeds, with "" in that place.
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
        // The missing text is ruled out before the next branch dereferences it. An empty answer is
        // kept apart from a network failure, as noDatas.
        if (download.failed() || !download.text) r.failure = Failure::network;
        else if (download.text->empty()) r.failure = Failure::noDatas;
        else r.value = *download.text;
        completion(r);
    });
}

namespace {

// An empty string passes, since all_of is true for an empty range; isRegister relies on that for
// empty numbers and tests the store id for emptiness itself. The unsigned char parameter matters
// because isdigit is undefined for negative values.
bool digitsOnly(const std::string& s) {
    return std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
}

// Unlike failed(), this also serves a success: the caller gets one Result to go on with, fills its
// value while ok() holds, and can still turn it into noDatas when the contents fall short.
template <class T>
Result<T> typedFailure(const Reply& reply, bool needsDatas) {
    Result<T> r;
    r.failure = reply.failure("ok", needsDatas);
    r.errorText = reply.errorText;
    return r;
}

}  // namespace

void CallBackClient::callWithBack(const std::string& ringNumber, const std::string& number, const std::string& storeId,
                                  std::function<void(const Result<Done>&, const CallBackRefusal&)> completion) {
    const std::string address = DownloadManager::addressOf("shop/index.php", "phone_vos", "callWithBack");
    if (address.empty()) {
        // Does by hand what refuseLater does, since that takes a callback with one argument and
        // this completion has two. The refusal keeps its default kind, missing.
        platform::DispatchQueue::main()->async([completion] {
            Result<Done> r;
            r.failure = Failure::refused;
            completion(r, {});
        });
        return;
    }
    platform::Value params = platform::Value::object();
    params["initiative_call"] = ringNumber;
    params["passive_call"] = number;
    params["storeid"] = storeId;
    // What encryptWithData returns is posted whole, where ChatClient::isStore copies only "sign"
    // and "encrypt" out of it.
    const platform::Value form = EncryptionAlgorithmGI::defaultAlgorithm()->encryptWithData(params);
    DownloadManager::post(address, DownloadManager::formBody(form), reading([completion](const Reply& reply) {
                              Result<Done> r = typedFailure<Done>(reply, false);
                              CallBackRefusal refusal;
                              // reply.errorText is "" for a missing and for a null errorText
                              // alike, so the JSON is read again to keep them apart. No such key
                              // leaves kind at missing, JSON null gives null, and anything else is
                              // given: the text "busy" comes through as busy, a number 7 as "7",
                              // and even the text "(null)" counts as given.
                              if (r.failure == Failure::fail && reply.json) {
                                  const auto datas = reply.json->find("datas");
                                  if (datas != reply.json->end() && datas->is_object() && datas->contains("errorText")) {
                                      const platform::Value& text = (*datas)["errorText"];
                                      if (text.is_null()) refusal.kind = CallBackRefusal::Text::null;
                                      else {
                                          refusal.kind = CallBackRefusal::Text::given;
                                          refusal.errorText = text.is_string() ? text.get<std::string>() : text.dump();
                                      }
                                  }
                              }
                              completion(r, refusal);
                          }));
}

void CallBackClient::phoneAdverts(const std::string& storeId, Callback<PhoneAdverts> completion) {
    const std::string address =
        DownloadManager::addressOf("phoneapi/index.php", "store_setting", "get_phone_adv", {{"store_id", storeId}});
    if (address.empty()) return refuseLater(std::move(completion));
    DownloadManager::get(address, reading([completion](const Reply& reply) {
                             auto r = typedFailure<PhoneAdverts>(reply, true);
                             if (r.ok()) {
                                 const auto top = text(reply.datas, "store_phone_adv_top");
                                 const auto bottom = text(reply.datas, "store_phone_adv_bottom");
                                 // Both addresses must be there, so a success is never half
                                 // filled. An empty string counts as present and is passed on.
                                 if (!top || !bottom) r.failure = Failure::noDatas;
                                 else r.value = {*top, *bottom};
                             }
                             completion(r);
                         }));
}

void CallBackClient::isRegister(const std::string& storeId, const std::vector<std::string>& numbers,
                                Callback<std::vector<bool>> completion) {
    const std::string address = DownloadManager::addressOf("phoneapi/index.php", "phone_vos", "is_register");
    // The body is not escaped, so an "&" or a comma inside a value would shift the fields or the
    // positions; digits alone cannot. Empty numbers keep their place: "123", "" and "456" are
    // joined as "123,,456", still three entries.
    const bool clean = !storeId.empty() && digitsOnly(storeId) && std::all_of(numbers.begin(), numbers.end(), digitsOnly);
    if (address.empty() || !clean) return refuseLater(std::move(completion));
    std::string joined;
    for (std::size_t i = 0; i < numbers.size(); ++i) joined += (i ? "," : "") + numbers[i];
    // Only the count is captured, because numbers is the caller's reference and may be gone when
    // the reply arrives.
    const std::size_t count = numbers.size();
    DownloadManager::post(address, "store_id=" + storeId + "&phone_contacts=" + joined,
                          reading([completion, count](const Reply& reply) {
                              auto r = typedFailure<std::vector<bool>>(reply, true);
                              // needsDatas only rules out null, so an object or a text has to be
                              // turned away here, before the reply is indexed by position.
                              if (r.ok() && !reply.datas.is_array()) r.failure = Failure::noDatas;
                              if (r.ok()) {
                                  // Starting from true leaves numbers without an entry as
                                  // registered, and the loop stops at the shorter of the two
                                  // lists. Three numbers answered by one entry with "is_register"
                                  // "0" give false, true, true.
                                  r.value.assign(count, true);
                                  for (std::size_t i = 0; i < count && i < reply.datas.size(); ++i) {
                                      const auto& entry = reply.datas[i];
                                      // Compared as a JSON value, so only the text "0" matches;
                                      // the number 0, or the null that stands in for an absent
                                      // key, leaves the entry true.
                                      if (entry.is_object() && entry.value("is_register", platform::Value()) == "0")
                                          r.value[i] = false;
                                  }
                              }
                              completion(r);
                          }));
}

void CallBackClient::inviterText(const std::string& storeId, Callback<InviterText> completion) {
    const std::string address =
        DownloadManager::addressOf("phoneapi/index.php", "phone_vos", "get_inviter_text", {{"store_id", storeId}});
    if (address.empty()) return refuseLater(std::move(completion));
    DownloadManager::get(address, reading([completion](const Reply& reply) {
                             auto r = typedFailure<InviterText>(reply, true);
                             if (r.ok()) {
                                 const auto content = text(reply.datas, "content");
                                 const auto url = text(reply.datas, "url");
                                 // An absent content or url fails the whole result, as in
                                 // phoneAdverts, rather than giving a text without its address.
                                 if (!content || !url) r.failure = Failure::noDatas;
                                 else r.value = {*content, *url};
                             }
                             completion(r);
                         }));
}

}  // namespace api
