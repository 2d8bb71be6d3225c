// The store platform's app server as it runs on this machine: the entry points
// "mobile/index.php", "phoneapi/index.php" and "shop/index.php" addressed by "act" and "op",
// answering the {"result", "datas"} envelope, with an SQLite store in the given folder.
//   tessavo-appserver --folder DIR --settings PLIST [--messaging-rest URL] [--window SECONDS]
//                     [--latest-version VERSION] [--sms URL]
// The first line of stdin is the control secret of the /peer endpoints, the second the
// messaging service's admin secret (may be empty); the server prints
// "port=N" once it listens and runs until stdin closes or SIGTERM / SIGINT arrives.
#include <algorithm>
#include <signal.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "peers/appserver/AccountRoutes.h"
#include "peers/appserver/AppServerStore.h"
#include "peers/appserver/AppVersion.h"
#include "peers/appserver/FriendCircle.h"
#include "peers/appserver/MemberCorner.h"
#include "peers/appserver/NearbyRoutes.h"
#include "peers/appserver/PhoneRoutes.h"
#include "peers/appserver/PlatformRoutes.h"
#include "peers/appserver/ShopPages.h"
#include "peers/appserver/Replies.h"
#include "peers/appserver/PromotionRoutes.h"
#include "peers/appserver/WalletRoutes.h"
#include "peers/messaging/LoopbackServerMain.h"
#include "peers/appserver/RequestSignature.h"
#include "platform/Value.h"
#include "platform/foundation/UTF16.h"

namespace {

using platform::Value;
using Pairs = std::vector<std::pair<std::string, std::string>>;
namespace as = peers::appserver;
using as::fail;
using as::field;
using as::hasField;
using as::ok;

struct Config {
    std::string folder;
    std::string settingsPath;
    std::string messagingRest;  // "http://127.0.0.1:PORT"; empty: no messaging accounts
    int window = 300;
    std::string latestVersion = "1.0.0";
    std::string secret;
    as::SigningSettings signing;
    std::string messagingOrg, messagingApp;
    std::string messagingAdminSecret;
    std::string smsRoot, smsAppKey, smsAppSecret;
    std::string cardKey, merchantKey, storeId, alipayKey;
};

std::string percentDecode(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '+') {
            out += ' ';
        } else if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
                   std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
            out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// "a=1&b=2" in arrival order.
Pairs parsePairs(const std::string& text) {
    Pairs pairs;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('&', start);
        if (end == std::string::npos) end = text.size();
        const std::string part = text.substr(start, end - start);
        if (!part.empty()) {
            const size_t eq = part.find('=');
            pairs.emplace_back(percentDecode(part.substr(0, eq)),
                               eq == std::string::npos ? std::string() : percentDecode(part.substr(eq + 1)));
        }
        start = end + 1;
    }
    return pairs;
}

Value pairsObject(const Pairs& pairs) {
    Value o = Value::object();
    for (const auto& [k, v] : pairs) o[k] = platform::isValidUTF8(v) ? v : platform::toValidUTF8(v);
    return o;
}

// The request log keeps no password: any field whose name holds "password" is logged hidden.
constexpr const char* kHidden = "(hidden)";
bool isSecretField(const std::string& key) { return key.find("password") != std::string::npos; }

Pairs withoutSecrets(Pairs pairs) {
    for (auto& [k, v] : pairs)
        if (isSecretField(k)) v = kHidden;
    return pairs;
}

// An encoded form or query string with the values of its secret fields hidden.
std::string encodedWithoutSecrets(const std::string& text) {
    std::string out;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('&', start);
        if (end == std::string::npos) end = text.size();
        const std::string part = text.substr(start, end - start);
        const size_t eq = part.find('=');
        if (!out.empty() || start > 0) out += '&';
        if (eq != std::string::npos && isSecretField(percentDecode(part.substr(0, eq))))
            out += part.substr(0, eq + 1) + kHidden;
        else
            out += part;
        start = end + 1;
    }
    return out;
}

