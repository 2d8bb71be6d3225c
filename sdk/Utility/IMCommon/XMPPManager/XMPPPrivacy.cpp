#include "Utility/IMCommon/XMPPManager/XMPPPrivacy.h"

namespace {

std::vector<XMPPElementPtr> copies(const std::vector<XMPPElementPtr>& items) {
    std::vector<XMPPElementPtr> out;
    out.reserve(items.size());
    for (const auto& item : items) out.push_back(item->copy());
    return out;
}

// The name of a "list", "default" or "active" element, when it has one.
XMPPElementPtr named(const char* element, const std::optional<std::string>& name) {
    auto child = XMPPElement::elementWithName(element);
    if (name) child->addAttributeWithName("name", *name);
    return child;
}

bool isItemNotFound(const XMPPIQPtr& iq) {
    auto error = iq ? iq->childErrorElement() : nullptr;
    return error && (error->elementForName("item-not-found") || error->attributeIntValueForName("code") == 404);
}

}  // namespace

XMPPPrivacy::XMPPPrivacy(std::shared_ptr<platform::DispatchQueue> queue) : XMPPModule(std::move(queue)) {}

std::shared_ptr<XMPPPrivacy> XMPPPrivacy::self() {
    return std::static_pointer_cast<XMPPPrivacy>(shared_from_this());
}

void XMPPPrivacy::didActivate() {
    auto tracker = XMPPIDTracker::tracker(xmppStream(), moduleQueue());
    platform::MutexLock lock(mutex_);
    tracker_ = std::move(tracker);
}

void XMPPPrivacy::willDeactivate() {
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
    if (it == lists_.end()) return std::nullopt;
    return copies(it->second);
}

