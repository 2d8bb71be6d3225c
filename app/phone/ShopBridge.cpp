/*
 * Parses the addresses a shop page navigates to and reduces page addresses to comparable origins.
 * readBridgeAddress picks a reader by prefix, and each reader returns a filled BridgeRequest or
 * one marked Malformed with the reason. Lead-ins are dropped by length alone, so their text beyond
 * the prefix is not compared. The functions share no state and can be called in whatever order
 * suits the caller.
 */
#include "phone/ShopBridge.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace shop {
namespace {

bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// Gives -1 for a character that is not a hex digit; percentDecode relies on that to refuse bad
// escapes.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

BridgeRequest malformed(std::string why) {
    BridgeRequest r;
    r.kind = BridgeRequest::Malformed;
    r.why = std::move(why);
    return r;
}

// Empty fields are kept so that positions hold: "a,,b" gives three fields, and an empty text gives
// one empty field.
std::vector<std::string> splitCommas(const std::string& text) {
    std::vector<std::string> out;
    std::size_t from = 0;
    for (;;) {
        const auto comma = text.find(',', from);
        out.push_back(text.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
        if (comma == std::string::npos) return out;
        from = comma + 1;
    }
}

BridgeRequest readPayWX(const std::string& address) {
    // substr throws when its start lies past the end, so the length has to be tested first.
    if (address.size() < kPayWXLeadIn) return malformed("paywx address shorter than its lead-in");
    const auto fields = splitCommas(address.substr(kPayWXLeadIn));
    // Indices 1 to 6 are used, so seven fields are needed. Field 0 and whatever follows field 6
    // are ignored.
    if (fields.size() < 7) return malformed("paywx address with fewer than seven fields");
    // The time stamp is a decimal that must fit 32 bits unsigned; a wrapped value would sign
    // a different request.
    const std::string& stamp = fields[5];
    std::uint32_t time = 0;
    const auto [end, ec] = std::from_chars(stamp.data(), stamp.data() + stamp.size(), time);
    // Requiring the parse to end at the last character refuses "12x"; 4294967296 is refused
    // through ec as out of range.
    if (stamp.empty() || ec != std::errc() || end != stamp.data() + stamp.size())
        return malformed("paywx time stamp not a 32-bit number");
    BridgeRequest r;
    r.kind = BridgeRequest::PayWeChat;
    r.weChat = {fields[1], fields[2], fields[3], fields[4], fields[6], time};
    return r;
}

// Works on two forms of the address: the markers and the sign come from the raw text, the rest of
// the order from the decoded text. The order then gets the raw sign back, still percent-encoded,
// in place of its decoded one.
BridgeRequest readAlipay(const std::string& address) {
    static const std::string signAt = "&sign=", signTypeAt = "&sign_type";
    const auto sign = address.find(signAt);
    const auto signType = address.find(signTypeAt);
    std::string decoded;
    if (!percentDecode(address, decoded)) return malformed("alipay address with bad percent-encoding");
    if (decoded.size() < kAlipayLeadIn) return malformed("alipay address shorter than its lead-in");
    if (sign == std::string::npos || signType == std::string::npos) {
        BridgeRequest r;
        r.kind = BridgeRequest::AlipayClosed;
        return r;
    }
    // The raw sign lies between the encoded quotes: "&sign=%22" ... "%22&sign_type".
    const std::size_t rawFrom = sign + signAt.size() + 3;
    // The positions are unsigned, so signType - 3 must not go below zero. With "&sign=" at 40 and
    // "&sign_type" at 60, the raw sign runs from 49 up to 57, eight characters.
    if (signType < sign || signType < 3 || rawFrom > signType - 3)
        return malformed("alipay address with \"&sign_type\" before its sign");
    const std::string rawSign = address.substr(rawFrom, signType - 3 - rawFrom);

    std::string order = decoded.substr(kAlipayLeadIn);
    const auto open = order.find("&sign=\"");
    // The marker "&sign=\"" is 7 characters long, so open + 7 is the first character of the sign
    // and the search for its closing quote starts there.
    const auto close = open == std::string::npos ? std::string::npos : order.find("\"&sign_type", open + 7);
    if (open == std::string::npos || close == std::string::npos) {
        BridgeRequest r;
        r.kind = BridgeRequest::AlipayClosed;
        return r;
    }
    order.replace(open + 7, close - (open + 7), rawSign);
    std::replace(order.begin(), order.end(), '+', ' ');
    BridgeRequest r;
    r.kind = BridgeRequest::PayAlipay;
    r.order = std::move(order);
    return r;
}

}  // namespace

bool percentDecode(const std::string& text, std::string& out) {
    out.clear();
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // Both digits must lie inside the text: "%4" at the end fails here. On failure out keeps
        // what was decoded so far, so callers should use it only after true.
        if (i + 2 >= text.size()) return false;
        const int high = hexValue(text[i + 1]), low = hexValue(text[i + 2]);
        if (high < 0 || low < 0) return false;
        out += char(high * 16 + low);
        i += 2;
    }
    return true;
}

BridgeRequest readBridgeAddress(const std::string& address) {
    if (startsWith(address, "cmd")) {
        if (address.size() < kCommandLeadIn) return malformed("cmd address shorter than its lead-in");
        BridgeRequest r;
        r.command = address.substr(kCommandLeadIn);
        r.kind = r.command == "wait" ? BridgeRequest::Wait : BridgeRequest::HideWait;
        return r;
    }
    if (startsWith(address, "paywx")) return readPayWX(address);
    if (startsWith(address, "alipay")) return readAlipay(address);
    return {};
}

std::string addressOrigin(const std::string& address) {
    const auto colon = address.find("://");
    if (colon == std::string::npos || colon == 0) return {};
    std::string scheme = address.substr(0, colon);
    // An odd character in the scheme means that "://" was found later in the text, for example
    // inside a query, so the address is not absolute.
    for (char c : scheme)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return {};
    std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
    const std::size_t hostFrom = colon + 3;
    const std::size_t hostEnd = address.find_first_of("/?#", hostFrom);
    std::string authority = address.substr(hostFrom, hostEnd == std::string::npos ? std::string::npos : hostEnd - hostFrom);
    // User information never makes a host.
    if (authority.find('@') != std::string::npos) return {};
    std::string host = authority, port;
    const auto portColon = authority.rfind(':');
    // A "]" after the last colon means the colon belongs to a bracketed IPv6 host: "[::1]" has no
    // port, while "[::1]:8080" has one.
    if (portColon != std::string::npos && authority.find(']', portColon) == std::string::npos) {
        host = authority.substr(0, portColon);
        port = authority.substr(portColon + 1);
        if (port.empty() || !std::all_of(port.begin(), port.end(), [](unsigned char c) { return std::isdigit(c); }))
            return {};
    }
    if (host.empty()) return {};
    std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return std::tolower(c); });
    if (port.empty()) {
        if (scheme == "http") port = "80";
        else if (scheme == "https") port = "443";
        else return {};
    }
    // At most five digits reach stoul, so it cannot overflow. Printing the number again drops
    // leading zeros, so ports 0443 and 443 compare equal.
    if (port.size() > 5 || std::stoul(port) > 65535) return {};
    return scheme + "://" + host + ":" + std::to_string(std::stoul(port));
}

}  // namespace shop
