/*
 * Turns account operations into requests and their replies into typed results. Sign-in,
 * registration and password reset go through sendSigned, which checks the signing configuration,
 * encrypts the parameters and hands the reply to a reader function. The cookie, inviter and
 * binding calls go straight to DownloadManager with plain forms or a query. The readers differ in
 * strictness: doneOf and signInOf follow the reply's own failure, while unlessFail accepts
 * anything but an explicit "fail".
 */
#include "api/AccountClient.h"

#include "api/ClientSupport.h"
#include "api/transport/DownloadManager.h"
#include "api/transport/EncryptionAlgorithmGI.h"
#include "base/AppSettings.h"
#include "platform/foundation/LenientNumber.h"

namespace api {

using platform::Value;

namespace {

// The signed POST of `params` to "mobile/index.php?act=<path>", its reply read by `read`;
// nothing goes out while signing is not configured.
template <class T>
void sendSigned(const char* path, const Value& params, Callback<T> done, Result<T> (*read)(const Reply&)) {
    // The check comes before any encryption; done is handed to refuseLater, so the caller still
    // gets its completion.
    if (!AppSettings::current()->signingConfigured()) return refuseLater(std::move(done));
    DownloadManager::shareInstance()->requestData(
        path, EncryptionAlgorithmGI::defaultAlgorithm()->encryptWithData(params),
        reading([done = std::move(done), read](const Reply& reply) { done(read(reply)); }));
}

// An operation whose reply says no more than "ok" or not.
Result<Done> doneOf(const Reply& reply) {
    // Stricter than unlessFail: a "result" such as "error" is a failure here but a success there.
    const Failure failure = reply.failure();
    return failure == Failure::none ? Result<Done>{} : failed<Done>(failure, reply);
}

// Only an explicit "fail" is a refusal; any other JSON object is taken as a success.
Result<Done> unlessFail(const Reply& reply) {
    // The order matters: a failed transport is reported as a network error before the body is
    // judged, and the object check precedes any look at the result.
    if (reply.transportFailed) return failed<Done>(Failure::network, reply);
    if (!reply.json || !reply.json->is_object()) return failed<Done>(Failure::notJson, reply);
    if (reply.result == "fail") return failed<Done>(Failure::fail, reply);
    return {};
}

}  // namespace

// Failures keep their kind, and a refusal prefers the server's "msg" over the text failed()
// supplied. Reading "msg" relies on Failure::fail always coming with parsed JSON.
Result<SignIn> AccountClient::signInOf(const Reply& reply) {
    const Failure failure = reply.failure();
    if (failure != Failure::none) {
        auto r = failed<SignIn>(failure, reply);
        if (failure == Failure::fail)
            if (const auto msg = text(*reply.json, "msg")) r.errorText = *msg;
        return r;
    }
    Result<SignIn> r;
    const Value& datas = reply.datas;
    if (!datas.is_object()) return r;
    SignIn& m = r.value;
    m.memberId = text(datas, "member_id");
    m.username = text(datas, "username");
    m.nickname = text(datas, "nickname");
    // text() gives nullopt for a null and for a missing nickname alike, so this flag alone tells
    // the two apart.
    m.nicknameNull = datas.contains("nickname") && datas["nickname"].is_null();
    m.storeId = text(datas, "store_id");
    m.key = text(datas, "key");
    if (const auto it = datas.find("is_store"); it != datas.end()) {
        // The two flags can disagree: the text "1" sets both, while the number 1 or the text "2"
        // sets only isStore.
        m.isStore = platform::lenientInteger(*it) != 0;
        m.ownsStore = *it == "1";
    }
    return r;
}

void AccountClient::signIn(const std::string& username, const std::string& password, Callback<SignIn> done) {
    const Value params{{"username", username},
                       {"password", password},
                       {"client", "ios"},
                       {"storeid", AppSettings::current()->storeId()}};
    sendSigned<SignIn>("login&op=index", params, std::move(done), &AccountClient::signInOf);
}

// The same password fills both fields, so a mismatch between two typed entries cannot show up
// here; the caller has to compare them.
void AccountClient::registerMember(const std::string& username, const std::string& password,
                                   const std::string& inviter, Callback<Done> done) {
    const Value params{{"username", username},
                       {"password", password},
                       {"password_confirm", password},
                       {"invitername", inviter},
                       {"storeid", AppSettings::current()->storeId()}};
    sendSigned<Done>("login&op=register", params, std::move(done), &doneOf);
}

// The field names differ from the sign-in's: "membername" and "resetpwd" here, "username" and
// "password" there.
void AccountClient::resetPassword(const std::string& membername, const std::string& password,
                                  const std::string& zone, const std::string& code, Callback<Done> done) {
    const Value params{{"membername", membername},
                       {"resetpwd", password},
                       {"storeid", AppSettings::current()->storeId()},
                       {"zone", zone},
                       {"code", code}};
    sendSigned<Done>("login&op=reset_pwd", params, std::move(done), &doneOf);
}

// Unlike the signed operations, this takes the store from the caller instead of AppSettings, and
// does not depend on signing being configured.
void AccountClient::setCookie(const std::string& username, const std::string& key, const std::string& storeId,
                              const std::string& version, Callback<Done> done) {
    const Value form{{"username", username}, {"key", key}, {"storeid", storeId}, {"ver", version}};
    DownloadManager::post(DownloadManager::addressOf(DownloadManager::kMainEntryPoint, "chat", "set_cookie"),
                          DownloadManager::formBody(form),
                          reading([done](const Reply& reply) { done(unlessFail(reply)); }));
}

void AccountClient::inviters(const std::string& storeId, Callback<Done> done) {
    const auto address =
        DownloadManager::addressOf(DownloadManager::kMainEntryPoint, "login", "is_invit", Value{{"storeid", storeId}});
    DownloadManager::get(address, reading([done](const Reply& reply) { done(unlessFail(reply)); }));
}

// This entry point spells the field "store_id", where the other requests send "storeid".
void AccountClient::bindingCheck(const std::string& storeId, const std::string& username, Callback<Done> done) {
    const Value form{{"store_id", storeId}, {"username", username}};
    DownloadManager::post(DownloadManager::addressOf("phoneapi/index.php", "phone_vos", "get_binded"),
                          DownloadManager::formBody(form), reading([done](const Reply& reply) {
                              auto result = doneOf(reply);
                              if (result.failure == Failure::fail) {
                                  // Replaces whatever text doneOf found with the top-level one.
                                  // When that is missing or not a string the text becomes empty,
                                  // so the caller needs wording of its own for that case.
                                  const auto it = reply.json->find("errorText");
                                  result.errorText =
                                      it != reply.json->end() && it->is_string() ? it->get<std::string>() : "";
                              }
                              done(result);
                          }));
}

}  // namespace api
