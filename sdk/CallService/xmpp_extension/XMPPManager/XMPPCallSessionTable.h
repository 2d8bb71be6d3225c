#pragma once
// The call sessions by sid. One lock guards the table; nothing is called under it but the
// sessions' own status accessors (lock order: the table's lock, then a session's).
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "CallService/xmpp_extension/XMPPManager/XMPPCallSession.h"
#include "platform/Mutex.h"

class XMPPCallSessionTable {
public:
    // What the table says to a new call.
    enum class Admission {
        Admitted,
        // This side's own call is still on.
        BusyCalling,
        // An incoming call is past ringing.
        BusyIncoming,
        // Another session exists (a callee takes no second call).
        Occupied,
    };

    // The caller's new session: filed unless a call is on. An incoming call still ringing
    // does not stop it: it is handed back in `displaced`, to be ended as busy.
    Admission admitOutgoing(const XMPPCallSessionPtr& session, XMPPCallSessionPtr* displaced) EXCLUDES(mutex_);
    // An incoming session: filed only when the table is empty.
    Admission admitIncoming(const XMPPCallSessionPtr& session) EXCLUDES(mutex_);

    XMPPCallSessionPtr find(const std::string& sid) const EXCLUDES(mutex_);
    // Whether `session` is the one filed under its sid.
    bool contains(const XMPPCallSessionPtr& session) const EXCLUDES(mutex_);
    // Takes out the session of the sid (nullptr when none).
    XMPPCallSessionPtr take(const std::string& sid) EXCLUDES(mutex_);
    // Takes out `session` when it is the one filed under its sid.
    bool remove(const XMPPCallSessionPtr& session) EXCLUDES(mutex_);
    std::vector<XMPPCallSessionPtr> all() const EXCLUDES(mutex_);

private:
    mutable platform::Mutex mutex_;
    std::map<std::string, XMPPCallSessionPtr> sessions_ GUARDED_BY(mutex_);
};
