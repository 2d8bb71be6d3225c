/*
 * Keeps the account's block list as one named privacy list on the server and reports its state to
 * the delegates. Blocking and unblocking take the privacy module's kept copy, change it and write
 * the whole list back, so they work only once the list, or word that there is none, has arrived.
 * Answers come as events on xmpp_queue; a list or a not-found answer updates blockedBuddyJIDs_
 * under buddyListLock_ before the delegates hear of it. The numbers given out through answeredFrom
 * let callers match those events to their calls.
 */
#include "Utility/IMCommon/XMPPManager/XMPPManager.h"
#include "Utility/IMCommon/XMPPManager/XMPPPrivacyQuery.h"

namespace {

using ErrorPtr = std::shared_ptr<KQError>;

ErrorPtr error(std::int64_t code, const char* key) { return KQError::errorWithCodeAndKey(code, key); }

}  // namespace

// Null means that the request was handed to the privacy module, not that the list is here; that
// comes later, in an event with a request number. answeredFrom may be null and stays untouched on
// an error.
std::shared_ptr<KQError> XMPPManager::fetchBlockedJids(std::uint64_t* answeredFrom) {
    auto privacy = xmppPrivacy();
    if (!privacy) return error(KQErrorNotLogin, "KQErrorNotLogin");
    const std::uint64_t request = privacy->retrieveListWithName(kBlockedListName);
    if (answeredFrom) *answeredFrom = request;
    return nullptr;
}

// The kept copy of "special" to change; nullopt when none has arrived in this session and the
// server has not said it has none: writing then would drop every entry on the server.
static std::optional<std::vector<XMPPElementPtr>> blockedItems(const XMPPPrivacy& privacy) {
    if (auto items = privacy.listWithName(XMPPManager::kBlockedListName)) return items;
    // A list known to be missing starts from no entries, which lets the first block create it. An
    // unknown list gives nullopt, which the callers turn into an error.
    if (privacy.isListMissing(XMPPManager::kBlockedListName)) return std::vector<XMPPElementPtr>{};
    return std::nullopt;
}

std::shared_ptr<KQError> XMPPManager::blockBuddy(const std::string& jid, const std::string& relationship,
                                                 std::uint64_t* answeredFrom) {
    if (jid.empty()) return error(KQErrorInvalidUsernameNULL, "KQErrorInvalidUsernameNULL");
    auto privacy = xmppPrivacy();
    if (!isConnected() || !privacy) return error(KQErrorServerNotReachable, "KQErrorServerNotReachable");
    auto items = blockedItems(*privacy);
    if (!items) return error(KQErrorBlockBuddyFailure, "KQErrorBlockBuddyFailure");
    const std::uint64_t write = privacy->setListWithName(kBlockedListName, addBlockJid(jid, *items, relationship));
    // One past the write's own number: a write numbered 7 gives 8, so a fetch numbered 6, sent
    // before the write, falls below it.
    if (answeredFrom) *answeredFrom = write + 1;
    return nullptr;
}

// The count below comes from the names last received and is taken before the removal: with one
// name left the default list is declined, with two it stays in use.
std::shared_ptr<KQError> XMPPManager::unblockBuddy(const std::string& jid, std::uint64_t* answeredFrom) {
    auto privacy = xmppPrivacy();
    if (!isConnected() || !privacy) return error(KQErrorServerNotReachable, "KQErrorServerNotReachable");
    auto items = blockedItems(*privacy);
    if (!items) return error(KQErrorUnblockBuddyFailure, "KQErrorUnblockBuddyFailure");
    // A list in use as the default cannot be removed: decline it before the last entry goes.
    if (blockedBuddyJIDs().size() < 2) privacy->declineDefaultList();
    const std::uint64_t write = privacy->setListWithName(kBlockedListName, removeBlockJid(jid, *items));
    if (answeredFrom) *answeredFrom = write + 1;
    return nullptr;
}

// Also true when the server has said it has no list, as blockBuddy and unblockBuddy can then work
// from an empty one.
bool XMPPManager::hasBlockedListCopy() const {
    auto privacy = xmppPrivacy();
    return privacy && blockedItems(*privacy).has_value();
}

