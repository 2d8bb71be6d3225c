#pragma once
// Where a call's audio engine sends and listens, from the first negotiated audio pair of the
// remote peer: the arguments of VoeClient_Register.
#include <cstdint>
#include <optional>
#include <string>

#include "CallService/xmpp_extension/XMPPManager/XMPPCallPeer.h"

struct KQVoiceRoute {
    int localPort = 0;
    std::string localIp;
    int remotePort = 0;
    std::string remoteIp;
    // The engine key: the sid (direct) or the remote relay candidate's conference id.
    std::string key;
    int channelId = 1;
    bool relay = false;
    std::string rcode = "abc";
    bool operator==(const KQVoiceRoute&) const = default;

    // Direct (connect type 1): the pair's own addresses; when both sides chose the same
    // address (one NAT in front of both), each side's related address instead, and a
    // server-reflexive local candidate listens on its related address. Relayed (2): this
    // side's allocation towards the media server. Nothing for a pair without two candidates,
    // another connect type, or a port outside 1..65535.
    static std::optional<KQVoiceRoute> fromPair(const std::string& sessionId, std::int64_t connectType,
                                                const KQCandidatePair& pair);
};
