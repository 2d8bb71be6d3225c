#pragma once
// The two ends of a negotiated candidate pair, and a candidate's port text as a port: what the
// voice and the video routes both read first.
#include <optional>
#include <string>

#include "CallService/xmpp_extension/XMPPManager/XMPPCallPeer.h"

namespace kqcall {

struct CandidateEnds {
    const KQCandidate& local;
    const KQCandidate& remote;
};

// Both ends, or none when the pair lacks one.
inline std::optional<CandidateEnds> endsOf(const KQCandidatePair& pair) {
    auto local = pair.find("local"), remote = pair.find("remote");
    if (pair.size() < 2 || local == pair.end() || remote == pair.end() || !local->second || !remote->second)
        return std::nullopt;
    return CandidateEnds{*local->second, *remote->second};
}

// A port text as a port; 0 when it is not one.
inline int portOf(const std::string& text) {
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) return 0;
    const int port = std::stoi(text);
    return port >= 1 && port <= 65535 ? port : 0;
}

}  // namespace kqcall