std::vector<std::string> XMPPManager::blockedBuddyJIDs() const {
    platform::MutexLock lock(buddyListLock_);
    return blockedBuddyJIDs_;
}

// This and the three helpers below just forward to XMPPPrivacyItems, so a change to how entries
// are built or read belongs there.
XMPPElementPtr XMPPManager::elementWithBlockItem(const XMPPElementPtr& item) {
    return XMPPPrivacyItems::elementWithBlockItem(item);
}

std::vector<XMPPElementPtr> XMPPManager::addBlockJid(const std::string& jid, const std::vector<XMPPElementPtr>& items,
                                                     const std::string& relationship) {
    return XMPPPrivacyItems::addBlockJid(jid, items, relationship);
}

std::vector<XMPPElementPtr> XMPPManager::removeBlockJid(const std::string& jid,
                                                        const std::vector<XMPPElementPtr>& items) {
    return XMPPPrivacyItems::removeBlockJid(jid, items);
}

std::vector<std::string> XMPPManager::specialBuddiesUsernameWithElementItems(const std::vector<XMPPElementPtr>& items) {
    return XMPPPrivacyItems::specialBuddiesUsernameWithElementItems(items);
}

// Only code "404" becomes an error. Null can mean a missing element or another code, so it does
// not prove success.
std::shared_ptr<KQError> XMPPManager::errorWithXMLElement(const XMPPElementPtr& element) {
    if (element && element->attributeStringValueForName("code") == "404")
        return error(KQErrorNotFound, "KQErrorNotFound");
    return nullptr;
}

std::shared_ptr<KQError> XMPPManager::errorWithXMPPIQ(const XMPPIQPtr& iq) {
    return iq ? errorWithXMLElement(iq->elementForName("error")) : nullptr;
}

// ---- privacy-list events (on xmpp_queue) -------------------------------------------------------

void XMPPManager::xmppPrivacyDidReceiveListWithName(XMPPPrivacy& sender, const std::string& name,
                                                    const std::vector<XMPPElementPtr>& items,
                                                    std::uint64_t request) {
    if (name != kBlockedListName) return;
    // Asked only while the default is a different list, so later fetches do not repeat the two
    // requests.
    if (sender.defaultListName() != kBlockedListName) {
        sender.setDefaultListName(std::string(kBlockedListName));
        sender.setActiveListName(std::string(kBlockedListName));
    }
    auto jids = specialBuddiesUsernameWithElementItems(items);
    {
        platform::MutexLock lock(buddyListLock_);
        blockedBuddyJIDs_ = jids;
    }
    auto self = shared_from_this();
    delegates_.invoke(
        [self, jids, request](XMPPDelegate& d) { d.xmppDidFetchBlockedListSucceed(*self, jids, request); });
}

void XMPPManager::xmppPrivacyDidNotReceiveListWithName(XMPPPrivacy& /*sender*/, const std::string& name,
                                                       const XMPPIQPtr& errorIQ, std::int64_t failureCode,
                                                       std::uint64_t request) {
    if (name != kBlockedListName) return;
    ErrorPtr failure;
    if (errorIQ)
        failure = errorWithXMPPIQ(errorIQ);
    else if (failureCode == XMPPPrivacy::kFailureTimeout)
        failure = error(KQErrorServerTimeout, "KQErrorServerTimeout");
    else if (failureCode == XMPPPrivacy::kFailureDisconnected)
        failure = error(KQErrorNetworkNotConnected, "KQErrorNetworkNotConnected");
    // Only not-found empties the names, since it says the server holds no list. After a timeout or
    // a lost connection the last known names stay.
    if (failure && failure->errorCode() == KQErrorNotFound) {
        platform::MutexLock lock(buddyListLock_);
        blockedBuddyJIDs_.clear();
    }
    auto self = shared_from_this();
    delegates_.invoke(
        [self, failure, request](XMPPDelegate& d) { d.xmppDidFetchBlockedListFailure(*self, failure, request); });
}
