/*
 * Plays a payment app from hand-off to return. handOff works on the main queue: it copies the
 * configured answers and the merchant notice, turns them into a return URL, waits for the notice
 * if the order is paid, and then calls the registered open function. Hooks, answers and keys share
 * one mutex-guarded state, and callbacks run after that mutex is released. The signature checks
 * are separate from handOff, which relies on the signatureValid flag the order arrives with.
 */
#include "platform/services/PaymentApps.h"

#include <openssl/evp.h>
#include <openssl/crypto.h>
#include <openssl/hmac.h>

#include <cstdio>
#include <mutex>
#include <utility>

#include "platform/NeverDestroyed.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/net/HTTPRequest.h"
#include "platform/services/AlipayOrderSignature.h"
#include "platform/services/ServiceCallLog.h"

namespace platform::services {

namespace {

// One mutex guards all the fields. The starting answers, 0 and "9000", are the two values handOff
// counts as paid, and reset() repeats these literals, so change both places together.
struct PaymentState {
    std::mutex mutex;
    PaymentApps::ReturnToApp returnToApp;
    PaymentApps::MerchantNotice notice;
    int weChatAnswer = 0;
    std::string alipayAnswer = "9000";
    bool weChatInstalled = true;
    std::string weChatMerchantKey;
    std::string alipayPublicKey;
};

PaymentState& paymentState() {
    static NeverDestroyed<PaymentState> s;
    return *s;
}

// The function is copied under the lock and called after it. The mutex is not recursive, so an
// open function that called back into a setter here would deadlock if the lock were still held.
// The return is recorded even when no function is registered.
void returnToApp(const std::string& url) {
    PaymentApps::ReturnToApp open;
    {
        std::lock_guard lock(paymentState().mutex);
        open = paymentState().returnToApp;
    }
    ServiceCallLog::record("PaymentApps.return", Value{{"url", url}});
    if (open) open(url);
}

}  // namespace

void PaymentApps::setReturnToApp(ReturnToApp open) {
    std::lock_guard lock(paymentState().mutex);
    paymentState().returnToApp = std::move(open);
}

// An empty notice is allowed: handOff then returns to the app straight away, even for a paid
// order.
void PaymentApps::setMerchantNotice(MerchantNotice notice) {
    std::lock_guard lock(paymentState().mutex);
    paymentState().notice = std::move(notice);
}

// SHA-256 gives 32 bytes, so the result is 64 characters. "%02x" keeps the leading zero of a small
// byte (10 becomes "0a"), and digits has room for two characters and the terminator.
static std::string paymentHmacHex(const std::string& text, const std::string& merchantKey) {
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha256(), merchantKey.data(), static_cast<int>(merchantKey.size()),
         reinterpret_cast<const unsigned char*>(text.data()), text.size(), mac, &length);
    std::string hex;
    char digits[3];
    for (unsigned int i = 0; i < length; ++i) {
        std::snprintf(digits, sizeof digits, "%02x", mac[i]);
        hex += digits;
    }
    return hex;
}

// The order id is signed as given, not percent-encoded. httpMerchantNotice encodes it in the form
// body, so the receiver has to decode the field before it recomputes this value.
std::string PaymentApps::noticeSignature(const std::string& orderId, const std::string& merchantKey) {
    return paymentHmacHex("order_sn=" + orderId + "&state=paid", merchantKey);
}

// The field order is part of the signed text. Swapping two fields changes the result, so both
// sides must join them in exactly this order.
std::string PaymentApps::weChatSignature(const std::string& partnerId, const std::string& prepayId,
                                         const std::string& package, const std::string& nonceStr,
                                         const std::string& timeStamp, const std::string& merchantKey) {
    return paymentHmacHex("noncestr=" + nonceStr + "&package=" + package + "&partnerid=" + partnerId + "&prepayid=" +
                       prepayId + "&timestamp=" + timeStamp,
                   merchantKey);
}

void PaymentApps::setWeChatMerchantKey(std::string key) {
    std::lock_guard lock(paymentState().mutex);
    paymentState().weChatMerchantKey = std::move(key);
}

void PaymentApps::setAlipayPublicKey(std::string publicPem) {
    std::lock_guard lock(paymentState().mutex);
    paymentState().alipayPublicKey = std::move(publicPem);
}

bool PaymentApps::weChatRequestSigned(const std::string& partnerId, const std::string& prepayId,
                                      const std::string& package, const std::string& nonceStr,
                                      const std::string& timeStamp, const std::string& sign) {
    std::string key;
    {
        std::lock_guard lock(paymentState().mutex);
        key = paymentState().weChatMerchantKey;
    }
    // HMAC also accepts an empty key, so without this test a signature made with an empty key
    // would match while no key is set.
    if (key.empty()) return false;
    const std::string expected = weChatSignature(partnerId, prepayId, package, nonceStr, timeStamp, key);
    // CRYPTO_memcmp reads the same number of bytes from both sides, so the sizes have to be
    // compared first. Its running time does not depend on where the texts differ. The expected
    // text is lower-case, so upper-case hexadecimal does not match.
    return sign.size() == expected.size() && CRYPTO_memcmp(sign.data(), expected.data(), sign.size()) == 0;
}