// Faults a test asks for, per "act/op": "status500", "notJSON", "notUTF8", "silent", "held"
// (answered as usual once cleared), "refuse" (the fail envelope).
class Faults {
public:
    void set(const std::string& route, const std::string& mode) {
        std::lock_guard lock(mutex_);
        if (mode.empty()) faults_.erase(route);
        else faults_[route] = mode;
        changed_.notify_all();
    }
    void clear() {
        std::lock_guard lock(mutex_);
        faults_.clear();
        changed_.notify_all();
    }
    std::string modeOf(const std::string& route) {
        std::lock_guard lock(mutex_);
        const auto it = faults_.find(route);
        return it == faults_.end() ? std::string() : it->second;
    }
    // Holds a "silent" or "held" request until its fault changes or the server stops.
    void holdWhile(const std::string& route, const std::string& mode) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] {
            const auto it = faults_.find(route);
            return stopping_ || it == faults_.end() || it->second != mode;
        });
    }
    void stop() {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, std::string> faults_;
    bool stopping_ = false;
};

// The call-back provider's IP lookup, served here too: it answers the address as bare text.
constexpr const char* kCallIPPath = "/API/CellPhone_GetApiIp.aspx";
// The complaint page of the friend circle ("mobile.php?s=/Complain/index").
constexpr const char* kComplaintPath = "/mobile.php";

class AppServer {
public:
    AppServer(Config config)
        : config_(std::move(config)),
          store_(config_.folder + "/appserver.sqlite"),
          routes_(as::AccountRoutesConfig{config_.smsRoot, config_.smsAppKey, config_.smsAppSecret,
                                          config_.messagingRest, config_.messagingAdminSecret,
                                          config_.messagingOrg + "#" + config_.messagingApp + "_"},
                  store_, [this](const as::FormPairs& form, const std::vector<std::string>& keys) {
                      return refusedSignature(form, keys);
                  }),
          corner_(config_.folder, [this](const std::string& name) { return memberRecord(store_.member(name)); },
                  [this](long long id) { return memberRecord(store_.memberById(id)); }),
          circle_(config_.folder, [this](const std::string& name) { return circleMember(name); },
                  [this](const as::FormPairs& fields, const std::vector<std::string>& keys) {
                      return refusedSignature(fields, keys);
                  }),
          phone_([this](const std::string& name) { return memberRecord(store_.member(name)); }),
          nearby_([this](const std::string& name) { return nearbyMember(name); }),
          version_(config_.latestVersion),
          wallet_(as::WalletConfig{config_.cardKey, config_.merchantKey, config_.storeId, config_.alipayKey},
                  [this](const std::string& name, const std::string& storeId) {
                      const auto m = store_.member(name);
                      return m && m->storeId == storeId;
                  },
                  [this](const std::string& name, long long cents) { corner_.credit(name, cents); },
                  [this](const as::FormPairs& query, const std::vector<std::string>& keys) {
                      return refusedSignature(query, keys);
                  }),
          promotion_([this] { return store_.inviters(); },
                     [this](const std::string& name, const std::string& storeId) -> std::optional<std::string> {
                         const auto m = store_.member(name);
                         if (!m || m->storeId != storeId) return std::nullopt;
                         return m->key;
                     },
                     [this](const as::FormPairs& form, const std::vector<std::string>& keys) {
                         return refusedSignature(form, keys);
                     },
                     storeHooks()) {
        wallet_.onStoreOrderPaid([this](const std::string& sn) { promotion_.orderPaid(sn); });
    }

    as::PromotionRoutes::StoreHooks storeHooks() {
        as::PromotionRoutes::StoreHooks hooks;
        hooks.isOwner = [this](const std::string& name, const std::string& storeId) {
            const auto m = store_.member(name);
            return m && m->isStore && m->storeId == storeId;
        };
        hooks.taken = [this](const std::string& name) { return store_.member(name).has_value(); };
        hooks.placeOrder = [this](const std::string& kind, const std::string& member, long long cents) {
            return wallet_.placeOrder(kind, member, cents);
        };
        hooks.makeMember = [this](const std::string& name, const std::string& password, const std::string& storeId,
                                  std::string& why) {
            as::Member m;
            m.username = name;
            m.storeId = storeId;
            return createMember(m, password, why);
        };
        return hooks;
    }

