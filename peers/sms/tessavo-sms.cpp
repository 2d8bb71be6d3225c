// The text-message verification service as it runs on this machine (loopback HTTP, JSON):
//   GET  /sms/zones                      header "appkey"      {"status":200,"zones":[{"zone","rule"}]}
//   POST /sms/code   {"appkey","phone","zone","method":"text"|"voice"}       {"status":200}
//   POST /sms/verify {"appkey","phone","zone","code"}                        {"status":200}
//   POST /sms/redeem {"appkey","phone","zone","code"} + "Authorization: Bearer <app secret>"
//        the app server's check: a right code is used up by it.
// Any other status is an error code of the service ({"status":N,"error":text}).
//   tessavo-sms --app-key KEY [--code-lifetime SECONDS]
// The first line of stdin is the control secret of the /peer endpoints, the second the
// application's secret; the service prints "port=N" once it listens and runs until stdin
// closes or SIGTERM / SIGINT arrives.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <map>
#include <mutex>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "peers/messaging/LoopbackServerMain.h"
#include "platform/Value.h"
#include "platform/foundation/UTF16.h"

namespace {

using platform::Value;

// These travel in the "status" field of the JSON body. reply() leaves the HTTP status alone, so a
// client must read the body to see a failure.
constexpr int kUnknownAppKey = 405, kMissingPhone = 456, kPhoneFormat = 457, kMissingCode = 466,
              kTooManyTries = 467, kWrongCode = 468, kStaleCode = 469, kTooManyCodes = 477, kUnauthorised = 401;
// SmsService.h publishes the same two limits and the error codes to callers; change both places
// together.
constexpr int kMaxTries = 5, kMaxCodesPerPhone = 20;

struct Zone {
    const char* zone;
    const char* rule;
};

// The zones the service sends to, with the rule a whole number must match.
const Zone kZones[] = {
    {"86", R"(^0{0,1}(13[0-9]|15[3-9]|15[0-2]|18[0-9]|17[5-8]|145|147)[0-9]{8}$)"},
    {"852", R"(^[5689]\d{7}$)"},
    {"853", R"(^6\d{7}$)"},
    {"886", R"(^0?9\d{8}$)"},
    {"1", R"(^\d{10}$)"},
    {"44", R"(^0?7\d{9}$)"},
    {"81", R"(^0?[789]0\d{8}$)"},
    {"65", R"(^[89]\d{7}$)"},
    {"61", R"(^0?4\d{8}$)"},
    {"7", R"(^\d{10}$)"},
};

// The default also covers statuses that only a fault can produce: a fault of 500 reads "service
// error".
const char* errorText(int status) {
    switch (status) {
        case kUnknownAppKey: return "unknown application key";
        case kMissingPhone: return "phone number or zone missing";
        case kPhoneFormat: return "the phone number does not fit the zone";
        case kMissingCode: return "code missing";
        case kTooManyTries: return "too many wrong codes: ask for a new one";
        case kWrongCode: return "wrong code";
        case kStaleCode: return "no valid code: ask for a new one";
        case kTooManyCodes: return "too many codes for this phone";
        case kUnauthorised: return "unauthorised";
        default: return "service error";
    }
}

// Holds two different secrets: `secret` opens the /peer endpoints, `appSecret` opens redeem. The
// lifetime is in seconds.
struct Config {
    std::string appKey;
    std::string appSecret;
    std::string secret;
    int codeLifetime = 600;
};

// The state of the latest code for one zone and phone. The issue time is from the steady clock, so
// setting the machine's date neither extends nor ends a code.
struct Code {
    std::string code;
    std::chrono::steady_clock::time_point issued;
    int wrongTries = 0;
    bool used = false;
};

// Answers the client routes and the /peer control routes from state kept in memory. One
// non-recursive mutex guards that state, and who takes it differs: the wrapper in install() holds
// it around sendCode, verify and redeem, which must not lock again, while record() and zones()
// lock for themselves and must be called without it.
class Service {
public:
    explicit Service(Config config) : config_(std::move(config)) {}

