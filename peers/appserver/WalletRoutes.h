#pragma once
// The wallet's part of the app server: top-up orders ("recharge/weixin/weixin.php",
// "recharge/ali/ali.php"), paying a store order made elsewhere (store_setting and store_up
// "recharge", by order_sn), the payment service's signed notice of a paid order, the signed
// order-state query (Alipay order strings RSA-signed, AlipayOrderSignature.h), and card top-ups (phone_vos pay_card: the card password arrives
// AES-256-CBC enciphered under the SHA-256 of the configured card key). The server prices:
// an order is charged its own price whatever "money" says. A paid top-up and a card credit the
// member's phone credit (`credit`). Thread-safe: one mutex over the orders and cards.
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "peers/appserver/Replies.h"
#include "platform/Value.h"

namespace peers::appserver {

struct WalletConfig {
    std::string cardKey;      // "cardPasswordKey" of the settings; empty: every card refused
    std::string merchantKey;  // "paymentMerchantKey"; empty: every notice refused
    std::string storeId;      // the build's store, whose members top up
    std::string alipayKey;    // "alipayPrivateKey": the merchant's RSA key (PEM); empty: no Alipay orders
};

class WalletRoutes {
public:
    // Whether the member of that store exists.
    using MemberCheck = std::function<bool(const std::string& username, const std::string& storeId)>;
    // Adds an amount in cents to the member's phone credit.
    using Credit = std::function<void(const std::string& username, long long cents)>;
    // Whether a signed query carries a valid signature over the listed fields.
    using SignatureCheck = std::function<std::optional<platform::Value>(const FormPairs&, const std::vector<std::string>&)>;

    WalletRoutes(WalletConfig config, MemberCheck member, Credit credit, SignatureCheck signature);

    // A JSON reply, {"text": body} for a reply that is not JSON, or nullopt when the request is
    // not the wallet's.
    std::optional<platform::Value> answer(const std::string& path, const std::string& method, const std::string& act,
                                          const std::string& op, const FormPairs& query, const FormPairs& form);

    // Places a store order ("store_setting" or "store_up") at the server's price; its number.
    std::string placeOrder(const std::string& kind, const std::string& member, long long cents);
    // Runs for every store order once the payment service's notice marks it paid (outside the
    // lock).
    void onStoreOrderPaid(std::function<void(const std::string& sn)> paid);

    // Test set-up: {"cards": {"<password>": "<amount>"}, "orders": {"<order_sn>": {"money": "300",
    // "kind": "store_setting" | "store_up", "member": "..."}}}. False for another shape.
    bool setState(const platform::Value& state);
    // {"orders": {"<order_sn>": {"kind", "member", "money", "state", "prepay", "method"}},
    //  "cards": [unused card passwords]}.
    platform::Value state();

    // A positive amount of yuan with at most two decimals ("25", "0.5", "10.00") in cents.
    static std::optional<long long> cents(const std::string& amount);
    // AES-256-CBC (zero IV, PKCS#7) of Base64 text under SHA-256(key); nullopt when it does not
    // decipher.
    static std::optional<std::string> decipherCard(const std::string& base64, const std::string& key);

private:
    struct Order {
        std::string kind;    // "topup", "store_setting", "store_up"
        std::string member;
        long long cents = 0;
        std::string state = "unpaid";
        std::string prepay;  // WeChat's prepay id, once asked
        std::string method;  // "weixin" or "ali", once asked
    };

    platform::Value topUp(const std::string& method, const FormPairs& form);
    platform::Value payOrder(const std::string& kind, const FormPairs& form);
    platform::Value notice(const FormPairs& form);
    platform::Value orderState(const FormPairs& query);
    platform::Value payCard(const FormPairs& form);
    // The reply handing an order to a payment app; `package` names WeChat's package field.
    platform::Value handOff(const std::string& sn, Order& order, const std::string& type, const char* packageKey,
                            bool alipayEnveloped);
    // The order of a number or of WeChat's prepay id; orders_.end() when none. Under mutex_.
    std::map<std::string, Order>::iterator find(const std::string& id);
    // The order string signed with the merchant's RSA key; nullopt without a usable key.
    std::optional<std::string> alipayOrderString(const std::string& sn, const Order& order) const;

    WalletConfig config_;
    MemberCheck member_;
    Credit credit_;
    SignatureCheck signature_;
    std::function<void(const std::string&)> storePaid_;
    std::mutex mutex_;
    std::map<std::string, Order> orders_;
    std::map<std::string, long long> cards_;
    long long next_ = 1;
};

}  // namespace peers::appserver
