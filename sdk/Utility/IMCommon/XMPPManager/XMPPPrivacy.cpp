/*
 * Sends privacy-list requests, matches the answers to them, and keeps the resulting names and
 * lists for readers on other threads. A retrieval is entered in pending_ under its IQ ID,
 * registered with the tracker and sent; retrievalAnswered then removes the entry, updates the kept
 * state and tells the listeners. Request numbers decide which of two answers for the same list is
 * newer. Requests need a stream and the tracker made on activation, and fail at once without them.
 * The mutex guards the kept state and is released before listeners are notified or anything is
 * sent.
 */
#include "Utility/IMCommon/XMPPManager/XMPPPrivacy.h"

#include <atomic>

namespace {

// Shared by every module, so numbers never repeat across sessions.
std::atomic<std::uint64_t> lastRequestNumber{0};

// The first number is 1. The atomic increment gives each caller its own number without needing a
// module's lock.
std::uint64_t nextRequestNumber() { return ++lastRequestNumber; }

std::vector<XMPPElementPtr> copies(const std::vector<XMPPElementPtr>& items) {
    std::vector<XMPPElementPtr> out;
    out.reserve(items.size());
    // Fresh elements keep a receiver's changes away from the kept list.
    for (const auto& item : items) out.push_back(item->copy());
    return out;
}

// The name of a "list", "default" or "active" element, when it has one.
XMPPElementPtr named(const char* element, const std::optional<std::string>& name) {
    auto child = XMPPElement::elementWithName(element);
    // Without a name the element stays bare, which is how the protocol declines the default or
    // active list.
    if (name) child->addAttributeWithName("name", *name);
    return child;
}

bool isItemNotFound(const XMPPIQPtr& iq) {
    auto error = iq ? iq->childErrorElement() : nullptr;
    // Either form of the error is enough: the named condition or the older numeric code. A null
    // IQ, as after a time-out, isn't "not found".
    return error && (error->elementForName("item-not-found") || error->attributeIntValueForName("code") == 404);
}

}  // namespace

XMPPPrivacy::XMPPPrivacy(std::shared_ptr<platform::DispatchQueue> queue) : XMPPModule(std::move(queue)) {}

std::shared_ptr<XMPPPrivacy> XMPPPrivacy::self() {
    // The module must already be owned by a shared_ptr, so this can't be used from the
    // constructor.
    return std::static_pointer_cast<XMPPPrivacy>(shared_from_this());
}

void XMPPPrivacy::didActivate() {
    auto tracker = XMPPIDTracker::tracker(xmppStream(), moduleQueue());
    platform::MutexLock lock(mutex_);
    tracker_ = std::move(tracker);
}

void XMPPPrivacy::willDeactivate() {
    // Emptying pending_ first means that a late answer finds no entry in retrievalAnswered and is
    // dropped. Taking the tracker out afterwards makes later requests fail as disconnected.
    failAllPending(kFailureDisconnected);
    std::shared_ptr<XMPPIDTracker> tracker;
    {
        platform::MutexLock lock(mutex_);
        tracker = std::move(tracker_);
    }
    if (tracker) tracker->removeAllIDs();
}

std::shared_ptr<XMPPIDTracker> XMPPPrivacy::currentTracker() const {
    platform::MutexLock lock(mutex_);
    // The caller gets its own reference, so the tracker stays alive for it even if willDeactivate
    // takes it from the module meanwhile.
    return tracker_;
}

bool XMPPPrivacy::autoRetrievePrivacyListNames() const {
    platform::MutexLock lock(mutex_);
    return autoRetrievePrivacyListNames_;
}

void XMPPPrivacy::setAutoRetrievePrivacyListNames(bool value) {
    platform::MutexLock lock(mutex_);
    autoRetrievePrivacyListNames_ = value;
}

std::optional<std::vector<XMPPElementPtr>> XMPPPrivacy::listWithName(const std::string& name) const {
    platform::MutexLock lock(mutex_);
    auto it = lists_.find(name);
    // A list received without items gives an empty vector, not nullopt.
    if (it == lists_.end()) return std::nullopt;
    return copies(it->second);
}

bool XMPPPrivacy::isListMissing(const std::string& name) const {
    platform::MutexLock lock(mutex_);
    // False also for a list that was never asked for; it becomes true when a retrieval is answered
    // with item-not-found.
    return missing_.count(name) > 0;
}

std::optional<std::string> XMPPPrivacy::defaultListName() const {
    platform::MutexLock lock(mutex_);
    return defaultListName_;
}

std::optional<std::string> XMPPPrivacy::activeListName() const {
    platform::MutexLock lock(mutex_);
    return activeListName_;
}

std::vector<std::string> XMPPPrivacy::listNames() const {
    platform::MutexLock lock(mutex_);
    return listNames_;
}

// ---- requests -------------------------------------------------------------------------------

