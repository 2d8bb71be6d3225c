#pragma once
// The member corner of the app server: the member's own page and profiles, the wall, remarks
// and the block list, the phone balance, the daily sign-in bonus and its month rules, and the
// phone API. GET requests are signed over their query (in the order given), POST forms are
// not; each reply is read once. A value is read from whatever "datas" came whenever the reply
// is a JSON object, also when its result is not the success word, so a screen can show what a
// refusal carried. Completions run once on the main queue. Main thread.
#include <optional>
#include <string>

#include "api/AccountInformationModel.h"
#include "api/ApiResult.h"
#include "platform/Value.h"

namespace api {

// A profile as the member-information operation gives it: the model and the "datas" object
// as it came (the profile page shows its rows from it).
struct MemberProfile {
    AccountInformationModel model;
    platform::Value datas;  // an object
};

// The sign-in bonus state: the reward ladder, the streak and whether today is signed, as the
// server gave them (null when missing).
struct SignInState {
    platform::Value entries = platform::Value::array();  // "is_sign" (an array)
    platform::Value olddays;                              // "olddays"
    platform::Value todaysign;                            // "todaysign"
};

// The profile fields the member edits, sent as they are.
struct ProfileUpdate {
    std::string userId;
    std::string userName;
    std::string sex;
    std::string nickname;
    std::string constellation;
    std::string birthday;
    std::string areaInfo;
    std::string signature;
    std::string avatarJPEG;  // the picture's bytes; empty: none sent
};

class MemberClient {
public:
    // Whether the store's payment page is on for this app version: the plain reply "1".
    // Failure: network only (the reply is text, not JSON).
    void payEnabled(const std::string& storeId, const std::string& version, Callback<bool> done);

    // A profile (socializing_setting/get_member_infopro): the member's own ("tag" "me") when
    // `memberNameBy` is nullopt, else that member's as `memberName` sees it ("tag" "member").
    // Needs "datas" (an object).
    void profile(const std::string& memberName, const std::string& storeId,
                 const std::optional<std::string>& memberNameBy, Callback<MemberProfile> done);
    // The chat kit's look-up of a member's profile: the same operation, its query in the order
    // store_id, member_name, tag, member_name_by.
    void lookUpMember(const std::string& storeId, const std::string& memberName, const std::string& memberNameBy,
                      Callback<MemberProfile> done);
    // The look-up's signed address ("" when no server root is configured).
    static std::string lookUpAddress(const std::string& storeId, const std::string& memberName,
                                     const std::string& memberNameBy);

    // The member's wall file name (chat/get_member_bgwall); nullopt when the reply named none.
    void wall(const std::string& userName, const std::string& storeId,
              Callback<std::optional<std::string>> done);
    // Uploads a new wall picture (chat/set_member_bgwall); the stored file name when the reply
    // gave one.
    void setWall(const std::string& memberId, const std::string& jpeg, Callback<std::optional<std::string>> done);
    // Saves the member's profile (chat/set_member_info).
    void updateProfile(const ProfileUpdate& update, Callback<Done> done);

    // The phone credit (phone_vos/phone_money): "datas" as it came, nullopt when the reply had
    // none (a null "datas" is a null value).
    void balance(const std::string& memberName, const std::string& storeId,
                 Callback<std::optional<platform::Value>> done);

    // The sign-in bonus (login/sign_money): `sign` false asks the state (success: the member may
    // sign in), true signs in for today.
    void signIn(const std::string& storeId, const std::string& memberName, bool sign, Callback<SignInState> done);
    // Whether the store's month rules apply (api_month/month_info "limit"): "datas"."limit" is
    // "true".
    void monthLimit(const std::string& storeId, Callback<bool> done);
    // The month rules (api_month/month_info "search"): the list ("datas" when an array, else
    // empty).
    void monthRules(const std::string& storeId, Callback<platform::Value> done);

    // The signed-in member's remark on another member (api_friendgroup/set_remarks).
    void setRemark(const std::string& storeId, const std::string& memberName, const std::string& memberNameBy,
                   const std::string& remark, Callback<Done> done);
    // Puts another member on the block list (`block`, tag "set") or takes it off ("cancel")
    // (friendgroup_setting/blacklist).
    void setBlocked(const std::string& storeId, const std::string& memberName, const std::string& memberNameBy,
                    bool block, Callback<Done> done);

    // The phone API (mobile/index.php phone_api). The user id travels enciphered with the
    // "DesKey" user default; without a key nothing is sent (refused). "datas" as it came: no
    // screen reads its fields yet.
    void getUser(const std::string& loginStatus, const std::string& userId, Callback<platform::Value> done);
    void getAccount(Callback<platform::Value> done);

    // The bytes as "<" lower-case hexadecimal with a blank after every four bytes ">": how a
    // picture travels in a form.
    static std::string bracketedHex(const std::string& bytes);
};

}  // namespace api
