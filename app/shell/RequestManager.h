#pragma once
// The two signed account requests, sign-in and registration: the form is signed by
// EncryptionAlgorithmGI, POSTed through DownloadManager, and the reply parsed as JSON.
// The completion runs once on the main queue with the parsed reply, or nullopt when the
// transport failed, the body was not UTF-8 or not JSON. The password travels only in the
// signed POST body; nothing is sent when signing is not configured.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/Value.h"

class RequestManager {
public:
    using Completion = std::function<void(const std::optional<platform::Value>&)>;

    static constexpr const char* kLoginPath = "login&op=index";
    static constexpr const char* kRegisterPath = "login&op=register";

    static std::shared_ptr<RequestManager> shareInstance();

    void login(const std::string& username, const std::string& password, Completion completion);
    // The e-mail is not sent.
    void registerUser(const std::string& username, const std::string& password, const std::string& invitePeople,
                      const std::string& email, Completion completion);

    // The reply of an app-server request as a parsed value: nullopt for no text or text that
    // is not JSON.
    static std::optional<platform::Value> parsedReply(const std::optional<std::string>& text);

private:
    void sendSigned(const char* path, const platform::Value& params, Completion completion);
};