    void install(httplib::Server& server) {
        server.set_payload_max_length(8u << 20);
        const auto entry = [this](const httplib::Request& req, httplib::Response& res) { serveEntry(req, res); };
        for (const char* path : {"/mobile/index.php", "/phoneapi/index.php", "/shop/index.php", kCallIPPath,
                                 kComplaintPath, "/application/mobile.php", "/wap/tmpl/video_online/video.html", "/recharge/weixin/weixin.php", "/recharge/ali/ali.php"}) {
            server.Get(path, entry);
            server.Post(path, entry);
        }
        installMemberCorner(server);
        installFriendCircle(server);
        installPhone(server);
        installPlatform(server);
        server.Get("/peer/nearby", guarded([this](const httplib::Request&, httplib::Response& res) {
            res.set_content(platform::toJSONString(nearby_.record()), "application/json");
        }));
        server.Get("/peer/ping", guarded([](const httplib::Request&, httplib::Response& res) {
            res.set_content("ok", "text/plain");
        }));
        server.Get("/peer/requests", guarded([this](const httplib::Request&, httplib::Response& res) {
            res.set_content(platform::toJSONString(store_.requests()), "application/json");
        }));
        server.Delete("/peer/requests", guarded([this](const httplib::Request&, httplib::Response& res) {
            store_.clearRequests();
            res.set_content("cleared", "text/plain");
        }));
        server.Post("/peer/members", guarded([this](const httplib::Request& req, httplib::Response& res) {
            const auto body = platform::parseJSON(req.body);
            if (!body || !body->is_object() || !(*body)["username"].is_string() || !(*body)["password"].is_string() ||
                !(*body)["storeid"].is_string()) {
                res.status = 400;
                return;
            }
            as::Member m;
            m.username = (*body)["username"];
            m.storeId = (*body)["storeid"];
            m.nickname = body->value("nickname", Value());
            m.isStore = body->value("is_store", false);
            m.inviter = body->value("inviter", std::string());
            std::string why;
            res.status = createMember(m, (*body)["password"], why) ? 201 : 409;
            res.set_content(why, "text/plain");
        }));
        server.Get(R"(/peer/members/(\d+))", guarded([this](const httplib::Request& req, httplib::Response& res) {
            const auto m = store_.member(req.matches[1]);
            if (!m) {
                res.status = 404;
                return;
            }
            const Value record{{"member_id", m->memberId}, {"username", m->username}, {"store_id", m->storeId},
                               {"nickname", m->nickname},   {"is_store", m->isStore},   {"inviter", m->inviter},
                               {"key", m->key},             {"cookie_key", m->cookieKey}};
            res.set_content(platform::toJSONString(record), "application/json");
        }));
        server.Put("/peer/avatars", guarded([this](const httplib::Request& req, httplib::Response& res) {
            const auto body = platform::parseJSON(req.body);
            if (!body || !body->is_object() || !(*body)["username"].is_string() || !(*body)["avatar"].is_string()) {
                res.status = 400;
                return;
            }
            corner_.setAvatar((*body)["username"], (*body)["avatar"]);
            res.set_content("set", "text/plain");
        }));
        server.Put("/peer/faults", guarded([this](const httplib::Request& req, httplib::Response& res) {
            const auto body = platform::parseJSON(req.body);
            if (!body || !body->is_object()) {
                res.status = 400;
                return;
            }
            faults_.set(body->value("act", "") + "/" + body->value("op", ""), body->value("mode", ""));
            res.set_content("set", "text/plain");
        }));
        server.Put("/peer/invitation", guarded([this](const httplib::Request& req, httplib::Response& res) {
            const auto body = platform::parseJSON(req.body);
            if (!body || !body->is_object() || !(*body)["storeid"].is_string() || !(*body)["open"].is_boolean()) {
                res.status = 400;
                return;
            }
            routes_.setInvitation((*body)["storeid"], (*body)["open"], body->value("errorText", ""));
            res.set_content("set", "text/plain");
        }));
        server.Put("/peer/version", guarded([this](const httplib::Request& req, httplib::Response& res) {
            const auto body = platform::parseJSON(req.body);
            if (!body || !body->is_object() || !(*body)["versionname"].is_string()) {
                res.status = 400;
                return;
            }
            version_.setLatest((*body)["versionname"]);
            res.set_content("set", "text/plain");
        }));
        server.Put("/peer/wallet", guarded([this](const httplib::Request& req, httplib::Response& res) {
            const auto body = platform::parseJSON(req.body);
            res.status = body && wallet_.setState(*body) ? 200 : 400;
        }));
        server.Get("/peer/wallet", guarded([this](const httplib::Request&, httplib::Response& res) {
            res.set_content(platform::toJSONString(wallet_.state()), "application/json");
        }));
        server.Put("/peer/promotion", guarded([this](const httplib::Request& req, httplib::Response& res) {
            const auto body = platform::parseJSON(req.body);
            res.status = body && promotion_.setState(*body) ? 200 : 400;
        }));
        server.Get("/peer/promotion", guarded([this](const httplib::Request&, httplib::Response& res) {
            res.set_content(platform::toJSONString(promotion_.state()), "application/json");
        }));
        server.Delete("/peer/faults", guarded([this](const httplib::Request&, httplib::Response& res) {
            faults_.clear();
            res.set_content("cleared", "text/plain");
        }));
    }

