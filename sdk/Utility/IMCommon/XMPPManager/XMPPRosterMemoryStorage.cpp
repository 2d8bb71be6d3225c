/*
 * Holds the roster as a map from bare JID to user, each user with its groups and its online
 * resources, under one mutex. Roster items create, replace or remove users; presences only touch
 * the resources of users already present. Readers and events get copies, so nobody outside holds a
 * pointer into the map. Changes are made under the lock and reported after it is released, while
 * item events are withheld during population in favour of a single closing event.
 */
#include "Utility/IMCommon/XMPPManager/XMPPRosterMemoryStorage.h"

#include "platform/Clock.h"

// The highest priority wins, and the latest presence breaks a tie: with priorities 5, 5 and 1
// dated 100, 200 and 300, the second is chosen. Returns nullptr without resources. The pointer
// leads into this object's own map, so it must not outlive the object.
const XMPPResourceMemoryStorageObject* XMPPUserMemoryStorageObject::primaryResource() const {
    const XMPPResourceMemoryStorageObject* best = nullptr;
    for (const auto& [name, resource] : resources) {
        if (!best || resource.priority > best->priority ||
            (resource.priority == best->priority && resource.presenceDate > best->presenceDate))
            best = &resource;
    }
    return best;
}

// "both" is the sum of "to" (1) and "from" (2). "none", an empty value and unknown texts give 0.
std::int64_t XMPPUserMemoryStorageObject::subscriptionState() const {
    if (subscription == "to") return 1;
    if (subscription == "from") return 2;
    if (subscription == "both") return 3;
    return 0;
}

bool XMPPUserMemoryStorageObject::isPendingApproval() const {
    // "from" counts too: the contact already sees us, but our own request still waits. An empty
    // subscription does not count, even with ask set.
    return (subscription == "none" || subscription == "from") && ask == "subscribe";
}

void XMPPRosterMemoryStorage::setEventSink(EventSink sink) {
    platform::MutexLock lock(mutex_);
    sink_ = std::move(sink);
}

template <class Fn>
void XMPPRosterMemoryStorage::notify(Fn call) {
    // The sink is copied so that it runs without the lock, since listeners may read the store
    // again. shared_from_this keeps the store alive until the event is delivered and requires the
    // store to be owned by a shared_ptr. Without a sink the event is lost.
    EventSink sink;
    {
        platform::MutexLock lock(mutex_);
        sink = sink_;
    }
    if (!sink) return;
    auto self = shared_from_this();
    sink([self, call](XMPPRosterMemoryStorageDelegate& d) { call(d, *self); });
}

void XMPPRosterMemoryStorage::beginRosterPopulation() {
    platform::MutexLock lock(mutex_);
    populating_ = true;
}

void XMPPRosterMemoryStorage::endRosterPopulation() {
    {
        platform::MutexLock lock(mutex_);
        // Cleared before the event, so a listener that asks isPopulating gets false.
        populating_ = false;
    }
    notify([](XMPPRosterMemoryStorageDelegate& d, XMPPRosterMemoryStorage& s) { d.xmppRosterDidPopulate(s); });
}

bool XMPPRosterMemoryStorage::isPopulating() const {
    platform::MutexLock lock(mutex_);
    return populating_;
}

