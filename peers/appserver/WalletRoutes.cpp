/*
 * Takes wallet payments: top-ups, store orders, payment notices, order queries and prepaid cards.
 * An order is created by a top-up or placed for the store side, handed to a payment method, and
 * marked paid only by a notice signed with the merchant key. The notice then credits the member or
 * calls the store's callback, which must be registered before the notice arrives. One mutex guards
 * orders, cards, the order counter and that callback; crediting and the callback run after it is
 * released.
 */
#include "peers/appserver/WalletRoutes.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <cstdio>
#include <ctime>
#include <memory>

#include "peers/appserver/RequestSignature.h"
#include "platform/services/AlipayOrderSignature.h"

namespace peers::appserver {

using platform::Value;

namespace {

std::string hex(const unsigned char* bytes, std::size_t n) {
    std::string out;
    char digits[3];
    for (std::size_t i = 0; i < n; ++i) {
        std::snprintf(digits, sizeof digits, "%02x", bytes[i]);
        out += digits;
    }
    return out;
}

// HMAC-SHA256 as 64 lower-case hexadecimal digits. The same function signs the payment data sent
// to the app and checks incoming notices.
std::string hmacHex(const std::string& key, const std::string& text) {
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(text.data()),
         text.size(), mac, &length);
    return hex(mac, length);
}

// Each character adds six bits, and a byte is taken as soon as eight are waiting. TWE= brings 18
// bits, which give the two bytes of "Ma" and leave two bits that are dropped. Characters outside
// the alphabet, line breaks included, refuse the whole text, and only further = signs may follow
// the first one.
std::optional<std::string> base64Decode(const std::string& text) {
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    unsigned buffer = 0;
    int bits = 0;
    std::size_t i = 0;
    for (; i < text.size() && text[i] != '='; ++i) {
        const auto at = alphabet.find(text[i]);
        if (at == std::string::npos) return std::nullopt;
        buffer = (buffer << 6) | static_cast<unsigned>(at);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((buffer >> bits) & 0xff);
        }
    }
    for (; i < text.size(); ++i)
        if (text[i] != '=') return std::nullopt;
    return out;
}

// 268 gives 2.68 and 5 gives 0.05. The amount must not be negative, since the remainder would
// carry a sign of its own.
std::string centsText(long long cents) {
    char text[32];
    std::snprintf(text, sizeof text, "%lld.%02lld", cents / 100, cents % 100);
    return text;
}

}  // namespace

WalletRoutes::WalletRoutes(WalletConfig config, MemberCheck member, Credit credit, SignatureCheck signature)
    : config_(std::move(config)), member_(std::move(member)), credit_(std::move(credit)), signature_(std::move(signature)) {}

// Parses without floating point, so no cent is lost to rounding. Signs, spaces, a leading or
// trailing point, a third decimal and a total of zero are refused. The limit of 12 characters
// keeps the sum far from overflowing.
std::optional<long long> WalletRoutes::cents(const std::string& amount) {
    if (amount.empty() || amount.size() > 12) return std::nullopt;
    long long whole = 0, fraction = 0;
    // Stays -1 until the point is seen, then counts the digits after it. For 12.5 it ends at 1, so
    // the fraction 5 is raised to 50 and the total is 1250; for 12 it stays -1 and the total is
    // 1200.
    int decimals = -1;
    for (const char c : amount) {
        if (c == '.') {
            if (decimals >= 0) return std::nullopt;
            decimals = 0;
        } else if (c >= '0' && c <= '9') {
            if (decimals < 0) whole = whole * 10 + (c - '0');
            else if (++decimals > 2) return std::nullopt;
            else fraction = fraction * 10 + (c - '0');
        } else {
            return std::nullopt;
        }
    }
    if (decimals == 0 || amount.front() == '.') return std::nullopt;
    if (decimals == 1) fraction *= 10;
    const long long total = whole * 100 + fraction;
    if (total <= 0) return std::nullopt;
    return total;
}

