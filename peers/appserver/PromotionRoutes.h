#pragma once
// The store's referral scheme on the app server: a member's allies on three levels and their
// referrer, both read from the inviters the server keeps (qmr_tuiguang ally/super for store
// owners, api_generalize generalize_info/superior_info for others), and withdrawals of
// earnings to a bank card (api_generalize withdraw_cash: "info", "charge", "insert"). A
// withdrawal is signed over its fields and the member's session key and refused for anyone but
// the signed-in member. Amounts are decimal texts, kept in cents. Thread-safe: one mutex.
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

    PromotionRoutes(Inviters inviters, SessionKey key, SignatureCheck signature);

    std::optional<platform::Value> answer(const std::string& path, const std::string& method, const std::string& act,
                                          const std::string& op, const FormPairs& query, const FormPairs& form);

    // Test set-up, each part optional: {"profiles": {"<member>": {"store_name", "member_sex",
    // "sg_name", "member_time", "member_avatar"}}, "balances": {"<member>": "100.50"},
    // "fee": {"percent": 1, "minimum": "2.00"}}. False for another shape.
    bool setState(const platform::Value& state);
    // {"balances": {"<member>": "<amount>"}, "withdrawals": [{"member", "amount", "fee", "card",
    // "name"}]}.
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

    Inviters inviters_;
    SessionKey key_;
    SignatureCheck signature_;
    std::mutex mutex_;
    std::map<std::string, platform::Value> profiles_;
    std::map<std::string, long long> balances_;
    long long feePercent_ = 0;
    long long feeMinimum_ = 0;
    platform::Value withdrawals_ = platform::Value::array();
};

}  // namespace peers::appserver
