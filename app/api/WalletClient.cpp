/*
 * Carries the wallet's traffic: top-ups and order payments through WeChat or Alipay, the paid
 * check, card payment, referral scheme queries and withdrawals. Payment forms are written as
 * ordered pairs, while the paid check and withdrawals build a Value and sign it. Replies are
 * either judged by the general "ok" rule or, for payments, by checks made here, because those
 * scripts answer in differing shapes. For an order, a caller obtains an address from
 * orderPaymentAddress, passes it to a pay method and can ask orderPaid for the outcome. Calls
 * share only the application settings.
 */
#include "api/WalletClient.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

#include "api/ClientSupport.h"
#include "api/transport/DownloadManager.h"
#include "api/transport/EncryptionAlgorithmGI.h"
#include "base/AppSettings.h"
#include "platform/net/HTTPRequest.h"

using platform::Value;

namespace api {

namespace {

constexpr const char* kWeChatScript = "recharge/weixin/weixin.php";
constexpr const char* kAlipayScript = "recharge/ali/ali.php";

using Pairs = std::vector<std::pair<std::string, std::string>>;

// The form in the order given, each key and value percent-encoded.
std::string orderedForm(const Pairs& pairs) {
    // The separator is written only once the body has content, so there is none at the front:
    // order_sn 12 and money 5 give "order_sn=12&money=5". A vector of pairs is used because it
    // keeps the caller's order.
    std::string body;
    for (const auto& [key, value] : pairs) {
        if (!body.empty()) body += '&';
        body += platform::net::HTTPRequest::percentEncode(key) + "=" + platform::net::HTTPRequest::percentEncode(value);
    }
    return body;
}

// Joins the two without adding a slash, and the script paths do not start with one, so the
// configured root has to end in it. Without a root the result is empty.
std::string rootAddress(const char* path) {
    const std::string& root = AppSettings::current()->serverRoot();
    return root.empty() ? std::string() : root + path;
}

// The amount goes under "monery" here but under "money" when an order is paid, so the two forms
// cannot be exchanged. Both top-up methods use this form and differ in the type number: 1 for
// WeChat, 0 for Alipay.
Pairs topUpForm(const std::string& money, const std::string& member, int type, const std::string& storeId) {
    return {{"monery", money}, {"member", member}, {"type", WalletClient::typeText(type)}, {"client", "iPhone"},
            {"storeid", storeId}};
}

// A WeChat hand-off reply: "result" exactly "OK" with a "data" object.
void readWeChat(const Reply& reply, const char* packageKey, const Callback<WeChatPayment>& done) {
    // The order of the tests matters: the JSON is dereferenced only after it is known to be
    // present and an object. The first test that matches decides the failure, so a refused reply
    // without "data" reports fail, not noDatas.
    Result<WeChatPayment> r;
    if (reply.transportFailed || !reply.text) r.failure = Failure::network;
    else if (!reply.json || !reply.json->is_object()) r.failure = Failure::notJson;
    else if ((*reply.json).value("result", Value()) != "OK") r.failure = Failure::fail;
    else if (!(*reply.json)["data"].is_object()) r.failure = Failure::noDatas;
    else r.value = WalletClient::weChatPayment((*reply.json)["data"], packageKey);
    r.errorText = reply.errorText;
    done(r);
}

// The search is limited to position 0, so it is a plain prefix comparison and a root found further
// along does not count. An empty root is ruled out first because it would be a prefix of every
// address.
bool underServerRoot(const std::string& address) {
    const std::string& root = AppSettings::current()->serverRoot();
    return !root.empty() && address.rfind(root, 0) == 0;
}

}  // namespace

// The package text has a different key in each reply: top-ups name it "packStr", order payments
// "package". Missing fields become "" and do not fail the call, so a caller that needs them all
// has to look at the values.
WeChatPayment WalletClient::weChatPayment(const Value& data, const char* packageKey) {
    WeChatPayment p;
    p.partnerId = text(data, "partnerid").value_or("");
    p.prepayId = text(data, "prepayid").value_or("");
    p.package = text(data, packageKey).value_or("");
    p.nonceStr = text(data, "noncestr").value_or("");
    p.sign = text(data, "sign").value_or("");
    // The integer value of a decimal text or a number, kept as WeChat's unsigned 32 bits.
    if (const auto stamp = text(data, "timestamp")) {
        // Parsing stops at the first character that is not a digit, so "12.5" gives 12, and text
        // without a leading number gives 0. The cast keeps the value modulo 2^32: 4294967297 would
        // become 1.
        const long long value = std::strtoll(stamp->c_str(), nullptr, 10);
        p.timeStamp = static_cast<std::uint32_t>(value);
    }
    return p;
}

void WalletClient::topUpWeChat(const std::string& money, const std::string& member, const std::string& storeId,
                               Callback<WeChatPayment> done) {
    DownloadManager::post(rootAddress(kWeChatScript), orderedForm(topUpForm(money, member, 1, storeId)),
                          reading([done](const Reply& reply) { readWeChat(reply, "packStr", done); }));
}

void WalletClient::topUpAlipay(const std::string& money, const std::string& member, const std::string& storeId,
                               Callback<std::string> done) {
    // The whole reply body is the value handed on, so neither JSON nor "result" is examined; only
    // a transport failure or an empty body fails.
    DownloadManager::post(rootAddress(kAlipayScript), orderedForm(topUpForm(money, member, 0, storeId)),
                          reading([done](const Reply& reply) {
                              Result<std::string> r;
                              if (reply.transportFailed || !reply.text) r.failure = Failure::network;
                              else if (reply.text->empty()) r.failure = Failure::noDatas;
                              else r.value = *reply.text;
                              done(r);
                          }));
}

// Only builds the address and sends nothing. The pay methods take their address as a parameter and
// compare it with the server root themselves.
std::string WalletClient::orderPaymentAddress(const std::string& module) {
    return DownloadManager::addressOf("phoneapi/index.php", module, "recharge");
}

void WalletClient::payOrderWeChat(const std::string& address, const std::string& orderSn, const std::string& money,
                                  Callback<WeChatPayment> done) {
    // Checked before the form is built, so an address outside the server root receives neither the
    // order number nor the amount.
    if (!underServerRoot(address)) return refuseLater(std::move(done));
    DownloadManager::post(address, orderedForm({{"order_sn", orderSn}, {"money", money}, {"type", typeText(1)}}),
                          reading([done](const Reply& reply) { readWeChat(reply, "package", done); }));
}

void WalletClient::payOrderAlipay(const std::string& address, const std::string& orderSn, const std::string& money,
                                  Callback<std::string> done) {
    if (!underServerRoot(address)) return refuseLater(std::move(done));
    DownloadManager::post(address, orderedForm({{"order_sn", orderSn}, {"money", money}, {"type", typeText(0)}}),
                          reading([done](const Reply& reply) {
                              Result<std::string> r;
                              r.errorText = reply.errorText;
                              // Unlike the Alipay top-up, the payment text sits inside a JSON
                              // reply, as the string in datas. The type is tested before the
                              // string is read, since reading another type as a string would
                              // throw.
                              if (reply.transportFailed || !reply.text) r.failure = Failure::network;
                              else if (!reply.json || !reply.json->is_object()) r.failure = Failure::notJson;
                              else if (!reply.datas.is_string() || reply.datas.get<std::string>().empty())
                                  r.failure = Failure::noDatas;
                              else r.value = reply.datas.get<std::string>();
                              done(r);
                          }));
}

void WalletClient::orderPaid(const std::string& orderId, Callback<bool> done) {
    const Value query{{"order_sn", orderId}};
    // The signature is computed over the untouched query holding just the order number; the copy
    // then receives "sign" and "encrypt" for the address.
    Value signedQuery = query;
    const Value signature = EncryptionAlgorithmGI::defaultAlgorithm()->encryptWithData(query);
    signedQuery["sign"] = signature.value("sign", "");
    signedQuery["encrypt"] = signature.value("encrypt", "");
    DownloadManager::get(DownloadManager::addressOf("mobile/index.php", "recharge", "order_state", signedQuery),
                         reading([done](const Reply& reply) {
                             Result<bool> r;
                             r.failure = reply.failure("ok", true);
                             r.errorText = reply.errorText;
                             if (r.ok()) {
                                 // A reply without a state is a failure, while a state other than
                                 // exactly "paid" is a successful answer of false. Callers must
                                 // check for failure before taking false to mean unpaid.
                                 const auto state = text(reply.datas, "state");
                                 if (!state) r.failure = Failure::noDatas;
                                 else r.value = *state == "paid";
                             }
                             done(r);
                         }));
}

// Encrypts with AES-256 in CBC mode and returns base64 text. SHA-256 turns a key of any length
// into the 32 bytes the cipher requires. An empty key or a failing cipher step gives nullopt,
// which payCard treats as a refusal.
std::optional<std::string> WalletClient::encipherCardPassword(const std::string& password, const std::string& key) {
    if (key.empty()) return std::nullopt;
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(key.data()), key.size(), digest);
    const unsigned char iv[16] = {};
    // The smart pointer frees the context on the early return as well as at the end.
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    // Block padding adds 1 to 16 bytes, so this is room enough: a 6-byte password becomes 16
    // bytes, and a 16-byte one becomes 32.
    std::vector<unsigned char> cipher(password.size() + 16);
    int n = 0, last = 0;
    // The steps stop at the first failure. The context is tested before use, and the update has to
    // run before the final step, which writes the padded last block at offset n.
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, digest, iv) != 1 ||
        EVP_EncryptUpdate(ctx.get(), cipher.data(), &n, reinterpret_cast<const unsigned char*>(password.data()),
                          static_cast<int>(password.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), cipher.data() + n, &last) != 1)
        return std::nullopt;
    const int length = n + last;
    // Four characters for each started group of three bytes, plus one for the terminating zero
    // that EVP_EncodeBlock writes. For 16 cipher bytes that is 4 * 6 + 1 = 25; the call returns
    // 24, and the resize below drops the extra byte.
    std::string base64(4 * ((length + 2) / 3) + 1, '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(base64.data()), cipher.data(), length);
    base64.resize(static_cast<std::size_t>(written));
    return base64;
}