    void stop() { faults_.stop(); }

private:
    httplib::Server::Handler guarded(httplib::Server::Handler handler) {
        return [this, handler](const httplib::Request& req, httplib::Response& res) {
            if (req.get_header_value("Authorization") != "Bearer " + config_.secret) {
                res.status = 403;
                return;
            }
            handler(req, res);
        };
    }

    void serveEntry(const httplib::Request& req, httplib::Response& res) {
        const size_t q = req.target.find('?');
        const Pairs query = parsePairs(q == std::string::npos ? std::string() : req.target.substr(q + 1));
        const std::string contentType = req.get_header_value("Content-Type");
        const bool isForm = contentType.rfind("application/x-www-form-urlencoded", 0) == 0;
        const Pairs form = req.method == "POST" && isForm ? parsePairs(req.body) : Pairs();
        // The top-up scripts take no act/op; their faults are set as "recharge"/"weixin" or "ali".
        const bool script = req.path.rfind("/recharge/", 0) == 0;
        const std::string act = script ? "recharge" : field(query, "act");
        const std::string op = script ? (req.path == "/recharge/ali/ali.php" ? "ali" : "weixin") : field(query, "op");
        const std::string target =
            q == std::string::npos ? req.target : req.target.substr(0, q + 1) + encodedWithoutSecrets(req.target.substr(q + 1));
        // The fault is taken before the request enters the log: a test that sees it there and
        // then changes the faults no longer reaches it.
        const std::string route = act + "/" + op;
        const std::string fault = faults_.modeOf(route);
        store_.recordRequest(Value{{"method", req.method},
                                   {"entry", req.path.substr(1)},
                                   {"target", target},
                                   {"act", act},
                                   {"op", op},
                                   {"query", pairsObject(withoutSecrets(query))},
                                   {"contentType", contentType},
                                   {"body", platform::toValidUTF8(isForm ? encodedWithoutSecrets(req.body) : req.body)},
                                   {"form", pairsObject(withoutSecrets(form))}});
        if (fault == "silent") {
            faults_.holdWhile(route, fault);
            res.status = 503;
            return;
        }
        // "held": answered as usual once the fault is cleared.
        if (fault == "held") faults_.holdWhile(route, fault);
        if (fault == "status500") {
            res.status = 500;
            res.set_content(platform::toJSONString(fail("服务器错误")), "application/json");
            return;
        }
        if (fault == "refuse") {
            res.set_content(platform::toJSONString(fail("操作失败")), "application/json");
            return;
        }
        if (fault == "noDatas") {
            res.set_content(R"({"result":"ok"})", "application/json");
            return;
        }
        if (fault == "notJSON") {
            res.set_content("<html><body>Service temporarily unavailable</body></html>", "text/html");
            return;
        }
        if (fault == "notUTF8") {
            res.set_content(std::string("{\"result\":\"ok\",\"datas\":\"\xff\xfe\xc0\"}"), "application/json");
            return;
        }
        if (auto shop = as::shopPage(req.path, field(query, "s"))) {
            res.set_content(*shop, "text/html; charset=utf-8");
            return;
        }
        if (req.path == kComplaintPath) {
            res.set_content(circle_.complaintPage(req.method, query, form), "text/html; charset=utf-8");
            return;
        }
        if (req.path == kCallIPPath) {
            res.set_content(field(query, "ID").empty() ? "" : "127.0.0.1", "text/plain");
            return;
        }
        // The profile look-up is signed over its query.
        if (req.path == "/phoneapi/index.php" && act == "socializing_setting" && op == "get_member_infopro") {
            std::vector<std::string> keys{"member_name", "store_id", "tag"};
            if (field(query, "tag") == "member") keys.insert(keys.begin() + 1, "member_name_by");
            if (auto refused = refusedSignature(query, keys)) {
                res.set_content(platform::toJSONString(*refused), "application/json; charset=utf-8");
                return;
            }
        }
        if (as::PhoneRoutes::isCallBack(req.path, act, op)) {
            if (auto refused = refusedSignature(form, {"initiative_call", "passive_call", "storeid"})) {
                res.set_content(platform::toJSONString(*refused), "application/json; charset=utf-8");
                return;
            }
        }
        // The store's service account is asked for with a query signed over the store id.
        if (req.path == "/mobile/index.php" && act == "chat" && op == "is_store") {
            if (auto refused = refusedSignature(query, {"storeid"})) {
                res.set_content(platform::toJSONString(*refused), "application/json; charset=utf-8");
                return;
            }
        }
        {
            std::optional<as::PhoneRoutes::InFlight> inFlight;
            if (act == "phone_vos" && op == "is_register") inFlight.emplace(phone_);
            const std::string root = "http://" + req.get_header_value("Host") + "/";
            if (auto phone = phone_.answer(root, req.path, req.method, act, op, query, form)) {
                res.set_content(platform::toJSONString(*phone), "application/json; charset=utf-8");
                return;
            }
        }
        if (auto platformReply = platform_.answer("http://" + req.get_header_value("Host") + "/", req.path, act, op, query)) {
            res.set_content(platform::toJSONString(*platformReply), "application/json; charset=utf-8");
            return;
        }
        if (auto corner = corner_.answer(req.path, req.method, act, op, query, form)) {
            if (corner->contains("text")) res.set_content((*corner)["text"].get<std::string>(), "text/html");
            else res.set_content(platform::toJSONString(*corner), "application/json; charset=utf-8");
            return;
        }
        if (req.path == "/mobile/index.php" && act == "api_friendgroup") {
            if (auto circle = circle_.answer(req.method, op, query, form)) {
                res.set_content(platform::toJSONString(*circle), "application/json; charset=utf-8");
                return;
            }
        }
        if (req.path == "/mobile/index.php" && act == "api_nearby") {
            // Clearing a position is signed and carries the member's login key.
            std::optional<Value> nearby;
            if (op == "del_place") nearby = refusedSignature(query, {"key", "membername", "storeid"});
            if (!nearby) nearby = nearby_.answer(op, query);
            if (nearby) {
                res.set_content(platform::toJSONString(*nearby), "application/json; charset=utf-8");
                return;
            }
        }
        if (auto wallet = wallet_.answer(req.path, req.method, act, op, query, form)) {
            if (wallet->contains("text")) res.set_content((*wallet)["text"].get<std::string>(), "text/plain; charset=utf-8");
            else res.set_content(platform::toJSONString(*wallet), "application/json; charset=utf-8");
            return;
        }
        if (auto promotion = promotion_.answer(req.path, req.method, act, op, query, form)) {
            res.set_content(platform::toJSONString(*promotion), "application/json; charset=utf-8");
            return;
        }
        const Value reply = answer(req.path, req.method, act, op, query, form);
        res.set_content(platform::toJSONString(reply), "application/json; charset=utf-8");
    }

