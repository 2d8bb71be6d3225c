#pragma once
// The roster module's in-memory store: one user per bare JID with the item's attributes, its
// groups and its available resources. One store per stream. It changes on the roster module's
// queue and reports every change to the roster's listeners (XMPPRosterMemoryStorageDelegate)
// with a snapshot of the user concerned; reads are safe from any thread.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/MulticastDelegate.h"
#include "xmpp/XMPPElement.h"
#include "xmpp/XMPPJID.h"
#include "xmpp/XMPPPresence.h"
#include "platform/Mutex.h"

class XMPPRosterMemoryStorage;

// One available resource of a roster user.
struct XMPPResourceMemoryStorageObject {
    std::optional<XMPPJID> jid;  // full JID
    XMPPPresencePtr presence;
    int priority = 0;
    // Seconds since 1970 of its latest presence.
    double presenceDate = 0;
};

// One roster user, as the store keeps it (a value; events carry copies).
class XMPPUserMemoryStorageObject {
public:
    std::optional<XMPPJID> jid;  // bare JID
    std::string nickname;        // the item's "name"
    std::string subscription;    // the item's "subscription" ("" when missing)
    std::string ask;             // the item's "ask"
    std::vector<std::string> groups;
    std::map<std::string, XMPPResourceMemoryStorageObject> resources;  // by resource

    bool isOnline() const { return !resources.empty(); }
    // The resource of highest priority, the latest presence among equals; nullptr when offline.
    const XMPPResourceMemoryStorageObject* primaryResource() const;
    // "none" 0, "to" 1, "from" 2, "both" 3; anything else 0.
    std::int64_t subscriptionState() const;
    // Our own request waits: subscription "none" or "from" and ask "subscribe".
    bool isPendingApproval() const;
};
using XMPPUserPtr = std::shared_ptr<const XMPPUserMemoryStorageObject>;

class XMPPRosterMemoryStorageDelegate : public virtual platform::DelegateBase {
public:
    virtual void xmppRosterDidPopulate(XMPPRosterMemoryStorage& /*sender*/) {}
    virtual void xmppRosterDidAddUser(XMPPRosterMemoryStorage& /*sender*/, const XMPPUserPtr& /*user*/) {}
    virtual void xmppRosterDidUpdateUser(XMPPRosterMemoryStorage& /*sender*/, const XMPPUserPtr& /*user*/) {}
    virtual void xmppRosterDidRemoveUser(XMPPRosterMemoryStorage& /*sender*/, const XMPPUserPtr& /*user*/) {}
    virtual void xmppRosterDidAddResource(XMPPRosterMemoryStorage& /*sender*/, const XMPPUserPtr& /*user*/) {}
    virtual void xmppRosterDidRemoveResource(XMPPRosterMemoryStorage& /*sender*/, const XMPPUserPtr& /*user*/) {}
};

class XMPPRosterMemoryStorage : public std::enable_shared_from_this<XMPPRosterMemoryStorage> {
public:
    XMPPRosterMemoryStorage() = default;

    // Where the store's events go (the roster's listeners; set by the roster). Unset: nowhere.
    using EventSink = std::function<void(std::function<void(XMPPRosterMemoryStorageDelegate&)>)>;
    void setEventSink(EventSink sink);

    // During a population items are taken silently; its end reports xmppRosterDidPopulate.
    void beginRosterPopulation();
    void endRosterPopulation();
    bool isPopulating() const;
    // One roster "item": added, updated, or removed on subscription "remove". Items without a
    // bare JID with a user part or domain are ignored.
    void handleRosterItem(const XMPPElement& item);
    // An available presence of a user in the roster adds or updates its resource; an
    // "unavailable" one removes it. Presences of other JIDs are ignored.
    void handlePresence(const XMPPPresence& presence);
    // Deletes the user's entry without an event.
    void removeUserForJID(const XMPPJID& jid);
    void clearAllUsersAndResources();

    std::vector<XMPPUserPtr> unsortedUsers() const;
    XMPPUserPtr userForJID(const XMPPJID& jid) const;
    std::size_t numberOfUsers() const;

private:
    template <class Fn>
    void notify(Fn call);

    mutable platform::Mutex mutex_;
    EventSink sink_ GUARDED_BY(mutex_);
    bool populating_ GUARDED_BY(mutex_) = false;
    std::map<std::string, XMPPUserMemoryStorageObject> users_ GUARDED_BY(mutex_);  // by bare JID
};
