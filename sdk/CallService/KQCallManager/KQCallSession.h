#pragma once
// The app's handle of one call. Type, status and connect type are read from the signalling
// session each time they are asked for (0 once it is gone); the handle keeps only a weak
// reference to it. Thread-safe: one lock guards the fields.
#include <cstdint>
#include <memory>
#include <string>

#include "platform/Mutex.h"

class XMPPCallSession;
class KQVideoDisplay;

class KQCallSession {
public:
    explicit KQCallSession(std::string sessionId = "");

    // The call's sid; taken from the signalling session on first read when none was given.
    std::string sessionId() const EXCLUDES(mutex_);
    // The other party's user name.
    std::string sessionChatter() const EXCLUDES(mutex_);
    void setSessionChatter(std::string chatter) EXCLUDES(mutex_);

    std::shared_ptr<XMPPCallSession> xmppSession() const EXCLUDES(mutex_);
    void setXmppSession(const std::shared_ptr<XMPPCallSession>& session) EXCLUDES(mutex_);

    // 0 voice, 1 video.
    std::int64_t type() const;
    // 0 ended, 1 ringing, 2 connecting, 4 negotiating, 5 ready, 6 answered.
    std::int64_t status() const;
    // 0 not negotiated, 1 direct, 2 through the media server.
    std::int64_t connectType() const;

    // The view that shows the remote video of a video call; set by the app before the call is
    // answered. Its preset picks the encoded picture size.
    std::shared_ptr<KQVideoDisplay> displayView() const EXCLUDES(mutex_);
    void setDisplayView(std::shared_ptr<KQVideoDisplay> view) EXCLUDES(mutex_);

private:
    mutable platform::Mutex mutex_;
    mutable std::string sessionId_ GUARDED_BY(mutex_);
    std::string sessionChatter_ GUARDED_BY(mutex_);
    std::weak_ptr<XMPPCallSession> xmppSession_ GUARDED_BY(mutex_);
    std::shared_ptr<KQVideoDisplay> displayView_ GUARDED_BY(mutex_);
};
using KQCallSessionPtr = std::shared_ptr<KQCallSession>;
