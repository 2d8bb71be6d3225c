#pragma once
// The wallet's app-server operations: top-up orders for WeChat Pay and Alipay (the recharge
// scripts "recharge/weixin/weixin.php" and "recharge/ali/ali.php", form fields monery, member,
// type, client, storeid in that order), paying an order the server made (the order's own
// "recharge" operation: order_sn, money, type), the signed order-state query that tells
// whether the payment service has noticed an order paid, and the card top-up (phone_vos
// pay_card; the card password AES-256-CBC enciphered under the SHA-256 of the "cardPasswordKey"
// setting, Base64). Form values are percent-encoded, in the order named. Completions run once on
// the main queue. Main thread.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "api/ApiResult.h"
#include "platform/Value.h"

namespace api {

// The fields WeChat's payment request takes, as the server prepared them.
struct WeChatPayment {
    std::string partnerId;
    std::string prepayId;
    std::string package;
    std::string nonceStr;       // a number as its decimal text
    std::uint32_t timeStamp = 0;  // the integer value of "timestamp"; 0 when it is none
    std::string sign;
};

// One member of the referral scheme as the ally and referrer lists carry it; nullopt for null.
struct SchemeMember {
    std::optional<std::string> avatar, storeName, memberName, sex, gradeName;
    long long time = 0;  // sign-up, Unix seconds
};

// The three steps of a withdrawal.
enum class WithdrawStep { info, charge, insert };

struct WithdrawForm {
    std::string memberName, storeId, key;  // key: the member's session key
    std::string amount, holder, card;     // "postal", "truename", "banknum"
};

class WalletClient {
public:
    // Payment type: 1 WeChat Pay ("weixin"), 0 Alipay ("ali").
    static const char* typeText(int type) { return type == 1 ? "weixin" : "ali"; }

    // A top-up by WeChat Pay. fail: "result" is not exactly "OK" (nothing to pay); notJson; the
    // package comes from "packStr".
    void topUpWeChat(const std::string& money, const std::string& member, const std::string& storeId,
                     Callback<WeChatPayment> done);
    // A top-up by Alipay: the whole reply is the order string. noDatas: an empty reply.
    void topUpAlipay(const std::string& money, const std::string& member, const std::string& storeId,
                     Callback<std::string> done);

    // Pays an order through the operation at `address` (one of orderPaymentAddress's). WeChat: as
    // a top-up, with the package from "package". Alipay: "datas" is the order string (noDatas
    // when it is missing or not text). refused: the address is not under the server root.
    void payOrderWeChat(const std::string& address, const std::string& orderSn, const std::string& money,
                        Callback<WeChatPayment> done);
    void payOrderAlipay(const std::string& address, const std::string& orderSn, const std::string& money,
                        Callback<std::string> done);
    // "<root>phoneapi/index.php?act=<module>&op=recharge" ("store_setting", "store_up"); "" when
    // no server root is configured.
    static std::string orderPaymentAddress(const std::string& module);

    // Whether the server holds the order (its number or WeChat's prepay id) as paid. Signed over
    // order_sn. noDatas: success without a state.
    void orderPaid(const std::string& orderId, Callback<bool> done);

    // A card top-up. The value is the reply's "result" word whenever the reply is a JSON object
    // ("ok", "fail", anything else), with the server's errorText; notJson, network, and
    // refused (no card key configured) are failures.
    void payCard(const std::string& memberName, const std::string& cardPassword, const std::string& storeId,
                 Callback<std::string> done);
    // The card password as it travels; nullopt for an empty key.
    static std::optional<std::string> encipherCardPassword(const std::string& password, const std::string& key);

    // Allies of one level ("1" to "3"): a store owner's (qmr_tuiguang ally: member_name,
    // store_id, level) or another member's (api_generalize generalize_info: membername, storeid,
    // tag). GET, unsigned. Elements of "datas" that are not objects are left out; noDatas when
    // "datas" is not a list.
    void allies(bool owner, const std::string& memberName, const std::string& storeId, const std::string& level,
                Callback<std::vector<SchemeMember>> done);
    // The number of allies on each level and in all (api_generalize generalize_info, tag
    // "number"); a count missing from "datas" is nullopt, a "fail" reply fills none.
    struct AllyCounts {
        std::optional<std::string> first, second, third, sum;
    };
    void allyCounts(const std::string& memberName, const std::string& storeId, Callback<AllyCounts> done);
    // The member's referrer (qmr_tuiguang super / api_generalize superior_info). fail: none.
    void referrer(bool owner, const std::string& memberName, const std::string& storeId, Callback<SchemeMember> done);
    // One withdrawal step (api_generalize withdraw_cash, POST): the six fields and the session key,
    // signed over all of them. The value is the step's amount text: "total", "charge" or
    // "residue" of "datas" (noDatas when missing).
    void withdraw(WithdrawStep step, const WithdrawForm& form, Callback<std::string> done);
    static SchemeMember schemeMember(const platform::Value& record);

    // The WeChat fields of a reply's "data" (package from `packageKey`).
    static WeChatPayment weChatPayment(const platform::Value& data, const char* packageKey);
};

}  // namespace api