void WalletClient::payCard(const std::string& memberName, const std::string& cardPassword, const std::string& storeId,
                           Callback<std::string> done) {
    // A missing setting, an empty key and a failed encryption all end as nullopt here, so the
    // password is posted only in enciphered form.
    const auto key = AppSettings::current()->text("cardPasswordKey");
    const auto enciphered = key ? encipherCardPassword(cardPassword, *key) : std::nullopt;
    const std::string address = DownloadManager::addressOf("shop/index.php", "phone_vos", "pay_card");
    if (!enciphered || address.empty()) return refuseLater(std::move(done));
    DownloadManager::post(address,
                          orderedForm({{"membername", memberName},
                                       {"cardpwd", *enciphered},
                                       {"storeid", storeId},
                                       {"re_mode", "05"},
                                       {"re_type", "02"}}),
                          reading([done](const Reply& reply) {
                              // Any JSON object counts as a success here, whatever its result
                              // says. The caller receives the result text and has to decide from
                              // it whether the card was accepted.
                              Result<std::string> r;
                              r.errorText = reply.errorText;
                              if (reply.transportFailed || !reply.text) r.failure = Failure::network;
                              else if (!reply.json || !reply.json->is_object()) r.failure = Failure::notJson;
                              else r.value = reply.result;
                              done(r);
                          }));
}

