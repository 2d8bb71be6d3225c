// The session manager's roster part: the roster operations the chat manager calls, the roster
// cache of XMPPBuddyData records and roster groups, and the buddy events read from the roster
// module's and store's events (all on xmpp_queue).
#include <algorithm>
#include <cmath>
#include <map>

#include "Utility/DNS/KQConfigManager.h"
#include "Utility/IMCommon/XMPPManager/XMPPManager.h"
#include "Utility/IMCommon/XMPPManager/XMPPRoster.h"
#include "Utility/IMCommon/XMPPManager/XMPPRosterMemoryStorage.h"

namespace {

constexpr const char* kMUCUserNamespace = "http://jabber.org/protocol/muc#user";

// Hands the roster module's and store's events to the manager (registered on xmpp_queue).
class RosterListener : public XMPPRosterDelegate, public XMPPRosterMemoryStorageDelegate {
public:
    // The manager keeps this listener in rosterListener_, so a strong pointer back would keep both
    // alive for good. Each event locks the weak pointer first: the manager lives through the call,
    // and events after its end are dropped.
    explicit RosterListener(std::weak_ptr<XMPPManager> manager) : manager_(std::move(manager)) {}

    void xmppRosterDidReceivePresenceSubscriptionRequest(XMPPRoster&, const XMPPPresencePtr& presence) override {
        if (auto m = manager_.lock()) m->xmppRosterDidReceivePresenceSubscriptionRequest(presence);
    }
    void xmppRosterDidAcceptedByBuddy(XMPPRoster&, const XMPPJID& bareJid) override {
        if (auto m = manager_.lock()) m->xmppRosterDidAcceptedByBuddy(bareJid);
    }
    void xmppRosterDidRemovedByBuddy(XMPPRoster&, const XMPPJID& bareJid) override {
        if (auto m = manager_.lock()) m->xmppRosterDidRemovedByBuddy(bareJid);
    }
    void xmppRosterIsUpToDate(XMPPRoster&) override {
        if (auto m = manager_.lock()) m->xmppRosterIsUpToDate();
    }
    void xmppRosterDidPopulate(XMPPRosterMemoryStorage& storage) override {
        if (auto m = manager_.lock()) m->xmppRosterDidPopulate(storage);
    }
    void xmppRosterDidAddUser(XMPPRosterMemoryStorage&, const XMPPUserPtr& user) override {
        if (auto m = manager_.lock()) m->xmppRosterDidAddUser(user);
    }
    void xmppRosterDidUpdateUser(XMPPRosterMemoryStorage&, const XMPPUserPtr& user) override {
        if (auto m = manager_.lock()) m->xmppRosterDidUpdateUser(user);
    }
    void xmppRosterDidRemoveUser(XMPPRosterMemoryStorage&, const XMPPUserPtr& user) override {
        if (auto m = manager_.lock()) m->xmppRosterDidRemoveUser(user);
    }
    void xmppRosterDidAddResource(XMPPRosterMemoryStorage&, const XMPPUserPtr& user) override {
        if (auto m = manager_.lock()) m->xmppRosterDidChangeResource(user);
    }
    void xmppRosterDidRemoveResource(XMPPRosterMemoryStorage&, const XMPPUserPtr& user) override {
        if (auto m = manager_.lock()) m->xmppRosterDidChangeResource(user);
    }

private:
    std::weak_ptr<XMPPManager> manager_;
};

// Turns a null record into an empty list, so that delegates do not find a null among the changed
// records.
std::vector<XMPPBuddyDataPtr> withRecord(const XMPPBuddyDataPtr& record) {
    return record ? std::vector<XMPPBuddyDataPtr>{record} : std::vector<XMPPBuddyDataPtr>{};
}

}  // namespace

// ---- set-up ----------------------------------------------------------------------------------

