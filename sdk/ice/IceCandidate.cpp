/*
 * Computes, without keeping any state, the names, priorities and foundations that rank and group
 * ICE candidates: a type preference feeds the candidate priority, and two of those make a pair
 * priority.
 */
#include "ice/IceCandidate.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>

namespace ice {

const char* candidateTypeName(CandidateType type) {
    switch (type) {
    case CandidateType::Host: return "host";
    case CandidateType::ServerReflexive: return "srflx";
    case CandidateType::PeerReflexive: return "prflx";
    case CandidateType::Relayed: return "relay";
    }
    return "host";
}

const char* roleName(Role role) {
    switch (role) {
    case Role::Controlled: return "Controlled";
    case Role::Controlling: return "Controlling";
    default: return "Unknown";
    }
}

std::uint32_t typePreference(CandidateType type) {
    switch (type) {
    case CandidateType::Host: return 126;
    case CandidateType::PeerReflexive: return 110;
    case CandidateType::ServerReflexive: return 100;
    case CandidateType::Relayed: return 0;
    }
    return 0;
}

// The mask and the clamp keep each term inside its own bits, so no term carries into the next. A
// host with preference 65535 and component 1 gets 126*2^24 + 65535*256 + 255 = 2130706431.
std::uint32_t candidatePriority(CandidateType type, std::uint32_t localPreference, int component) {
    return (typePreference(type) << 24) + ((localPreference & 0xFFFF) << 8) +
           static_cast<std::uint32_t>(256 - std::clamp(component, 1, 256));
}

// The last term separates a pair from its mirror image: (2, 1) gives 2^32 + 5, while (1, 2) gives
// 2^32 + 4.
std::uint64_t pairPriority(std::uint32_t g, std::uint32_t d) {
    return (std::uint64_t{1} << 32) * std::min(g, d) + 2 * std::uint64_t{std::max(g, d)} + (g > d ? 1 : 0);
}

std::string makeFoundation(CandidateType type, const Address& base, const Address& server) {
    const std::string key = std::string(candidateTypeName(type)) + "|" + base.ipText() + "|" + server.ipText();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(key.data(), key.size(), digest, &len, EVP_sha1(), nullptr);
    char out[9];
    std::snprintf(out, sizeof out, "%02x%02x%02x%02x", digest[0], digest[1], digest[2], digest[3]);
    return std::string(1, candidateTypeName(type)[0]) + out;
}

}  // namespace ice