std::optional<std::string> WalletRoutes::decipherCard(const std::string& base64, const std::string& key) {
    const auto cipher = base64Decode(base64);
    if (!cipher || cipher->empty() || key.empty()) return std::nullopt;
    unsigned char digest[SHA256_DIGEST_LENGTH];
    // The SHA-256 digest of the key text supplies the 32 bytes AES-256 needs, whatever the length
    // of the text. The side that encrypts cards must derive its key the same way.
    SHA256(reinterpret_cast<const unsigned char*>(key.data()), key.size(), digest);
    const unsigned char iv[16] = {};
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    // Decryption may write up to one block beyond the input length, hence the 16 spare bytes; the
    // text is cut to its real length afterwards. The final step checks the padding, so a damaged
    // card or a wrong key usually ends in nullopt there.
    std::string plain(cipher->size() + 16, '\0');
    int n = 0, last = 0;
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, digest, iv) != 1 ||
        EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &n,
                          reinterpret_cast<const unsigned char*>(cipher->data()), static_cast<int>(cipher->size())) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + n, &last) != 1)
        return std::nullopt;
    plain.resize(static_cast<std::size_t>(n + last));
    return plain;
}

// Returns nullopt only for addresses that are not the wallet's. A known address with the wrong
// method gets a refusal, which for the ali top-up is an empty text because its normal reply is
// bare text too.
std::optional<Value> WalletRoutes::answer(const std::string& path, const std::string& method, const std::string& act,
                                          const std::string& op, const FormPairs& query, const FormPairs& form) {
    if (path == "/recharge/weixin/weixin.php" || path == "/recharge/ali/ali.php") {
        const bool weixin = path == "/recharge/weixin/weixin.php";
        if (method != "POST") return weixin ? fail("请求方式错误") : Value{{"text", ""}};
        return topUp(weixin ? "weixin" : "ali", form);
    }
    if (path == "/phoneapi/index.php" && (act == "store_setting" || act == "store_up") && op == "recharge")
        return method == "POST" ? payOrder(act, form) : fail("请求方式错误");
    if (path == "/mobile/index.php" && act == "recharge" && op == "notify")
        return method == "POST" ? notice(form) : fail("请求方式错误");
    if (path == "/mobile/index.php" && act == "recharge" && op == "order_state") return orderState(query);
    if (path == "/shop/index.php" && act == "phone_vos" && op == "pay_card")
        return method == "POST" ? payCard(form) : fail("请求方式错误");
    return std::nullopt;
}

// The caller holds mutex_, as the order is a live entry of orders_. The packageKey argument only
// changes the name of the reply field; the signed text says "package" either way. With
// alipayEnveloped false the order string goes out as bare text, and an empty text reports failure.
Value WalletRoutes::handOff(const std::string& sn, Order& order, const std::string& type, const char* packageKey,
                            bool alipayEnveloped) {
    order.method = type;
    if (type == "ali") {
        const auto orderString = alipayOrderString(sn, order);
        if (!orderString) return alipayEnveloped ? fail("暂不支持支付宝") : Value{{"text", ""}};
        return alipayEnveloped ? ok(*orderString) : Value{{"text", *orderString}};
    }
    if (type != "weixin") return fail("支付方式错误");
    // Derived from the order number, so handing the same order off again gives the same id, and
    // find can trace a notice or query by it.
    order.prepay = "wx" + sn;
    const std::string noncestr = randomHex(16);
    const std::string timestamp = std::to_string(static_cast<long long>(std::time(nullptr)));
    const std::string package = "Sign=WXPay";
    // The fields are signed in alphabetical order by name, so both sides must build the text in
    // this order.
    const std::string sign = hmacHex(config_.merchantKey, "noncestr=" + noncestr + "&package=" + package +
                                                              "&partnerid=" + config_.storeId + "&prepayid=" +
                                                              order.prepay + "&timestamp=" + timestamp);
    return Value{{"result", "OK"},
                 {"data", Value{{"partnerid", config_.storeId},
                                {"prepayid", order.prepay},
                                {packageKey, package},
                                {"noncestr", noncestr},
                                {"timestamp", timestamp},
                                {"sign", sign}}}};
}