std::uint64_t XMPPPrivacy::sendQuery(const std::string& type, const XMPPElementPtr& child,
                                     XMPPIDTracker::Handler answered) {
    auto stream = xmppStream();
    auto tracker = currentTracker();
    const std::uint64_t number = nextRequestNumber();
    if (!stream || !tracker) {
        // Here the handler runs at once on the calling thread, before this method returns.
        if (answered) answered(nullptr);
        return number;
    }
    auto query = XMPPElement::elementWithName("query", XMPPPrivacyNamespace);
    if (child) query->addChild(child);
    auto iq = XMPPIQ::iqWithType(type, std::nullopt, stream->generateUUID(), query);
    // Registered before sending, so that a quick answer finds its handler. Without a handler
    // nothing is tracked, and the outcome of the request isn't reported.
    if (answered) tracker->addElement(iq, std::move(answered), platform::seconds(kRetrievalTimeout));
    stream->sendElement(iq);
    return number;
}

void XMPPPrivacy::retrieveListNames() { sendRetrieval(std::nullopt, false); }

std::uint64_t XMPPPrivacy::retrieveListWithName(const std::string& name) { return sendRetrieval(name, false); }

std::uint64_t XMPPPrivacy::sendRetrieval(const std::optional<std::string>& listName, bool evenIfPending) {
    auto stream = xmppStream();
    auto tracker = currentTracker();
    if (!stream || !tracker) {
        // This failure never enters pending_, but it still takes a number, so the caller can match
        // the report to its call.
        const Pending failed{listName, nextRequestNumber()};
        reportFailure(failed, nullptr, kFailureDisconnected);
        return failed.number;
    }
    auto query = XMPPElement::elementWithName("query", XMPPPrivacyNamespace);
    if (listName) query->addChild(named("list", listName));
    const std::string id = stream->generateUUID();
    auto iq = XMPPIQ::iqWithType("get", std::nullopt, id, query);
    std::uint64_t number;
    {
        // Numbered under the lock, so pending retrievals of a list rise with their sending.
        platform::MutexLock lock(mutex_);
        // Two requests for the names match as well, since both have nullopt as their name. The
        // caller gets the waiting retrieval's number and nothing new is sent.
        if (!evenIfPending)
            for (const auto& [other, pending] : pending_)
                if (pending.name == listName) return pending.number;
        number = nextRequestNumber();
        // The entry must exist before the IQ goes out, because retrievalAnswered ignores unknown
        // IDs.
        pending_[id] = Pending{listName, number};
    }
    // The module holds the tracker and the tracker holds the handler, so a strong reference here
    // would keep the module alive through its own request.
    std::weak_ptr<XMPPPrivacy> weak = self();
    tracker->addElement(
        iq,
        [weak, id](const XMPPIQPtr& answer) {
            if (auto me = weak.lock()) me->retrievalAnswered(id, answer);
        },
        platform::seconds(kRetrievalTimeout));
    stream->sendElement(iq);
    return number;
}

bool XMPPPrivacy::isOutdated(const Pending& pending) const {
    // Needs a list name; retrievals of the names must not come here. With a kept number of 12, an
    // answer to request 9 is outdated, while one to request 14 is not.
    auto it = keptFrom_.find(*pending.name);
    return it != keptFrom_.end() && it->second > pending.number;
}

void XMPPPrivacy::retrievalAnswered(const std::string& id, const XMPPIQPtr& answer) {
    Pending pending;
    {
        platform::MutexLock lock(mutex_);
        auto it = pending_.find(id);
        if (it == pending_.end()) return;
        pending = std::move(it->second);
        // Removing the entry before anything else lets each retrieval be settled once, by an
        // answer, a time-out or a disconnection.
        pending_.erase(it);
    }
    if (!answer) return reportFailure(pending, nullptr, kFailureTimeout);
    auto query = answer->isResultIQ() ? XMPPPrivacyQuery::fromIQ(*answer) : std::nullopt;
    if (!query) {
        if (pending.name && isItemNotFound(answer)) {
            platform::MutexLock lock(mutex_);
            // An outdated answer ends without a report to the listeners; the newer retrieval has
            // its own.
            if (isOutdated(pending)) return;
            // A name is in lists_ or in missing_, not in both. The number is recorded for an
            // absence too, so that an older answer can't bring the list back.
            lists_.erase(*pending.name);
            missing_.insert(*pending.name);
            keptFrom_[*pending.name] = pending.number;
        }
        // The failure code has meaning for listeners only when the error answer is null; here the
        // answer itself tells the reason.
        return reportFailure(pending, answer, kFailureTimeout);
    }
    auto me = self();
    if (!pending.name) {
        {
            platform::MutexLock lock(mutex_);
            listNames_ = query->listNames;
            defaultListName_ = query->defaultName;
            activeListName_ = query->activeName;
        }
        notifyDelegates<XMPPPrivacyDelegate>(
            [me, names = query->listNames](XMPPPrivacyDelegate& d) { d.xmppPrivacyDidReceiveListNames(*me, names); });
        // Runs after the lock is released, since each call locks mutex_ itself. A list already
        // being retrieved isn't requested twice.
        for (const auto& name : query->listNames) retrieveListWithName(name);
        return;
    }
    const std::string name = *pending.name;
    {
        platform::MutexLock lock(mutex_);
        if (isOutdated(pending)) return;
        lists_[name] = query->items;
        missing_.erase(name);
        keptFrom_[name] = pending.number;
    }
    notifyDelegates<XMPPPrivacyDelegate>(
        [me, name, items = copies(query->items), number = pending.number](XMPPPrivacyDelegate& d) {
            d.xmppPrivacyDidReceiveListWithName(*me, name, items, number);
        });
}

