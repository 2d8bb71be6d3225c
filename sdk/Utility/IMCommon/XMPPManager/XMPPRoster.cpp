/*
 * Keeps a local roster in step with the server and writes the roster sets and subscription
 * presences that callers ask for. fetchRoster registers its request with the tracker; the answer
 * enters through xmppStreamDidReceiveIQ, and the tracker hands it to handleFetchResult, which
 * refills the store. Presences that arrive during a fetch wait and are replayed once the users
 * exist. The operations only send: the store changes when the server's push comes back. Flags are
 * atomics, the other changing fields are under mutex_, and callbacks are copied out of the lock
 * before they are called.
 */
#include "Utility/IMCommon/XMPPManager/XMPPRoster.h"

XMPPRoster::XMPPRoster(std::shared_ptr<XMPPRosterMemoryStorage> storage, std::shared_ptr<platform::DispatchQueue> queue)
    : XMPPModule(std::move(queue)), storage_(std::move(storage)) {}

std::shared_ptr<XMPPRoster> XMPPRoster::initWithRosterStorage(std::shared_ptr<XMPPRosterMemoryStorage> storage,
                                                              std::shared_ptr<platform::DispatchQueue> queue) {
    auto roster = std::make_shared<XMPPRoster>(std::move(storage), std::move(queue));
    if (roster->storage_) {
        // The roster owns the store, so the sink holds only a weak reference; a strong one would
        // form a cycle and neither object would be freed. Events raised after the roster is gone
        // are dropped.
        std::weak_ptr<XMPPRoster> weak = roster;
        roster->storage_->setEventSink([weak](std::function<void(XMPPRosterMemoryStorageDelegate&)> call) {
            if (auto r = weak.lock()) r->notifyStorage(std::move(call));
        });
    }
    return roster;
}

std::optional<std::string> XMPPRoster::rosterVersion() const {
    platform::MutexLock lock(mutex_);
    return rosterVersion_;
}

void XMPPRoster::setRosterVersion(std::optional<std::string> version) {
    platform::MutexLock lock(mutex_);
    rosterVersion_ = std::move(version);
}

void XMPPRoster::setRoomPresenceFilter(PresencePredicate filter) {
    platform::MutexLock lock(mutex_);
    roomPresenceFilter_ = std::move(filter);
}

void XMPPRoster::setOwnRequestLookup(JIDPredicate lookup) {
    platform::MutexLock lock(mutex_);
    ownRequestLookup_ = std::move(lookup);
}

void XMPPRoster::notifyStorage(std::function<void(XMPPRosterMemoryStorageDelegate&)> call) {
    notifyDelegates<XMPPRosterMemoryStorageDelegate>(std::move(call));
}

void XMPPRoster::didActivate() {
    // The tracker is made before the lock is taken, so mutex_ covers only the assignment.
    auto tracker = XMPPIDTracker::tracker(xmppStream(), moduleQueue());
    platform::MutexLock lock(mutex_);
    tracker_ = std::move(tracker);
}

void XMPPRoster::willDeactivate() {
    // Moving the pointer out leaves tracker_ null, so a fetch block that runs later finds no
    // tracker and gives up. The ids are then cleared outside the lock.
    std::shared_ptr<XMPPIDTracker> tracker;
    {
        platform::MutexLock lock(mutex_);
        tracker = std::move(tracker_);
    }
    if (tracker) tracker->removeAllIDs();
}

std::shared_ptr<XMPPIDTracker> XMPPRoster::currentTracker() const {
    // Returning a shared pointer keeps the tracker alive for the caller even if the module is
    // deactivated meanwhile.
    platform::MutexLock lock(mutex_);
    return tracker_;
}

void XMPPRoster::send(const XMPPElementPtr& element) {
    // Without a stream the stanza is dropped; nothing is queued for later.
    if (auto stream = xmppStream()) stream->sendElement(element);
}

bool XMPPRoster::isMyself(const XMPPJID& jid) const {
    // Resources are ignored, so another device of the same account counts as myself. Without a
    // stream or a known own JID the answer is false.
    auto stream = xmppStream();
    auto me = stream ? stream->myJID() : std::nullopt;
    return me && me->isEqualToJID(jid, XMPPJIDCompareBare);
}

