/*
 * login and registerUser differ just in their fields and path; sendSigned carries both the rest of
 * the way. It checks the signing configuration, signs the complete form, and turns the transport's
 * text into JSON before the completion sees it. The object holds no fields, so one request leaves
 * nothing behind in it for the next.
 */
#include "shell/RequestManager.h"

#include "platform/NeverDestroyed.h"
#include "platform/dispatch/DispatchQueue.h"
#include "shell/AppSettings.h"
#include "shell/DownloadManager.h"
#include "shell/EncryptionAlgorithmGI.h"

std::shared_ptr<RequestManager> RequestManager::shareInstance() {
    static platform::NeverDestroyed<std::shared_ptr<RequestManager>> instance(std::make_shared<RequestManager>());
    return *instance;
}

std::optional<platform::Value> RequestManager::parsedReply(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return platform::parseJSON(*text);
}

void RequestManager::login(const std::string& username, const std::string& password, Completion completion) {
    const platform::Value params{{"username", username},
                                 {"password", password},
                                 {"client", "ios"},
                                 {"storeid", AppSettings::current()->storeId()}};
    sendSigned(kLoginPath, params, std::move(completion));
}

void RequestManager::registerUser(const std::string& username, const std::string& password,
                                  const std::string& invitePeople, const std::string& /*email*/,
                                  Completion completion) {
    // The same string fills both password fields, so a mismatch between two typed entries has to
    // be caught before this call.
    const platform::Value params{{"username", username},
                                 {"password", password},
                                 {"password_confirm", password},
                                 {"invitername", invitePeople},
                                 {"storeid", AppSettings::current()->storeId()}};
    sendSigned(kRegisterPath, params, std::move(completion));
}

void RequestManager::sendSigned(const char* path, const platform::Value& params, Completion completion) {
    if (!AppSettings::current()->signingConfigured()) {
        // The refusal is queued instead of called directly, so on the main thread the caller's own
        // code finishes before the completion runs.
        platform::DispatchQueue::main()->async([completion] { completion(std::nullopt); });
        return;
    }
    const platform::Value signedParams = EncryptionAlgorithmGI::defaultAlgorithm()->encryptWithData(params);
    DownloadManager::shareInstance()->requestData(
        path, signedParams, [completion](const DownloadReply& reply) { completion(parsedReply(reply.text)); });
}