void XMPPManager::configureRoster(XMPPRoster& roster, const std::shared_ptr<XMPPMUC>& muc) {
    // Presences of the stream's rooms stay out of the roster, and so does any other room's
    // occupant presence (a room left a moment ago still sends some).
    std::weak_ptr<XMPPMUC> weakMuc = muc;
    roster.setRoomPresenceFilter([weakMuc](const XMPPPresence& presence) {
        if (auto module = weakMuc.lock(); module && module->isMUCRoomPresence(presence)) return true;
        return presence.elementForName("x", kMUCUserNamespace) != nullptr;
    });
    // Weak, so that the function kept by the roster does not keep the manager alive. Once the
    // manager is gone the lookup answers false.
    std::weak_ptr<XMPPManager> weak = weak_from_this();
    roster.setOwnRequestLookup([weak](const XMPPJID& bareJid) {
        auto self = weak.lock();
        return self && self->hasOwnRequestTo(bareJid);
    });
}

std::shared_ptr<platform::DelegateBase> XMPPManager::rosterListener() {
    // Made on first use and then reused, so repeated calls give the same pointer. The manager must
    // already be held by a shared_ptr, as weak_from_this would otherwise give the listener an
    // empty pointer.
    platform::MutexLock lock(buddyCacheLock_);
    if (!rosterListener_) rosterListener_ = std::make_shared<RosterListener>(weak_from_this());
    return rosterListener_;
}

// ---- operations ------------------------------------------------------------------------------

bool XMPPManager::withRoster(const std::function<void(XMPPRoster&)>& call) {
    // False means that nothing was attempted; true means that the call was handed to the roster
    // module, not that the server agreed.
    if (!isConnected()) return false;
    auto roster = xmppRoster();
    if (!roster) return false;
    // The block captures by reference, so this depends on runOnXmppQueue finishing it before it
    // returns.
    runOnXmppQueue([&] { call(*roster); });
    return true;
}

// A jid that does not parse is passed on as nullopt and the result is still true, since withRoster
// does not look at what the call did. The shorter overloads end here with isAccept false.
bool XMPPManager::addBuddy(const std::string& jid, const std::string& message, const std::vector<std::string>& groups,
                           bool isAccept) {
    return withRoster([&](XMPPRoster& r) { r.addUser(XMPPJID::jidWithString(jid), groups, message, isAccept); });
}

bool XMPPManager::addBuddy(const std::string& jid, const std::string& message, const std::vector<std::string>& groups) {
    return addBuddy(jid, message, groups, false);
}

bool XMPPManager::addBuddy(const std::string& jid, const std::string& message) { return addBuddy(jid, message, {}); }

bool XMPPManager::removeBuddy(const std::string& jid, bool removeFromRemoteParty) {
    return withRoster([&](XMPPRoster& r) {
        if (removeFromRemoteParty)
            r.removeUser(XMPPJID::jidWithString(jid));
        else
            r.unsubscribePresenceFromUser(XMPPJID::jidWithString(jid));
    });
}

bool XMPPManager::acceptBuddyRequest(const std::string& jid, bool addToRoster) {
    return withRoster(
        [&](XMPPRoster& r) { r.acceptPresenceSubscriptionRequestFrom(XMPPJID::jidWithString(jid), addToRoster); });
}

bool XMPPManager::rejectBuddyRequest(const std::string& jid, const std::string& /*reason*/) {
    return withRoster([&](XMPPRoster& r) { r.rejectPresenceSubscriptionRequestFrom(XMPPJID::jidWithString(jid)); });
}

// Null means that the fetch has started; the records follow through xmppRosterDidPopulate. A
// missing roster module gives the same error as a refused fetch.
std::shared_ptr<KQError> XMPPManager::fetchBuddyList() {
    auto roster = xmppRoster();
    if (roster && roster->fetchRoster()) return nullptr;
    return KQError::errorWithCodeAndKey(KQErrorHasFetchedBuddyList, "KQErrorHasFetchedBuddyList");
}

// Methods ending in Locked expect the caller to hold buddyCacheLock_ and do not take it
// themselves.
XMPPBuddyDataPtr XMPPManager::cachedBuddyLocked(const std::string& jid) const {
    auto it = buddyIndex_.find(jid);
    return it == buddyIndex_.end() ? nullptr : it->second;
}

