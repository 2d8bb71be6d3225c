// Fuzz target for how the roster store reads what the server sends: the input is one stanza's
// XML, a roster answer or push (each "item" applied, inside a population and again outside
// it) or a presence (applied to a user made for its sender). Every reading must hold up: users
// are keyed by bare JIDs with a user part, states stay in range, the pending flag follows its
// rule, and a user is online exactly when it has a primary resource.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "Utility/IMCommon/XMPPManager/XMPPRosterMemoryStorage.h"
#include "xmpp/XMPPIQ.h"
#include "xmpp/XMPPPresence.h"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

void checkStore(const XMPPRosterMemoryStorage& storage) {
    for (const auto& user : storage.unsortedUsers()) {
        check(user->jid.has_value());
        check(user->jid->isBareWithUser());
        check(storage.userForJID(*user->jid) != nullptr);
        const auto state = user->subscriptionState();
        check(state >= 0 && state <= 3);
        if (user->isPendingApproval()) check(user->ask == "subscribe" && (state == 0 || state == 2));
        check(user->isOnline() == (user->primaryResource() != nullptr));
        for (const auto& group : user->groups) check(!group.empty());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    auto element = XMPPElement::elementWithXMLString(input);
    if (!element) return 0;
    auto storage = std::make_shared<XMPPRosterMemoryStorage>();
    if (auto presence = XMPPPresence::presenceFromElement(element)) {
        if (auto from = presence->from()) {
            auto item = XMPPElement::elementWithName("item");
            item->addAttributeWithName("jid", from->bare());
            item->addAttributeWithName("subscription", "both");
            storage->handleRosterItem(*item);
        }
        storage->handlePresence(*presence);
        storage->handlePresence(*presence);
        checkStore(*storage);
        return 0;
    }
    auto query = element->elementForName("query", "jabber:iq:roster");
    if (!query) return 0;
    storage->beginRosterPopulation();
    for (const auto& item : query->elementsForName("item")) storage->handleRosterItem(*item);
    storage->endRosterPopulation();
    checkStore(*storage);
    for (const auto& item : query->elementsForName("item")) storage->handleRosterItem(*item);
    checkStore(*storage);
    return 0;
}
