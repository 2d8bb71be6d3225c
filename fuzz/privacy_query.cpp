// Fuzz target for the privacy-list answers as the server sends them and the blocked list's
// item building over what they carry: the input is one element's XML text; whatever list it
// yields is blocked into and unblocked from, and every item written must be one the next
// round reads back.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "Utility/IMCommon/XMPPManager/XMPPPrivacyQuery.h"
#include "xmpp/XMPPElement.h"
#include "xmpp/XMPPIQ.h"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto element = XMPPElement::elementWithXMLString(std::string_view(reinterpret_cast<const char*>(data), size));
    auto iq = XMPPIQ::iqFromElement(element);
    if (!iq) return 0;
    (void)XMPPPrivacyQuery::pushedListName(*iq);
    auto query = XMPPPrivacyQuery::fromIQ(*iq);
    if (!query) return 0;
    const std::string jid = "b@d";
    auto blocked = XMPPPrivacyItems::addBlockJid(jid, query->items, "from");
    check(!blocked.empty());
    for (const auto& item : blocked) check(XMPPPrivacyItems::elementWithBlockItem(item) != nullptr);
    auto jids = XMPPPrivacyItems::specialBuddiesUsernameWithElementItems(blocked);
    bool found = false;
    for (const auto& each : jids) found = found || each == jid;
    check(found);
    auto unblocked = XMPPPrivacyItems::removeBlockJid(jid, blocked);
    for (const auto& each : XMPPPrivacyItems::specialBuddiesUsernameWithElementItems(unblocked)) check(each != jid);
    return 0;
}