    // The handlers keep `this`, so the service has to outlive the server's last request.
    void install(httplib::Server& server) {
        // 64u << 10 is 65536 bytes, the largest request body accepted.
        server.set_payload_max_length(64u << 10);
        server.Get("/sms/zones", [this](const httplib::Request& req, httplib::Response& res) {
            record(req, "zones");
            Value body{{"appkey", req.get_header_value("appkey")}};
            reply(res, zones(body));
        });
        // Wraps a member function as a POST route. The steps run in a fixed order: log, parse,
        // lock, fault, application key, handler. The inner lambda copies route and handler because
        // this outer one is gone by the time a request arrives.
        const auto post = [&](const char* path, const char* route, Value (Service::*handler)(const Value&,
                                                                                              const httplib::Request&)) {
            server.Post(path, [this, route, handler](const httplib::Request& req, httplib::Response& res) {
                // Comes before the lock below, since record() takes the same mutex and would
                // deadlock under it. Malformed requests are logged too.
                record(req, route);
                const auto body = platform::parseJSON(req.body);
                if (!body || !body->is_object()) {
                    reply(res, error(kMissingPhone));
                    return;
                }
                std::lock_guard lock(mutex_);
                // A fault answers before the handler runs, so a faulted request sends no code and
                // counts no wrong try.
                if (const int fault = faultOf(route)) {
                    reply(res, error(fault));
                    return;
                }
                if (body->value("appkey", "") != config_.appKey) {
                    reply(res, error(kUnknownAppKey));
                    return;
                }
                reply(res, (this->*handler)(*body, req));
            });
        };
        post("/sms/code", "code", &Service::sendCode);
        post("/sms/verify", "verify", &Service::verify);
        post("/sms/redeem", "redeem", &Service::redeem);

        server.Get("/peer/ping", guarded([](const httplib::Request&, httplib::Response& res) {
            res.set_content("ok", "text/plain");
        }));
        server.Get("/peer/outbox", guarded([this](const httplib::Request&, httplib::Response& res) {
            std::lock_guard lock(mutex_);
            res.set_content(platform::toJSONString(outbox_), "application/json");
        }));
        server.Get("/peer/requests", guarded([this](const httplib::Request&, httplib::Response& res) {
            std::lock_guard lock(mutex_);
            res.set_content(platform::toJSONString(requests_), "application/json");
        }));
        server.Delete("/peer/requests", guarded([this](const httplib::Request&, httplib::Response& res) {
            std::lock_guard lock(mutex_);
            requests_ = Value::array();
            res.set_content("cleared", "text/plain");
        }));
        server.Put("/peer/faults", guarded([this](const httplib::Request& req, httplib::Response& res) {
            const auto body = platform::parseJSON(req.body);
            if (!body || !body->is_object() || !(*body)["route"].is_string() ||
                !(*body)["status"].is_number_integer()) {
                res.status = 400;
                return;
            }
            std::lock_guard lock(mutex_);
            const int status = (*body)["status"];
            // Status 0 removes the entry, matching faultOf(), where 0 stands for no fault.
            if (status == 0) faults_.erase((*body)["route"].get<std::string>());
            else faults_[(*body)["route"].get<std::string>()] = status;
            res.set_content("set", "text/plain");
        }));
        server.Delete("/peer/faults", guarded([this](const httplib::Request&, httplib::Response& res) {
            std::lock_guard lock(mutex_);
            faults_.clear();
            res.set_content("cleared", "text/plain");
        }));
    }

private:
    // Lets a request through only with the control secret as its bearer token; otherwise it gets
    // HTTP 403 and the handler never runs. No lock is needed because config_ does not change after
    // construction.
    httplib::Server::Handler guarded(httplib::Server::Handler handler) {
        return [this, handler](const httplib::Request& req, httplib::Response& res) {
            if (req.get_header_value("Authorization") != "Bearer " + config_.secret) {
                res.status = 403;
                return;
            }
            handler(req, res);
        };
    }

    // Logs the raw request before it is judged. The body can hold arbitrary bytes, so it is made
    // valid UTF-8 first, as JSON text requires.
    void record(const httplib::Request& req, const char* route) {
        std::lock_guard lock(mutex_);
        requests_.push_back(Value{{"method", req.method}, {"path", req.path}, {"route", route},
                                  {"body", platform::toValidUTF8(req.body)}});
    }

    static void reply(httplib::Response& res, const Value& body) {
        res.set_content(platform::toJSONString(body), "application/json; charset=utf-8");
    }

    static Value error(int status) { return Value{{"status", status}, {"error", errorText(status)}}; }

    // The caller must hold mutex_. Returns 0 when the route has no fault, which lets callers test
    // and use the result in one condition.
    int faultOf(const std::string& route) const {
        const auto it = faults_.find(route);
        return it == faults_.end() ? 0 : it->second;
    }

    // Does its own fault and key checks because the GET route bypasses the POST wrapper; the key
    // comes from a header, packed into a small object.
    Value zones(const Value& body) {
        std::lock_guard lock(mutex_);
        if (const int fault = faultOf("zones")) return error(fault);
        if (body.value("appkey", "") != config_.appKey) return error(kUnknownAppKey);
        Value list = Value::array();
        for (const auto& z : kZones) list.push_back(Value{{"zone", z.zone}, {"rule", z.rule}});
        return Value{{"status", 200}, {"zones", list}};
    }

    // A value of another type counts as missing: a phone sent as a JSON number reads as "" and
    // ends in kMissingPhone.
    static std::string text(const Value& body, const char* key) {
        const auto it = body.find(key);
        return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
    }

    // Returns a pointer into the static table, or null for a zone that is not listed.
    static const Zone* zoneOf(const std::string& zone) {
        for (const auto& z : kZones)
            if (zone == z.zone) return &z;
        return nullptr;
    }