bool XMPPRoster::hasOwnRequestTo(const XMPPJID& bareJid) const {
    // The lookup runs on a copy, outside mutex_, so it may call back into this roster without
    // deadlocking.
    JIDPredicate lookup;
    {
        platform::MutexLock lock(mutex_);
        lookup = ownRequestLookup_;
    }
    if (lookup && lookup(bareJid)) return true;
    auto user = storage_ ? storage_->userForJID(bareJid) : nullptr;
    // In the store, ask "subscribe" is a request still waiting, and "to" or "both" is one already
    // granted. "from" alone means only that the contact sees us, so it does not count.
    return user && (user->ask == "subscribe" || user->subscription == "to" || user->subscription == "both");
}

// ---- stanzas ---------------------------------------------------------------------------------

XMPPIQPtr XMPPRoster::rosterSetWithItem(const XMPPElementPtr& item) {
    auto query = XMPPElement::elementWithName("query", XMPPRosterNamespace);
    query->addChild(item);
    // RFC 6120 requires an id on every get and set (prosody refuses a set without one).
    return XMPPIQ::iqWithType("set", std::nullopt, XMPPStream::generateUUIDString(), query);
}

XMPPPresencePtr XMPPRoster::subscribeRequest(const XMPPJID& jid, const std::string& reason, bool isAccept) {
    auto presence = XMPPPresence::presenceWithType("subscribe", jid.bareJID());
    auto status = XMPPElement::elementWithName("status");
    // The marker wins over the reason: with isAccept set, the reason text is not sent. With
    // neither, the status element still goes out, empty.
    if (isAccept)
        status->setStringValue(XMPPRosterAnswerMarker);
    else if (!reason.empty())
        status->setStringValue(reason);
    presence->addChild(status);
    return presence;
}

// ---- operations ------------------------------------------------------------------------------

void XMPPRoster::addUser(const std::optional<XMPPJID>& jid, const std::vector<std::string>& groups,
                         const std::string& reason, bool isAccept, bool subscribeToPresence) {
    if (!jid || isMyself(*jid)) return;
    const XMPPJID bare = jid->bareJID();
    auto item = XMPPElement::elementWithName("item");
    item->addAttributeWithName("jid", bare.bare());
    for (const auto& group : groups) item->addChild(XMPPElement::elementWithNameStringValue("group", group));
    // The roster set goes first, so the contact and its groups are on the server before the
    // subscription request is handled.
    send(rosterSetWithItem(item));
    if (subscribeToPresence) subscribePresenceToUser(bare, reason, isAccept);
}

void XMPPRoster::addUser(const std::optional<XMPPJID>& jid, const std::vector<std::string>& groups,
                         const std::string& reason, bool isAccept) {
    addUser(jid, groups, reason, isAccept, true);
}

void XMPPRoster::addUser(const std::optional<XMPPJID>& jid, const std::string& reason, bool isAccept) {
    addUser(jid, {}, reason, isAccept, true);
}

void XMPPRoster::subscribePresenceToUser(const std::optional<XMPPJID>& jid, const std::string& reason,
                                         bool isAccept) {
    if (!jid || isMyself(*jid)) return;
    send(subscribeRequest(jid->bareJID(), reason, isAccept));
}

void XMPPRoster::unsubscribePresenceFromUser(const std::optional<XMPPJID>& jid) {
    if (!jid || isMyself(*jid)) return;
    // This ends our view of the contact's presence; the "unsubscribed" in
    // revokePresencePermissionFromUser ends the contact's view of ours. Neither removes the roster
    // entry.
    send(XMPPPresence::presenceWithType("unsubscribe", jid->bareJID()));
}

void XMPPRoster::revokePresencePermissionFromUser(const std::optional<XMPPJID>& jid) {
    if (!jid || isMyself(*jid)) return;
    send(XMPPPresence::presenceWithType("unsubscribed", jid->bareJID()));
}

void XMPPRoster::removeUser(const std::optional<XMPPJID>& jid) {
    if (!jid || isMyself(*jid)) return;
    auto item = XMPPElement::elementWithName("item");
    item->addAttributeWithName("jid", jid->bare());
    // A set with subscription "remove" asks the server to delete the contact, which also cancels
    // the subscriptions in both directions. The local entry goes when the push with the same value
    // arrives.
    item->addAttributeWithName("subscription", "remove");
    send(rosterSetWithItem(item));
}

void XMPPRoster::setNickname(const std::string& nickname, const std::optional<XMPPJID>& jid) {
    if (!jid) return;
    auto item = XMPPElement::elementWithName("item");
    item->addAttributeWithName("jid", jid->bare());
    item->addAttributeWithName("name", nickname);
    send(rosterSetWithItem(item));
}