// buddyCache_ keeps the order and buddyIndex_ finds a record by JID; the two must hold the same
// pointers. A known JID is replaced in its place, a new one goes to the end. The record must not
// be null.
void XMPPManager::putBuddyLocked(const XMPPBuddyDataPtr& record) {
    const std::string jid = record->jid();
    auto& slot = buddyIndex_[jid];
    if (slot)
        std::replace(buddyCache_.begin(), buddyCache_.end(), slot, record);
    else
        buddyCache_.push_back(record);
    // Set last, because until here slot holds the old pointer that std::replace looks for in the
    // vector.
    slot = record;
}

XMPPBuddyDataPtr XMPPManager::eraseBuddyLocked(const std::string& jid) {
    auto it = buddyIndex_.find(jid);
    if (it == buddyIndex_.end()) return nullptr;
    auto record = it->second;
    buddyIndex_.erase(it);
    std::erase(buddyCache_, record);
    return record;
}

// Changes a copy and swaps it in, so records already handed out by buddyList() stay as they were:
// a caller holding one with state 0 still sees 0 after the cache moves to 1. The change must leave
// the JID alone, or the copy would be filed under a second key beside the old record.
XMPPBuddyDataPtr XMPPManager::changeBuddyLocked(const std::string& jid,
                                                const std::function<void(XMPPBuddyData&)>& change) {
    auto cached = cachedBuddyLocked(jid);
    if (!cached) return nullptr;
    auto changed = cached->copy();
    change(*changed);
    putBuddyLocked(changed);
    return changed;
}

std::vector<XMPPBuddyDataPtr> XMPPManager::buddyList() const {
    platform::MutexLock lock(buddyCacheLock_);
    return buddyCache_;
}

// Fills gaps only: known JIDs keep their cached record, and of two new records with one JID the
// first stays. No event is raised.
void XMPPManager::appendBuddyList(const std::vector<XMPPBuddyDataPtr>& records) {
    platform::MutexLock lock(buddyCacheLock_);
    for (const auto& record : records)
        if (record && !cachedBuddyLocked(record->jid())) putBuddyLocked(record);
}

// The marks in removedByBuddy_ go too, as they refer to buddies of the list being dropped. The
// first lock is released before the second is taken, so no lock order arises between them.
void XMPPManager::clearBuddyList() {
    {
        platform::MutexLock lock(buddyCacheLock_);
        buddyCache_.clear();
        buddyIndex_.clear();
        removedByBuddy_.clear();
    }
    platform::MutexLock lock(groupListLock_);
    groupList_.clear();
}

std::vector<XMPPBuddyGroupData> XMPPManager::buddyGroupList() const {
    platform::MutexLock lock(groupListLock_);
    return groupList_;
}

// The add, update and remove handlers run this first, before their early returns, so the version
// is stored even when a change raises no event. A roster without a version stores "".
void XMPPManager::updateRosterVersion() {
    auto roster = xmppRoster();
    if (!roster) return;
    KQConfigManager::shareManager()->setRosterVersion(roster->rosterVersion().value_or(""));
}

// A pending request or state 1 or 3 counts; an unknown buddy does not. The roster gets here
// through the lookup set in configureRoster, and buddyCacheLock_ is taken, so calls into the
// roster that may lead here belong outside that lock.
bool XMPPManager::hasOwnRequestTo(const XMPPJID& bareJid) const {
    const std::string jid = bareJid.bare();
    platform::MutexLock lock(buddyCacheLock_);
    auto record = cachedBuddyLocked(jid);
    if (!record) return false;
    const auto state = record->subscriptionState();
    return record->isPendingApproval() || state == 1 || state == 3;
}

// ---- records and groups ----------------------------------------------------------------------