void XMPPPrivacy::reportFailure(const Pending& pending, const XMPPIQPtr& errorIQ, std::int64_t code) {
    // The strong reference captured below keeps the module valid as the sender until the
    // listeners' queues have run the call.
    auto me = self();
    if (pending.name) {
        notifyDelegates<XMPPPrivacyDelegate>(
            [me, name = *pending.name, errorIQ, code, number = pending.number](XMPPPrivacyDelegate& d) {
                d.xmppPrivacyDidNotReceiveListWithName(*me, name, errorIQ, code, number);
            });
    } else {
        notifyDelegates<XMPPPrivacyDelegate>([me, errorIQ, code](XMPPPrivacyDelegate& d) {
            d.xmppPrivacyDidNotReceiveListNames(*me, errorIQ, code);
        });
    }
}

void XMPPPrivacy::failAllPending(std::int64_t code) {
    std::map<std::string, Pending> pending;
    {
        platform::MutexLock lock(mutex_);
        // Swapping the map out lets the reports run without the lock; a retrieval started
        // meanwhile lands in the emptied map and isn't failed with these.
        pending.swap(pending_);
    }
    for (const auto& [id, each] : pending) reportFailure(each, nullptr, code);
}

std::uint64_t XMPPPrivacy::setListWithName(const std::string& name, const std::vector<XMPPElementPtr>& items) {
    auto list = named("list", name);
    // Copies are added, so the caller's elements don't become children of this query. The kept
    // list is left alone until a later retrieval is answered.
    for (const auto& item : items) list->addChild(item->copy());
    return sendQuery("set", list, nullptr);
}

void XMPPPrivacy::setDefaultListName(const std::optional<std::string>& name) {
    std::weak_ptr<XMPPPrivacy> weak = self();
    sendQuery("set", named("default", name), [weak, name](const XMPPIQPtr& answer) {
        auto me = weak.lock();
        // The kept name changes only once the server confirms it; an error, a time-out or a
        // missing connection leaves the old one.
        if (!me || !answer || !answer->isResultIQ()) return;
        platform::MutexLock lock(me->mutex_);
        me->defaultListName_ = name;
    });
}

void XMPPPrivacy::setActiveListName(const std::optional<std::string>& name) {
    std::weak_ptr<XMPPPrivacy> weak = self();
    // As with the default list, the new name, or nullopt for a declined list, waits for the
    // server's result.
    sendQuery("set", named("active", name), [weak, name](const XMPPIQPtr& answer) {
        auto me = weak.lock();
        if (!me || !answer || !answer->isResultIQ()) return;
        platform::MutexLock lock(me->mutex_);
        me->activeListName_ = name;
    });
}

// ---- stream events (module queue) --------------------------------------------------------------

bool XMPPPrivacy::xmppStreamDidReceiveIQ(XMPPStream& sender, const XMPPIQPtr& iq) {
    if (iq->isResultIQ() || iq->isErrorIQ()) {
        auto tracker = currentTracker();
        // False when there is no tracker or it doesn't recognise the answer.
        return tracker && tracker->invokeForElement(iq);
    }
    auto name = XMPPPrivacyQuery::pushedListName(*iq);
    if (!name) return false;
    // A change notice counts only from the server or one's own account.
    auto from = iq->from();
    auto me = sender.myJID();
    // A notice without a sender is accepted. Otherwise the sender must be the bare domain or any
    // resource of this account; anyone else gets no reply from here and starts no retrieval.
    if (from && !(me && (from->bare() == me->bare() || from->full() == me->domain()))) return false;
    sender.sendElement(XMPPIQ::iqWithType("result", iq->from(), iq->elementID()));
    auto module = self();
    notifyDelegates<XMPPPrivacyDelegate>(
        [module, listName = *name](XMPPPrivacyDelegate& d) { d.xmppPrivacyDidReceivePushWithListName(*module, listName); });
    // A retrieval already waiting may have been answered before the change, so a new one is
    // forced. If request 5 is waiting and 6 is sent here, an answer to 5 arriving after that to 6
    // is dropped by isOutdated.
    sendRetrieval(*name, true);
    return true;
}

void XMPPPrivacy::xmppStreamDidAuthenticate(XMPPStream& /*sender*/) {
    if (autoRetrievePrivacyListNames()) retrieveListNames();
}

void XMPPPrivacy::xmppStreamDidDisconnectWithError(XMPPStream& /*sender*/, const XMPPErrorPtr& /*error*/) {
    // Waiting retrievals are reported before their IDs are cleared. Unlike in willDeactivate, the
    // tracker itself is kept, ready for the next connection.
    failAllPending(kFailureDisconnected);
    if (auto tracker = currentTracker()) tracker->removeAllIDs();
}
