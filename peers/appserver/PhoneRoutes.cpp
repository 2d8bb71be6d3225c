/*
 * Turns a request's path, act and op into a JSON reply, using state that setState() and
 * putPicture() replace. answer() picks the branch: nullopt means that the request is not one of
 * these, while a refusal is a real reply made with fail(). Once the object is built, refusals,
 * texts, pictures, recorded calls and counters are touched only under mutex_, and the member
 * lookup runs before that mutex is taken. isRegister() does not count itself; the peak grows only
 * when a caller creates an InFlight guard.
 */
#include "peers/appserver/PhoneRoutes.h"

#include <algorithm>
#include <cctype>

#include "peers/appserver/Replies.h"

namespace peers::appserver {

using platform::Value;

namespace {

bool isDigits(const std::string& s) {
    // The empty test is needed because all_of is true for an empty range. The unsigned char
    // parameter keeps bytes above 127 from reaching isdigit as negative values.
    return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
}

bool isPictureName(const std::string& name) {
    // With the character set below, no slash can pass and "." and ".." are refused, so a stored
    // name is a single path segment of 1 to 80 bytes.
    if (name.empty() || name.size() > 80 || name.front() == '.') return false;
    return std::all_of(name.begin(), name.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '_' || c == '-' || c == '.';
    });
}

std::vector<std::string> splitCommas(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    // "<=" keeps the piece after a last comma: "1,,2," gives "1", "", "2", "", and an empty text
    // gives one empty piece. The loop ends because start becomes size + 1 after the last piece.
    while (start <= text.size()) {
        size_t end = text.find(',', start);
        if (end == std::string::npos) end = text.size();
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

}  // namespace

PhoneRoutes::PhoneRoutes(MemberLookup member) : member_(std::move(member)) {
    inviterText_ = Value{{"content", "邀请你加入我们的商城，注册即可免费打电话"}, {"url", "wap/register.html"}};
    adv_ = Value{{"top", "adv_top.png"}, {"bottom", "adv_bottom.png"}};
}

std::optional<Value> PhoneRoutes::answer(const std::string& root, const std::string& path, const std::string& method, const std::string& act,
                                         const std::string& op, const Pairs& query, const Pairs& form) {
    // Tested before the path filter below, because the call-back call comes in on another path.
    if (isCallBack(path, act, op)) {
        if (method != "POST") return fail("请求方式错误");
        return callWithBack(form);
    }
    if (path != "/phoneapi/index.php") return std::nullopt;
    if (act == "store_setting" && op == "get_phone_adv") {
        // The lock is taken inside each branch, not at the top, because callWithBack() locks the
        // same non-recursive mutex itself.
        std::lock_guard lock(mutex_);
        if (!adv_ || field(query, "store_id").empty()) return fail("没有广告");
        const std::string base = root + "data/upload/phone/";
        return ok(Value{{"store_phone_adv_top", base + (*adv_)["top"].get<std::string>()},
                        {"store_phone_adv_bottom", base + (*adv_)["bottom"].get<std::string>()}});
    }
    if (act == "phone_vos" && op == "is_register") {
        if (method != "POST") return fail("请求方式错误");
        return isRegister(form);
    }
    if (act == "phone_vos" && op == "get_inviter_text") {
        std::lock_guard lock(mutex_);
        if (!inviterText_ || field(query, "store_id").empty()) return fail("没有邀请文字");
        // A relative address is the server's own page.
        Value datas = *inviterText_;
        const std::string url = datas.value("url", "");
        // The root is added to datas, not to inviterText_, since it can differ from one request to
        // the next. "wap/register.html" becomes root + "wap/register.html"; an address with "://"
        // stays as it is.
        if (url.find("://") == std::string::npos) datas["url"] = root + url;
        return ok(datas);
    }
    return std::nullopt;
}

Value PhoneRoutes::callWithBack(const Pairs& form) {
    const std::string ring = field(form, "initiative_call"), connect = field(form, "passive_call"),
                      store = field(form, "storeid");
    const Value member = member_(ring);
    // An unknown member and a member of another store get the same reply.
    if (member.is_null() || member.value("store_id", "") != store) return fail("会员不存在");
    if (!isDigits(connect)) return fail("号码错误");
    std::lock_guard lock(mutex_);
    if (refusals_.contains(connect)) {
        const Value& why = refusals_[connect];
        Value datas = Value::object();
        // Three refusals are told apart: a string or a null is sent as errorText, while the empty
        // object that setState() stores for "omit" leaves datas without that key.
        if (why.is_null() || why.is_string()) datas["errorText"] = why;
        return Value{{"result", "fail"}, {"datas", datas}};
    }
    // Reached only when every check has passed, so refused calls do not show up in record().
    calls_.push_back(Value{{"ring", ring}, {"connect", connect}, {"storeid", store}});
    return ok(Value{{"initiative_call", ring}, {"passive_call", connect}});
}

Value PhoneRoutes::isRegister(const Pairs& form) {
    const std::string store = field(form, "store_id");
    if (store.empty() || !hasField(form, "phone_contacts")) return fail("缺少参数");
    Value datas = Value::array();
    // One row for each piece, in the order sent, with duplicates and empty pieces kept: "1,,1"
    // gives three rows.
    for (const auto& number : splitCommas(field(form, "phone_contacts"))) {
        const Value member = member_(number);
        const bool registered = !member.is_null() && member.value("store_id", "") == store;
        datas.push_back(Value{{"phone", number}, {"is_register", registered ? "1" : "0"}});
    }
    return ok(datas);
}

std::optional<std::string> PhoneRoutes::picture(const std::string& name) {
    std::lock_guard lock(mutex_);
    const auto it = pictures_.find(name);
    if (it == pictures_.end()) return std::nullopt;
    return it->second;
}

bool PhoneRoutes::putPicture(const std::string& name, std::string bytes) {
    if (!isPictureName(name)) return false;
    std::lock_guard lock(mutex_);
    pictures_[name] = std::move(bytes);
    return true;
}

bool PhoneRoutes::setState(const Value& state) {
    if (!state.is_object()) return false;
    std::lock_guard lock(mutex_);
    // Entries take effect as they are read. One of a wrong shape ends the loop with false, and
    // those before it stay applied.
    for (const auto& [key, value] : state.items()) {
        if (key.rfind("refuse/", 0) == 0) {
            // 7 is the length of "refuse/", so "refuse/123" leaves "123", the text that
            // callWithBack() looks up as the connect number.
            const std::string number = key.substr(7);
            // The empty string has to be tested before the general string case, or it would be
            // stored as a refusal instead of lifting one.
            if (value.is_string() && value.get<std::string>().empty()) refusals_.erase(number);
            else if (value.is_string() || value.is_null()) refusals_[number] = value;
            else if (value.is_object() && value.value("omit", false)) refusals_[number] = Value::object();
            else return false;
        } else if (key == "inviterText") {
            if (value.is_null()) inviterText_.reset();
            else if (value.is_object() && value.contains("content") && value.contains("url")) inviterText_ = value;
            else return false;
        } else if (key == "adv") {
            if (value.is_null()) adv_.reset();
            else if (value.is_object() && value.value("top", "") != "" && value.value("bottom", "") != "") adv_ = value;
            else return false;
        } else {
            return false;
        }
    }
    return true;
}

Value PhoneRoutes::record() {
    std::lock_guard lock(mutex_);
    return Value{{"calls", calls_}, {"isRegisterPeak", peak_}};
}

PhoneRoutes::InFlight::InFlight(PhoneRoutes& routes) : routes_(routes) {
    std::lock_guard lock(routes_.mutex_);
    // The count is raised before the comparison, so the new request is included: with two in
    // flight and a peak of 2, a third makes it 3.
    routes_.peak_ = std::max(routes_.peak_, ++routes_.inFlight_);
}

PhoneRoutes::InFlight::~InFlight() {
    // Only the running count falls; the peak stays. The guard holds a reference, so the routes
    // must outlive it.
    std::lock_guard lock(routes_.mutex_);
    --routes_.inFlight_;
}

}  // namespace peers::appserver
