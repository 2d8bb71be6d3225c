// Fuzz target for the resolver's host-list document as the client reads it: the document
// parser, the walk over its groups and hosts, and the port reader on every "port" text (which
// must agree with a plain reading of the digits).
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Utility/DNS/KQHostsDocument.h"
#include "platform/net/Port.h"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

void checkPort(const std::string& text) {
    auto port = platform::net::parsePort(text);
    bool digits = !text.empty() && text.size() <= 5;
    long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') digits = false;
        else if (value < 100000) value = value * 10 + (c - '0');
    }
    const bool valid = digits && value >= 1 && value <= 65535;
    check(port.has_value() == valid);
    if (valid) check(*port == value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using D = KQHostsDocument;
    checkPort(std::string(reinterpret_cast<const char*>(data), size > 8 ? 8 : size));
    int code = 0;
    std::string description;
    auto document = D::parse(platform::Data(data, data + size), &code, &description);
    if (!document) {
        check(code != 0);
        return 0;
    }
    auto root = document->root();
    (void)D::stringValue(D::firstChild(root, "file_version"));
    (void)D::stringValue(D::firstChild(root, "valid_before"));
    for (const char* group : {"resolver", "im", "rest"}) {
        for (auto host : D::children(D::firstChild(D::firstChild(root, group), "hosts"), "host")) {
            for (const char* field : {"domain", "ip", "protocol"}) (void)D::stringValue(D::firstChild(host, field));
            checkPort(D::stringValue(D::firstChild(host, "port")));
        }
    }
    return 0;
}
