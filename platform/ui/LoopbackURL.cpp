/*
 * Decides from the text alone, with no name lookup, whether a URL points at this machine.
 * hostOfURL cuts out the host in lower case, and isLoopbackURL compares that with fixed names or
 * the 127 form.
 */
#include "platform/ui/LoopbackURL.h"

#include <algorithm>
#include <cctype>

namespace ui {

std::string hostOfURL(std::string_view url) {
    const auto scheme = url.find("://");
    if (scheme == std::string_view::npos || scheme == 0) return {};
    std::string_view rest = url.substr(scheme + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    // The last '@' ends the user part, so "localhost@other:80" gives "other".
    if (const auto at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
    std::string host;
    // A bracketed IPv6 host holds colons, so it is cut at ']' and not at a port colon.
    if (!rest.empty() && rest.front() == '[') {
        const auto close = rest.find(']');
        if (close == std::string_view::npos) return {};
        host = std::string(rest.substr(1, close - 1));
    } else {
        host = std::string(rest.substr(0, rest.find(':')));
    }
    std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return host;
}

bool isLoopbackURL(std::string_view url) {
    const std::string host = hostOfURL(url);
    if (host == "localhost" || host == "::1") return true;
    // 127.a.b.c with four decimal parts.
    if (host.rfind("127.", 0) != 0) return false;
    int parts = 2, digits = 0;  // "127" and the part being read
    for (std::size_t i = 4; i < host.size(); ++i) {
        if (host[i] == '.') {
            if (digits == 0) return false;
            ++parts;
            digits = 0;
        } else if (std::isdigit(static_cast<unsigned char>(host[i])) && digits < 3) {
            ++digits;
        } else {
            return false;
        }
    }
    return parts == 4 && digits > 0;
}

}  // namespace ui