void XMPPRosterMemoryStorage::handleRosterItem(const XMPPElement& item) {
    auto jid = XMPPJID::jidWithString(item.attributeStringValueForName("jid").value_or(""));
    // Items with an unreadable JID, or one that names a server and not a user, are ignored.
    if (!jid || jid->isServer()) return;
    const XMPPJID bare = jid->bareJID();
    const std::string key = bare.bare();
    const std::string subscription = item.attributeStringValueForName("subscription").value_or("");

    enum { None, Added, Updated, Removed } change = None;
    XMPPUserPtr snapshot;
    {
        platform::MutexLock lock(mutex_);
        auto it = users_.find(key);
        if (subscription == "remove") {
            if (it == users_.end()) return;
            // Copied before the erase, which destroys the entry; listeners still need to know who
            // was removed.
            snapshot = std::make_shared<XMPPUserMemoryStorageObject>(it->second);
            users_.erase(it);
            change = populating_ ? None : Removed;
        } else {
            XMPPUserMemoryStorageObject user;
            user.jid = bare;
            user.nickname = item.attributeStringValueForName("name").value_or("");
            user.subscription = subscription;
            user.ask = item.attributeStringValueForName("ask").value_or("");
            for (const auto& group : item.elementsForName("group")) {
                std::string name = group->stringValue();
                if (!name.empty()) user.groups.push_back(std::move(name));
            }
            const bool existed = it != users_.end();
            // Resources come from presences, not from roster items. Without carrying them over,
            // renaming an online contact would make it look offline.
            if (existed) user.resources = std::move(it->second.resources);
            auto& slot = users_[key];
            slot = std::move(user);
            snapshot = std::make_shared<XMPPUserMemoryStorageObject>(slot);
            change = populating_ ? None : (existed ? Updated : Added);
        }
    }
    switch (change) {
        case Added:
            notify([snapshot](XMPPRosterMemoryStorageDelegate& d, XMPPRosterMemoryStorage& s) {
                d.xmppRosterDidAddUser(s, snapshot);
            });
            break;
        case Updated:
            notify([snapshot](XMPPRosterMemoryStorageDelegate& d, XMPPRosterMemoryStorage& s) {
                d.xmppRosterDidUpdateUser(s, snapshot);
            });
            break;
        case Removed:
            notify([snapshot](XMPPRosterMemoryStorageDelegate& d, XMPPRosterMemoryStorage& s) {
                d.xmppRosterDidRemoveUser(s, snapshot);
            });
            break;
        case None:
            break;
    }
}

void XMPPRosterMemoryStorage::handlePresence(const XMPPPresence& presence) {
    auto from = presence.from();
    if (!from) return;
    const bool unavailable = presence.type() == "unavailable";
    if (!unavailable && presence.type() != "available") return;
    bool added = false, removed = false;
    XMPPUserPtr snapshot;
    {
        platform::MutexLock lock(mutex_);
        auto it = users_.find(from->bare());
        // Presences of people outside the roster are dropped; a presence does not create a user.
        if (it == users_.end()) return;
        auto& resources = it->second.resources;
        const std::string resource = from->resource();
        if (unavailable) {
            // erase returns how many entries went, so an unknown resource raises no event.
            removed = resources.erase(resource) > 0;
        } else {
            auto element = XMPPPresence::presenceFromElement(presence.copy());
            XMPPResourceMemoryStorageObject entry{*from, element, presence.priority(),
                                                  platform::Clock::current()->secondsSince1970()};
            // Checked before the assignment below creates the entry. A first presence from "phone"
            // raises an event; a second one, say with a new priority, replaces the entry silently.
            added = resources.count(resource) == 0;
            resources[resource] = std::move(entry);
        }
        // Taken under the lock after the change, so listeners see the user with the resource
        // already added or gone.
        snapshot = std::make_shared<XMPPUserMemoryStorageObject>(it->second);
    }
    if (added)
        notify([snapshot](XMPPRosterMemoryStorageDelegate& d, XMPPRosterMemoryStorage& s) {
            d.xmppRosterDidAddResource(s, snapshot);
        });
    if (removed)
        notify([snapshot](XMPPRosterMemoryStorageDelegate& d, XMPPRosterMemoryStorage& s) {
            d.xmppRosterDidRemoveResource(s, snapshot);
        });
}

void XMPPRosterMemoryStorage::removeUserForJID(const XMPPJID& jid) {
    // Silent, like clearAllUsersAndResources: listeners are not told.
    platform::MutexLock lock(mutex_);
    users_.erase(jid.bare());
}

void XMPPRosterMemoryStorage::clearAllUsersAndResources() {
    platform::MutexLock lock(mutex_);
    users_.clear();
}

std::vector<XMPPUserPtr> XMPPRosterMemoryStorage::unsortedUsers() const {
    platform::MutexLock lock(mutex_);
    std::vector<XMPPUserPtr> out;
    out.reserve(users_.size());
    // Each user is copied under the lock, so the list is consistent in itself and does not follow
    // later changes.
    for (const auto& [key, user] : users_) out.push_back(std::make_shared<XMPPUserMemoryStorageObject>(user));
    return out;
}

XMPPUserPtr XMPPRosterMemoryStorage::userForJID(const XMPPJID& jid) const {
    platform::MutexLock lock(mutex_);
    auto it = users_.find(jid.bare());
    // nullptr for an unknown user. The JID's resource does not matter, and changing the returned
    // copy does not change the store.
    return it == users_.end() ? nullptr : std::make_shared<XMPPUserMemoryStorageObject>(it->second);
}

std::size_t XMPPRosterMemoryStorage::numberOfUsers() const {
    platform::MutexLock lock(mutex_);
    return users_.size();
}
