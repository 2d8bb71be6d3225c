/*
 * Answers the requests about invited members, withdrawals, frozen balances and store grades.
 * Opening an account at a price and upgrading a store take two steps: openAccount() or upgrade()
 * places an order and keeps what was asked under its number, and orderPaid() carries it out later.
 * Money is held in whole cents and turned from and into text by amountCents() and centsText(). The
 * callbacks given to the constructor are called with mutex_ released, so methods lock only around
 * their own state and copy out what they need before the next callback.
 */
#include "peers/appserver/PromotionRoutes.h"

#include <cstdio>
#include <set>

namespace peers::appserver {

using platform::Value;

namespace {

// A non-negative amount of yuan with at most two decimals in cents.
std::optional<long long> amountCents(const std::string& amount) {
    // The 15-character limit also rules out overflow: at most 15 digits times 100 stays below
    // 10^17, well within a long long.
    if (amount.empty() || amount.size() > 15) return std::nullopt;
    long long whole = 0, fraction = 0;
    // -1 until the point is seen, then the number of digits after it. "12.5" ends with whole 12,
    // fraction 5 and decimals 1.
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
    // Refuses a lone ".", while ".5" and "5." pass as 50 and 500 cents.
    if (!digits) return std::nullopt;
    // A single decimal means tenths: the 5 of "12.5" becomes 50, which gives 1250 cents.
    if (decimals == 1) fraction *= 10;
    return whole * 100 + fraction;
}

std::string centsText(long long cents) {
    char text[32];
    // The padding keeps the zero in small remainders: 1205 gives "12.05". It expects an amount
    // that is not negative.
    std::snprintf(text, sizeof text, "%lld.%02lld", cents / 100, cents % 100);
    return text;
}

bool cardDigits(const std::string& card) {
    // 16 to 19 digits with nothing between them; a space or a dash is refused.
    if (card.size() < 16 || card.size() > 19) return false;
    for (const char c : card)
        if (c < '0' || c > '9') return false;
    return true;
}

}  // namespace

PromotionRoutes::PromotionRoutes(Inviters inviters, SessionKey key, SignatureCheck signature, StoreHooks store)
    : inviters_(std::move(inviters)), key_(std::move(key)), signature_(std::move(signature)), store_(std::move(store)) {}

std::optional<Value> PromotionRoutes::answer(const std::string& path, const std::string& method, const std::string& act,
                                             const std::string& op, const FormPairs& query, const FormPairs& form) {
    // The lookups below take their fields from the form or the query, depending on the method. The
    // requests that change something accept POST only and read the form directly.
    const FormPairs& fields = method == "POST" ? form : query;
    if (path == "/phoneapi/index.php" && act == "qmr_tuiguang") {
        const std::string member = field(fields, "member_name");
        if (!key_(member, field(fields, "store_id"))) return fail("会员不存在");
        if (op == "ally") return allies(member, field(fields, "level"));
        if (op == "super") return referrer(member);
        if (op == "info") return ownerInfo(member, field(fields, "store_id"));
        return std::nullopt;
    }
    if (path == "/phoneapi/index.php" && act == "balance" && op == "frozen")
        return method == "POST" ? transferFrozen(form) : fail("请求方式错误");
    // get_grade exists under both acts with different replies. A pair that passes this test but
    // has no handler, such as store_up with store_own_add, ends in nullopt, though only for POST;
    // another method gets the refusal.
    if (path == "/phoneapi/index.php" && (act == "store_setting" || act == "store_up") &&
        (op == "get_grade" || op == "store_own_add" || op == "store_own_up")) {
        if (method != "POST") return fail("请求方式错误");
        if (act == "store_setting" && op == "get_grade") return openingGrades();
        if (act == "store_setting" && op == "store_own_add") return openAccount(form);
        if (act == "store_up" && op == "get_grade") return upgradeOffers(field(form, "storeid"));
        if (act == "store_up" && op == "store_own_up") return upgrade(form);
        return std::nullopt;
    }
    if (path != "/mobile/index.php" || act != "api_generalize") return std::nullopt;
    // Taken before the member test below, because withdraw() does its own signature and key
    // checks.
    if (op == "withdraw_cash") return method == "POST" ? withdraw(form) : fail("请求方式错误");
    const std::string member = field(fields, "membername");
    if (!key_(member, field(fields, "storeid"))) return fail("会员不存在");
    // Has to come before the general generalize_info case, where allies() would refuse "number" as
    // a level.
    if (op == "generalize_info" && field(fields, "tag") == "number") return counts(member);
    if (op == "generalize_info") return allies(member, field(fields, "tag"));
    if (op == "superior_info") return referrer(member);
    return std::nullopt;
}

std::vector<std::string> PromotionRoutes::level(const std::string& member, int depth) {
    // Read once, so all the steps work on the same list. No lock is taken here, and callers run
    // this before they lock mutex_.
    const auto pairs = inviters_();
    std::set<std::string> parents{member};
    std::vector<std::string> found;
    for (int d = 0; d < depth; ++d) {
        // Each pass replaces the members found with those they invited. If A invited B and C, and
        // B invited D, then depth 1 from A gives B and C, depth 2 gives D and depth 3 nothing. The
        // pass count is fixed by depth, so even a circle of inviters ends.
        found.clear();
        for (const auto& [name, inviter] : pairs)
            if (parents.count(inviter)) found.push_back(name);
        parents = std::set<std::string>(found.begin(), found.end());
    }
    return found;
}

Value PromotionRoutes::record(const std::string& member) const {
    // The defaults make sure that a member without a profile still has all these keys in the
    // reply. The caller must hold mutex_, as profiles_ is read here.
    Value r{{"member_avatar", Value()}, {"store_name", Value()}, {"member_name", member},
            {"member_sex", Value()},   {"sg_name", Value()},    {"member_time", "0"}};
    if (const auto it = profiles_.find(member); it != profiles_.end())
        for (const auto& [key, value] : it->second.items())
            if (key != "member_name") r[key] = value;
    return r;
}

Value PromotionRoutes::allies(const std::string& member, const std::string& levelText) {
    // Besides refusing other levels, this makes the digit conversion below valid: "2" becomes 2.
    if (levelText != "1" && levelText != "2" && levelText != "3") return fail("参数错误");
    const auto names = level(member, levelText[0] - '0');
    std::lock_guard lock(mutex_);
    Value list = Value::array();
    for (const auto& name : names) list.push_back(record(name));
    return ok(list);
}

Value PromotionRoutes::counts(const std::string& member) {
    // Each depth is worked out on its own, and the sum simply adds the three, so a member found at
    // two depths is counted twice.
    const auto first = level(member, 1).size(), second = level(member, 2).size(), third = level(member, 3).size();
    return ok(Value{{"first", std::to_string(first)},
                    {"second", std::to_string(second)},
                    {"third", std::to_string(third)},
                    {"sum", std::to_string(first + second + third)}});
}

Value PromotionRoutes::referrer(const std::string& member) {
    for (const auto& [name, inviter] : inviters_())
        if (name == member) {
            // Locked only now, for the profile that record() reads; inviters_() has already
            // returned.
            std::lock_guard lock(mutex_);
            return ok(record(inviter));
        }
    return fail("暂无推荐人");
}

Value PromotionRoutes::withdraw(const FormPairs& form) {
    // A set result is the refusal itself and is sent on unchanged, before the session key or any
    // balance is looked at.
    if (auto refused = signature_(form, {"membername", "storeid", "key", "tag", "postal", "truename", "banknum"}))
        return *refused;
    const std::string member = field(form, "membername");
    const auto key = key_(member, field(form, "storeid"));
    // An empty session key is refused outright, since it would otherwise match a form whose key is
    // empty too.
    if (!key || key->empty() || *key != field(form, "key")) return fail("登录已失效");
    const std::string tag = field(form, "tag");
    std::lock_guard lock(mutex_);
    // The count test avoids creating an entry for a member without a balance, which state() would
    // then list.
    const long long balance = balances_.count(member) ? balances_[member] : 0;
    // Answered before the card, name and amount are checked, so the balance can be asked for with
    // those left blank.
    if (tag == "info") return ok(Value{{"total", centsText(balance)}});
    if (tag != "charge" && tag != "insert") return fail("参数错误");
    if (!cardDigits(field(form, "banknum"))) return fail("银行卡号错误");
    if (field(form, "truename").empty()) return fail("请输入持卡人姓名");
    const auto amount = amountCents(field(form, "postal"));
    if (!amount || *amount == 0) return fail("提现金额错误");
    // The percentage is rounded down to a whole cent and then raised to the minimum. With 1
    // percent and a minimum of 200, 10050 cents give 100 and so cost 200, while 50000 cents cost
    // 500.
    const long long fee = std::max(*amount * feePercent_ / 100, feeMinimum_);
    // The fee comes on top of the amount: with a balance of 10000, asking for 9900 at a fee of 200
    // is refused.
    if (*amount + fee > balance) return fail("余额不足");
    // A quote passes the same checks as a real withdrawal but changes nothing.
    if (tag == "charge") return ok(Value{{"charge", centsText(fee)}});
    // Cannot go below zero after the test above. The lock is held from reading the balance to this
    // write, so two requests cannot both spend the same money.
    balances_[member] = balance - *amount - fee;
    withdrawals_.push_back(Value{{"member", member},
                                 {"amount", centsText(*amount)},
                                 {"fee", centsText(fee)},
                                 {"card", field(form, "banknum")},
                                 {"name", field(form, "truename")}});
    return ok(Value{{"residue", centsText(balances_[member])}});
}

// The pointer leads into grades_, so it is valid only while the caller holds mutex_; setState()
// may replace the list afterwards. Null means that no grade has this id.
const Value* PromotionRoutes::grade(const std::string& sgId) const {
    for (const auto& g : grades_)
        if (g.value("sg_id", "") == sgId) return &g;
    return nullptr;
}

long long PromotionRoutes::priceCents(const Value& grade) {
    std::string price = grade.value("sg_price", "");
    static const std::string yuan = "元";
    // Drops one trailing "元", measured in bytes because the character takes more than one: "300元"
    // becomes "300" and then 30000 cents.
    if (price.size() >= yuan.size() && price.compare(price.size() - yuan.size(), yuan.size(), yuan) == 0)
        price.resize(price.size() - yuan.size());
    // A price that cannot be read counts as 0.
    return amountCents(price).value_or(0);
}

const Value* PromotionRoutes::storeGrade(const std::string& storeId) const {
    const auto it = stores_.find(storeId);
    // Null both for an unknown store and for a store whose sg_id matches no grade, so callers
    // treat the two alike. The same locking rule as for grade() applies.
    return it == stores_.end() ? nullptr : grade(it->second.value("sg_id", ""));
}

Value PromotionRoutes::ownerInfo(const std::string& member, const std::string& storeId) {
    // Counted before the lock, because level() calls inviters_().
    const auto first = level(member, 1).size(), second = level(member, 2).size(), third = level(member, 3).size();
    std::lock_guard lock(mutex_);
    Value datas{{"first", std::to_string(first)},
                {"second", std::to_string(second)},
                {"third", std::to_string(third)},
                {"sum", std::to_string(first + second + third)}};
    const Value figures = figures_.count(member) ? figures_[member] : Value::object();
    for (const char* key : {"salary", "cown_totals", "cown_cash", "distrib_cash", "team_cash", "country_cash"})
        datas[key] = figures.value(key, "0.00");
    // Taken from frozen_ and not from the figures: setState() moves that amount out of them, and
    // transferFrozen() changes it.
    datas["frozen"] = centsText(frozen_.count(member) ? frozen_[member] : 0);
    datas["is_distrib"] = figures.value("is_distrib", "0");
    const auto store = stores_.find(storeId);
    datas["store_name"] = store == stores_.end() ? "" : store->second.value("store_name", "");
    const Value* g = storeGrade(storeId);
    datas["sg_name"] = g ? g->value("sg_name", "") : "";
    return ok(datas);
}

Value PromotionRoutes::transferFrozen(const FormPairs& form) {
    // The same order of checks as in withdraw(): signature, then session key, then the balance
    // under the lock.
    if (auto refused = signature_(form, {"member_name", "store_id", "money", "key"})) return *refused;
    const std::string member = field(form, "member_name");
    const auto key = key_(member, field(form, "store_id"));
    if (!key || key->empty() || *key != field(form, "key")) return fail("登录已失效");
    std::lock_guard lock(mutex_);
    const long long frozen = frozen_.count(member) ? frozen_[member] : 0;
    if (frozen == 0) return fail("暂无冻结余额");
    // Moves what the server holds frozen; an amount other than that is refused.
    if (amountCents(field(form, "money")) != frozen) return fail("金额错误");
    // Both writes happen under one lock, so the money is never seen twice or missing. Sending the
    // request again finds 0 and is refused.
    frozen_[member] = 0;
    shop_[member] += frozen;
    return ok(Value{{"money", centsText(frozen)}});
}

Value PromotionRoutes::openingGrades() {
    std::lock_guard lock(mutex_);
    return ok(grades_);
}

namespace {

bool mobileNumber(const std::string& name) {
    return name.size() == 11 && name[0] == '1' && name.find_first_not_of("0123456789") == std::string::npos;
}

// Whole yuan without decimals ("300"), else two ("99.60").
std::string orderMoney(long long cents) {
    return cents % 100 == 0 ? std::to_string(cents / 100) : centsText(cents);
}

}  // namespace

Value PromotionRoutes::openAccount(const FormPairs& form) {
    if (auto refused = signature_(form, {"username", "password", "storeid"})) return *refused;
    // Filled by position, so this order has to follow the members of Opening. The entry counts as
    // unpaid until orderPaid() sets open.
    Opening o{field(form, "username"), field(form, "password"), field(form, "storeid"), field(form, "store_name"),
              field(form, "sg_id"), field(form, "is_fulltime")};
    if (o.storeName.empty()) return fail("请输入店铺名称");
    if (!mobileNumber(o.username)) return fail("请输入正确手机号");
    if (o.password.size() < 6) return fail("密码最少6位");
    if (o.password != field(form, "password_confirm")) return fail("二次输入密码错误");
    if (o.fullTime != "全职" && o.fullTime != "兼职") return fail("请选择全职或兼职");
    if (o.storeId.empty()) return fail("店铺不存在");
    // A hook may be unset. makeMember is used only in orderPaid(), but it is asked for here so
    // that no order is placed for an account that could not be made.
    if (!store_.taken || !store_.placeOrder || !store_.makeMember) return fail("暂不支持开户");
    if (store_.taken(o.username)) return fail("该手机号已注册");
    long long price = 0;
    {
        std::lock_guard lock(mutex_);
        const Value* g = grade(o.sgId);
        if (!g) return fail("请选择账户等级");
        // The price is copied out because g must not be used once the lock is released.
        price = priceCents(*g);
        // Only an opening still waiting for payment blocks the number; a finished one does not.
        for (const auto& [sn, pending] : openings_)
            if (pending.username == o.username && !pending.open) return fail("该手机号已有待支付订单");
    }
    // Called outside the lock, and not at all for a grade that costs nothing, which therefore has
    // no order number.
    const std::string sn = price > 0 ? store_.placeOrder("store_setting", o.username, price) : "";
    {
        std::lock_guard lock(mutex_);
        // The key is what orderPaid() will be given: the order number, or "free-" and the user
        // name when there is no order.
        openings_[price > 0 ? sn : "free-" + o.username] = o;
    }
    // A grade that costs nothing opens at once ("stat" "1": nothing to pay).
    if (price == 0) {
        // orderPaid() locks mutex_ itself, so the block above has to be closed before this call,
        // and the entry has to be stored already.
        if (!orderPaid("free-" + o.username)) return fail("开户失败");
        return ok(Value{{"order_sn", ""}, {"stat", "1"}, {"money", "0"}});
    }
    return ok(Value{{"order_sn", sn}, {"stat", "0"}, {"money", orderMoney(price)}});
}

Value PromotionRoutes::upgradeOffers(const std::string& storeId) {
    std::lock_guard lock(mutex_);
    const Value* current = storeGrade(storeId);
    // A store without a known grade counts as 0, so it is offered each grade that has a price.
    const long long currentPrice = current ? priceCents(*current) : 0;
    Value list = Value::array();
    for (const auto& g : grades_) {
        // Only dearer grades are offered: a store at 30000 cents skips one of 30000 and gets one
        // of 50000. This agrees with the difference test in upgrade().
        if (priceCents(g) <= currentPrice) continue;
        // The prices listed are the full ones; the difference to pay is worked out only in
        // upgrade().
        list.push_back(Value{{"grade_id", current ? current->value("sg_id", "") : ""},
                             {"grade_name", current ? current->value("sg_name", "") : ""},
                             {"grade_price", current ? current->value("sg_price", "0") : "0"},
                             {"sg_id", g.value("sg_id", "")},
                             {"sg_name", g.value("sg_name", "")},
                             {"sg_price", g.value("sg_price", "")},
                             {"sg_true", g.value("sg_true", "")}});
    }
    return ok(list);
}

Value PromotionRoutes::upgrade(const FormPairs& form) {
    if (auto refused = signature_(form, {"username", "storeid"})) return *refused;
    const std::string member = field(form, "username"), storeId = field(form, "storeid");
    // The hooks are tested first, so isOwner is not called when it is unset.
    if (!store_.isOwner || !store_.placeOrder || !store_.isOwner(member, storeId)) return fail("仅店主可升级");
    long long difference = 0;
    const std::string sgId = field(form, "sg_id");
    {
        std::lock_guard lock(mutex_);
        const Value* wanted = grade(sgId);
        if (!wanted) return fail("请选择账户等级");
        // Both grade pointers lead into grades_ and are used only inside this block; just the
        // difference leaves it.
        const Value* current = storeGrade(storeId);
        // Priced here: the offered grade less the store's own, whatever the form says.
        difference = priceCents(*wanted) - (current ? priceCents(*current) : 0);
        // Refuses the same grade and a cheaper one, so an order always has an amount above zero.
        // From "300元" to "500元" the difference is 20000 cents, answered as "200".
        if (difference <= 0) return fail("请选择更高的等级");
    }
    const std::string sn = store_.placeOrder("store_up", member, difference);
    std::lock_guard lock(mutex_);
    // The store keeps its old grade until orderPaid() is called with this number.
    upgrades_[sn] = Upgrade{storeId, sgId};
    return ok(Value{{"order_sn", sn}, {"money", orderMoney(difference)}});
}

bool PromotionRoutes::orderPaid(const std::string& sn) {
    // A unique_lock, since it has to be released and taken again around makeMember.
    std::unique_lock lock(mutex_);
    if (const auto up = upgrades_.find(sn); up != upgrades_.end()) {
        // Changes only the grade and leaves the store's other fields; a store not yet known gets
        // an entry.
        stores_[up->second.storeId]["sg_id"] = up->second.sgId;
        // Erased after its last use, as up points into the map. With the entry gone, a second
        // notice of the same order does not apply the upgrade again.
        upgrades_.erase(up);
        return true;
    }
    const auto it = openings_.find(sn);
    // False for an unknown number and for an account already opened, so a repeated notice does not
    // make the member twice.
    if (it == openings_.end() || it->second.open) return false;
    // The copy carries the data through the unlocked stretch, password included, so the stored
    // password can be emptied right away.
    Opening o = it->second;
    it->second.password.clear();
    lock.unlock();
    std::string why;
    const bool made = store_.makeMember(o.username, o.password, o.storeId, why);
    lock.lock();
    if (!made) return false;
    // The account counts as open only now, after makeMember has succeeded; until then state()
    // reports it as "unpaid".
    openings_[sn].open = true;
    Value& profile = profiles_[o.username];
    if (!profile.is_object()) profile = Value::object();
    profile["store_name"] = o.storeName;
    // The grades may have been replaced since the order was placed. If this one is gone, the
    // profile gets no new sg_name.
    if (const Value* g = grade(o.sgId)) profile["sg_name"] = g->value("sg_name", "");
    return true;
}

// Sections are optional and handled one after another. When one is refused, those before it stay
// applied, and so do the earlier entries of the same section.
bool PromotionRoutes::setState(const Value& state) {
    if (!state.is_object()) return false;
    std::lock_guard lock(mutex_);
    if (state.contains("grades")) {
        if (!state["grades"].is_array()) return false;
        // The whole list is checked before it replaces grades_, so a bad entry leaves the old
        // grades in place. grade() relies on sg_id being a string.
        for (const auto& g : state["grades"])
            if (!g.is_object() || !g.value("sg_id", Value()).is_string()) return false;
        grades_ = state["grades"];
    }
    if (state.contains("stores")) {
        if (!state["stores"].is_object()) return false;
        for (const auto& [id, store] : state["stores"].items()) {
            if (!store.is_object()) return false;
            // Replaces this store's entry as a whole and leaves stores that are not named
            // untouched.
            stores_[id] = store;
        }
    }
    if (state.contains("figures")) {
        if (!state["figures"].is_object()) return false;
        for (const auto& [name, figures] : state["figures"].items()) {
            if (!figures.is_object()) return false;
            Value kept = figures;
            // The frozen amount is kept apart in cents, so that transferFrozen() can work with it:
            // "12.50" is stored as 1250 and taken out of the figures. It has to be a string; a
            // JSON number is refused.
            if (kept.contains("frozen")) {
                const auto cents = kept["frozen"].is_string() ? amountCents(kept["frozen"].get<std::string>())
                                                               : std::nullopt;
                if (!cents) return false;
                frozen_[name] = *cents;
                kept.erase("frozen");
            }
            figures_[name] = kept;
        }
    }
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
            // Sets the balance to this amount rather than adding to it.
            balances_[name] = *cents;
        }
    }
    if (state.contains("fee")) {
        const Value& fee = state["fee"];
        if (!fee.is_object()) return false;
        const auto minimum = amountCents(fee.value("minimum", std::string("0")));
        // Both parts are checked before either is stored. A missing one counts as 0, so an empty
        // "fee" object removes the fee, and a percentage such as 1.5 is refused.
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
    Value stores = Value::object(), frozen = Value::object(), shop = Value::object(), openings = Value::array();
    for (const auto& [id, store] : stores_) stores[id] = store;
    for (const auto& [name, cents] : frozen_) frozen[name] = centsText(cents);
    for (const auto& [name, cents] : shop_) shop[name] = centsText(cents);
    // The password is left out of the listing. A finished opening stays in it, with the state
    // "open".
    for (const auto& [sn, o] : openings_)
        openings.push_back(Value{{"username", o.username}, {"storeid", o.storeId}, {"store_name", o.storeName},
                                 {"sg_id", o.sgId}, {"is_fulltime", o.fullTime}, {"state", o.open ? "open" : "unpaid"}});
    return Value{{"balances", balances}, {"withdrawals", withdrawals_}, {"stores", stores},
                 {"frozen", frozen},     {"shop", shop},               {"openings", openings}};
}

}  // namespace peers::appserver
