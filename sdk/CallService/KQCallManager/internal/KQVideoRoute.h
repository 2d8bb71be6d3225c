#pragma once
// Where a call's video session sends and listens, from the first negotiated video pair of the
// remote peer: the network arguments of VideoClient_Start.
#include <cstdint>
#include <optional>
#include <string>

#include "CallService/xmpp_extension/XMPPManager/XMPPCallPeer.h"

struct KQVideoRoute {
    std::uint16_t localPort = 0;
    std::uint16_t remotePort = 0;
    std::string remoteIp;
    // The sid (direct) or the remote relay candidate's conference id.
    std::string conferenceId;
    int channelId = 3;
    std::string rcode;
    bool relay = false;
    bool operator==(const KQVideoRoute&) const = default;

    // Direct (any connect type but 2): the pair's own addresses, channel 3. Relayed (2): the
    // media server's candidate, its conference id and channel. Nothing for a pair without two
    // candidates or a port outside 1..65535.
    static std::optional<KQVideoRoute> fromPair(const std::string& sessionId, std::int64_t connectType,
                                                const KQCandidatePair& pair);
};