XMPPBuddyDataPtr XMPPManager::createBuddyFromRosterUser(const XMPPUserMemoryStorageObject& user) {
    // Null for a user without a JID and for the user name "admin", which thus stays out of the
    // buddy list; callers have to handle null.
    if (!user.jid || user.jid->user() == "admin") return nullptr;
    auto record = XMPPBuddyData::data();
    record->setNickname(user.nickname);
    record->setJid(user.jid->bare());
    record->setIsOnline(user.isOnline());
    record->setIsPendingApproval(user.isPendingApproval());
    record->setSubscriptionState(user.subscriptionState());
    if (const auto* primary = user.primaryResource()) {
        if (primary->jid && !primary->jid->resource().empty()) record->setResource(primary->jid->resource());
        // Seconds become milliseconds, rounded to the nearest: 12.3456 gives 12345.6, plus 0.5 is
        // 12346.1, and floor leaves 12346. A plain cast would cut it to 12345.
        record->setLastResourceUpdateTime(static_cast<std::int64_t>(std::floor(primary->presenceDate * 1000.0 + 0.5)));
    }
    record->setGroups(user.groups);
    return record;
}

std::vector<XMPPBuddyDataPtr> XMPPManager::loadBuddyList(const std::vector<XMPPUserPtr>& users) {
    std::vector<XMPPBuddyDataPtr> records;
    records.reserve(users.size());
    for (const auto& user : users)
        if (auto record = user ? createBuddyFromRosterUser(*user) : nullptr) records.push_back(std::move(record));
    return records;
}

// Works from the cache, not the store, so it must run after the cache is filled and without
// buddyCacheLock_ held, as it takes that lock itself. A buddy in groups A and B is listed in both.
std::vector<XMPPBuddyGroupData> XMPPManager::loadGroupList() const {
    std::map<std::string, std::vector<std::string>> members;
    std::vector<std::string> ungrouped;
    {
        platform::MutexLock lock(buddyCacheLock_);
        for (const auto& record : buddyCache_) {
            const std::string jid = record->jid();
            const auto groups = record->groups();
            if (groups.empty()) {
                if (!jid.empty()) ungrouped.push_back(jid);
                continue;
            }
            for (const auto& name : groups) {
                auto& list = members[name];
                if (!jid.empty()) list.push_back(jid);
            }
        }
    }
    // This group exists even when nobody is ungrouped. The map then hands the groups over sorted
    // by name.
    members["default"] = std::move(ungrouped);
    std::vector<XMPPBuddyGroupData> groups;
    groups.reserve(members.size());
    for (auto& [name, list] : members) groups.push_back(XMPPBuddyGroupData{name, std::move(list)});
    return groups;
}

// A null record changes nothing, yet the event still goes out, with the full list and no changed
// records.
void XMPPManager::buddyListUpdated(const XMPPBuddyDataPtr& record, bool isAdded) {
    std::vector<XMPPBuddyDataPtr> copy;
    {
        platform::MutexLock lock(buddyCacheLock_);
        if (record) {
            if (isAdded)
                putBuddyLocked(record);
            else
                eraseBuddyLocked(record->jid());
        }
        // Taken under the same lock as the change, so the list shown to the delegates includes it.
        // They are called after the lock is released and may ask for buddyList() themselves.
        copy = buddyCache_;
    }
    auto self = shared_from_this();
    delegates_.invoke([self, copy, changed = withRecord(record), isAdded](XMPPDelegate& d) {
        d.xmppDidUpdateBuddyList(*self, copy, changed, isAdded);
    });
}

// Delegates hear of this only when a new group appears. A member added to or taken from an
// existing group changes groupList_ without an event, and a group that loses its last member stays
// in the list.
void XMPPManager::groupListUpdated(const XMPPBuddyDataPtr& record, bool isAdded) {
    if (!record) return;
    const std::string jid = record->jid();
    bool created = false;
    std::vector<XMPPBuddyGroupData> snapshot;
    {
        platform::MutexLock lock(groupListLock_);
        for (const auto& name : record->groups()) {
            auto it = std::find_if(groupList_.begin(), groupList_.end(),
                                   [&](const XMPPBuddyGroupData& g) { return g.groupName == name; });
            if (isAdded) {
                if (it == groupList_.end()) {
                    groupList_.push_back(XMPPBuddyGroupData{name, {}});
                    it = std::prev(groupList_.end());
                    created = true;
                }
                auto& members = it->members;
                if (!jid.empty() && std::find(members.begin(), members.end(), jid) == members.end())
                    members.push_back(jid);
            } else if (it != groupList_.end()) {
                std::erase(it->members, jid);
            }
        }
        if (created) snapshot = groupList_;
    }
    if (!created) return;
    auto self = shared_from_this();
    delegates_.invoke([self, snapshot](XMPPDelegate& d) { d.xmppDidUpdateGroupList(*self, snapshot); });
}

