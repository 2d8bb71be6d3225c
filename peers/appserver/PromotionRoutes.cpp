#include "peers/appserver/PromotionRoutes.h"

#include <cstdio>
#include <set>

namespace peers::appserver {

using platform::Value;

namespace {

// A non-negative amount of yuan with at most two decimals in cents.
std::optional<long long> amountCents(const std::string& amount) {
    if (amount.empty() || amount.size() > 15) return std::nullopt;
    long long whole = 0, fraction = 0;
    int decimals = -1;
    bool digits = false;
    for (const char c : amount) {
        if (c == '.') {
            if (decimals >= 0) return std::nullopt;
            decimals = 0;
        } else if (c >= '0' && c <= '9') {
            digits = true;
            if (decimals < 0) whole = whole * 10 + (c - '0');
            else if (++decimals > 2) return std::nullopt;
            else fraction = fraction * 10 + (c - '0');
        } else {
            return std::nullopt;
        }
    }
    if (!digits) return std::nullopt;
    if (decimals == 1) fraction *= 10;
    return whole * 100 + fraction;
}

std::string centsText(long long cents) {
    char text[32];
    std::snprintf(text, sizeof text, "%lld.%02lld", cents / 100, cents % 100);
    return text;
}

bool cardDigits(const std::string& card) {
    if (card.size() < 16 || card.size() > 19) return false;
    for (const char c : card)
        if (c < '0' || c > '9') return false;
    return true;
}

}  // namespace

PromotionRoutes::PromotionRoutes(Inviters inviters, SessionKey key, SignatureCheck signature)
    : inviters_(std::move(inviters)), key_(std::move(key)), signature_(std::move(signature)) {}

std::optional<Value> PromotionRoutes::answer(const std::string& path, const std::string& method, const std::string& act,
                                             const std::string& op, const FormPairs& query, const FormPairs& form) {
    const FormPairs& fields = method == "POST" ? form : query;
    if (path == "/phoneapi/index.php" && act == "qmr_tuiguang") {
        const std::string member = field(fields, "member_name");
        if (!key_(member, field(fields, "store_id"))) return fail("会员不存在");
        if (op == "ally") return allies(member, field(fields, "level"));
        if (op == "super") return referrer(member);
        return std::nullopt;
    }
    if (path != "/mobile/index.php" || act != "api_generalize") return std::nullopt;
    if (op == "withdraw_cash") return method == "POST" ? withdraw(form) : fail("请求方式错误");
    const std::string member = field(fields, "membername");
    if (!key_(member, field(fields, "storeid"))) return fail("会员不存在");
    if (op == "generalize_info" && field(fields, "tag") == "number") return counts(member);
    if (op == "generalize_info") return allies(member, field(fields, "tag"));
    if (op == "superior_info") return referrer(member);
    return std::nullopt;
}

std::vector<std::string> PromotionRoutes::level(const std::string& member, int depth) {
    const auto pairs = inviters_();
    std::set<std::string> parents{member};
    std::vector<std::string> found;
    for (int d = 0; d < depth; ++d) {
        found.clear();
        for (const auto& [name, inviter] : pairs)
            if (parents.count(inviter)) found.push_back(name);
        parents = std::set<std::string>(found.begin(), found.end());
    }
    return found;
}

Value PromotionRoutes::record(const std::string& member) const {
    Value r{{"member_avatar", Value()}, {"store_name", Value()}, {"member_name", member},
            {"member_sex", Value()},   {"sg_name", Value()},    {"member_time", "0"}};
    if (const auto it = profiles_.find(member); it != profiles_.end())
        for (const auto& [key, value] : it->second.items())
            if (key != "member_name") r[key] = value;
    return r;
}

Value PromotionRoutes::allies(const std::string& member, const std::string& levelText) {
    if (levelText != "1" && levelText != "2" && levelText != "3") return fail("参数错误");
    const auto names = level(member, levelText[0] - '0');
    std::lock_guard lock(mutex_);
    Value list = Value::array();
    for (const auto& name : names) list.push_back(record(name));
    return ok(list);
}

Value PromotionRoutes::counts(const std::string& member) {
    const auto first = level(member, 1).size(), second = level(member, 2).size(), third = level(member, 3).size();
    return ok(Value{{"first", std::to_string(first)},
                    {"second", std::to_string(second)},
                    {"third", std::to_string(third)},
                    {"sum", std::to_string(first + second + third)}});
}

Value PromotionRoutes::referrer(const std::string& member) {
    for (const auto& [name, inviter] : inviters_())
        if (name == member) {
            std::lock_guard lock(mutex_);
            return ok(record(inviter));
        }
    return fail("暂无推荐人");
}

Value PromotionRoutes::withdraw(const FormPairs& form) {
    if (auto refused = signature_(form, {"membername", "storeid", "key", "tag", "postal", "truename", "banknum"}))
        return *refused;
    const std::string member = field(form, "membername");
    const auto key = key_(member, field(form, "storeid"));
    if (!key || key->empty() || *key != field(form, "key")) return fail("登录已失效");
    const std::string tag = field(form, "tag");
    std::lock_guard lock(mutex_);
    const long long balance = balances_.count(member) ? balances_[member] : 0;
    if (tag == "info") return ok(Value{{"total", centsText(balance)}});
    if (tag != "charge" && tag != "insert") return fail("参数错误");
    if (!cardDigits(field(form, "banknum"))) return fail("银行卡号错误");
    if (field(form, "truename").empty()) return fail("请输入持卡人姓名");
    const auto amount = amountCents(field(form, "postal"));
    if (!amount || *amount == 0) return fail("提现金额错误");
    const long long fee = std::max(*amount * feePercent_ / 100, feeMinimum_);
    if (*amount + fee > balance) return fail("余额不足");
    if (tag == "charge") return ok(Value{{"charge", centsText(fee)}});
    balances_[member] = balance - *amount - fee;
    withdrawals_.push_back(Value{{"member", member},
                                 {"amount", centsText(*amount)},
                                 {"fee", centsText(fee)},
                                 {"card", field(form, "banknum")},
                                 {"name", field(form, "truename")}});
    return ok(Value{{"residue", centsText(balances_[member])}});
}

bool PromotionRoutes::setState(const Value& state) {
    if (!state.is_object()) return false;
    std::lock_guard lock(mutex_);
    if (state.contains("profiles")) {
        if (!state["profiles"].is_object()) return false;
        for (const auto& [name, profile] : state["profiles"].items()) {
            if (!profile.is_object()) return false;
            profiles_[name] = profile;
        }
    }
    if (state.contains("balances")) {
        if (!state["balances"].is_object()) return false;
        for (const auto& [name, amount] : state["balances"].items()) {
            const auto cents = amount.is_string() ? amountCents(amount.get<std::string>()) : std::nullopt;
            if (!cents) return false;
            balances_[name] = *cents;
        }
    }
    if (state.contains("fee")) {
        const Value& fee = state["fee"];
        if (!fee.is_object()) return false;
        const auto minimum = amountCents(fee.value("minimum", std::string("0")));
        if (!minimum || !fee.value("percent", Value(0)).is_number_integer()) return false;
        feePercent_ = fee.value("percent", 0LL);
        feeMinimum_ = *minimum;
    }
    return true;
}

Value PromotionRoutes::state() {
    std::lock_guard lock(mutex_);
    Value balances = Value::object();
    for (const auto& [name, cents] : balances_) balances[name] = centsText(cents);
    return Value{{"balances", balances}, {"withdrawals", withdrawals_}};
}

}  // namespace peers::appserver
