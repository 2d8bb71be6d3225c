#pragma once
// One party of a call as the signalling knows it: its JID, call type, media description,
// relay allocations and, once ICE has chosen them, the negotiated candidate pairs. Fields
// are written from several queues; every accessor takes the peer's lock.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CallService/KQCallManager/internal/KQCandidate.h"
#include "CallService/KQCallManager/internal/KQSDP.h"
#include "platform/Mutex.h"
#include "xmpp/XMPPJID.h"

// A candidate pair: "local" and "remote".
using KQCandidatePair = std::map<std::string, KQCandidatePtr>;

class XMPPCallPeer;
using XMPPCallPeerPtr = std::shared_ptr<XMPPCallPeer>;

class XMPPCallPeer {
public:
    XMPPCallPeer() = default;

    std::string username() const;
    void setUsername(std::string value);
    std::optional<XMPPJID> peerJid() const;
    void setPeerJid(std::optional<XMPPJID> value);
    std::int64_t callType() const;
    void setCallType(std::int64_t value);
    std::vector<KQCandidatePair> negotiatedAudioPairs() const;
    void setNegotiatedAudioPairs(std::vector<KQCandidatePair> value);
    std::vector<KQCandidatePair> negotiatedVideoPairs() const;
    void setNegotiatedVideoPairs(std::vector<KQCandidatePair> value);
    // "local" and "remote" relay allocations.
    std::map<std::string, KQCandidatePtr> relayPairs() const;
    void setRelayPairs(std::map<std::string, KQCandidatePtr> value);
    std::vector<std::string> turnServers() const;
    void setTurnServers(std::vector<std::string> value);
    // 0 until ICE succeeds; 1 direct, 2 through the media server.
    std::int64_t connectType() const;
    void setConnectType(std::int64_t value);
    KQSDPPtr sdp() const;
    void setSdp(KQSDPPtr value);

    // Equal JIDs in user and domain (the resource is ignored).
    bool isEqual(const XMPPCallPeer& other) const;

private:
    mutable platform::Mutex mutex_;
    std::string username_ GUARDED_BY(mutex_);
    std::optional<XMPPJID> peerJid_ GUARDED_BY(mutex_);
    std::int64_t callType_ GUARDED_BY(mutex_) = 0;
    std::vector<KQCandidatePair> negotiatedAudioPairs_ GUARDED_BY(mutex_);
    std::vector<KQCandidatePair> negotiatedVideoPairs_ GUARDED_BY(mutex_);
    std::map<std::string, KQCandidatePtr> relayPairs_ GUARDED_BY(mutex_);
    std::vector<std::string> turnServers_ GUARDED_BY(mutex_);
    // XMPPCallConnectType.
    std::int64_t connectType_ GUARDED_BY(mutex_) = 0;
    KQSDPPtr sdp_ GUARDED_BY(mutex_);
};