    Value answer(const std::string& path, const std::string& method, const std::string& act, const std::string& op,
                 const Pairs& query, const Pairs& form) {
        if (auto served = routes_.answer(path, method, act, op, query, form)) return *served;
        if (path == "/mobile/index.php") {
            if (act == "login" && op == "index") return login(method, form);
            if (act == "login" && op == "register") return registerMember(method, form);
            if (act == "chat" && op == "set_cookie") return setCookie(method, form);
            if (auto version = version_.answer(act, op)) return *version;
            // The phone API answers what it was given (its user ids are enciphered with a key
            // the server does not hold here).
            if (act == "phone_api" && op == "get_user")
                return ok(Value{{"login_status", field(form, "login_status")}, {"user_id", field(form, "user_id")}});
            if (act == "phone_api" && op == "get_account") return ok(Value{{"members", store_.memberCount()}});
            if (act == "phone_api" && op == "member_call")
                return ok(Value{{"member_id", field(form, "member_id")},
                                {"caller", field(form, "caller")},
                                {"called", field(form, "called")}});
        }
        return fail("未知的操作");
    }

    // The values of the listed fields, when the form is signed over exactly them.
    std::optional<Value> refusedSignature(const Pairs& form, const std::vector<std::string>& signedKeys) {
        Pairs signedPairs;
        for (const auto& key : signedKeys) {
            // A signed field left out is refused, not taken as empty.
            if (!hasField(form, key)) return fail("缺少参数");
            signedPairs.emplace_back(key, field(form, key));
        }
        const auto check = as::checkSignature(signedPairs, field(form, "encrypt"), field(form, "sign"),
                                              static_cast<long long>(std::time(nullptr)), config_.window,
                                              config_.signing);
        switch (check) {
            case as::SignatureCheck::valid: return std::nullopt;
            case as::SignatureCheck::missing: return fail("缺少签名");
            case as::SignatureCheck::stale: return fail("请求已过期");
            case as::SignatureCheck::mismatch: return fail("签名错误");
        }
        return fail("签名错误");
    }

