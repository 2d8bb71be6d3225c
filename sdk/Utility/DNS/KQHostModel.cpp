/*
 * Converts a server host between its dictionary form and its fields, and builds addresses from
 * them. The ip is preferred over the domain wherever an address is built, and addressOnHost uses
 * the same rule to move a matching URL onto this host.
 */
#include "Utility/DNS/KQHostModel.h"

#include <strings.h>

#include <string_view>

#include "platform/net/Port.h"

KQHostModel::KQHostModel(const platform::Value& d) {
    if (!d.is_object()) return;
    // A value that is not a string is treated like an absent key, so protocol_ keeps its "http"
    // default in both cases.
    auto take = [&](const char* key, std::string& field) {
        auto it = d.find(key);
        if (it != d.end() && it->is_string()) field = it->get<std::string>();
    };
    take("domain", domain_);
    take("ip", ip_);
    take("port", port_);
    take("protocol", protocol_);
}

std::shared_ptr<KQHostModel> KQHostModel::initWithDictionary(const platform::Value& d) {
    return std::make_shared<KQHostModel>(d);
}

platform::Value KQHostModel::dictionaryFromModel() const {
    platform::Value d = platform::Value::object();
    if (!domain_.empty()) d["domain"] = domain_;
    if (!ip_.empty()) d["ip"] = ip_;
    if (!port_.empty()) d["port"] = port_;
    if (!protocol_.empty()) d["protocol"] = protocol_;
    return d;
}

std::optional<std::uint16_t> KQHostModel::portNumber() const { return platform::net::parsePort(port_); }

std::string KQHostModel::hostName() const { return ip_.empty() ? domain_ : ip_; }

std::string KQHostModel::serverPath() const { return protocol_ + "://" + hostName(); }

std::string KQHostModel::serverAppkeyPath() const {
    // Without a key the path still ends in "/".
    return serverPath() + "/" + urlAppkey_.value_or("");
}

bool KQHostModel::isUseHttps() const { return strcasecmp(protocol_.c_str(), "https") == 0; }

std::optional<std::string> KQHostModel::addressOnHost(const std::string& url) const {
    const auto scheme = url.find("://");
    if (scheme == std::string::npos || scheme == 0) return std::nullopt;
    const auto path = url.find('/', scheme + 3);
    if (path == std::string::npos) return std::nullopt;
    // The whole origin is compared: no user information, other port or longer name passes.
    const std::string_view origin(url.data(), path);
    auto sameOrigin = [&](const std::string& name) {
        const std::string base = protocol_ + "://" + name;
        return !name.empty() && origin.size() == base.size() &&
               strncasecmp(origin.data(), base.data(), base.size()) == 0;
    };
    // hostName() hides the domain once an ip is set, so the domain is tried separately.
    if (!sameOrigin(hostName()) && !sameOrigin(domain_)) return std::nullopt;
    return serverPath() + url.substr(path);
}
