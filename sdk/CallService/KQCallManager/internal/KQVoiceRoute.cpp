/*
 * Picks the audio engine's addresses, ports and key from one negotiated pair. The connect type
 * decides whether the candidates' own or related addresses are used and where the key comes from.
 * The choice is made on port texts, and only the chosen ones are converted and checked.
 */
#include "CallService/KQCallManager/internal/KQVoiceRoute.h"

#include "CallService/KQCallManager/internal/KQCandidateEnds.h"

std::optional<KQVoiceRoute> KQVoiceRoute::fromPair(const std::string& sessionId, std::int64_t connectType,
                                                   const KQCandidatePair& pair) {
    const auto ends = kqcall::endsOf(pair);
    if (!ends) return std::nullopt;
    const KQCandidate& l = ends->local;
    const KQCandidate& q = ends->remote;
    KQVoiceRoute route;
    std::string localPort = l.port(), remotePort = q.port();
    route.localIp = l.ip();
    route.remoteIp = q.ip();
    if (connectType == 1) {
        // The related addresses stand in only where both candidates have them: host
        // candidates on one machine share an address and have none.
        const bool bothRelated = !l.raddr().empty() && !l.rport().empty() && !q.raddr().empty() && !q.rport().empty();
        if (l.ip() == q.ip() && bothRelated) {
            route.localIp = l.raddr(), localPort = l.rport();
            route.remoteIp = q.raddr(), remotePort = q.rport();
        }
        // This changes the local end only, and also applies when the two addresses differ; after
        // the swap above it sets the same values again.
        if (l.type() == "srflx" && !l.raddr().empty() && !l.rport().empty()) {
            route.localIp = l.raddr(), localPort = l.rport();
        }
        route.key = sessionId;
    } else if (connectType == 2) {
        route.key = q.candidateId();
        route.channelId = KQIntValue(q.channelId());
        route.relay = true;
        route.rcode = q.rcode();
    } else {
        return std::nullopt;
    }
    route.localPort = kqcall::portOf(localPort);
    route.remotePort = kqcall::portOf(remotePort);
    if (!route.localPort || !route.remotePort || route.key.empty() || route.localIp.empty() || route.remoteIp.empty())
        return std::nullopt;
    return route;
}