// ---- roster module events ----------------------------------------------------------------------

void XMPPManager::xmppRosterDidReceivePresenceSubscriptionRequest(const XMPPPresencePtr& presence) {
    const std::string from = presence->fromStr();
    const std::string status = presence->status();
    // An empty status becomes nullopt, so delegates can tell a request without a message.
    std::optional<std::string> message = status.empty() ? std::nullopt : std::optional<std::string>(status);
    auto self = shared_from_this();
    delegates_.invoke([self, from, message](XMPPDelegate& d) { d.xmppDidReceiveBuddyRequest(*self, from, message); });
}

void XMPPManager::xmppRosterDidAcceptedByBuddy(const XMPPJID& bareJid) {
    const std::string jid = bareJid.bare();
    {
        platform::MutexLock lock(buddyCacheLock_);
        changeBuddyLocked(jid, [](XMPPBuddyData& r) { r.setSubscriptionState(1); });
    }
    auto self = shared_from_this();
    delegates_.invoke([self, jid](XMPPDelegate& d) { d.xmppDidAcceptedByBuddy(*self, jid); });
}

void XMPPManager::xmppRosterDidRemovedByBuddy(const XMPPJID& bareJid) {
    const std::string jid = bareJid.bare();
    {
        platform::MutexLock lock(buddyCacheLock_);
        eraseBuddyLocked(jid);
        // Leaves a mark for xmppRosterDidAddUser. With the buddy gone from the store, the push
        // that follows looks like a new user, and the mark lets that handler recognise it. It is
        // set before the store is touched, so it is there when the push is handled.
        removedByBuddy_.insert(jid);
    }
    if (auto storage = xmppRosterStorage()) storage->removeUserForJID(bareJid);
    auto self = shared_from_this();
    delegates_.invoke([self, jid](XMPPDelegate& d) { d.xmppDidRemovedByBuddy(*self, jid); });
}

void XMPPManager::xmppRosterIsUpToDate() {
    auto self = shared_from_this();
    delegates_.invoke([self](XMPPDelegate& d) { d.xmppBuddyListIsUpToData(*self); });
}

// ---- store events ------------------------------------------------------------------------------

void XMPPManager::xmppRosterDidPopulate(XMPPRosterMemoryStorage& storage) {
    auto records = loadBuddyList(storage.unsortedUsers());
    {
        platform::MutexLock lock(buddyCacheLock_);
        buddyCache_.clear();
        buddyIndex_.clear();
        removedByBuddy_.clear();
        for (const auto& record : records) putBuddyLocked(record);
    }
    // Comes after the scope above, since loadGroupList takes buddyCacheLock_ itself;
    // groupListLock_ is then held only for the swap.
    auto groups = loadGroupList();
    {
        platform::MutexLock lock(groupListLock_);
        groupList_ = std::move(groups);
    }
    auto self = shared_from_this();
    delegates_.invoke([self, records](XMPPDelegate& d) { d.xmppDidFetchedBuddyList(*self, records); });
}

void XMPPManager::xmppRosterDidAddUser(const XMPPUserPtr& user) {
    updateRosterVersion();
    auto record = createBuddyFromRosterUser(*user);
    // A null record skips the checks and ends in a list event without changed records;
    // groupListUpdated ignores it.
    if (record) {
        XMPPBuddyDataPtr cached;
        bool echo = false;
        {
            // The mark is used up by the first push for this JID, whatever that push says. One
            // that shows a pending request or a state other than 0 is no echo and goes on as an
            // ordinary add.
            platform::MutexLock lock(buddyCacheLock_);
            cached = cachedBuddyLocked(record->jid());
            // The push that follows a buddy's cancellation, seen after the buddy was removed
            // here: it leaves the buddy out, in the store as in the list.
            echo = removedByBuddy_.erase(record->jid()) > 0 && !cached && !record->isPendingApproval() &&
                   record->subscriptionState() == 0;
        }
        if (echo) {
            if (auto storage = xmppRosterStorage(); storage && user->jid) storage->removeUserForJID(*user->jid);
            return;
        }
        // The cached record was waiting for approval, and the new one is neither pending nor
        // beyond state 0: the request was turned down, so the delegates get a rejection in place
        // of an add.
        if (cached && cached->isPendingApproval() && !record->isPendingApproval() && record->subscriptionState() == 0) {
            auto self = shared_from_this();
            delegates_.invoke([self, jid = cached->jid()](XMPPDelegate& d) { d.xmppDidRejectedByBuddy(*self, jid); });
            return;
        }
    }
    buddyListUpdated(record, true);
    groupListUpdated(record, true);
}