    Value login(const std::string& method, const Pairs& form) {
        if (method != "POST") return fail("请求方式错误");
        if (auto refused = refusedSignature(form, {"client", "password", "storeid", "username"})) return *refused;
        const std::string username = field(form, "username");
        const auto m = store_.member(username);
        if (!m || m->storeId != field(form, "storeid") || !store_.passwordMatches(username, field(form, "password")))
            return fail("用户名或密码错误");
        const std::string key = as::randomHex(16);
        store_.setLoginKey(username, key);
        return ok(Value{{"member_id", std::to_string(m->memberId)},
                        {"username", m->username},
                        {"nickname", m->nickname},
                        {"is_store", m->isStore ? "1" : "0"},
                        {"store_id", m->storeId},
                        {"key", key}});
    }

    Value registerMember(const std::string& method, const Pairs& form) {
        if (method != "POST") return fail("请求方式错误");
        if (auto refused =
                refusedSignature(form, {"invitername", "password", "password_confirm", "storeid", "username"}))
            return *refused;
        const std::string username = field(form, "username"), password = field(form, "password");
        if (username.size() != 11 || username.find_first_not_of("0123456789") != std::string::npos)
            return fail("请输入正确的手机号码");
        if (password.size() < 6) return fail("密码至少为6位");
        if (password != field(form, "password_confirm")) return fail("两次输入的密码不一致");
        if (auto refusal = routes_.inviterRefusal(field(form, "storeid"), field(form, "invitername")))
            return fail(*refusal);
        as::Member m;
        m.username = username;
        m.storeId = field(form, "storeid");
        m.inviter = field(form, "invitername");
        std::string why;
        if (!createMember(m, password, why)) return fail(why);
        const auto made = store_.member(username);
        return ok(Value{{"member_id", std::to_string(made ? made->memberId : 0)}, {"username", username}});
    }

    Value setCookie(const std::string& method, const Pairs& form) {
        if (method != "POST") return fail("请求方式错误");
        const std::string username = field(form, "username");
        const auto m = store_.member(username);
        if (!m || m->key.empty() || m->key != field(form, "key") || m->storeId != field(form, "storeid"))
            return fail("登录已失效");
        store_.setCookieKey(username, m->key);
        return ok(Value::object());
    }

    // Makes the member and, first, its messaging account ("<phone><store id>"), as the
    // platform's server does; nothing is stored when the messaging service refuses.
    bool createMember(const as::Member& m, const std::string& password, std::string& why) {
        if (store_.member(m.username)) {
            why = "该手机号已注册";
            return false;
        }
        if (!config_.messagingRest.empty()) {
            httplib::Client client(config_.messagingRest);
            client.set_connection_timeout(10);
            client.set_read_timeout(10);
            const Value body{{"username", m.username + m.storeId}, {"password", password}};
            const auto res = client.Post(("/" + config_.messagingOrg + "/" + config_.messagingApp + "/users").c_str(),
                                         platform::toJSONString(body), "application/json");
            if (!res || res->status != 200) {
                why = "注册失败";
                std::fprintf(stderr, "tessavo-appserver: messaging account for %s: %s\n", m.username.c_str(),
                             res ? (std::to_string(res->status) + " " + res->body).c_str() : "no answer");
                return false;
            }
        }
        if (!store_.addMember(m, password)) {
            why = "该手机号已注册";
            return false;
        }
        return true;
    }

