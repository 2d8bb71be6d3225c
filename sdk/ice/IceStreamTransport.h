#pragma once
// An ICE agent on UDP sockets: candidate gathering (host candidates, and one server-reflexive
// candidate per STUN server of a list within a time limit), the checks of an IceSession on
// those sockets, keep-alives, the TTL rules that punch holes through NATs, and the hand-over
// of a component's socket so it outlives the agent.
//
// Threads: each agent has its own worker thread; every callback, timer and socket event runs
// there. Public calls may come from any thread (they run on the worker and wait for it); a
// call made from inside a callback runs at once. Destroy it from any thread but its own
// callbacks: the destructor stops the worker first. No process-wide state: several agents may
// share one process.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ice/IceCandidate.h"
#include "ice/IceSession.h"

namespace ice {

// At most this many STUN servers are used; more are ignored.
inline constexpr std::size_t kMaxStunServers = 8;
// Host candidates per component when no STUN server is given.
inline constexpr std::size_t kMaxHostCandidates = 64;

struct TransportConfig {
    int family = AF_INET;  // AF_INET or AF_INET6
    // STUN servers (IP literals only); binding goes to every one at once.
    std::vector<Address> stunServers;
    // The local addresses to bind. Empty: with a STUN server, the local address toward the first
    // server; without, every interface address of the family.
    std::vector<Address> hostAddresses;
    Timing timing;
    std::string name = "ice";  // the sender name of the log lines
    LogFunction log;
};

enum class Operation { Init = 0, Negotiation = 1 };

class IceStreamTransport {
public:
    struct Callbacks {
        // Gathering done (Init) and negotiation done (Negotiation), each once; status 0 success.
        std::function<void(Operation op, int status)> complete;
        // Datagrams that are not the agent's own STUN traffic.
        std::function<void(int component, std::span<const std::uint8_t> data, const Address& from)> receive;
    };

    // Binds the sockets and starts gathering on a new worker. Nullptr when no socket can be
    // bound or the arguments are out of range (components 1 to 4).
    static std::unique_ptr<IceStreamTransport> create(TransportConfig config, int componentCount, Callbacks callbacks);
    ~IceStreamTransport();
    IceStreamTransport(const IceStreamTransport&) = delete;
    IceStreamTransport& operator=(const IceStreamTransport&) = delete;

    int componentCount() const;
    bool gatheringDone() const;

    // Creates the ICE session in a role (credentials are chosen here). 0, or -1 when one exists.
    int initIce(Role role);
    bool hasSession() const;
    // Local ufrag and password of the session ({} without one).
    std::pair<std::string, std::string> ufragPassword() const;
    // The component's candidates: server-reflexive ones first (the first is the default), then
    // host candidates.
    std::vector<Candidate> candidates(int component) const;
    // Starts the checks. In the controlled role, returns once every component has sent its first
    // packet (the initial punch), or after the punch wait ran out; the result does not change.
    int startIce(const std::string& remoteUfrag, const std::string& remotePassword,
                 const std::vector<Candidate>& remoteCandidates);
    // Ends the checks quietly and drops the session.
    int stopIce();
    Role role() const;
    std::optional<ValidPair> validPair(int component) const;

    // Hands the socket of the component's nominated pair (or, before one, its first socket) over:
    // the descriptor stays open and bound when the agent is destroyed. -1 when there is none.
    int takeSocket(int component);

    // The TTL state of a component: its current TTL and the count of packets sent while low.
    int ttl(int component) const;
    std::uint32_t sendCounter(int component) const;
    // Runs `f` on the worker after `delay`, unless cancelled first. Returns the timer's id.
    int schedule(Millis delay, std::function<void()> f);
    void cancel(int timer);

    // The local tie-breaker (tests set it to force an outcome of a role conflict).
    void setTieBreaker(std::uint64_t value);

    struct Impl;

private:
    explicit IceStreamTransport(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace ice