bool PaymentApps::alipayOrderSigned(const std::string& orderString) {
    std::string key;
    {
        std::lock_guard lock(paymentState().mutex);
        key = paymentState().alipayPublicKey;
    }
    return AlipayOrderSignature::verify(orderString, key);
}

// The returned function owns copies of the address and key, so it can be kept and called for many
// orders. Each call signs on the caller's thread and sends on the global queue.
PaymentApps::MerchantNotice PaymentApps::httpMerchantNotice(std::string address, std::string merchantKey) {
    return [address = std::move(address), key = std::move(merchantKey)](const std::string& orderId,
                                                                       std::function<void(bool)> delivered) {
        const std::string body = "order_sn=" + net::HTTPRequest::percentEncode(orderId) +
                                 "&state=paid&sign=" + noticeSignature(orderId, key);
        DispatchQueue::global()->async([address, body, delivered = std::move(delivered)] {
            net::HTTPRequest request(address);
            request.setRequestMethod("POST");
            request.addRequestHeader("Content-Type", "application/x-www-form-urlencoded");
            request.setPostBody(Data(body.begin(), body.end()));
            request.setTimeOutSeconds(10);
            // Blocks this global-queue worker until the exchange ends, which is why the request is
            // not made on the caller's thread.
            request.startSynchronous();
            const auto answer = parseJSON(request.responseString());
            // Integer division accepts the whole 2xx range: 204 / 100 is 2, 302 / 100 is 3. The
            // body must parse before it is read, so the order of the tests matters. `delivered`
            // runs on this worker thread and must not be empty.
            delivered(!request.failed() && request.responseStatusCode() / 100 == 2 && answer &&
                      answer->is_object() && answer->value("result", "") == "ok");
        });
    };
}

// handOff reads this when its queued block runs, so a change made before that turn still applies
// to an order already handed over.
void PaymentApps::setWeChatAnswer(int errCode) {
    std::lock_guard lock(paymentState().mutex);
    paymentState().weChatAnswer = errCode;
}

void PaymentApps::setAlipayAnswer(std::string resultStatus) {
    std::lock_guard lock(paymentState().mutex);
    paymentState().alipayAnswer = std::move(resultStatus);
}

void PaymentApps::setWeChatInstalled(bool installed) {
    std::lock_guard lock(paymentState().mutex);
    paymentState().weChatInstalled = installed;
}

bool PaymentApps::weChatInstalled() {
    std::lock_guard lock(paymentState().mutex);
    return paymentState().weChatInstalled;
}

// The two payment keys also stay as they were set.
void PaymentApps::reset() {
    std::lock_guard lock(paymentState().mutex);
    paymentState().weChatAnswer = 0;
    paymentState().alipayAnswer = "9000";
    paymentState().weChatInstalled = true;
}

std::string PaymentApps::weChatReturnURL(const std::string& scheme, const std::string& orderId, int errCode) {
    return scheme + "://pay/?returnKey=" + net::HTTPRequest::percentEncode(orderId) + "&ret=" + std::to_string(errCode);
}

// The whole JSON text is encoded as one query, with no key=value pairs. paymentReturnQuery looks
// for the "safepay/" part and decodes the rest, and paymentResultDigits then finds the status
// after "resultStatus".
std::string PaymentApps::alipayReturnURL(const std::string& scheme, const std::string& orderId,
                                         const std::string& resultStatus) {
    const Value result{{"memo", Value{{"resultStatus", resultStatus},
                                      {"result", "out_trade_no=" + orderId},
                                      {"memo", ""}}},
                       {"requestType", "safepay"}};
    return scheme + "://safepay/?" + net::HTTPRequest::percentEncode(toJSONString(result));
}

void PaymentApps::handOff(PaymentOrder order) {
    DispatchQueue::main()->async([order = std::move(order)] {
        MerchantNotice notice;
        int weChat = 0;
        std::string alipay;
        {
            std::lock_guard lock(paymentState().mutex);
            notice = paymentState().notice;
            weChat = paymentState().weChatAnswer;
            alipay = paymentState().alipayAnswer;
        }
        const bool weChatApp = order.app == PaymentApp::weChat;
        // Both answers are overwritten, whichever app the order is for, so a configured "paid"
        // cannot carry an order with a bad signature past the test below.
        if (!order.signatureValid) {
            weChat = -1;
            alipay = "4000";
        }
        const bool paid = weChatApp ? weChat == 0 : alipay == "9000";
        const std::string url = weChatApp ? weChatReturnURL(order.returnURL, order.orderId, weChat)
                                          : alipayReturnURL(order.returnURL, order.orderId, alipay);
        if (!paid || !notice) return returnToApp(url);
        // The app is reopened whether or not delivery succeeded; the outcome is just recorded. The
        // callback holds its own copy of the URL because it may run after this block has ended,
        // and it goes back to the main queue because a notice may answer on another thread.
        notice(order.orderId, [url](bool delivered) {
            ServiceCallLog::record("PaymentApps.notice", Value{{"delivered", delivered}});
            DispatchQueue::main()->async([url] { returnToApp(url); });
        });
    });
}

}  // namespace platform::services