std::optional<std::string> WalletRoutes::alipayOrderString(const std::string& sn, const Order& order) const {
    // The amount comes from the stored order, not from the request.
    const std::string fields = "partner=\"" + config_.storeId + "\"&out_trade_no=\"" + sn +
                               "\"&subject=\"" + (order.kind == "topup" ? "话费充值" : "店铺订单") +
                               "\"&total_fee=\"" + centsText(order.cents) + "\"";
    return platform::services::AlipayOrderSignature::sign(fields, config_.alipayKey);
}

Value WalletRoutes::topUp(const std::string& method, const FormPairs& form) {
    const bool weixin = method == "weixin";
    const auto refuse = [&](const std::string& why) { return weixin ? fail(why) : Value{{"text", ""}}; };
    const std::string member = field(form, "member");
    if (!member_(member, field(form, "storeid"))) return refuse("会员不存在");
    if (field(form, "type") != method) return refuse("支付方式错误");
    const auto amount = cents(field(form, "monery"));
    if (!amount) return refuse("金额错误");
    std::lock_guard lock(mutex_);
    // The counter keeps numbers apart within one second: at 1700000000 with the counter at 7 the
    // number is TU17000000007.
    const std::string sn = "TU" + std::to_string(std::time(nullptr)) + std::to_string(next_++);
    Order& order = orders_[sn];
    order.kind = "topup";
    order.member = member;
    order.cents = *amount;
    return handOff(sn, order, method, "packStr", false);
}

Value WalletRoutes::payOrder(const std::string& kind, const FormPairs& form) {
    std::lock_guard lock(mutex_);
    const auto it = orders_.find(field(form, "order_sn"));
    // The kind must equal the act of the request, so a store_up order cannot be paid through
    // store_setting, nor a top-up through either. A mismatch reads the same as an unknown number.
    if (it == orders_.end() || it->second.kind != kind) return fail("订单不存在");
    if (it->second.state == "paid") return fail("订单已支付");
    // Charged its own price: "money" is not read.
    return handOff(it->first, it->second, field(form, "type"), "package", true);
}

Value WalletRoutes::notice(const FormPairs& form) {
    const std::string sn = field(form, "order_sn");
    const std::string expected = hmacHex(config_.merchantKey, "order_sn=" + sn + "&state=" + field(form, "state"));
    const std::string sign = field(form, "sign");
    // Without a merchant key no notice is accepted. The lengths are compared first because
    // CRYPTO_memcmp reads the same number of bytes from both texts; its running time does not
    // depend on where they differ.
    if (config_.merchantKey.empty() || field(form, "state") != "paid" || sign.size() != expected.size() ||
        CRYPTO_memcmp(sign.data(), expected.data(), sign.size()) != 0)
        return fail("签名错误");
    std::string member, storeOrder;
    long long amount = 0;
    std::function<void(const std::string&)> storePaid;
    {
        std::lock_guard lock(mutex_);
        auto it = find(sn);
        if (it == orders_.end()) return fail("订单不存在");
        // A notice repeated for a paid order changes nothing.
        if (it->second.state == "paid") return ok(Value::object());
        // Set under the same lock as the check above, so of two notices arriving together only one
        // goes on to credit.
        it->second.state = "paid";
        if (it->second.kind == "topup") {
            member = it->second.member;
            amount = it->second.cents;
        } else {
            storeOrder = it->first;
            storePaid = storePaid_;
        }
    }
    // Both calls run without the lock, so the store's callback may call back into this class, for
    // example to place an order.
    if (!member.empty()) credit_(member, amount);
    if (!storeOrder.empty() && storePaid) storePaid(storeOrder);
    return ok(Value::object());
}

std::map<std::string, WalletRoutes::Order>::iterator WalletRoutes::find(const std::string& id) {
    const auto it = orders_.find(id);
    // An empty id must stop here: orders never handed to weixin have no prepay id, and the scan
    // below would match one of them. The caller holds mutex_.
    if (it != orders_.end() || id.empty()) return it;
    for (auto o = orders_.begin(); o != orders_.end(); ++o)
        if (o->second.prepay == id) return o;
    return orders_.end();
}

