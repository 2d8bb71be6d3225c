#pragma once
// The app server's account operations of the sign-in, registration and password reset
// screens: the signed sign-in ("login" "index"), registration ("login" "register") and reset
// ("login" "reset_pwd"), the session cookie after a sign-in ("chat" "set_cookie"), whether the
// store takes inviters ("login" "is_invit") and whether a phone number is bound to an account
// of the store ("phone_vos" "get_binded" of the "phoneapi" entry). Each completion runs once,
// on the main queue. The signed operations send nothing while signing is not configured
// (Failure::refused); the password travels only in their POST body. Main thread.
#include <optional>
#include <string>

#include "api/ApiResult.h"

namespace api {

// The member a sign-in names ("datas"); a field is nullopt when missing, null or "(null)".
struct SignIn {
    std::optional<std::string> memberId;
    std::optional<std::string> username;
    std::optional<std::string> nickname;
    // "nickname" came as null: the screen keeps the nickname it stored before.
    bool nicknameNull = false;
    std::optional<std::string> storeId;
    std::optional<std::string> key;
    // "is_store" read leniently (a number or its digits, not 0).
    bool isStore = false;
    // "is_store" is exactly the text "1" (the messaging name's rule for store owners).
    bool ownsStore = false;
};

class AccountClient {
public:
    // An "ok" is the member; any other "result" is Failure::fail with the server's "msg" (its
    // "datas"."errorText" when no "msg"). A success without "datas" is a member with no fields.
    void signIn(const std::string& username, const std::string& password, Callback<SignIn> done);
    // The e-mail the form once had is not sent.
    void registerMember(const std::string& username, const std::string& password, const std::string& inviter,
                        Callback<Done> done);
    // Signed like the sign-in, with the phone's zone and the code the member verified (the
    // server redeems it before it changes anything).
    void resetPassword(const std::string& membername, const std::string& password, const std::string& zone,
                       const std::string& code, Callback<Done> done);
    // The session cookie of a signed-in member. Only a "fail" refuses it (Failure::fail);
    // any other JSON object is taken as accepted.
    void setCookie(const std::string& username, const std::string& key, const std::string& storeId,
                   const std::string& version, Callback<Done> done);
    // A GET. Failure::fail with the server's text when the store takes no inviters (only a
    // "fail" says so); any other JSON object means it takes them.
    void inviters(const std::string& storeId, Callback<Done> done);
    // Failure::fail when the number is not bound, with the reply's top-level "errorText" (this
    // operation does not put it under "datas").
    void bindingCheck(const std::string& storeId, const std::string& username, Callback<Done> done);

    // The typed results of replies (the operations' own readings, for the tests of the edges).
    static Result<SignIn> signInOf(const Reply& reply);
};

}  // namespace api
