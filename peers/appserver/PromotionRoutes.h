#pragma once
// The store's referral scheme on the app server: a member's allies on three levels and their
// referrer, both read from the inviters the server keeps (qmr_tuiguang ally/super for store
// owners, api_generalize generalize_info/superior_info for others), and withdrawals of
// earnings to a bank card (api_generalize withdraw_cash: "info", "charge", "insert"). A
// withdrawal is signed over its fields and the member's session key and refused for anyone but
// the signed-in member. Amounts are decimal texts, kept in cents. Thread-safe: one mutex.
//
// Store owners' side: the store's figures (qmr_tuiguang info), the frozen balance moved to the
// shop balance (balance frozen, signed with the session key), the grades on offer and paid
// store grades: a new store account (store_setting get_grade/store_own_add) and an upgrade of
// the store's grade (store_up get_grade/store_own_up). The server prices both orders by sg_id
// and the store's current grade, whatever the form says; a paid order opens the account or
// raises the grade.
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "peers/appserver/Replies.h"
#include "platform/Value.h"

namespace peers::appserver {

class PromotionRoutes {
public:
    // (member, inviter) pairs in the order the members joined.
    using Inviters = std::function<std::vector<std::pair<std::string, std::string>>()>;
    // The member's session key when the member belongs to the store; nullopt otherwise.
    using SessionKey = std::function<std::optional<std::string>(const std::string& username, const std::string& storeId)>;
    // nullopt when the fields carry a valid signature over the keys, else the refusal.
    using SignatureCheck =
        std::function<std::optional<platform::Value>(const FormPairs&, const std::vector<std::string>&)>;

    // What the store side asks of the rest of the server.
    struct StoreHooks {
        // Whether the member owns the store (a store account of it).
        std::function<bool(const std::string& username, const std::string& storeId)> isOwner;
        // Whether the name is taken by any member.
        std::function<bool(const std::string& username)> taken;
        // Places an order to be paid through the wallet's "recharge"; its number.
        std::function<std::string(const std::string& kind, const std::string& member, long long cents)> placeOrder;
        // Makes a member as a registration does; false with the reason when refused.
        std::function<bool(const std::string& username, const std::string& password, const std::string& storeId,
                           std::string& why)>
            makeMember;
    };

    PromotionRoutes(Inviters inviters, SessionKey key, SignatureCheck signature, StoreHooks store = {});

    std::optional<platform::Value> answer(const std::string& path, const std::string& method, const std::string& act,
                                          const std::string& op, const FormPairs& query, const FormPairs& form);

    // A store order placed here was paid: the account opens or the grade rises. False when
    // the order is not one of these or the account could not be made.
    bool orderPaid(const std::string& sn);

    // Test set-up, each part optional: {"profiles": {"<member>": {"store_name", "member_sex",
    // "sg_name", "member_time", "member_avatar"}}, "balances": {"<member>": "100.50"},
    // "fee": {"percent": 1, "minimum": "2.00"}, "grades": [{"sg_id", "sg_name", "sg_price"
    // ("300" or "300元"), "sg_true"}] (replaces the list), "stores": {"<store id>": {"sg_id",
    // "store_name"}}, "figures": {"<member>": {"salary", "cown_totals", "cown_cash",
    // "distrib_cash", "team_cash", "country_cash", "frozen", "is_distrib"}}}. False for another
    // shape.
    bool setState(const platform::Value& state);
    // {"balances": {"<member>": "<amount>"}, "withdrawals": [{"member", "amount", "fee", "card",
    // "name"}], "stores": {"<store id>": {"sg_id", "store_name"}}, "frozen": {"<member>":
    // "<amount>"}, "shop": {"<member>": "<amount>"}, "openings": [{"username", "storeid",
    // "store_name", "sg_id", "is_fulltime", "state" ("unpaid" | "open")}]}.
    platform::Value state();

private:
    platform::Value allies(const std::string& member, const std::string& level);
    platform::Value referrer(const std::string& member);
    // {"first", "second", "third", "sum"}: the number of allies on each level.
    platform::Value counts(const std::string& member);
    platform::Value withdraw(const FormPairs& form);
    // The member's record as the ally and referrer lists carry it. Under mutex_.
    platform::Value record(const std::string& member) const;
    // Allies of one level (1 to 3), in joining order.
    std::vector<std::string> level(const std::string& member, int depth);

    platform::Value ownerInfo(const std::string& member, const std::string& storeId);
    platform::Value transferFrozen(const FormPairs& form);
    platform::Value openingGrades();
    platform::Value openAccount(const FormPairs& form);
    platform::Value upgradeOffers(const std::string& storeId);
    platform::Value upgrade(const FormPairs& form);
    // The grade of that id; nullptr when none. Under mutex_.
    const platform::Value* grade(const std::string& sgId) const;
    // The price of a grade in cents ("300元" is 300 yuan). Under mutex_.
    static long long priceCents(const platform::Value& grade);
    // The store's grade; nullptr when it has none. Under mutex_.
    const platform::Value* storeGrade(const std::string& storeId) const;

    struct Opening {
        std::string username, password, storeId, storeName, sgId, fullTime;
        bool open = false;
    };
    struct Upgrade {
        std::string storeId, sgId;
    };

    Inviters inviters_;
    SessionKey key_;
    SignatureCheck signature_;
    StoreHooks store_;
    std::mutex mutex_;
    platform::Value grades_ = platform::Value::array();
    std::map<std::string, platform::Value> stores_;   // store id -> {"sg_id", "store_name"}
    std::map<std::string, platform::Value> figures_;  // member -> figures but the frozen balance
    std::map<std::string, long long> frozen_;         // frozen balances, cents
    std::map<std::string, long long> shop_;           // shop balances, cents
    // Orders waiting for payment by number. The password of an opening stays in memory only,
    // until the account is made.
    std::map<std::string, Opening> openings_;
    std::map<std::string, Upgrade> upgrades_;
    std::map<std::string, platform::Value> profiles_;
    std::map<std::string, long long> balances_;
    long long feePercent_ = 0;
    long long feeMinimum_ = 0;
    platform::Value withdrawals_ = platform::Value::array();
};

}  // namespace peers::appserver