// For the order to be payable, the kind must be the act that payOrder will see, store_setting or
// store_up. The amount is stored as given.
std::string WalletRoutes::placeOrder(const std::string& kind, const std::string& member, long long cents) {
    std::lock_guard lock(mutex_);
    const std::string sn = (kind == "store_up" ? "SU" : "SO") + std::to_string(std::time(nullptr)) + std::to_string(next_++);
    Order& order = orders_[sn];
    order.kind = kind;
    order.member = member;
    order.cents = cents;
    return sn;
}

void WalletRoutes::onStoreOrderPaid(std::function<void(const std::string& sn)> paid) {
    std::lock_guard lock(mutex_);
    storePaid_ = std::move(paid);
}

// Accepts the order number or the prepay id, but always replies with the order number.
Value WalletRoutes::orderState(const FormPairs& query) {
    if (auto refused = signature_(query, {"order_sn"})) return *refused;
    const std::string id = field(query, "order_sn");
    std::lock_guard lock(mutex_);
    const auto it = find(id);
    if (it == orders_.end()) return fail("订单不存在");
    return ok(Value{{"order_sn", it->first}, {"state", it->second.state}, {"money", centsText(it->second.cents)}});
}

Value WalletRoutes::payCard(const FormPairs& form) {
    const std::string member = field(form, "membername");
    if (!member_(member, field(form, "storeid"))) return fail("会员不存在");
    if (config_.cardKey.empty()) return fail("暂不支持卡密充值");
    const auto password = decipherCard(field(form, "cardpwd"), config_.cardKey);
    if (!password) return fail("卡密错误");
    long long amount = 0;
    {
        std::lock_guard lock(mutex_);
        const auto it = cards_.find(*password);
        if (it == cards_.end()) return fail("卡密错误");
        amount = it->second;
        // The card is removed under the lock before the credit, so a second request with the same
        // card finds nothing and is refused.
        cards_.erase(it);
    }
    credit_(member, amount);
    return ok(Value{{"money", centsText(amount)}});
}

// Adds to what is held: entries with the same key are replaced, others stay, and a missing section
// changes nothing. Amounts must be decimal texts that cents accepts, so 5.00 as a text passes and
// a bare number is refused.
bool WalletRoutes::setState(const Value& state) {
    if (!state.is_object()) return false;
    std::lock_guard lock(mutex_);
    if (state.contains("cards")) {
        if (!state["cards"].is_object()) return false;
        for (auto it = state["cards"].begin(); it != state["cards"].end(); ++it) {
            const auto amount = it.value().is_string() ? cents(it.value().get<std::string>()) : std::nullopt;
            if (!amount) return false;
            cards_[it.key()] = *amount;
        }
    }
    if (state.contains("orders")) {
        if (!state["orders"].is_object()) return false;
        for (auto it = state["orders"].begin(); it != state["orders"].end(); ++it) {
            const Value& o = it.value();
            const auto amount = o.is_object() ? cents(o.value("money", "")) : std::nullopt;
            if (!amount) return false;
            // Built afresh, so a loaded order has no payment method or prepay id, and any "state"
            // given for it is not read.
            Order order;
            order.kind = o.value("kind", "store_setting");
            order.member = o.value("member", "");
            order.cents = *amount;
            orders_[it.key()] = order;
        }
    }
    return true;
}

Value WalletRoutes::state() {
    std::lock_guard lock(mutex_);
    Value orders = Value::object();
    for (const auto& [sn, o] : orders_)
        orders[sn] = Value{{"kind", o.kind},   {"member", o.member}, {"money", centsText(o.cents)},
                           {"state", o.state}, {"prepay", o.prepay}, {"method", o.method}};
    // Lists only the passwords of unused cards, without amounts, so this array cannot be given
    // back to setState, which expects an object.
    Value cards = Value::array();
    for (const auto& [password, amount] : cards_) cards.push_back(password);
    return Value{{"orders", orders}, {"cards", cards}};
}

}  // namespace peers::appserver