void XMPPManager::xmppRosterDidUpdateUser(const XMPPUserPtr& user) {
    updateRosterVersion();
    if (!user->jid) return;
    const std::string jid = user->jid->bare();
    enum { Rejected, Accepted, Updated } outcome;
    XMPPBuddyDataPtr cached;
    {
        platform::MutexLock lock(buddyCacheLock_);
        removedByBuddy_.erase(jid);  // the cancellation's push came before the buddy was removed
        cached = cachedBuddyLocked(jid);
        if (!cached) return;
        const auto state = user->subscriptionState();
        const bool pending = user->isPendingApproval();
        // Judged against the old record, so it must come before changeBuddyLocked. From a pending
        // record, no longer pending with state 0 is Rejected, state 3 is Accepted and state 1 is
        // Updated; a record that was not pending and comes with state 0 is Updated as well.
        if (cached->isPendingApproval() && !pending && state == 0)
            outcome = Rejected;
        else if (state == 2 || state == 3)
            outcome = Accepted;
        else
            outcome = Updated;
        // Only these three fields are carried over; the other fields stay as cached. The changed
        // copy takes the place of cached, so the Updated event shows the new values.
        cached = changeBuddyLocked(jid, [&](XMPPBuddyData& r) {
            r.setNickname(user->nickname);
            r.setIsPendingApproval(pending);
            r.setSubscriptionState(state);
        });
    }
    auto self = shared_from_this();
    switch (outcome) {
        case Rejected:
            delegates_.invoke([self, jid](XMPPDelegate& d) { d.xmppDidRejectedByBuddy(*self, jid); });
            break;
        case Accepted:
            delegates_.invoke([self, jid](XMPPDelegate& d) { d.xmppDidAcceptBuddySucceed(*self, jid); });
            break;
        case Updated:
            delegates_.invoke([self, cached](XMPPDelegate& d) { d.xmppDidUpdateBuddy(*self, cached); });
            break;
    }
}

void XMPPManager::xmppRosterDidRemoveUser(const XMPPUserPtr& user) {
    updateRosterVersion();
    if (user->jid)
        if (auto storage = xmppRosterStorage()) storage->removeUserForJID(*user->jid);
    auto record = createBuddyFromRosterUser(*user);
    buddyListUpdated(record, false);
    groupListUpdated(record, false);
}

void XMPPManager::xmppRosterDidChangeResource(const XMPPUserPtr& user) {
    if (!user->jid) return;
    auto stream = xmppStream();
    auto me = stream ? stream->myJID() : std::nullopt;
    // Presence of the own account's other devices is no buddy's status change. Comparing bare JIDs
    // makes each of them match, whatever its resource.
    if (me && me->isEqualToJID(*user->jid, XMPPJIDCompareBare)) return;
    const std::string jid = user->jid->bare();
    const bool online = user->isOnline();
    XMPPBuddyDataPtr cached;
    {
        platform::MutexLock lock(buddyCacheLock_);
        // For a buddy not in the cache this gives null, and the event still goes out with that
        // null record, which delegates must allow for.
        cached = changeBuddyLocked(jid, [online](XMPPBuddyData& r) { r.setIsOnline(online); });
    }
    auto self = shared_from_this();
    delegates_.invoke([self, online, cached](XMPPDelegate& d) { d.xmppDidChangedOnlineStatus(*self, online, cached); });
}
