// Fuzz target for how a room reads the stanzas of the service: the input is one stanza's XML
// (a room presence, an occupant-list answer, a configuration-form answer). Every reading must
// hold up and agree with itself.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Utility/IMCommon/XMPPManager/XMPPRoomStanzas.h"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    auto element = XMPPElement::elementWithXMLString(input);
    if (!element) return 0;

    if (auto presence = XMPPPresence::presenceFromElement(element)) {
        const auto info = XMPPReadRoomPresence(*presence);
        check(!info.hasJoinMarker || info.isError);
        check(!info.isLeaveRoom || (info.isUnavailable && !info.isDestroy && info.has(110) &&
                                    info.statusCodes.size() == 1));
        check(!info.isDestroy || info.isUnavailable);
        check(int(info.isError) + int(info.isAvailable) + int(info.isUnavailable) <= 1);
    }

    if (auto iq = XMPPIQ::iqFromElement(element)) {
        const std::string affiliation = XMPPAffiliationFromListId(iq->elementID());
        check(affiliation.empty() || affiliation == "admin" || affiliation == "member" || affiliation == "owner" ||
              affiliation == "outcast");
        for (const auto& occupant : XMPPOccupantsFromListAnswer(*iq)) {
            check(occupant != nullptr);
            if (occupant->jid) check(XMPPJID::jidWithString(occupant->jid->full()).has_value());
        }
        if (auto form = XMPPConfigurationFormOf(*iq)) {
            auto copy = form->copy();
            const bool found = XMPPSetFormFieldValue(copy, "muc#roomconfig_roomname", "renamed");
            if (found) {
                // The first such field with a value now holds the new name, and the form still
                // writes out and reads back.
                for (const auto& field : copy->elementsForName("field")) {
                    if (field->attributeStringValueForName("var").value_or("") != "muc#roomconfig_roomname") continue;
                    if (auto value = field->elementForName("value")) check(value->stringValue() == "renamed");
                    break;
                }
            }
            check(XMPPElement::elementWithXMLString(copy->compactXMLString()) != nullptr);
        }
    }
    return 0;
}
