#pragma once
// The ICE agent's checks (RFC 8445) over any datagram transport: check list and pacing, STUN
// transactions with retransmissions, triggered checks, peer-reflexive candidates both ways,
// role conflicts, aggressive nomination, completion and keep-alive. It owns no socket and no
// timer: the owner hands it each received datagram (`receive`), sends what it asks for through
// the send callback, and calls `poll` at `nextWakeup()`. Time is always passed in, so a test
// can drive it on made-up time points.
//
// Threads: not thread-safe. The owner calls it from one thread (its worker), and every callback
// runs inside those calls.
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "ice/IceCandidate.h"
#include "ice/StunMessage.h"

namespace ice {

using SteadyTime = std::chrono::steady_clock::time_point;

// At most this many remote candidates and checks are taken; more are dropped.
inline constexpr std::size_t kMaxRemoteCandidates = 64;
inline constexpr std::size_t kMaxChecks = 256;
inline constexpr std::size_t kMaxLocalCandidates = 256;
inline constexpr int kMaxComponents = 4;

// Log levels: 1 failures, 3 progress, 4 and 5 details.
using LogFunction = std::function<void(int level, const std::string& text)>;

struct ValidPair {
    Candidate local;   // address and base are the local socket's address
    Candidate remote;
    bool nominated = false;
};

class IceSession {
public:
    struct Callbacks {
        // Sends one packet from the local socket at `base` of the component to `destination`.
        std::function<void(int component, const Address& base, std::span<const std::uint8_t> packet,
                           const Address& destination)>
            send;
        // Negotiation done, once: 0 success, nonzero failure. Not called after stop().
        std::function<void(int status)> complete;
        LogFunction log;
    };

    IceSession(Role role, int componentCount, Timing timing, Callbacks callbacks);

    const std::string& localUfrag() const { return ufrag_; }
    const std::string& localPassword() const { return password_; }
    // Takes credentials chosen elsewhere (a session that shares an agent's), before the checks.
    void setLocalCredentials(std::string ufrag, std::string password) {
        ufrag_ = std::move(ufrag);
        password_ = std::move(password);
    }
    Role role() const { return role_; }
    std::uint64_t tieBreaker() const { return tieBreaker_; }
    void setTieBreaker(std::uint64_t value) { tieBreaker_ = value; }
    int componentCount() const { return componentCount_; }

    // Local candidates are added before the checks start; host candidates are the bases.
    void addLocalCandidate(const Candidate& candidate);
    const std::vector<Candidate>& localCandidates() const { return local_; }
    const std::vector<Candidate>& remoteCandidates() const { return remote_; }

    // Starts the checks against the peer's credentials and candidates. Returns 0, or -1 when
    // they are refused (no ufrag, no candidate, a component out of range, started already).
    int startChecks(const std::string& remoteUfrag, const std::string& remotePassword,
                    const std::vector<Candidate>& remoteCandidates, SteadyTime now);
    bool started() const { return started_; }

    // A datagram received on the local socket `base` of a component. Returns true when it was a
    // STUN message of this session (consumed); false for anything else (media, other STUN).
    bool receive(int component, const Address& base, std::span<const std::uint8_t> data, const Address& from,
                 SteadyTime now);

    // Runs what is due at `now`; nextWakeup() tells when to call again (none: idle).
    void poll(SteadyTime now);
    std::optional<SteadyTime> nextWakeup() const;

    // The nominated valid pair of a component with the highest priority.
    std::optional<ValidPair> validPair(int component) const;
    bool completed() const { return state_ == State::Completed; }
    bool failed() const { return state_ == State::Failed; }
    // Ends the checks quietly: nothing more is sent, answered or reported.
    void stop();
    bool stopped() const { return state_ == State::Stopped; }

private:
    enum class State { Idle, Running, Completed, Failed, Stopped };
    enum class PairState { Frozen, Waiting, InProgress, Succeeded, Failed };

    struct Check {
        int local = -1;   // host candidate (the base)
        int remote = -1;
        std::uint64_t priority = 0;
        PairState state = PairState::Frozen;
        stun::TransactionId transactionId{};
        int sent = 0;
        SteadyTime timeout{};
        Millis rto{};
        bool usedCandidate = false;   // the request carried USE-CANDIDATE
        bool nominateOnSuccess = false;  // controlled: the peer nominated it before it succeeded
    };
    struct Valid {
        int local = -1;
        int remote = -1;
        int check = -1;
        std::uint64_t priority = 0;
        bool nominated = false;
    };
    struct EarlyCheck {
        int component;
        Address base;
        Address from;
        std::uint32_t priority;
        bool useCandidate;
    };

    void log(int level, const std::string& text) const;
    void handleRequest(int component, const Address& base, std::span<const std::uint8_t> data,
                       const stun::Message& m, const Address& from, SteadyTime now);
    void handleResponse(const Address& base, std::span<const std::uint8_t> data, const stun::Message& m,
                        const Address& from, SteadyTime now);
    void processIncomingCheck(int component, const Address& base, const Address& from, std::uint32_t priority,
                              bool useCandidate, SteadyTime now);
    void sendError(int component, const Address& base, const stun::Message& request, const Address& to, int code,
                   const char* reason, bool withIntegrity);
    void sendCheck(int index, SteadyTime now);
    void switchRole(Role role);
    void recomputePriorities();
    int findLocalHost(int component, const Address& base) const;
    int findLocal(int component, const Address& address) const;
    int findRemote(int component, const Address& address) const;
    int findCheck(int local, int remote) const;
    int addCheck(int local, int remote, PairState state);
    void scheduleChecks(SteadyTime now);
    void markValid(int check, int local, bool nominate);
    void evaluate(SteadyTime now);
    void finish(int status);
    std::uint32_t localPriority(int check) const;
    std::uint32_t prflxPriority(int component) const;

    Role role_;
    int componentCount_;
    Timing timing_;
    Callbacks cb_;
    std::string ufrag_;
    std::string password_;
    std::uint64_t tieBreaker_;
    std::string remoteUfrag_;
    std::string remotePassword_;
    State state_ = State::Idle;
    bool started_ = false;

    std::vector<Candidate> local_;
    std::vector<Candidate> remote_;
    std::vector<Check> checks_;
    std::vector<Valid> valid_;
    std::deque<int> triggered_;
    std::vector<EarlyCheck> early_;
    std::optional<SteadyTime> nextCheckAt_;
    SteadyTime lastCheckSent_{};
    std::optional<SteadyTime> checksOverAt_;  // controlled: when the last check ended without a nomination
    std::optional<SteadyTime> nextKeepAlive_;
    int prflxCount_ = 0;
};

// Random ICE credentials of the ice-char alphabet.
std::string randomIceString(std::size_t length);

}  // namespace ice