// Reads one person of the referral scheme, for the lists of allies and for the single referrer.
// Absent texts stay unset, and the time is assigned only when "member_time" is present.
SchemeMember WalletClient::schemeMember(const Value& record) {
    SchemeMember m;
    m.avatar = text(record, "member_avatar");
    m.storeName = text(record, "store_name");
    m.memberName = text(record, "member_name");
    m.sex = text(record, "member_sex");
    m.gradeName = text(record, "sg_name");
    if (const auto time = text(record, "member_time")) m.time = std::strtoll(time->c_str(), nullptr, 10);
    return m;
}

namespace {

// The two endpoints spell the same parameters differently, with and without underscores. The flag
// given here must be the one given to schemeAddress, or the keys will not fit the script.
Value schemeQuery(bool owner, const std::string& memberName, const std::string& storeId) {
    return owner ? Value{{"member_name", memberName}, {"store_id", storeId}}
                 : Value{{"membername", memberName}, {"storeid", storeId}};
}

std::string schemeAddress(bool owner, const char* ownerOp, const char* memberOp, const Value& query) {
    return owner ? DownloadManager::addressOf("phoneapi/index.php", "qmr_tuiguang", ownerOp, query)
                 : DownloadManager::addressOf("mobile/index.php", "api_generalize", memberOp, query);
}

}  // namespace

