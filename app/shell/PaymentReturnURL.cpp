/*
 * Pulls the result code out of a payment return URL without parsing the result's format: the query
 * is percent-decoded, the key is searched as plain text, and the first run of digits after it is
 * taken.
 */
#include "shell/PaymentReturnURL.h"

#include <cctype>

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string percentDecoded(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // For %3D the digits are 3 and 13, giving 61, the equals sign. A percent sign with fewer
        // than two characters after it fails the bounds test and is copied.
        if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
            hexValue(text[i + 2]) >= 0) {
            out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i] == '+' ? ' ' : text[i];
        }
    }
    return out;
}

std::optional<std::string> paymentResultStatus(const std::string& url) {
    const auto scheme = url.find("://");
    const auto query = url.find('?');
    if (scheme == std::string::npos || query == std::string::npos) return std::nullopt;
    if (url.compare(scheme + 3, 7, "safepay") != 0) return std::nullopt;
    const std::string decoded = percentDecoded(url.substr(query + 1));
    static constexpr const char kKey[] = "resultStatus";
    const auto at = decoded.find(kKey);
    if (at == std::string::npos) return std::string();
    std::string digits;
    // Starts right behind the key, since sizeof also counts the terminating zero. If :"1234"
    // follows the key, the colon and quote are skipped and the closing quote ends the run.
    for (std::size_t i = at + sizeof(kKey) - 1; i < decoded.size() && digits.size() < 8; ++i) {
        if (std::isdigit(static_cast<unsigned char>(decoded[i])))
            digits += decoded[i];
        else if (!digits.empty())
            break;
    }
    return digits;
}
