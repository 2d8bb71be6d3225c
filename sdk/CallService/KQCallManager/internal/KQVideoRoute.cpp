#include "CallService/KQCallManager/internal/KQVideoRoute.h"

namespace {

std::uint16_t portOf(const std::string& text) {
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) return 0;
    const int port = std::stoi(text);
    return port >= 1 && port <= 65535 ? static_cast<std::uint16_t>(port) : 0;
}

}  // namespace

std::optional<KQVideoRoute> KQVideoRoute::fromPair(const std::string& sessionId, std::int64_t connectType,
                                                   const KQCandidatePair& pair) {
    auto local = pair.find("local"), remote = pair.find("remote");
    if (pair.size() < 2 || local == pair.end() || remote == pair.end() || !local->second || !remote->second)
        return std::nullopt;
    const KQCandidate& l = *local->second;
    const KQCandidate& q = *remote->second;
    KQVideoRoute route;
    route.localPort = portOf(l.port());
    route.remotePort = portOf(q.port());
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