    // The member corner's pictures and its test set-up endpoints.
    void installMemberCorner(httplib::Server& server) {
        server.Get(R"(/data/upload/mobile/(useravatar|userbgwall)/([^/]+))",
                   [this](const httplib::Request& req, httplib::Response& res) {
                       const auto bytes = corner_.picture(req.matches[1], req.matches[2]);
                       if (!bytes) {
                           res.status = 404;
                           return;
                       }
                       res.set_content(*bytes, "image/jpeg");
                   });
        server.Put("/peer/member-state", guarded([this](const httplib::Request& req, httplib::Response& res) {
            const auto body = platform::parseJSON(req.body);
            res.status = body && corner_.setState(*body) ? 200 : 400;
        }));
        server.Get(R"(/peer/member-record/(\d+))", guarded([this](const httplib::Request& req, httplib::Response& res) {
            res.set_content(platform::toJSONString(corner_.record(req.matches[1])), "application/json");
        }));
    }

    // The friend circle's set-up and record endpoints.
    void installFriendCircle(httplib::Server& server) {
        server.Get(R"(/data/upload/mobile/friendgroup/([^/]+)/([^/]+))",
                   [this](const httplib::Request& req, httplib::Response& res) {
                       const auto bytes = circle_.photo(req.matches[1], req.matches[2]);
                       if (!bytes) {
                           res.status = 404;
                           return;
                       }
                       res.set_content(*bytes, "image/jpeg");
                   });
        server.Put("/peer/circle", guarded([this](const httplib::Request& req, httplib::Response& res) {
            const auto body = platform::parseJSON(req.body);
            const Value made = body ? circle_.setUp(*body) : Value();
            if (made.is_null()) {
                res.status = 400;
                return;
            }
            res.set_content(platform::toJSONString(made), "application/json");
        }));
        server.Get("/peer/circle", guarded([this](const httplib::Request&, httplib::Response& res) {
            res.set_content(platform::toJSONString(circle_.record()), "application/json");
        }));
    }

    // A member as the friend circle shows it: the profile's nickname and avatar, the login key.
    Value circleMember(const std::string& name) {
        const auto m = store_.member(name);
        if (!m) return Value();
        const Value profile = corner_.record(name).value("profile", Value::object());
        return Value{{"member_id", m->memberId},
                     {"username", m->username},
                     {"store_id", m->storeId},
                     {"nickname", profile.value("member_nickname", m->nickname)},
                     {"avatar", profile.value("member_avatar", Value())},
                     {"key", m->key}};
    }

    // The phone corner's pictures and its test set-up endpoints.
    void installPhone(httplib::Server& server) {
        server.Get(R"(/data/upload/phone/([^/]+))", [this](const httplib::Request& req, httplib::Response& res) {
            const auto bytes = phone_.picture(req.matches[1]);
            if (!bytes) {
                res.status = 404;
                return;
            }
            res.set_content(*bytes, "image/png");
        });
        server.Put(R"(/peer/phone-picture/([^/]+))", guarded([this](const httplib::Request& req, httplib::Response& res) {
            res.status = phone_.putPicture(req.matches[1], req.body) ? 200 : 400;
        }));
        server.Put("/peer/phone-state", guarded([this](const httplib::Request& req, httplib::Response& res) {
            const auto body = platform::parseJSON(req.body);
            res.status = body && phone_.setState(*body) ? 200 : 400;
        }));
        server.Get("/peer/phone-record", guarded([this](const httplib::Request&, httplib::Response& res) {
            res.set_content(platform::toJSONString(phone_.record()), "application/json");
        }));
    }

