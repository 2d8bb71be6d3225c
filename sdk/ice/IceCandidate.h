#pragma once
// Candidates, roles and the timing constants of the ICE layer. Plain values; no thread rules.
#include <chrono>
#include <cstdint>
#include <string>

#include "ice/IceAddress.h"

namespace ice {

enum class CandidateType { Host, ServerReflexive, PeerReflexive, Relayed };
enum class Role { Unknown, Controlled, Controlling };

// "host", "srflx", "prflx", "relay".
const char* candidateTypeName(CandidateType type);
const char* roleName(Role role);  // "Controlled", "Controlling"

struct Candidate {
    CandidateType type = CandidateType::Host;
    int component = 1;  // from 1
    std::string foundation;
    std::uint32_t priority = 0;
    Address address;
    // The local address the candidate's packets leave from (its socket); remote: none.
    Address base;
    // srflx/prflx/relay: where it came from (the base for our own candidates).
    Address related;
};

// RFC 8445 5.1.2.1: (2^24)*type preference + (2^8)*local preference + (256 - component).
std::uint32_t candidatePriority(CandidateType type, std::uint32_t localPreference, int component);
std::uint32_t typePreference(CandidateType type);
// RFC 8445 6.1.2.3 for the controlling (g) and controlled (d) priorities.
std::uint64_t pairPriority(std::uint32_t controlling, std::uint32_t controlled);
// A foundation shared by candidates of one type, base and server.
std::string makeFoundation(CandidateType type, const Address& base, const Address& server = {});

using Millis = std::chrono::milliseconds;

// Every timing constant of the layer. Defaults are the product's; tests shorten them.
struct Timing {
    Millis ta{20};               // pacing of new checks
    Millis rto{100};             // first retransmission time-out
    int rc = 7;                  // requests sent per transaction
    int rm = 16;                 // last wait, in RTOs
    Millis gatherLimit{3000};    // STUN server list time limit
    int punchTries = 60;         // controlled start: tries of the initial punch wait
    Millis punchInterval{50};    // and the wait between two
    int ttlLow = 5;              // TTL of ICE packets before the switch
    int ttlNormal = 64;          // TTL after it, and of STUN server traffic
    Millis keepAlive{300'000};   // STUN keep-alive and ICE consent interval
    Millis nominationWait{10'000};  // controlled side: wait for a nomination once checks are over
    Millis maxWorkerWait{500};   // the worker never waits longer
};

}  // namespace ice