bool XMPPPrivacy::isListMissing(const std::string& name) const {
    platform::MutexLock lock(mutex_);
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

void XMPPPrivacy::sendQuery(const std::string& type, const XMPPElementPtr& child, XMPPIDTracker::Handler answered) {
    auto stream = xmppStream();
    auto tracker = currentTracker();
    if (!stream || !tracker) {
        if (answered) answered(nullptr);
        return;
    }
    auto query = XMPPElement::elementWithName("query", XMPPPrivacyNamespace);
    if (child) query->addChild(child);
    auto iq = XMPPIQ::iqWithType(type, std::nullopt, stream->generateUUID(), query);
    if (answered) tracker->addElement(iq, std::move(answered), platform::seconds(kRetrievalTimeout));
    stream->sendElement(iq);
}

void XMPPPrivacy::retrieveListNames() { sendRetrieval(std::nullopt, false); }

void XMPPPrivacy::retrieveListWithName(const std::string& name) { sendRetrieval(name, false); }

void XMPPPrivacy::sendRetrieval(const Pending& listName, bool evenIfPending) {
    auto stream = xmppStream();
    auto tracker = currentTracker();
    if (!stream || !tracker) {
        reportFailure(listName, nullptr, kFailureDisconnected);
        return;
    }
    auto query = XMPPElement::elementWithName("query", XMPPPrivacyNamespace);
    if (listName) query->addChild(named("list", listName));
    const std::string id = stream->generateUUID();
    auto iq = XMPPIQ::iqWithType("get", std::nullopt, id, query);
    {
        platform::MutexLock lock(mutex_);
        if (!evenIfPending)
            for (const auto& [other, name] : pending_)
                if (name == listName) return;
        pending_[id] = listName;
    }
    std::weak_ptr<XMPPPrivacy> weak = self();
    tracker->addElement(
        iq,
        [weak, id](const XMPPIQPtr& answer) {
            if (auto me = weak.lock()) me->retrievalAnswered(id, answer);
        },
        platform::seconds(kRetrievalTimeout));
    stream->sendElement(iq);
}

void XMPPPrivacy::retrievalAnswered(const std::string& id, const XMPPIQPtr& answer) {
    Pending pending;
    {
        platform::MutexLock lock(mutex_);
        auto it = pending_.find(id);
        if (it == pending_.end()) return;
        pending = std::move(it->second);
        pending_.erase(it);
    }
    if (!answer) return reportFailure(pending, nullptr, kFailureTimeout);
    auto query = answer->isResultIQ() ? XMPPPrivacyQuery::fromIQ(*answer) : std::nullopt;
    if (!query) {
        if (pending && isItemNotFound(answer)) {
            platform::MutexLock lock(mutex_);
            lists_.erase(*pending);
            missing_.insert(*pending);
        }
        return reportFailure(pending, answer, kFailureTimeout);
    }
    auto me = self();
    if (!pending) {
        {
            platform::MutexLock lock(mutex_);
            listNames_ = query->listNames;
            defaultListName_ = query->defaultName;
            activeListName_ = query->activeName;
        }
        notifyDelegates<XMPPPrivacyDelegate>(
            [me, names = query->listNames](XMPPPrivacyDelegate& d) { d.xmppPrivacyDidReceiveListNames(*me, names); });
        for (const auto& name : query->listNames) retrieveListWithName(name);
        return;
    }
    const std::string name = *pending;
    {
        platform::MutexLock lock(mutex_);
        lists_[name] = query->items;
        missing_.erase(name);
    }
    notifyDelegates<XMPPPrivacyDelegate>([me, name, items = copies(query->items)](XMPPPrivacyDelegate& d) {
        d.xmppPrivacyDidReceiveListWithName(*me, name, items);
    });
}

void XMPPPrivacy::reportFailure(const Pending& pending, const XMPPIQPtr& errorIQ, std::int64_t code) {
    auto me = self();
    if (pending) {
        notifyDelegates<XMPPPrivacyDelegate>([me, name = *pending, errorIQ, code](XMPPPrivacyDelegate& d) {
            d.xmppPrivacyDidNotReceiveListWithName(*me, name, errorIQ, code);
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
        pending.swap(pending_);
    }
    for (const auto& [id, each] : pending) reportFailure(each, nullptr, code);
}

void XMPPPrivacy::setListWithName(const std::string& name, const std::vector<XMPPElementPtr>& items) {
    auto list = named("list", name);
    for (const auto& item : items) list->addChild(item->copy());
    sendQuery("set", list, nullptr);
}

void XMPPPrivacy::setDefaultListName(const std::optional<std::string>& name) {
    std::weak_ptr<XMPPPrivacy> weak = self();
    sendQuery("set", named("default", name), [weak, name](const XMPPIQPtr& answer) {
        auto me = weak.lock();
        if (!me || !answer || !answer->isResultIQ()) return;
        platform::MutexLock lock(me->mutex_);
        me->defaultListName_ = name;
    });
}

void XMPPPrivacy::setActiveListName(const std::optional<std::string>& name) {
    std::weak_ptr<XMPPPrivacy> weak = self();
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
        return tracker && tracker->invokeForElement(iq);
    }
    auto name = XMPPPrivacyQuery::pushedListName(*iq);
    if (!name) return false;
    // A change notice counts only from the server or one's own account.
    auto from = iq->from();
    auto me = sender.myJID();
    if (from && !(me && (from->bare() == me->bare() || from->full() == me->domain()))) return false;
    sender.sendElement(XMPPIQ::iqWithType("result", iq->from(), iq->elementID()));
    auto module = self();
    notifyDelegates<XMPPPrivacyDelegate>(
        [module, listName = *name](XMPPPrivacyDelegate& d) { d.xmppPrivacyDidReceivePushWithListName(*module, listName); });
    sendRetrieval(*name, true);
    return true;
}

void XMPPPrivacy::xmppStreamDidAuthenticate(XMPPStream& /*sender*/) {
    if (autoRetrievePrivacyListNames()) retrieveListNames();
}

void XMPPPrivacy::xmppStreamDidDisconnectWithError(XMPPStream& /*sender*/, const XMPPErrorPtr& /*error*/) {
    failAllPending(kFailureDisconnected);
    if (auto tracker = currentTracker()) tracker->removeAllIDs();
}
