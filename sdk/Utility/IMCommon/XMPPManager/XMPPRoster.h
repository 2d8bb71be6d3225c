#pragma once
// The roster module (RFC 6121) with this client's rules: a subscription request carries a
// status text; the request that answers someone else's is marked "[resp:true]" and is
// answered by its receiver; "unsubscribed" presences are reported as removals; the roster is
// fetched with versioning. Runs on its module queue (the session's xmpp_queue); operations
// may be called from any thread and write their stanzas from the caller's.
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Utility/IMCommon/XMPPManager/XMPPRosterMemoryStorage.h"
#include "platform/Mutex.h"
#include "xmpp/XMPPIDTracker.h"
#include "xmpp/XMPPModule.h"

inline constexpr const char* XMPPRosterNamespace = "jabber:iq:roster";
// The status text of a request that answers someone else's request.
inline constexpr const char* XMPPRosterAnswerMarker = "[resp:true]";

class XMPPRoster;

class XMPPRosterDelegate : public virtual platform::DelegateBase {
public:
    virtual void xmppRosterDidReceivePresenceSubscriptionRequest(XMPPRoster& /*sender*/,
                                                                 const XMPPPresencePtr& /*presence*/) {}
    virtual void xmppRosterDidAcceptedByBuddy(XMPPRoster& /*sender*/, const XMPPJID& /*bareJid*/) {}
    virtual void xmppRosterDidRemovedByBuddy(XMPPRoster& /*sender*/, const XMPPJID& /*bareJid*/) {}
    virtual void xmppRosterDidReceiveRosterPush(XMPPRoster& /*sender*/, const XMPPIQPtr& /*iq*/) {}
    virtual void xmppRosterDidBeginPopulating(XMPPRoster& /*sender*/) {}
    virtual void xmppRosterDidEndPopulating(XMPPRoster& /*sender*/) {}
    virtual void xmppRosterDidReceiveRosterItem(XMPPRoster& /*sender*/, const XMPPElementPtr& /*item*/) {}
    virtual void xmppRosterIsUpToDate(XMPPRoster& /*sender*/) {}
};

class XMPPRoster : public XMPPModule {
public:
    // Seconds a roster request waits for its answer.
    static constexpr double kFetchTimeout = 60;
    static constexpr std::size_t kMaxEarlyPresences = 10000;

    XMPPRoster(std::shared_ptr<XMPPRosterMemoryStorage> storage, std::shared_ptr<platform::DispatchQueue> queue);
    static std::shared_ptr<XMPPRoster> initWithRosterStorage(std::shared_ptr<XMPPRosterMemoryStorage> storage,
                                                             std::shared_ptr<platform::DispatchQueue> queue);

    std::string moduleName() const override { return "XMPPRoster"; }
    const std::shared_ptr<XMPPRosterMemoryStorage>& xmppRosterStorage() const { return storage_; }

    bool autoFetchRoster() const { return autoFetchRoster_; }
    void setAutoFetchRoster(bool v) { autoFetchRoster_ = v; }
    bool autoClearAllUsersAndResources() const { return autoClearAllUsersAndResources_; }
    void setAutoClearAllUsersAndResources(bool v) { autoClearAllUsersAndResources_ = v; }
    bool allowRosterlessOperation() const { return allowRosterlessOperation_; }
    void setAllowRosterlessOperation(bool v) { allowRosterlessOperation_ = v; }
    bool autoAcceptKnownPresenceSubscriptionRequests() const { return autoAcceptKnownPresenceSubscriptionRequests_; }
    void setAutoAcceptKnownPresenceSubscriptionRequests(bool v) { autoAcceptKnownPresenceSubscriptionRequests_ = v; }
    // The opaque roster version; nullopt sends a request without "ver".
    std::optional<std::string> rosterVersion() const;
    void setRosterVersion(std::optional<std::string> version);

    // Whether a presence belongs to a multi-user-chat room (such presences stay out of the
    // store). Unset: none does.
    using PresencePredicate = std::function<bool(const XMPPPresence&)>;
    void setRoomPresenceFilter(PresencePredicate filter);
    // Whether we asked the bare JID for its presence (our request waits, or was granted). A
    // "[resp:true]" request is answered only then; otherwise it is reported as an ordinary
    // request. The store is consulted too.
    using JIDPredicate = std::function<bool(const XMPPJID& bareJid)>;
    void setOwnRequestLookup(JIDPredicate lookup);

