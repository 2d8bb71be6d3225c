#pragma once
// The shop pages' bridge to the app: addresses a page navigates to that begin with "cmd",
// "paywx" or "alipay" are requests to the app, never pages. readBridgeAddress tells what one
// asks for; nothing here acts. Page addresses are outside input: anything not in the pages'
// form reads as Malformed (the navigation is cancelled and nothing else happens).
#include <cstdint>
#include <string>
#include <vector>

namespace shop {

// "paywx://pay?data=": dropped before the comma-separated fields.
inline constexpr std::size_t kPayWXLeadIn = 17;
// "alipay://pay?data=": dropped from the decoded address before the order string.
inline constexpr std::size_t kAlipayLeadIn = 18;
// "cmd://": the command follows.
inline constexpr std::size_t kCommandLeadIn = 6;

struct WeChatPayFields {
    std::string nonceStr, package, partnerId, prepayId, sign;
    std::uint32_t timeStamp = 0;
};

struct BridgeRequest {
    enum Kind {
        Load,          // not a bridge address: the page loads
        Wait,          // cmd "wait": the wait indicator
        HideWait,      // any other cmd: hide the indicators
        PayWeChat,     // fields in `weChat`
        PayAlipay,     // order string in `order`
        AlipayClosed,  // an alipay address without the sign markers: the shop cannot take payment
        Malformed,     // cancelled, ignored; `why` says what was wrong
    };
    Kind kind = Load;
    std::string command;
    WeChatPayFields weChat;
    std::string order;
    std::string why;
};

BridgeRequest readBridgeAddress(const std::string& address);

// Strict percent-decoding: false on a "%" not followed by two hex digits.
bool percentDecode(const std::string& text, std::string& out);

// "scheme://host:port" of an absolute address, lower-cased, with the scheme's default port
// filled in; "" when the address has no scheme or host.
std::string addressOrigin(const std::string& address);

}  // namespace shop
