/*
 * Parses, normalizes and compares JIDs of the form user@domain/resource. Text is split by
 * jidWithString() and passed to jidWithUser(), which runs each part through its own stringprep
 * profile and refuses the whole JID if one part fails. Printable ASCII takes a short path without
 * ICU; everything else goes through prepare(). Since the parts are stored in normalized form,
 * later comparisons are plain string comparisons.
 */
#include "xmpp/XMPPJID.h"

#include <mutex>
#include <vector>

#include <unicode/usprep.h>
#include <unicode/ustring.h>

namespace {

// Applies to each part separately, in UTF-8 bytes after preparation rather than in characters.
constexpr std::size_t kMaxPartBytes = 1023;

const UStringPrepProfile* profile(UStringPrepProfileType type) {
    // Opened once per profile; ICU profiles are immutable and safe to share between threads.
    static const UStringPrepProfile* profiles[USPREP_RFC4518_LDAP_CI + 1] = {};
    static std::once_flag once[USPREP_RFC4518_LDAP_CI + 1];
    // A profile that fails to open is stored as null and not tried again, so prepare() with that
    // type keeps returning nullopt.
    std::call_once(once[type], [type] {
        UErrorCode status = U_ZERO_ERROR;
        UStringPrepProfile* p = usprep_openByType(type, &status);
        profiles[type] = U_SUCCESS(status) ? p : nullptr;
    });
    return profiles[type];
}

// Accepts 0x21 to 0x7E. Space, control characters and DEL are left to the ICU profiles, and an
// empty string counts as plain.
bool isPlainAscii(std::string_view s) {
    for (char c : s) {
        auto u = static_cast<unsigned char>(c);
        if (u < 0x21 || u >= 0x7F) return false;
    }
    return true;
}

std::optional<std::string> prepare(std::string_view in, UStringPrepProfileType type) {
    if (in.empty()) return std::string();
    const UStringPrepProfile* prep = profile(type);
    if (prep == nullptr) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    int32_t len16 = 0;
    // First pass only measures: with no buffer ICU reports an overflow and sets len16, so that
    // status is expected. Malformed UTF-8 fails here and gives nullopt.
    u_strFromUTF8(nullptr, 0, &len16, in.data(), static_cast<int32_t>(in.size()), &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return std::nullopt;
    std::vector<UChar> src(static_cast<std::size_t>(len16) + 1);
    status = U_ZERO_ERROR;
    u_strFromUTF8(src.data(), len16 + 1, nullptr, in.data(), static_cast<int32_t>(in.size()), &status);
    if (U_FAILURE(status)) return std::nullopt;
    // A first guess at the size, since mapping and normalization can lengthen the text: 10 units
    // get room for 56. If that is too small, outLen holds the length needed and the call is
    // repeated once.
    std::vector<UChar> dest(static_cast<std::size_t>(len16) * 4 + 16);
    UParseError parseError;
    status = U_ZERO_ERROR;
    // USPREP_ALLOW_UNASSIGNED lets through code points that stringprep's old Unicode version does
    // not know, instead of failing on them.
    int32_t outLen = usprep_prepare(prep, src.data(), len16, dest.data(),
                                    static_cast<int32_t>(dest.size()), USPREP_ALLOW_UNASSIGNED,
                                    &parseError, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        dest.resize(static_cast<std::size_t>(outLen) + 1);
        status = U_ZERO_ERROR;
        outLen = usprep_prepare(prep, src.data(), len16, dest.data(),
                                static_cast<int32_t>(dest.size()), USPREP_ALLOW_UNASSIGNED,
                                &parseError, &status);
    }
    if (U_FAILURE(status)) return std::nullopt;
    int32_t len8 = 0;
    status = U_ZERO_ERROR;
    u_strToUTF8(nullptr, 0, &len8, dest.data(), outLen, &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return std::nullopt;
    // Sized to exactly len8 bytes, with no room ICU can use for a terminator; the resulting "not
    // terminated" status is a warning, not a failure.
    std::string out(static_cast<std::size_t>(len8), '\0');
    status = U_ZERO_ERROR;
    u_strToUTF8(out.data(), len8, nullptr, dest.data(), outLen, &status);
    if (U_FAILURE(status) && status != U_STRING_NOT_TERMINATED_WARNING) return std::nullopt;
    return out;
}

}  // namespace

// Lower-cases the user part, so "Bob" becomes "bob", and refuses the characters that would make
// the written JID ambiguous or that nodeprep forbids. An empty user gives an empty string, not a
// failure.
std::optional<std::string> XMPPJID::nodeprep(std::string_view s) {
    if (isPlainAscii(s)) {
        std::string out;
        out.reserve(s.size());
        for (char c : s) {
            if (c == '"' || c == '&' || c == '\'' || c == '/' || c == ':' || c == '<' || c == '>' ||
                c == '@') {
                return std::nullopt;
            }
            out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        }
        return out;
    }
    auto out = prepare(s, USPREP_RFC3920_NODEPREP);
    if (!out) return out;
    // Checked on the output because normalization can turn other characters into these, such as
    // the full-width U+FF20 into '@'. Going byte by byte is fine: UTF-8 bytes of non-ASCII
    // characters are all 0x80 or above.
    for (char c : *out) {
        if (c == '"' || c == '&' || c == '\'' || c == '/' || c == ':' || c == '<' || c == '>' ||
            c == '@' || c == ' ') {
            return std::nullopt;
        }
    }
    return out;
}

std::optional<std::string> XMPPJID::nameprep(std::string_view s) {
    if (isPlainAscii(s)) {
        std::string out;
        out.reserve(s.size());
        for (char c : s) {
            if (c == '@' || c == '/') return std::nullopt;
            out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        }
        return out;
    }
    auto out = prepare(s, USPREP_RFC3491_NAMEPREP);
    if (!out) return out;
    for (char c : *out) {
        // The cast matters where char is signed: bytes of non-ASCII characters would be negative
        // and count as below 0x20, refusing every international domain.
        if (static_cast<unsigned char>(c) <= 0x20 || c == '@' || c == '/') return std::nullopt;
    }
    return out;
}

// Case is kept, unlike in the user and domain, and '/' and '@' are allowed, so "Home" and "home"
// are different resources.
std::optional<std::string> XMPPJID::resourceprep(std::string_view s) {
    if (isPlainAscii(s)) return std::string(s);
    return prepare(s, USPREP_RFC3920_RESOURCEPREP);
}

std::optional<std::string> XMPPJID::saslprep(std::string_view s) {
    if (isPlainAscii(s)) return std::string(s);
    return prepare(s, USPREP_RFC4013_SASLPREP);
}

std::optional<XMPPJID> XMPPJID::jidWithUser(std::string_view user, std::string_view domain,
                                            std::string_view resource) {
    // Drops one trailing root dot, so "example.com." and "example.com" give the same JID. A lone
    // "." is left as it is.
    if (domain.size() > 1 && domain.back() == '.') domain.remove_suffix(1);
    if (domain.empty()) return std::nullopt;
    auto u = nodeprep(user);
    auto d = nameprep(domain);
    auto r = resourceprep(resource);
    // The domain is tested again after preparation because characters that map to nothing, such as
    // a soft hyphen, can leave it empty. User and resource may be empty.
    if (!u || !d || !r || d->empty()) return std::nullopt;
    if (u->size() > kMaxPartBytes || d->size() > kMaxPartBytes || r->size() > kMaxPartBytes) {
        return std::nullopt;
    }
    XMPPJID jid;
    jid.user_ = std::move(*u);
    jid.domain_ = std::move(*d);
    jid.resource_ = std::move(*r);
    return jid;
}

std::optional<XMPPJID> XMPPJID::jidWithString(std::string_view str) {
    std::string_view rest = str;
    std::string_view resource;
    // The first '/' is cut off before looking for '@', since a resource may contain both:
    // "a@b/c@d/e" gives user "a", domain "b" and resource "c@d/e". A separator with nothing beside
    // it, as in "b/" or "@b", is refused.
    auto slash = str.find('/');
    if (slash != std::string_view::npos) {
        resource = str.substr(slash + 1);
        rest = str.substr(0, slash);
        if (resource.empty()) return std::nullopt;
    }
    std::string_view user;
    std::string_view domain = rest;
    auto at = rest.find('@');
    if (at != std::string_view::npos) {
        user = rest.substr(0, at);
        // A second '@' stays in the domain, where nameprep() refuses it: "a@b@c" fails.
        domain = rest.substr(at + 1);
        if (user.empty()) return std::nullopt;
    }
    return jidWithUser(user, domain, resource);
}

// A resource in the string must itself be valid, but is then replaced: "a@b/x" with "y" gives
// "a@b/y". An empty new resource gives the bare JID.
std::optional<XMPPJID> XMPPJID::jidWithString(std::string_view str, std::string_view resource) {
    auto jid = jidWithString(str);
    if (!jid) return jid;
    return jidWithUser(jid->user_, jid->domain_, resource);
}

std::string XMPPJID::bare() const {
    if (user_.empty()) return domain_;
    return user_ + "@" + domain_;
}

std::string XMPPJID::full() const {
    if (resource_.empty()) return bare();
    return bare() + "/" + resource_;
}

XMPPJID XMPPJID::bareJID() const {
    XMPPJID jid = *this;
    jid.resource_.clear();
    return jid;
}

XMPPJID XMPPJID::domainJID() const {
    XMPPJID jid;
    jid.domain_ = domain_;
    return jid;
}

// Only the resource is prepared and measured, as user and domain already went through that. An
// empty resource gives the bare JID; a refused one gives nullopt and leaves this object unchanged.
std::optional<XMPPJID> XMPPJID::jidWithNewResource(std::string_view resource) const {
    auto r = resourceprep(resource);
    if (!r || r->size() > kMaxPartBytes) return std::nullopt;
    XMPPJID jid = *this;
    jid.resource_ = std::move(*r);
    return jid;
}

// Compares only the parts whose bits are set in options; with no bits set, any two JIDs are equal.
bool XMPPJID::isEqualToJID(const XMPPJID& other, unsigned options) const {
    if ((options & XMPPJIDCompareUser) && user_ != other.user_) return false;
    if ((options & XMPPJIDCompareDomain) && domain_ != other.domain_) return false;
    if ((options & XMPPJIDCompareResource) && resource_ != other.resource_) return false;
    return true;
}