    bool hasRequestedRoster() const { return requested_; }
    bool hasRoster() const { return hasRoster_; }
    bool isPopulating() const { return populating_; }

    // ---- operations (nothing is sent for a missing JID or the member's own bare JID) ----
    void addUser(const std::optional<XMPPJID>& jid, const std::vector<std::string>& groups,
                 const std::string& reason, bool isAccept, bool subscribeToPresence);
    void addUser(const std::optional<XMPPJID>& jid, const std::vector<std::string>& groups,
                 const std::string& reason, bool isAccept);
    void addUser(const std::optional<XMPPJID>& jid, const std::string& reason, bool isAccept);
    void subscribePresenceToUser(const std::optional<XMPPJID>& jid, const std::string& reason, bool isAccept);
    void unsubscribePresenceFromUser(const std::optional<XMPPJID>& jid);
    void revokePresencePermissionFromUser(const std::optional<XMPPJID>& jid);
    void removeUser(const std::optional<XMPPJID>& jid);
    void setNickname(const std::string& nickname, const std::optional<XMPPJID>& jid);
    void acceptPresenceSubscriptionRequestFrom(const std::optional<XMPPJID>& jid, bool addToRoster);
    void rejectPresenceSubscriptionRequestFrom(const std::optional<XMPPJID>& jid);
    // Sends the roster get (from the module queue); false, nothing sent, while one is
    // outstanding.
    bool fetchRoster();

    // Stanzas of the operations (exposed for the benchmarks and tests).
    static XMPPIQPtr rosterSetWithItem(const XMPPElementPtr& item);
    // To the JID's bare form.
    static XMPPPresencePtr subscribeRequest(const XMPPJID& jid, const std::string& reason, bool isAccept);

    // Hands a store event to the listeners (the store's channel).
    void notifyStorage(std::function<void(XMPPRosterMemoryStorageDelegate&)> call);

    // ---- stream events (module queue) -----------------------------------------------------
    // Messages are none of its business: kept off its queue.
    bool ignores(std::string_view event) const override { return event == "xmppStreamDidReceiveMessage"; }
    bool xmppStreamDidReceiveIQ(XMPPStream& sender, const XMPPIQPtr& iq) override;
    void xmppStreamDidReceivePresence(XMPPStream& sender, const XMPPPresencePtr& presence) override;
    void xmppStreamDidDisconnectWithError(XMPPStream& sender, const XMPPErrorPtr& error) override;

    // The roster answer (nullptr after the time-out), as the module handles it.
    void handleFetchResult(const XMPPIQPtr& response);

protected:
    void didActivate() override;
    void willDeactivate() override;

private:
    bool isMyself(const XMPPJID& jid) const;
    bool hasOwnRequestTo(const XMPPJID& bareJid) const;
    void send(const XMPPElementPtr& element);
    std::shared_ptr<XMPPIDTracker> currentTracker() const;

    std::shared_ptr<XMPPRosterMemoryStorage> storage_;
    std::atomic<bool> autoFetchRoster_{true};
    std::atomic<bool> autoClearAllUsersAndResources_{true};
    std::atomic<bool> allowRosterlessOperation_{false};
    std::atomic<bool> autoAcceptKnownPresenceSubscriptionRequests_{false};
    std::atomic<bool> requested_{false};
    std::atomic<bool> hasRoster_{false};
    std::atomic<bool> populating_{false};

    mutable platform::Mutex mutex_;  // the fields below
    std::optional<std::string> rosterVersion_ GUARDED_BY(mutex_);
    PresencePredicate roomPresenceFilter_ GUARDED_BY(mutex_);
    JIDPredicate ownRequestLookup_ GUARDED_BY(mutex_);
    // Presences that came while the roster was being fetched, applied after it (at most
    // kMaxEarlyPresences; later ones are dropped).
    std::vector<XMPPPresencePtr> earlyPresences_ GUARDED_BY(mutex_);
    std::shared_ptr<XMPPIDTracker> tracker_ GUARDED_BY(mutex_);
};