    // Checks everything first, then counts, stores and logs the code. The phone is kept as
    // written: in zone 44 both 07123456789 and 7123456789 fit the rule but are separate keys, so a
    // later check must use the same spelling.
    Value sendCode(const Value& body, const httplib::Request&) {
        const std::string phone = text(body, "phone"), zone = text(body, "zone"), method = text(body, "method");
        if (phone.empty() || zone.empty()) return error(kMissingPhone);
        const Zone* z = zoneOf(zone);
        // The order matters: the null test protects z->rule, and the length test keeps long input
        // away from the regular expression.
        if (!z || phone.size() > 20 || !std::regex_match(phone, std::regex(z->rule))) return error(kPhoneFormat);
        if (method != "text" && method != "voice") return error(kMissingPhone);
        // A first request creates the count at 0. Refusals above cost nothing; with a limit of 20
        // the twentieth code is sent and the twenty-first refused. The count does not fall while
        // the program runs.
        int& sentCount = sent_[zone + "/" + phone];
        if (sentCount >= kMaxCodesPerPhone) return error(kTooManyCodes);
        ++sentCount;
        std::uniform_int_distribution<int> digit(0, 9);
        std::string code;
        // Built as text so that leading zeros survive: digits 0, 0, 4, 2 give "0042", not 42.
        for (int i = 0; i < 4; ++i) code += static_cast<char>('0' + digit(random_));
        // A new code replaces the one before.
        codes_[zone + "/" + phone] = Code{code, std::chrono::steady_clock::now(), 0, false};
        // Appended in sending order, which SmsService::lastCode() relies on to find the newest
        // code.
        outbox_.push_back(Value{{"phone", phone}, {"zone", zone}, {"method", method}, {"code", code}});
        return Value{{"status", 200}};
    }

    // The check shared by the client's verify and the server's redeem.
    Value check(const Value& body, bool useUp) {
        // An absent field is reported before any stored code is looked at, so it does not use up a
        // try.
        const std::string phone = text(body, "phone"), zone = text(body, "zone"), code = text(body, "code");
        if (phone.empty() || zone.empty()) return error(kMissingPhone);
        if (code.empty()) return error(kMissingCode);
        const auto it = codes_.find(zone + "/" + phone);
        // Unknown, used and expired codes share one answer. With a lifetime of 600, a code exactly
        // 600 seconds old still passes; anything older is stale.
        if (it == codes_.end() || it->second.used ||
            std::chrono::steady_clock::now() - it->second.issued > std::chrono::seconds(config_.codeLifetime))
            return error(kStaleCode);
        Code& current = it->second;
        // Tested before the comparison: after five wrong tries even the right code is refused,
        // until sendCode stores a new one with its count at 0.
        if (current.wrongTries >= kMaxTries) return error(kTooManyTries);
        if (code != current.code) {
            ++current.wrongTries;
            return error(kWrongCode);
        }
        // Only redeem sets this. A verified code can therefore still be redeemed once, and a
        // second redeem gets kStaleCode.
        if (useUp) current.used = true;
        return Value{{"status", 200}};
    }

    Value verify(const Value& body, const httplib::Request&) { return check(body, false); }

    // Needs the application's secret on top of the key the wrapper has checked. A request without
    // it is turned away before check(), so it adds no wrong try.
    Value redeem(const Value& body, const httplib::Request& req) {
        if (req.get_header_value("Authorization") != "Bearer " + config_.appSecret) return error(kUnauthorised);
        return check(body, true);
    }

    Config config_;
    std::mutex mutex_;
    std::mt19937 random_{std::random_device{}()};
    // Keyed by zone, a slash and the phone, such as "44/7123456789", so equal numbers in two zones
    // stay apart. sent_ uses the same key.
    std::map<std::string, Code> codes_;
    std::map<std::string, int> sent_;
    std::map<std::string, int> faults_;
    // Both logs start as arrays so that an empty one is served as [] rather than null.
    Value outbox_ = Value::array();
    Value requests_ = Value::array();
};

int usage() {
    std::fprintf(stderr, "usage: tessavo-sms --app-key KEY [--code-lifetime SECONDS]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    Config config;
    // Options come in pairs, and the body steps past the value itself; an option left without a
    // value ends in the usage text.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc) return usage();
        const std::string value = argv[++i];
        if (arg == "--app-key") config.appKey = value;
        else if (arg == "--code-lifetime") config.codeLifetime = std::atoi(value.c_str());
        else return usage();
    }
    if (config.appKey.empty()) return usage();
    // Reads the two lines in the order the parent writes them: control secret, then application
    // secret. Exit status 1 marks bad input here, 2 a bad command line.
    if (!std::getline(std::cin, config.secret) || config.secret.empty() || !std::getline(std::cin, config.appSecret) ||
        config.appSecret.empty()) {
        std::fprintf(stderr, "tessavo-sms: no control secret and application secret on stdin\n");
        return 1;
    }

    // New threads inherit the signal mask, so this comes before the server is created and run.
    const sigset_t signals = peers::blockEndSignals();
    // Declared before the server so that it is destroyed after it; the server's handlers point
    // into it.
    Service service(config);
    httplib::Server server;
    service.install(server);
    return peers::serveOnLoopback(server, signals, "tessavo-sms");
}
