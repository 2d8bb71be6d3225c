#include "platform/services/PaymentApps.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdio>
#include <mutex>
#include <utility>

#include "platform/NeverDestroyed.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/net/HTTPRequest.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/services/ServiceCallLog.h"

namespace platform::services {

namespace {

struct PaymentState {
    std::mutex mutex;
    PaymentApps::ReturnToApp returnToApp;
    PaymentApps::MerchantNotice notice;
    int weChatAnswer = 0;
    std::string alipayAnswer = "9000";
    bool weChatInstalled = true;
};

PaymentState& paymentState() {
    static NeverDestroyed<PaymentState> s;
    return *s;
}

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

void PaymentApps::setMerchantNotice(MerchantNotice notice) {
    std::lock_guard lock(paymentState().mutex);
    paymentState().notice = std::move(notice);
}

std::string PaymentApps::noticeSignature(const std::string& orderId, const std::string& merchantKey) {
    const std::string text = "order_sn=" + orderId + "&state=paid";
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
            request.startSynchronous();
            const auto answer = parseJSON(request.responseString());
            delivered(!request.failed() && request.responseStatusCode() / 100 == 2 && answer &&
                      answer->is_object() && answer->value("result", "") == "ok");
        });
    };
}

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

void PaymentApps::reset() {
    std::lock_guard lock(paymentState().mutex);
    paymentState().weChatAnswer = 0;
    paymentState().alipayAnswer = "9000";
    paymentState().weChatInstalled = true;
}

std::string PaymentApps::weChatReturnURL(const std::string& scheme, const std::string& orderId, int errCode) {
    return scheme + "://pay/?returnKey=" + net::HTTPRequest::percentEncode(orderId) + "&ret=" + std::to_string(errCode);
}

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
        const bool paid = weChatApp ? weChat == 0 : alipay == "9000";
        const std::string url = weChatApp ? weChatReturnURL(order.returnURL, order.orderId, weChat)
                                          : alipayReturnURL(order.returnURL, order.orderId, alipay);
        if (!paid || !notice) return returnToApp(url);
        notice(order.orderId, [url](bool delivered) {
            ServiceCallLog::record("PaymentApps.notice", Value{{"delivered", delivered}});
            DispatchQueue::main()->async([url] { returnToApp(url); });
        });
    });
}

}  // namespace platform::services
