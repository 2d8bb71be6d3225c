#pragma once
// The app server's registration and password-reset entry points, apart from the rest of the
// server: whether a store takes inviters (login/is_invit), whether a phone number is bound to
// a member of a store (phone_vos/get_binded), and the password reset (login/reset_pwd).
//
// A reset is signed like the sign-in and carries the phone's zone and the verification code
// the member received; the server redeems that code at the text-message service (a code is
// good for one reset) before anything changes, then sets the password of the messaging
// account and of the member. Thread-safe.
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "peers/appserver/AppServerStore.h"
#include "peers/appserver/Replies.h"
#include "platform/Value.h"

namespace peers::appserver {


struct AccountRoutesConfig {
    // "http://127.0.0.1:PORT/" of the text-message service and the application's key and
    // secret there; without them every reset is refused.
    std::string smsRoot, smsAppKey, smsAppSecret;
    // The messaging service's HTTP root and admin secret, and the accounts' prefix
    // ("<org>#<app>_"); without them a reset changes the member only.
    std::string messagingRoot, messagingAdminSecret, messagingPrefix;
};

class AccountRoutes {
public:
    // The refusal of a form that is not signed over exactly those keys, or nullopt.
    using SignatureCheck = std::function<std::optional<platform::Value>(const FormPairs&, const std::vector<std::string>&)>;

    AccountRoutes(AccountRoutesConfig config, AppServerStore& store, SignatureCheck checkSignature);

    // The answer of an entry point this class serves, nullopt for any other.
    std::optional<platform::Value> answer(const std::string& path, const std::string& method, const std::string& act,
                                          const std::string& op, const FormPairs& query, const FormPairs& form);

    // Whether a store takes inviters (all do until told otherwise), and the text it answers
    // when it does not.
    void setInvitation(const std::string& storeId, bool open, const std::string& errorText);
    // The refusal of a registration's inviter, or nullopt when it may stand.
    std::optional<std::string> inviterRefusal(const std::string& storeId, const std::string& inviter);

private:
    platform::Value isInvit(const FormPairs& query);
    platform::Value getBinded(const std::string& method, const FormPairs& form);
    platform::Value resetPwd(const std::string& method, const FormPairs& form);
    // Empty when the code is right and now used up; else the member-facing refusal.
    std::string redeemCode(const std::string& phone, const std::string& zone, const std::string& code);
    bool setMessagingPassword(const std::string& account, const std::string& password);

    AccountRoutesConfig config_;
    AppServerStore& store_;
    SignatureCheck checkSignature_;
    std::mutex mutex_;
    std::map<std::string, std::string> closedStores_;  // store id -> the text it answers
};

}  // namespace peers::appserver