void XMPPRoster::acceptPresenceSubscriptionRequestFrom(const std::optional<XMPPJID>& jid, bool addToRoster) {
    if (!jid) return;
    // First the contact is allowed to see us; then, with addToRoster, addUser asks for the
    // contact's presence in return. That request carries the answer marker, so the other side can
    // grant it without asking its user.
    send(XMPPPresence::presenceWithType("subscribed", jid->bareJID()));
    if (addToRoster) addUser(jid, "", true);
}

void XMPPRoster::rejectPresenceSubscriptionRequestFrom(const std::optional<XMPPJID>& jid) {
    if (!jid) return;
    send(XMPPPresence::presenceWithType("unsubscribed", jid->bareJID()));
}

bool XMPPRoster::fetchRoster() {
    bool expected = false;
    // The exchange lets one caller through: of two threads calling at once, one turns false into
    // true and goes on, the other returns false.
    if (!requested_.compare_exchange_strong(expected, true)) return false;
    // Cleared before the request is queued, so presences are held from now on and the answer is
    // treated as a full refill.
    hasRoster_ = false;
    auto self = std::static_pointer_cast<XMPPRoster>(shared_from_this());
    moduleQueue()->async([self] {
        auto stream = self->xmppStream();
        auto tracker = self->currentTracker();
        if (!stream || !tracker) {
            // Without this reset, later calls to fetchRoster would be refused as if a request were
            // still outstanding.
            self->requested_ = false;
            return;
        }
        auto query = XMPPElement::elementWithName("query", XMPPRosterNamespace);
        if (auto version = self->rosterVersion()) query->addAttributeWithName("ver", *version);
        auto iq = XMPPIQ::iqWithType("get", std::nullopt, stream->generateUUID(), query);
        // The tracker belongs to the roster and keeps this callback, so a strong reference here
        // would tie the two in a cycle.
        std::weak_ptr<XMPPRoster> weak = self;
        // Registered before it is sent; otherwise a quick answer could arrive while its id is
        // still unknown and go unclaimed.
        tracker->addElement(
            iq,
            [weak](const XMPPIQPtr& response) {
                if (auto me = weak.lock()) me->handleFetchResult(response);
            },
            platform::seconds(kFetchTimeout));
        stream->sendElement(iq);
    });
    return true;
}

// ---- answers and pushes ----------------------------------------------------------------------

void XMPPRoster::handleFetchResult(const XMPPIQPtr& response) {
    // With roster versioning, a result without a query means that nothing changed. It takes the
    // else branch, as do an error and a time-out, and the store is left as it is.
    auto query = response && response->isResultIQ() ? response->elementForName("query", XMPPRosterNamespace) : nullptr;
    if (query) {
        setRosterVersion(query->attributeStringValueForName("ver"));
        // If a roster is already held, a further answer updates the version and leaves the users
        // alone.
        if (!hasRoster_) {
            auto self = std::static_pointer_cast<XMPPRoster>(shared_from_this());
            // The old users go first, so contacts deleted on the server since the last fetch do
            // not linger. Between begin and end the store holds back its events per item, and its
            // listeners get one event at the end.
            storage_->clearAllUsersAndResources();
            populating_ = true;
            notifyDelegates<XMPPRosterDelegate>([self](XMPPRosterDelegate& d) { d.xmppRosterDidBeginPopulating(*self); });
            storage_->beginRosterPopulation();
            // Asked once before the loop, so a large roster does not queue one notification per
            // contact when nobody listens for them.
            const bool reportItems = multicastDelegate().hasDelegateThatRespondsTo("xmppRoster:didReceiveRosterItem:");
            for (const auto& item : query->elementsForName("item")) {
                storage_->handleRosterItem(*item);
                if (reportItems)
                    notifyDelegates<XMPPRosterDelegate>(
                        [self, item](XMPPRosterDelegate& d) { d.xmppRosterDidReceiveRosterItem(*self, item); });
            }
            // From here on, pushes are applied and new presences go straight to the store.
            hasRoster_ = true;
            populating_ = false;
            notifyDelegates<XMPPRosterDelegate>([self](XMPPRosterDelegate& d) { d.xmppRosterDidEndPopulating(*self); });
            storage_->endRosterPopulation();
            std::vector<XMPPPresencePtr> early;
            {
                platform::MutexLock lock(mutex_);
                early.swap(earlyPresences_);
            }
            // Replayed only after the items are in, because the store ignores presences of users
            // it does not know. The swap keeps mutex_ free while the store works and raises its
            // events.
            for (const auto& presence : early) storage_->handlePresence(*presence);
        }
    } else {
        auto self = std::static_pointer_cast<XMPPRoster>(shared_from_this());
        notifyDelegates<XMPPRosterDelegate>([self](XMPPRosterDelegate& d) { d.xmppRosterIsUpToDate(*self); });
    }
    requested_ = false;
}