    // The platform corner's pictures, article pages and test set-up endpoints.
    void installPlatform(httplib::Server& server) {
        server.Get(R"(/data/upload/shop/common/([^/]+))", [this](const httplib::Request& req, httplib::Response& res) {
            const auto bytes = platform_.picture(req.matches[1]);
            if (!bytes) {
                res.status = 404;
                return;
            }
            res.set_content(*bytes, "image/png");
        });
        server.Get(R"(/wap/article/([^/]+))", [this](const httplib::Request& req, httplib::Response& res) {
            const auto page = platform_.articlePage(req.matches[1]);
            if (!page) {
                res.status = 404;
                return;
            }
            res.set_content(*page, "text/html; charset=utf-8");
        });
        server.Put(R"(/peer/platform-picture/([^/]+))", guarded([this](const httplib::Request& req, httplib::Response& res) {
            res.status = platform_.putPicture(req.matches[1], req.body) ? 200 : 400;
        }));
        server.Put("/peer/platform-state", guarded([this](const httplib::Request& req, httplib::Response& res) {
            const auto body = platform::parseJSON(req.body);
            res.status = body && platform_.setState(*body) ? 200 : 400;
        }));
    }

    // A member as the nearby list shows it: the profile's name, nickname, avatar and sex, the
    // store and the login key.
    Value nearbyMember(const std::string& name) {
        const auto m = store_.member(name);
        if (!m) return Value();
        Value profile = corner_.record(name).value("profile", Value::object());
        if (!profile.is_object()) profile = Value::object();
        profile["member_name"] = m->username;
        profile["store_id"] = m->storeId;
        profile["key"] = m->key;
        return profile;
    }

    static Value memberRecord(const std::optional<as::Member>& m) {
        if (!m) return Value();
        return Value{{"member_id", m->memberId}, {"username", m->username}, {"store_id", m->storeId},
                     {"nickname", m->nickname}};
    }

    Config config_;
    as::AppServerStore store_;
    as::AccountRoutes routes_;
    as::MemberCorner corner_;
    as::FriendCircle circle_;
    as::PhoneRoutes phone_;
    as::PlatformRoutes platform_;
    as::NearbyRoutes nearby_;
    as::AppVersion version_;
    as::WalletRoutes wallet_;
    as::PromotionRoutes promotion_;
    Faults faults_;
};

int usage() {
    std::fprintf(stderr,
                 "usage: tessavo-appserver --folder DIR --settings PLIST [--messaging-rest URL] "
                 "[--window SECONDS] [--latest-version VERSION] [--sms URL]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    Config config;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc) return usage();
        const std::string value = argv[++i];
        if (arg == "--folder") config.folder = value;
        else if (arg == "--settings") config.settingsPath = value;
        else if (arg == "--messaging-rest") config.messagingRest = value;
        else if (arg == "--window") config.window = std::atoi(value.c_str());
        else if (arg == "--latest-version") config.latestVersion = value;
        else if (arg == "--sms") config.smsRoot = value;
        else return usage();
    }
    if (config.folder.empty() || config.settingsPath.empty()) return usage();
    std::string why;
    const auto signing = as::readSigningSettings(config.settingsPath, why);
    if (!signing) {
        std::fprintf(stderr, "tessavo-appserver: %s\n", why.c_str());
        return 1;
    }
    config.signing = *signing;
    if (!config.messagingRest.empty()) {
        const auto appKey = as::readSettingText(config.settingsPath, "messagingAppKey");
        const size_t hash = appKey.find('#');
        if (hash == std::string::npos || hash == 0 || hash + 1 == appKey.size()) {
            std::fprintf(stderr, "tessavo-appserver: the settings file lacks messagingAppKey (org#app)\n");
            return 1;
        }
        config.messagingOrg = appKey.substr(0, hash);
        config.messagingApp = appKey.substr(hash + 1);
    }
    if (!std::getline(std::cin, config.secret) || config.secret.empty() ||
        !std::getline(std::cin, config.messagingAdminSecret)) {
        std::fprintf(stderr, "tessavo-appserver: no control secret and admin secret lines on stdin\n");
        return 1;
    }
    config.smsAppKey = as::readSettingText(config.settingsPath, "smsAppKey");
    config.smsAppSecret = as::readSettingText(config.settingsPath, "smsAppSecret");
    config.cardKey = as::readSettingText(config.settingsPath, "cardPasswordKey");
    config.merchantKey = as::readSettingText(config.settingsPath, "paymentMerchantKey");
    config.storeId = as::readSettingText(config.settingsPath, "storeId");
    config.alipayKey = as::readSettingText(config.settingsPath, "alipayPrivateKey");

    const sigset_t signals = peers::blockEndSignals();
    AppServer app(config);
    httplib::Server server;
    app.install(server);
    return peers::serveOnLoopback(server, signals, "tessavo-appserver", [&] { app.stop(); });
}
