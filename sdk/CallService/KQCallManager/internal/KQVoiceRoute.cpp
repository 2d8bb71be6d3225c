#include "CallService/KQCallManager/internal/KQVoiceRoute.h"

namespace {

// A port text as a port; 0 when it is not one.
int portOf(const std::string& text) {
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) return 0;
    const int port = std::stoi(text);
    return port >= 1 && port <= 65535 ? port : 0;
}

}  // namespace

std::optional<KQVoiceRoute> KQVoiceRoute::fromPair(const std::string& sessionId, std::int64_t connectType,
                                                   const KQCandidatePair& pair) {
    auto local = pair.find("local"), remote = pair.find("remote");
    if (pair.size() < 2 || local == pair.end() || remote == pair.end() || !local->second || !remote->second)
        return std::nullopt;
    const KQCandidate& l = *local->second;
    const KQCandidate& q = *remote->second;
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
    route.localPort = portOf(localPort);
    route.remotePort = portOf(remotePort);
    if (!route.localPort || !route.remotePort || route.key.empty() || route.localIp.empty() || route.remoteIp.empty())
        return std::nullopt;
    return route;
}
