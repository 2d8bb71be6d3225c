#pragma once
// An XMPP address "user@domain/resource", kept in its prepared (canonical) form: the user part
// through nodeprep, the domain through nameprep (both lower-cased), the resource through
// resourceprep. Immutable value.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

enum XMPPJIDCompareOptions : unsigned {
    XMPPJIDCompareUser = 1,
    XMPPJIDCompareDomain = 2,
    XMPPJIDCompareResource = 4,
    XMPPJIDCompareBare = 3,
    XMPPJIDCompareFull = 7,
};

class XMPPJID {
public:
    // nullopt when the text is not a valid JID (empty domain, empty user before "@",
    // empty resource after "/", a part that fails its preparation or is too long).
    static std::optional<XMPPJID> jidWithString(std::string_view str);
    // The text with its resource replaced by the given one.
    static std::optional<XMPPJID> jidWithString(std::string_view str, std::string_view resource);
    static std::optional<XMPPJID> jidWithUser(std::string_view user, std::string_view domain,
                                              std::string_view resource);

    const std::string& user() const { return user_; }
    const std::string& domain() const { return domain_; }
    const std::string& resource() const { return resource_; }

    // "user@domain" (or "domain").
    std::string bare() const;
    // "user@domain/resource" (the bare form when there is no resource).
    std::string full() const;

    XMPPJID bareJID() const;
    XMPPJID domainJID() const;
    // nullopt when the resource fails its preparation.
    std::optional<XMPPJID> jidWithNewResource(std::string_view resource) const;

    bool isBare() const { return resource_.empty(); }
    bool isBareWithUser() const { return !user_.empty() && resource_.empty(); }
    bool isFull() const { return !resource_.empty(); }
    bool isFullWithUser() const { return !user_.empty() && !resource_.empty(); }
    bool isServer() const { return user_.empty(); }

    bool isEqualToJID(const XMPPJID& other) const { return *this == other; }
    bool isEqualToJID(const XMPPJID& other, unsigned options) const;

    bool operator==(const XMPPJID& other) const = default;

    // The preparation profiles, exposed for the SASL layer and tests; nullopt when the text is
    // refused by the profile.
    static std::optional<std::string> nodeprep(std::string_view s);
    static std::optional<std::string> nameprep(std::string_view s);
    static std::optional<std::string> resourceprep(std::string_view s);
    static std::optional<std::string> saslprep(std::string_view s);

private:
    XMPPJID() = default;
    std::string user_;
    std::string domain_;
    std::string resource_;
};

template <>
struct std::hash<XMPPJID> {
    std::size_t operator()(const XMPPJID& jid) const noexcept {
        return std::hash<std::string>()(jid.full());
    }
};
