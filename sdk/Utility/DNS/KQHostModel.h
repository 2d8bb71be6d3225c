#pragma once
// One server host of a host list.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/Value.h"

class KQHostModel {
public:
    KQHostModel() = default;
    // Keys "domain", "ip", "port", "protocol"; an absent key leaves the field as it is.
    explicit KQHostModel(const platform::Value& dictionary);
    static std::shared_ptr<KQHostModel> initWithDictionary(const platform::Value& dictionary);
    // The four keys, each only when its value is non-empty.
    platform::Value dictionaryFromModel() const;

    const std::string& domain() const { return domain_; }
    void setDomain(std::string v) { domain_ = std::move(v); }
    const std::string& ip() const { return ip_; }
    void setIp(std::string v) { ip_ = std::move(v); }
    const std::string& port() const { return port_; }
    void setPort(std::string v) { port_ = std::move(v); }
    const std::string& protocol() const { return protocol_; }
    void setProtocol(std::string v) { protocol_ = std::move(v); }
    const std::optional<std::string>& urlAppkey() const { return urlAppkey_; }
    void setUrlAppkey(std::optional<std::string> v) { urlAppkey_ = std::move(v); }

    // The port as a number: nullopt when it is empty or not a port (see platform::net::parsePort).
    std::optional<std::uint16_t> portNumber() const;
    // ip when non-empty, else domain.
    std::string hostName() const;
    // "<protocol>://<hostName>"
    std::string serverPath() const;
    // "<serverPath>/<urlAppkey>"
    std::string serverAppkeyPath() const;
    // protocol is "https" in any case.
    bool isUseHttps() const;
    // The URL moved onto serverPath() when its scheme, host and port are this host's (by
    // hostName() or domain, either case) and a path follows them; nullopt for any other URL.
    std::optional<std::string> addressOnHost(const std::string& url) const;

private:
    std::string domain_;
    std::string ip_;
    std::string port_;
    std::string protocol_ = "http";
    std::optional<std::string> urlAppkey_;
};