bool XMPPRoster::xmppStreamDidReceiveIQ(XMPPStream& sender, const XMPPIQPtr& iq) {
    if (iq->isResultIQ() || iq->isErrorIQ()) {
        // Results and errors are answers to requests. They are claimed only if the tracker knows
        // the id, so answers to other modules' requests return false.
        auto tracker = currentTracker();
        return tracker && tracker->invokeForElement(iq);
    }
    auto query = iq->isSetIQ() ? iq->elementForName("query", XMPPRosterNamespace) : nullptr;
    if (!query) return false;
    // Only the server (no "from", or our own bare JID) pushes roster changes; another resource
    // of the account is not the server.
    if (auto from = iq->from(); from && (!isMyself(*from) || !from->resource().empty())) return false;
    // Before the roster is in, a push is claimed but not applied, since the full answer replaces
    // the whole store anyway. allowRosterlessOperation_ lets it through.
    if (!hasRoster_ && !allowRosterlessOperation_) return true;
    // A push without "ver" keeps the current version, whereas a fetch answer without one clears
    // it.
    if (auto version = query->attributeStringValueForName("ver")) setRosterVersion(*version);
    auto self = std::static_pointer_cast<XMPPRoster>(shared_from_this());
    notifyDelegates<XMPPRosterDelegate>([self, iq](XMPPRosterDelegate& d) { d.xmppRosterDidReceiveRosterPush(*self, iq); });
    for (const auto& item : query->elementsForName("item")) storage_->handleRosterItem(*item);
    // The acknowledgement repeats the push's id and follows the store update. For a push without
    // "from" it has no "to" and so goes to the server.
    sender.sendElement(XMPPIQ::iqWithType("result", iq->from(), iq->elementID()));
    return true;
}

void XMPPRoster::xmppStreamDidReceivePresence(XMPPStream& sender, const XMPPPresencePtr& presence) {
    auto from = presence->from();
    if (!from) return;
    const std::string type = presence->type();
    auto self = std::static_pointer_cast<XMPPRoster>(shared_from_this());
    if (type == "subscribe" || type == "unsubscribed") {
        // Requests from a bare domain name no user and are dropped.
        if (from->user().empty()) return;
        const XMPPJID bare = from->bareJID();
        if (type == "unsubscribed") {
            notifyDelegates<XMPPRosterDelegate>([self, bare](XMPPRosterDelegate& d) { d.xmppRosterDidRemovedByBuddy(*self, bare); });
            return;
        }
        // All three conditions are needed to grant without asking. A marked request from someone
        // we never asked fails the last one and is reported like any other. The reply is
        // "subscribed", not another request, so the exchange ends here.
        if (presence->status() == XMPPRosterAnswerMarker && autoAcceptKnownPresenceSubscriptionRequests_ &&
            hasOwnRequestTo(bare)) {
            sender.sendElement(XMPPPresence::presenceWithType("subscribed", bare));
            notifyDelegates<XMPPRosterDelegate>([self, bare](XMPPRosterDelegate& d) { d.xmppRosterDidAcceptedByBuddy(*self, bare); });
        } else {
            notifyDelegates<XMPPRosterDelegate>([self, presence](XMPPRosterDelegate& d) {
                d.xmppRosterDidReceivePresenceSubscriptionRequest(*self, presence);
            });
        }
        return;
    }
    if (type == "unavailable") return;
    PresencePredicate filter;
    {
        platform::MutexLock lock(mutex_);
        filter = roomPresenceFilter_;
    }
    if (filter && filter(*presence)) return;
    {
        platform::MutexLock lock(mutex_);
        // Held only while a fetch is under way. If none was requested, the presence goes on to the
        // store, which drops it when the user is unknown.
        if (requested_ && !hasRoster_) {
            if (earlyPresences_.size() < kMaxEarlyPresences) earlyPresences_.push_back(presence);
            return;
        }
    }
    storage_->handlePresence(*presence);
}

void XMPPRoster::xmppStreamDidDisconnectWithError(XMPPStream& /*sender*/, const XMPPErrorPtr& /*error*/) {
    if (auto tracker = currentTracker()) tracker->removeAllIDs();
    // The lost request will get no answer, so the flag must fall or the next connection could not
    // fetch. Users in the store and rosterVersion_ are kept, and the next request can send that
    // version.
    requested_ = false;
    hasRoster_ = false;
    platform::MutexLock lock(mutex_);
    earlyPresences_.clear();
}
