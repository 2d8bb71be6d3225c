/*
 * Implements a call party's fields, each read and written as a whole under the peer's lock. Two
 * accessor calls are two separate lockings, so values read one after the other may stem from
 * different moments.
 */
#include "CallService/xmpp_extension/XMPPManager/XMPPCallPeer.h"

using KQRelayPairs = std::map<std::string, KQCandidatePtr>;

// Getters return copies, so a caller can go through a list while another thread replaces it. A
// type with a comma in it needs an alias, because the preprocessor would split it into two
// arguments.
#define KQ_PEER_FIELD(Type, getter, setter, field) \
    Type XMPPCallPeer::getter() const {            \
        platform::MutexLock lock(mutex_);              \
        return field;                              \
    }                                              \
    void XMPPCallPeer::setter(Type value) {        \
        platform::MutexLock lock(mutex_);              \
        field = std::move(value);                  \
    }
KQ_PEER_FIELD(std::string, username, setUsername, username_)
KQ_PEER_FIELD(std::optional<XMPPJID>, peerJid, setPeerJid, peerJid_)
KQ_PEER_FIELD(std::int64_t, callType, setCallType, callType_)
KQ_PEER_FIELD(std::vector<KQCandidatePair>, negotiatedAudioPairs, setNegotiatedAudioPairs, negotiatedAudioPairs_)
KQ_PEER_FIELD(std::vector<KQCandidatePair>, negotiatedVideoPairs, setNegotiatedVideoPairs, negotiatedVideoPairs_)
KQ_PEER_FIELD(KQRelayPairs, relayPairs, setRelayPairs, relayPairs_)
KQ_PEER_FIELD(std::vector<std::string>, turnServers, setTurnServers, turnServers_)
KQ_PEER_FIELD(std::int64_t, connectType, setConnectType, connectType_)
KQ_PEER_FIELD(KQSDPPtr, sdp, setSdp, sdp_)
#undef KQ_PEER_FIELD

bool XMPPCallPeer::isEqual(const XMPPCallPeer& other) const {
    // Each JID is copied under its own peer's lock, and the two locks are never held together, so
    // comparing a peer with itself cannot deadlock.
    auto mine = peerJid();
    auto theirs = other.peerJid();
    if (!mine || !theirs) return !mine && !theirs;
    return mine->user() == theirs->user() && mine->domain() == theirs->domain();
}
