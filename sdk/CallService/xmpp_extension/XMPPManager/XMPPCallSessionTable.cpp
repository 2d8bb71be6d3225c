/*
 * Holds the calls by sid and decides whether a new one may enter. Admission tests and inserts
 * under one lock, so two calls arriving together cannot both find the table empty. Lookups hand
 * out shared pointers, so a session found here stays alive even if another thread removes it.
 */
#include "CallService/xmpp_extension/XMPPManager/XMPPCallSessionTable.h"

#include "CallService/xmpp_extension/XMPPManager/XMPPJingleTypes.h"

XMPPCallSessionTable::Admission XMPPCallSessionTable::admitOutgoing(const XMPPCallSessionPtr& session,
                                                                   XMPPCallSessionPtr* displaced) {
    platform::MutexLock lock(mutex_);
    if (!sessions_.empty()) {
        const auto& first = sessions_.begin()->second;
        // Takes the session's lock while the table's is held. Code that holds a session's lock
        // must therefore not call into the table, or the two could deadlock.
        const auto status = first->callStatus();
        if (first->isControlling() && status != XMPPCallStatusEnded) return Admission::BusyCalling;
        if (!first->isControlling() && status > XMPPCallStatusNegotiating) return Admission::BusyIncoming;
        // The incoming call is only reported to the caller and stays in the table under its own
        // sid. Without such a call, displaced is not written.
        if (!first->isControlling() && status != XMPPCallStatusEnded && displaced) *displaced = first;
    }
    sessions_[session->sessionId()] = session;
    return Admission::Admitted;
}

XMPPCallSessionTable::Admission XMPPCallSessionTable::admitIncoming(const XMPPCallSessionPtr& session) {
    platform::MutexLock lock(mutex_);
    // The status is not looked at, so even an ended call blocks an incoming one until it is
    // removed.
    if (!sessions_.empty()) return Admission::Occupied;
    sessions_[session->sessionId()] = session;
    return Admission::Admitted;
}

XMPPCallSessionPtr XMPPCallSessionTable::find(const std::string& sid) const {
    platform::MutexLock lock(mutex_);
    auto it = sessions_.find(sid);
    return it == sessions_.end() ? nullptr : it->second;
}

bool XMPPCallSessionTable::contains(const XMPPCallSessionPtr& session) const {
    if (!session) return false;
    // Read before the table is locked, so the two locks are not nested here.
    const auto sid = session->sessionId();
    platform::MutexLock lock(mutex_);
    auto it = sessions_.find(sid);
    return it != sessions_.end() && it->second == session;
}

XMPPCallSessionPtr XMPPCallSessionTable::take(const std::string& sid) {
    platform::MutexLock lock(mutex_);
    auto it = sessions_.find(sid);
    if (it == sessions_.end()) return nullptr;
    // Lookup and removal share one lock, so only one of several callers gets the session and the
    // others get null.
    auto session = std::move(it->second);
    sessions_.erase(it);
    return session;
}

bool XMPPCallSessionTable::remove(const XMPPCallSessionPtr& session) {
    if (!session) return false;
    const auto sid = session->sessionId();
    platform::MutexLock lock(mutex_);
    auto it = sessions_.find(sid);
    // Compares the object as well as the sid, so a different session stored under the same sid
    // stays.
    if (it == sessions_.end() || it->second != session) return false;
    sessions_.erase(it);
    return true;
}

std::vector<XMPPCallSessionPtr> XMPPCallSessionTable::all() const {
    platform::MutexLock lock(mutex_);
    // Callers get a copy of the list and can go through it without the lock, even while removing
    // sessions.
    std::vector<XMPPCallSessionPtr> sessions;
    for (const auto& [sid, session] : sessions_) sessions.push_back(session);
    return sessions;
}
