/*
 * Builds each member request, sends it through DownloadManager and turns the reply into a Result.
 * Queries pass through getSigned, which signs them before the address is built; forms pass
 * unsigned through postForm, and the two phone API calls go through sendPhoneApi to the shared
 * DownloadManager instance. On the way back typed sets failure, error text and value side by side,
 * except in payEnabled, which compares the raw text. No method leaves state behind for another, so
 * calls need no order, but getUser needs a key already stored in the user defaults.
 */
#include "api/MemberClient.h"

#include <utility>

#include "api/ClientSupport.h"
#include "api/transport/DownloadManager.h"
#include "api/transport/EncryptionAlgorithmGI.h"
#include "api/transport/RequestManager.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/UserDefaults.h"

using platform::Value;

namespace api {

namespace {

constexpr const char* kMobile = "mobile/index.php";
constexpr const char* kPhoneApi = "phoneapi/index.php";
constexpr const char* kShop = "shop/index.php";

using ReplyHandler = std::function<void(const Reply&)>;

// The query with "sign" and "encrypt" over its values appended.
Value signedQuery(const Value& query) {
    // The signature is taken from `query`, not from `out`, so "sign" and "encrypt" are not part of
    // what they sign. A field missing from the signature goes out as an empty string.
    Value out = query;
    const Value signature = EncryptionAlgorithmGI::defaultAlgorithm()->encryptWithData(query);
    out["sign"] = signature.value("sign", "");
    out["encrypt"] = signature.value("encrypt", "");
    return out;
}

void getSigned(const char* entry, const char* act, const char* op, const Value& query, ReplyHandler handler) {
    DownloadManager::get(DownloadManager::addressOf(entry, act, op, signedQuery(query)), reading(std::move(handler)));
}

void postForm(const char* entry, const char* act, const char* op, const Value& form, ReplyHandler handler) {
    DownloadManager::post(DownloadManager::addressOf(entry, act, op), DownloadManager::formBody(form),
                          reading(std::move(handler)));
}

// typed calls a reader only after this test, which is why a reader such as the one in balance may
// dereference r.json without checking it.
bool isObjectReply(const Reply& reply) { return reply.json && reply.json->is_object(); }

// A typed result: the reply's failure for the success word "ok", and the value read from it
// whenever it is a JSON object.
template <class T, class Read>
Result<T> typed(const Reply& reply, bool needsDatas, Read read) {
    // Failure and value are independent: a refusal whose "datas" names a wall picture gives both a
    // failure and that name. Callers must therefore test ok() and not take a filled value for
    // success. Without a JSON object the value stays as Result built it.
    Result<T> r;
    r.failure = reply.failure("ok", needsDatas);
    r.errorText = reply.errorText;
    if (isObjectReply(reply)) r.value = read(reply);
    return r;
}

// Replaces an empty callback with one that does nothing, so the reply lambdas can call `done`
// without a test. It does not count calls; that it runs once follows from each path calling it
// once.
template <class T>
Callback<T> once(Callback<T> done) {
    return done ? std::move(done) : [](const Result<T>&) {};
}

// A "datas" that is not an object leaves both the model and the raw value at their defaults, so
// the two are filled together or not at all.
MemberProfile profileOf(const Reply& reply) {
    MemberProfile p;
    if (reply.datas.is_object()) {
        p.datas = reply.datas;
        p.model = AccountInformationModel::AccountInformationModelWithDictionary(reply.datas);
    }
    return p;
}

// Shared by profile and lookUpMember, which differ only in the query they build.
void sendProfile(const Value& query, Callback<MemberProfile> done) {
    getSigned(kPhoneApi, "socializing_setting", "get_member_infopro", query, [done = once(std::move(done))](const Reply& reply) {
        auto r = typed<MemberProfile>(reply, true, profileOf);
        // A "datas" of another type, such as a list, can get past the failure test above. Here it
        // becomes noDatas, so ok() means that profileOf filled the profile. A failure already set
        // is kept.
        if (r.ok() && !reply.datas.is_object()) r.failure = Failure::noDatas;
        done(r);
    });
}

// wall and setWall both read their answer from this one field.
std::optional<std::string> wallOf(const Reply& reply) { return text(reply.datas, "member_bgwall"); }

}  // namespace

void MemberClient::payEnabled(const std::string& storeId, const std::string& version, Callback<bool> done) {
    getSigned(kMobile, "api_getapp_pay", "index", Value{{"store_id", storeId}, {"version", version}},
              [done = once(std::move(done))](const Reply& reply) {
                  Result<bool> r;
                  // typed does not fit here, since it reads a value only from a JSON object. A
                  // reply of "0", or one with no text, is a success with the value false; only a
                  // transport failure sets a failure.
                  if (reply.transportFailed) r.failure = Failure::network;
                  else r.value = reply.text == std::optional<std::string>("1");
                  done(r);
              });
}

void MemberClient::profile(const std::string& memberName, const std::string& storeId,
                           const std::optional<std::string>& memberNameBy, Callback<MemberProfile> done) {
    // The tag follows from whether memberNameBy is present, not from its content: an empty string
    // still asks as "member".
    Value query{{"member_name", memberName}, {"store_id", storeId}, {"tag", memberNameBy ? "member" : "me"}};
    // Added last on purpose: the signature covers the query in the order given, so moving a field
    // changes what is signed.
    if (memberNameBy) query["member_name_by"] = *memberNameBy;
    sendProfile(query, std::move(done));
}

namespace {
// One builder serves both lookUpMember and lookUpAddress, so the address handed out matches the
// request that is sent. Here store_id comes first, while profile begins with member_name.
Value lookUpQuery(const std::string& storeId, const std::string& memberName, const std::string& memberNameBy) {
    return Value{{"store_id", storeId}, {"member_name", memberName}, {"tag", "member"}, {"member_name_by", memberNameBy}};
}
}  // namespace

void MemberClient::lookUpMember(const std::string& storeId, const std::string& memberName,
                                const std::string& memberNameBy, Callback<MemberProfile> done) {
    sendProfile(lookUpQuery(storeId, memberName, memberNameBy), std::move(done));
}

std::string MemberClient::lookUpAddress(const std::string& storeId, const std::string& memberName,
                                        const std::string& memberNameBy) {
    // Repeats the steps of getSigned without sending anything; a change to how getSigned forms its
    // address has to be made here too.
    return DownloadManager::addressOf(kPhoneApi, "socializing_setting", "get_member_infopro",
                                      signedQuery(lookUpQuery(storeId, memberName, memberNameBy)));
}

void MemberClient::wall(const std::string& userName, const std::string& storeId,
                        Callback<std::optional<std::string>> done) {
    getSigned(kMobile, "chat", "get_member_bgwall", Value{{"username", userName}, {"storeid", storeId}},
              [done = once(std::move(done))](const Reply& reply) {
                  done(typed<std::optional<std::string>>(reply, false, wallOf));
              });
}

void MemberClient::setWall(const std::string& memberId, const std::string& jpeg,
                           Callback<std::optional<std::string>> done) {
    postForm(kMobile, "chat", "set_member_bgwall", Value{{"userid", memberId}, {"userbgwall", bracketedHex(jpeg)}},
             [done = once(std::move(done))](const Reply& reply) {
                 done(typed<std::optional<std::string>>(reply, false, wallOf));
             });
}

void MemberClient::updateProfile(const ProfileUpdate& u, Callback<Done> done) {
    // With no picture the avatar field is still present but empty, because bracketedHex would turn
    // zero bytes into "<>", which is not an empty value.
    const Value form{{"userid", u.userId},
                     {"username", u.userName},
                     {"usersex", u.sex},
                     {"usernick", u.nickname},
                     {"userconstellation", u.constellation},
                     {"userbirthday", u.birthday},
                     {"userareainfo", u.areaInfo},
                     {"usersignature", u.signature},
                     {"useravatar", u.avatarJPEG.empty() ? std::string() : bracketedHex(u.avatarJPEG)}};
    postForm(kMobile, "chat", "set_member_info", form, [done = once(std::move(done))](const Reply& reply) {
        // Done has nothing to read from the reply, so the outcome is in failure and errorText
        // alone.
        done(typed<Done>(reply, false, [](const Reply&) { return Done{}; }));
    });
}

void MemberClient::balance(const std::string& memberName, const std::string& storeId,
                           Callback<std::optional<Value>> done) {
    getSigned(kShop, "phone_vos", "phone_money", Value{{"membername", memberName}, {"storeid", storeId}},
              [done = once(std::move(done))](const Reply& reply) {
                  done(typed<std::optional<Value>>(reply, false, [](const Reply& r) -> std::optional<Value> {
                      // Looks in the raw JSON and not in reply.datas, so that a missing "datas"
                      // (nullopt) can be told from one that is null.
                      const auto it = r.json->find("datas");
                      if (it == r.json->end()) return std::nullopt;
                      return *it;
                  }));
              });
}

void MemberClient::signIn(const std::string& storeId, const std::string& memberName, bool sign,
                          Callback<SignInState> done) {
    // Asking and signing in are the same operation; only this word, sent as text, tells them
    // apart. A wrong value here would sign the member in when a screen only wanted the state.
    const Value query{{"storeid", storeId}, {"membername", memberName}, {"signtag", sign ? "true" : "false"}};
    getSigned(kMobile, "login", "sign_money", query, [done = once(std::move(done))](const Reply& reply) {
        done(typed<SignInState>(reply, false, [](const Reply& r) {
            SignInState s;
            if (!r.datas.is_object()) return s;
            // The key is tested first because reading a missing key of a const object with [] is
            // undefined. Anything but an array leaves entries as the empty array, so a screen can
            // walk it; the two values below are taken with whatever type they have.
            if (r.datas.contains("is_sign") && r.datas["is_sign"].is_array()) s.entries = r.datas["is_sign"];
            s.olddays = r.datas.value("olddays", Value());
            s.todaysign = r.datas.value("todaysign", Value());
            return s;
        }));
    });
}

void MemberClient::monthLimit(const std::string& storeId, Callback<bool> done) {
    getSigned(kMobile, "api_month", "month_info", Value{{"storeid", storeId}, {"monthtag", "limit"}},
              [done = once(std::move(done))](const Reply& reply) {
                  done(typed<bool>(reply, false, [](const Reply& r) {
                      // Only the text "true" counts. A missing limit is nullopt, which compares
                      // unequal and gives false.
                      return text(r.datas, "limit") == std::optional<std::string>("true");
                  }));
              });
}

void MemberClient::monthRules(const std::string& storeId, Callback<Value> done) {
    getSigned(kMobile, "api_month", "month_info", Value{{"storeid", storeId}, {"monthtag", "search"}},
              [done = once(std::move(done))](const Reply& reply) {
                  auto r = typed<Value>(reply, false, [](const Reply& rr) {
                      return rr.datas.is_array() ? rr.datas : Value::array();
                  });
                  // The reader above does not run when the reply is no JSON object, for example
                  // after a network failure. This second test gives the caller an array in that
                  // case too.
                  if (!r.value.is_array()) r.value = Value::array();
                  done(r);
              });
}

void MemberClient::setRemark(const std::string& storeId, const std::string& memberName,
                             const std::string& memberNameBy, const std::string& remark, Callback<Done> done) {
    const Value form{{"storeid", storeId}, {"membername", memberName}, {"membernameby", memberNameBy}, {"remarks", remark}};
    postForm(kMobile, "api_friendgroup", "set_remarks", form, [done = once(std::move(done))](const Reply& reply) {
        done(typed<Done>(reply, false, [](const Reply&) { return Done{}; }));
    });
}

void MemberClient::setBlocked(const std::string& storeId, const std::string& memberName,
                              const std::string& memberNameBy, bool block, Callback<Done> done) {
    // This operation spells its fields with underscores (store_id, member_name), while setRemark
    // sends storeid and membername. The names belong to each operation and can't be unified.
    const Value form{{"store_id", storeId},
                     {"member_name", memberName},
                     {"member_name_by", memberNameBy},
                     {"tag", block ? "set" : "cancel"}};
    postForm(kPhoneApi, "friendgroup_setting", "blacklist", form, [done = once(std::move(done))](const Reply& reply) {
        done(typed<Done>(reply, false, [](const Reply&) { return Done{}; }));
    });
}

namespace {
// Calls `done` without testing it, so callers must pass it through once first, as both do.
void sendPhoneApi(const char* path, const Value& form, Callback<Value> done) {
    DownloadManager::shareInstance()->requestData(path, form, reading([done = std::move(done)](const Reply& reply) {
        done(typed<Value>(reply, false, [](const Reply& r) { return r.datas; }));
    }));
}
}  // namespace

void MemberClient::getUser(const std::string& loginStatus, const std::string& userId, Callback<Value> done) {
    // Wrapped before the branch, since the refusal and the request both use it.
    done = once(std::move(done));
    const auto key = platform::UserDefaults::standardUserDefaults().stringForKey(RequestManager::kDesKeyDefault);
    const auto enciphered = key ? RequestManager::encrypt(userId, 0, *key) : std::nullopt;
    // A missing key and a failed encryption both end here, so this request is never sent with the
    // plain user id.
    if (!enciphered) {
        return refuseLater(std::move(done));
    }
    sendPhoneApi(RequestManager::kGetUserPath, Value{{"login_status", loginStatus}, {"user_id", *enciphered}},
                 std::move(done));
}

void MemberClient::getAccount(Callback<Value> done) {
    sendPhoneApi(RequestManager::kGetAccountPath, Value::object(), once(std::move(done)));
}

// Five bytes ff d8 ff e0 00 become "<ffd8ffe0 00>", and no bytes become "<>".
std::string MemberClient::bracketedHex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out = "<";
    // Four bytes take nine characters, eight digits and a blank; the 3 covers the brackets and the
    // rounding. Five bytes reserve 45 / 4 + 3 = 14 and use 13.
    out.reserve(bytes.size() * 9 / 4 + 3);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // The blank goes before bytes 4, 8 and so on, so none follows the last group.
        if (i > 0 && i % 4 == 0) out += ' ';
        // char may be signed: without the cast 0xff would be -1, and the shift would index before
        // the table.
        const auto b = static_cast<unsigned char>(bytes[i]);
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    out += '>';
    return out;
}

}  // namespace api
