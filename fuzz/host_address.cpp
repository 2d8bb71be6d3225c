// Fuzz target for the check of a download URL from a message against the REST host: the input
// read as a URL against hosts named by IP and by domain. A URL that is taken keeps its path and
// names the host's own origin; its new address is the host's followed by that path.
#include <strings.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Utility/DNS/KQHostModel.h"
#include "platform/Value.h"

namespace {

[[noreturn]] void fail(const char* what, const std::string& url) {
    std::fprintf(stderr, "%s: %s\n", what, url.c_str());
    std::abort();
}

bool startsWithIgnoringCase(const std::string& text, const std::string& prefix) {
    return text.size() >= prefix.size() && strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

void check(const KQHostModel& host, const std::string& url) {
    const auto address = host.addressOnHost(url);
    if (!address) return;
    const std::string base = host.serverPath();
    if (address->compare(0, base.size(), base) != 0 || address->size() <= base.size() || (*address)[base.size()] != '/')
        fail("the address is not on the host", url);
    const std::string path = address->substr(base.size());
    if (url.size() < path.size() || url.compare(url.size() - path.size(), path.size(), path) != 0)
        fail("the path changed", url);
    const std::string origin = url.substr(0, url.size() - path.size());
    const std::string byName = host.protocol() + "://" + host.hostName();
    const std::string byDomain = host.protocol() + "://" + host.domain();
    const bool named = (origin.size() == byName.size() && startsWithIgnoringCase(origin, byName)) ||
                       (!host.domain().empty() && origin.size() == byDomain.size() && startsWithIgnoringCase(origin, byDomain));
    if (!named) fail("another origin was taken", url);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const KQHostModel byAddress(
        platform::Value{{"ip", "127.0.0.1:8443"}, {"domain", "rest.example"}, {"protocol", "https"}});
    static const KQHostModel byDomain(platform::Value{{"domain", "rest.example:8080"}, {"protocol", "http"}});
    const std::string url(reinterpret_cast<const char*>(data), size);
    check(byAddress, url);
    check(byDomain, url);
    return 0;
}
