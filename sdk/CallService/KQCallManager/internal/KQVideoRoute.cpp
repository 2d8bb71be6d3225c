/*
 * Picks the network arguments of a video session from one negotiated pair, checking them all at
 * the end so that a caller gets either a complete route or none.
 */
#include "CallService/KQCallManager/internal/KQVideoRoute.h"

#include "CallService/KQCallManager/internal/KQCandidateEnds.h"

std::optional<KQVideoRoute> KQVideoRoute::fromPair(const std::string& sessionId, std::int64_t connectType,
                                                   const KQCandidatePair& pair) {
    const auto ends = kqcall::endsOf(pair);
    if (!ends) return std::nullopt;
    const KQCandidate& l = ends->local;
    const KQCandidate& q = ends->remote;
    KQVideoRoute route;
    // portOf gives 0 for text that is no port and at most 65535 otherwise, so the narrowing loses
    // nothing and the check below catches the 0.
    route.localPort = static_cast<std::uint16_t>(kqcall::portOf(l.port()));
    route.remotePort = static_cast<std::uint16_t>(kqcall::portOf(q.port()));
    route.remoteIp = q.ip();
    route.rcode = q.rcode();
    if (connectType == 2) {
        route.relay = true;
        route.conferenceId = q.candidateId();
        route.channelId = static_cast<std::uint16_t>(KQIntValue(q.channelId()));
    } else {
        route.conferenceId = sessionId;
    }
    if (!route.localPort || !route.remotePort || route.remoteIp.empty() || route.conferenceId.empty())
        return std::nullopt;
    return route;
}