void WalletClient::allies(bool owner, const std::string& memberName, const std::string& storeId,
                          const std::string& level, Callback<std::vector<SchemeMember>> done) {
    Value query = schemeQuery(owner, memberName, storeId);
    // Owners send the level under "level" and members under "tag"; the value itself is passed
    // unchanged.
    query[owner ? "level" : "tag"] = level;
    DownloadManager::get(schemeAddress(owner, "ally", "generalize_info", query), reading([done](const Reply& reply) {
        Result<std::vector<SchemeMember>> r;
        r.failure = reply.failure("ok", true);
        r.errorText = reply.errorText;
        if (r.ok() && !reply.datas.is_array()) r.failure = Failure::noDatas;
        if (r.ok())
            for (const auto& record : reply.datas)
                if (record.is_object()) r.value.push_back(schemeMember(record));
        done(r);
    }));
}

void WalletClient::allyCounts(const std::string& memberName, const std::string& storeId, Callback<AllyCounts> done) {
    Value query = schemeQuery(false, memberName, storeId);
    // Uses the members' operation that allies calls too, but the tag "number" asks for totals, so
    // datas must be an object and not a list. The owner operation is left empty because the false
    // flag means it is not used.
    query["tag"] = "number";
    DownloadManager::get(schemeAddress(false, "", "generalize_info", query), reading([done](const Reply& reply) {
        Result<AllyCounts> r;
        r.failure = reply.failure("ok", true);
        r.errorText = reply.errorText;
        if (r.ok() && !reply.datas.is_object()) r.failure = Failure::noDatas;
        if (r.ok()) r.value = {text(reply.datas, "first"), text(reply.datas, "second"), text(reply.datas, "third"),
                               text(reply.datas, "sum")};
        done(r);
    }));
}

void WalletClient::referrer(bool owner, const std::string& memberName, const std::string& storeId,
                            Callback<SchemeMember> done) {
    // Both variants answer with a single record, so datas has to be an object; an empty one gives
    // a success with nothing set.
    DownloadManager::get(schemeAddress(owner, "super", "superior_info", schemeQuery(owner, memberName, storeId)),
                         reading([done](const Reply& reply) {
                             Result<SchemeMember> r;
                             r.failure = reply.failure("ok", true);
                             r.errorText = reply.errorText;
                             if (r.ok() && !reply.datas.is_object()) r.failure = Failure::noDatas;
                             if (r.ok()) r.value = schemeMember(reply.datas);
                             done(r);
                         }));
}

void WalletClient::withdraw(WithdrawStep step, const WithdrawForm& form, Callback<std::string> done) {
    // The step's number indexes both tables: the first gives the tag to send, the second the reply
    // key to read. Step 2 sends "insert" and reads "residue". The enumerators must therefore run
    // from 0 to 2 in this order, and a new step needs an entry in both.
    static const char* const tags[] = {"info", "charge", "insert"};
    static const char* const values[] = {"total", "charge", "residue"};
    const int i = static_cast<int>(step);
    const std::string address = DownloadManager::addressOf("mobile/index.php", "api_generalize", "withdraw_cash");
    if (address.empty()) return refuseLater(std::move(done));
    Value fields{{"membername", form.memberName}, {"storeid", form.storeId}, {"key", form.key},
                 {"tag", tags[i]},                {"postal", form.amount},   {"truename", form.holder},
                 {"banknum", form.card}};
    // The tag is part of the signed fields, so each step has its own signature, and all seven
    // fields must be in place before this call.
    const Value signature = EncryptionAlgorithmGI::defaultAlgorithm()->encryptWithData(fields);
    fields["sign"] = signature.value("sign", "");
    fields["encrypt"] = signature.value("encrypt", "");
    const std::string key = values[i];
    DownloadManager::post(address, DownloadManager::formBodyInOrder(fields), reading([done, key](const Reply& reply) {
        Result<std::string> r;
        r.failure = reply.failure("ok", true);
        r.errorText = reply.errorText;
        if (r.ok()) {
            // The amount looked up depends on the step, and a reply without it is reported as
            // noDatas even when the server said "ok".
            if (const auto amount = text(reply.datas, key)) r.value = *amount;
            else r.failure = Failure::noDatas;
        }
        done(r);
    }));
}

}  // namespace api
