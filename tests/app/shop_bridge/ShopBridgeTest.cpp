// Reading the shop pages' bridge addresses: each form, the lead-ins, and what is refused.
#include <gtest/gtest.h>

#include "phone/ShopBridge.h"

namespace {

using shop::BridgeRequest;
using shop::readBridgeAddress;

TEST(ShopBridge, KindsByPrefix) {
    struct Case {
        const char* address;
        BridgeRequest::Kind kind;
    } cases[] = {
        {"cmd://wait", BridgeRequest::Wait},
        {"cmd://done", BridgeRequest::HideWait},
        {"cmd://", BridgeRequest::HideWait},
        {"cmd:/", BridgeRequest::Malformed},
        {"cmd", BridgeRequest::Malformed},
        {"CMD://wait", BridgeRequest::Load},
        {"http://127.0.0.1/alipay://x", BridgeRequest::Load},
        {"http://127.0.0.1/cmd://wait", BridgeRequest::Load},
        {"paywx://pay?data=", BridgeRequest::Malformed},
        {"paywx://pay", BridgeRequest::Malformed},
        {"paywx://pay?data=a,b,c,d,e,1", BridgeRequest::Malformed},
        {"paywx://pay?data=a,b,c,d,e,notnumber,g", BridgeRequest::Malformed},
        {"paywx://pay?data=a,b,c,d,e,4294967296,g", BridgeRequest::Malformed},
        {"alipay://p", BridgeRequest::Malformed},
        {"alipay://pay?data=partner%3D1%ZZ", BridgeRequest::Malformed},
        {"alipay://pay?data=partner%3D1%2", BridgeRequest::Malformed},
        {"alipay://pay?data=partner=%221%22&total_fee=%225%22", BridgeRequest::AlipayClosed},
        {"alipay://pay?data=a=1&sign=%22x%22", BridgeRequest::AlipayClosed},
        {"alipay://pay?data=a=1&sign_type=%22RSA%22&sign=%22x%22", BridgeRequest::Malformed},
        {"alipay://pay?data=a=1&sign=&sign_type=%22RSA%22", BridgeRequest::Malformed},
    };
    for (const auto& c : cases) {
        const auto r = readBridgeAddress(c.address);
        EXPECT_EQ(r.kind, c.kind) << c.address;
        if (r.kind == BridgeRequest::Malformed) EXPECT_FALSE(r.why.empty()) << c.address;
    }
    EXPECT_EQ(readBridgeAddress("cmd://hide").command, "hide");
}

TEST(ShopBridge, WeChatFieldsAsTheyStandInTheAddress) {
    const auto r = readBridgeAddress("paywx://pay?data=wxapp,n%20once,Sign=WXPay,1900000109,wx201,1700000000,C3%2B5,extra");
    ASSERT_EQ(r.kind, BridgeRequest::PayWeChat);
    EXPECT_EQ(r.weChat.nonceStr, "n%20once");
    EXPECT_EQ(r.weChat.package, "Sign=WXPay");
    EXPECT_EQ(r.weChat.partnerId, "1900000109");
    EXPECT_EQ(r.weChat.prepayId, "wx201");
    EXPECT_EQ(r.weChat.timeStamp, 1700000000u);
    EXPECT_EQ(r.weChat.sign, "C3%2B5");
}

TEST(ShopBridge, AlipayKeepsTheSignEncodedAndDecodesTheRest) {
    // The page's order: partner="2088"&subject="A+B shoes"&sign="<sign, form-encoded>"&sign_type="RSA",
    // its quotes and blanks percent-encoded into the address.
    const std::string address =
        "alipay://pay?data=partner=%222088%22&subject=%22A+B%20shoes%22"
        "&sign=%22ab%2Bc%2Fd%3D%3D%22&sign_type=%22RSA%22";
    const auto r = readBridgeAddress(address);
    ASSERT_EQ(r.kind, BridgeRequest::PayAlipay) << r.why;
    EXPECT_EQ(r.order, "partner=\"2088\"&subject=\"A B shoes\"&sign=\"ab%2Bc%2Fd%3D%3D\"&sign_type=\"RSA\"");
}

TEST(ShopBridge, OriginOfAddresses) {
    struct Case {
        const char* address;
        const char* origin;
    } cases[] = {
        {"http://127.0.0.1:8080/application/mobile.php?s=/", "http://127.0.0.1:8080"},
        {"HTTP://LocalHost/x", "http://localhost:80"},
        {"https://example.com", "https://example.com:443"},
        {"http://127.0.0.1:8080@evil.test/", ""},
        {"http://127.0.0.1:99999/", ""},
        {"http://127.0.0.1:80x/", ""},
        {"cmd://wait", ""},
        {"about:blank", ""},
        {"file:///etc/passwd", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(shop::addressOrigin(c.address), c.origin) << c.address;
}

}  // namespace
