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
#include "api/transport/DownloadManager.h"

class RequestManager {
public:
    using Completion = std::function<void(const std::optional<platform::Value>&)>;

    static constexpr const char* kLoginPath = "login&op=index";
    static constexpr const char* kRegisterPath = "login&op=register";
    static constexpr const char* kResetPasswordPath = "login&op=reset_pwd";
    static constexpr const char* kGetUserPath = "phone_api&op=get_user";
    static constexpr const char* kGetAccountPath = "phone_api&op=get_account";
    static constexpr const char* kMemberCallPath = "phone_api&op=member_call";
    // The call-back provider's IP lookup, under the provider's root ("callProviderRoot").
    static constexpr const char* kCallIPPath = "API/CellPhone_GetApiIp.aspx";
    // The user default holding the field cipher's key.
    static constexpr const char* kDesKeyDefault = "DesKey";

    static std::shared_ptr<RequestManager> shareInstance();

    void login(const std::string& username, const std::string& password, Completion completion);
    // The e-mail is not sent.
    void registerUser(const std::string& username, const std::string& password, const std::string& invitePeople,
                      const std::string& email, Completion completion);

    // The password reset, signed like the sign-in, with the phone's zone and the code the
    // member verified (the server redeems it before it changes anything).
    void resetPassword(const std::string& membername, const std::string& password, const std::string& zone,
                       const std::string& code, Completion completion);

    // The phone API. The ids are enciphered with the "DesKey" user default; without a key
    // nothing is sent and the completion gets nullopt.
    void getUser(const std::string& loginStatus, const std::string& userId, Completion completion);
    void getAccount(Completion completion);
    void call(const std::string& memberId, const std::string& caller, const std::string& called,
              Completion completion);
    // The same request with the reply as it came; false (nothing sent, no completion) without
    // a stored key.
    bool sendCall(const std::string& memberId, const std::string& caller, const std::string& called,
                  DownloadManager::Completion completion);
    // The provider's answer as it came, or the failure; a failure too when the provider's root
    // or this build's account id there ("callProviderAccountId") is not configured.
    void getCallIP(DownloadManager::Completion completion);
    // The lookup's address; empty when it is not configured or the root is not acceptable.
    static std::string callIPAddress();

    // The field cipher: DES-ECB with PKCS#7 padding, key = the first 8 bytes of `key` (zero
    // filled when shorter). Mode 0 enciphers to Base64, mode 1 deciphers Base64 to UTF-8 text;
    // nullopt for an empty key, an unknown mode or text that does not decipher.
    static std::optional<std::string> encrypt(const std::string& text, int encryptOrDecrypt, const std::string& key);

    // The reply of an app-server request as a parsed value: nullopt for no text or text that
    // is not JSON.
    static std::optional<platform::Value> parsedReply(const std::optional<std::string>& text);

private:
    void sendSigned(const char* path, const platform::Value& params, Completion completion);
    void sendParsed(const char* path, const platform::Value& params, Completion completion);
    // The field cipher under the stored key; nullopt without one.
    static std::optional<std::string> encipheredWithStoredKey(const std::string& text);
};
