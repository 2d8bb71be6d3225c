/*
 * Serves three account entry points and keeps the list of stores that currently refuse inviters.
 * answer() picks the handler, and the handler returns its reply as a Value whether it succeeds or
 * refuses. The password reset is a chain that any step can end: signature, member and store,
 * password length, code, messaging account, and last the local password. The mutex guards only
 * closedStores_, so it is not held while the member store or an HTTP service is asked.
 */
#include "peers/appserver/AccountRoutes.h"

#include <httplib.h>

#include "platform/foundation/UTF16.h"

namespace peers::appserver {

using platform::Value;

namespace {

// Makes a value fit to stand as one path segment; a UTF-8 character of three bytes becomes three
// escapes. The loop variable is unsigned because isalnum is undefined for negative values and
// because the shifted byte indexes the table.
std::string percentEncode(const std::string& text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            // High half first, then the low half: '#' is 0x23, so hex[2] and hex[3] give %23.
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// "http://127.0.0.1:PORT/" -> a client of that host; nullopt for anything else.
std::unique_ptr<httplib::Client> clientOf(const std::string& root) {
    std::string base = root;
    while (!base.empty() && base.back() == '/') base.pop_back();
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // An empty root fails it as well.
    if (base.rfind("http://127.0.0.1:", 0) != 0) return nullptr;
    auto client = std::make_unique<httplib::Client>(base);
    // Both limits are in seconds. A service that stays silent ends as an empty result, which the
    // callers treat as a failure.
    client->set_connection_timeout(10);
    client->set_read_timeout(10);
    return client;
}

}  // namespace

AccountRoutes::AccountRoutes(AccountRoutesConfig config, AppServerStore& store, SignatureCheck checkSignature)
    : config_(std::move(config)), store_(store), checkSignature_(std::move(checkSignature)) {}

// Path, act and op must all match exactly. nullopt means the request is not served here, which
// differs from a refusal: that is a Value.
std::optional<Value> AccountRoutes::answer(const std::string& path, const std::string& method, const std::string& act,
                                           const std::string& op, const FormPairs& query, const FormPairs& form) {
    if (path == "/mobile/index.php" && act == "login" && op == "is_invit") return isInvit(query);
    if (path == "/mobile/index.php" && act == "login" && op == "reset_pwd") return resetPwd(method, form);
    if (path == "/phoneapi/index.php" && act == "phone_vos" && op == "get_binded") return getBinded(method, form);
    return std::nullopt;
}

// Only closed stores have an entry, so a store id never mentioned counts as open. Closing a store
// again replaces its text.
void AccountRoutes::setInvitation(const std::string& storeId, bool open, const std::string& errorText) {
    std::lock_guard lock(mutex_);
    if (open) closedStores_.erase(storeId);
    else closedStores_[storeId] = errorText;
}

// A registration without an inviter passes even in a closed store. The closed store's text takes
// precedence over the check that the inviter exists.
std::optional<std::string> AccountRoutes::inviterRefusal(const std::string& storeId, const std::string& inviter) {
    if (inviter.empty()) return std::nullopt;
    {
        std::lock_guard lock(mutex_);
        if (const auto closed = closedStores_.find(storeId); closed != closedStores_.end()) return closed->second;
    }
    const auto m = store_.member(inviter);
    // An inviter from another store gets the same answer as one that does not exist.
    if (!m || m->storeId != storeId) return std::string("推荐人不存在");
    return std::nullopt;
}

Value AccountRoutes::isInvit(const FormPairs& query) {
    std::lock_guard lock(mutex_);
    const auto closed = closedStores_.find(field(query, "storeid"));
    if (closed != closedStores_.end()) return fail(closed->second);
    return ok(Value::object());
}

Value AccountRoutes::getBinded(const std::string& method, const FormPairs& form) {
    if (method != "POST") return Value{{"result", "fail"}, {"errorText", "请求方式错误"}};
    const auto m = store_.member(field(form, "username"));
    // The refusal carries its text at the top level.
    if (!m || m->storeId != field(form, "store_id")) return Value{{"result", "fail"}, {"errorText", "该手机号未绑定账号"}};
    return ok(Value::object());
}

// The checks that cost nothing come before redeemCode(), because redeeming uses the code up: a
// password of five units is refused while the code is still good.
Value AccountRoutes::resetPwd(const std::string& method, const FormPairs& form) {
    if (method != "POST") return fail("请求方式错误");
    if (auto refused = checkSignature_(form, {"code", "membername", "resetpwd", "storeid", "zone"})) return *refused;
    const std::string name = field(form, "membername"), password = field(form, "resetpwd");
    const auto m = store_.member(name);
    if (!m || m->storeId != field(form, "storeid")) return fail("该账号不存在");
    // Lengths count UTF-16 units, as the phone does.
    if (platform::utf16Length(password) < 6) return fail("密码至少为6位");
    // The member name is sent as the phone number, so the code is checked against the number the
    // account is named by.
    if (const auto refusal = redeemCode(name, field(form, "zone"), field(form, "code")); !refusal.empty())
        return fail(refusal);
    // The account is the name and store id joined without a separator: "alice" in store "7" is
    // "alice7". This runs before the store is changed, so when it fails the member keeps the old
    // local password.
    if (!setMessagingPassword(name + m->storeId, password)) return fail("重置失败,请稍后再试");
    store_.setPassword(name, password);
    return ok(Value::object());
}

std::string AccountRoutes::redeemCode(const std::string& phone, const std::string& zone, const std::string& code) {
    if (zone.empty() || code.empty()) return "请输入验证码";
    auto client = clientOf(config_.smsRoot);
    if (!client || config_.smsAppKey.empty() || config_.smsAppSecret.empty()) return "验证服务不可用";
    const Value body{{"appkey", config_.smsAppKey}, {"phone", phone}, {"zone", zone}, {"code", code}};
    const httplib::Headers headers{{"Authorization", "Bearer " + config_.smsAppSecret}};
    const auto res = client->Post("/sms/redeem", headers, platform::toJSONString(body), "application/json");
    // HTTP 200 only says that the service answered; the verdict is the integer "status" in the
    // body. A reply that cannot be read counts as an unavailable service, not as a wrong code.
    if (!res || res->status != 200) return "验证服务不可用";
    const auto answer = platform::parseJSON(res->body);
    if (!answer || !answer->is_object() || !(*answer)["status"].is_number_integer()) return "验证服务不可用";
    return (*answer)["status"] == 200 ? std::string() : std::string("验证码错误或已失效");
}

// No messaging root counts as success, so the reset goes on with the member alone. A root without
// an admin secret, or one clientOf() rejects, is a failure and stops the reset.
bool AccountRoutes::setMessagingPassword(const std::string& account, const std::string& password) {
    if (config_.messagingRoot.empty()) return true;  // members only on this server
    auto client = clientOf(config_.messagingRoot);
    if (!client || config_.messagingAdminSecret.empty()) return false;
    const httplib::Headers headers{{"Authorization", "Bearer " + config_.messagingAdminSecret}};
    // The prefix can hold a '#', which unescaped would start a fragment and cut the path:
    // "acme#shop_" and "alice7" become "acme%23shop_alice7".
    const auto res = client->Put(
        ("/tessavo-admin/accounts/" + percentEncode(config_.messagingPrefix + account) + "/password").c_str(), headers,
        platform::toJSONString(Value{{"password", password}}), "application/json");
    if (!res || res->status != 200) {
        // resetPwd() shows the member only a general text, so the detail goes to stderr.
        std::fprintf(stderr, "tessavo-appserver: messaging password of %s: %s\n", account.c_str(),
                     res ? (std::to_string(res->status) + " " + res->body).c_str() : "no answer");
        return false;
    }
    return true;
}

}  // namespace peers::appserver
