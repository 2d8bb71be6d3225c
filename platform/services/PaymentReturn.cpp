/*
 * Takes apart what a payment app sends back. A return URL goes through paymentReturnQuery, which
 * checks its form and decodes the query, and the decoded text can then go to paymentResultDigits
 * for the status. Plain key=value queries are read with paymentQueryValue instead, which takes the
 * text still encoded.
 */
#include "platform/services/PaymentReturn.h"

namespace platform::services {

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string paymentPercentDecoded(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both digits must lie inside the text and be hexadecimal, otherwise the '%' is copied
        // alone. "%41+b%4" becomes "A b%4".
        if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
            out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i] == '+' ? ' ' : text[i];
        }
    }
    return out;
}

// Splitting comes before decoding, so an encoded '&' or '=' stays inside its value: "a=1&b=x%26y"
// gives "x&y" for "b". The first match wins, and parts without '=' are skipped.
std::string paymentQueryValue(const std::string& query, const std::string& key) {
    std::size_t start = 0;
    while (start <= query.size()) {
        std::size_t end = query.find('&', start);
        if (end == std::string::npos) end = query.size();
        const std::string part = query.substr(start, end - start);
        const std::size_t eq = part.find('=');
        if (eq != std::string::npos && paymentPercentDecoded(part.substr(0, eq)) == key)
            return paymentPercentDecoded(part.substr(eq + 1));
        // After the last part this is one past the size, which ends the loop.
        start = end + 1;
    }
    return {};
}

std::optional<std::string> paymentReturnQuery(const std::string& url) {
    const auto scheme = url.find("://");
    const auto query = url.find('?');
    if (scheme == std::string::npos || query == std::string::npos || url.compare(scheme + 3, 8, "safepay/") != 0)
        return std::nullopt;
    return paymentPercentDecoded(url.substr(query + 1));
}

std::string paymentResultDigits(const std::string& decoded) {
    static constexpr const char kKey[] = "resultStatus";
    const auto at = decoded.find(kKey);
    if (at == std::string::npos) return {};
    std::string digits;
    // sizeof counts the terminator, hence the -1. For `resultStatus":"9000",` the punctuation
    // before the digits is skipped, and the quote after them ends the run at "9000".
    for (std::size_t i = at + sizeof(kKey) - 1; i < decoded.size() && digits.size() < 8; ++i) {
        if (decoded[i] >= '0' && decoded[i] <= '9') digits += decoded[i];
        else if (!digits.empty()) break;
    }
    return digits;
}

}  // namespace platform::services
