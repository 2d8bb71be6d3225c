/*
 * Runs connectivity checks on pairs of candidates until each component has a nominated pair or one
 * can no longer get it. Datagrams enter through receive and timed work through poll; both change
 * check states, then evaluate judges the whole session and finish reports the result. Checks and
 * valid pairs refer to candidates by index, so the candidate and check vectors only grow. Local
 * candidates must be added before startChecks, while requests that arrive before it are answered
 * at once and replayed later. The owner should ask nextWakeup again after each call, since
 * deadlines move.
 */
#include "ice/IceSession.h"

#include <openssl/rand.h>

#include <algorithm>

namespace ice {
namespace {

// The largest value that passes the 16-bit mask in candidatePriority unchanged.
constexpr std::uint32_t kLocalPreferenceMax = 65535;

std::uint64_t randomU64() {
    std::uint64_t v = 0;
    RAND_bytes(reinterpret_cast<unsigned char*>(&v), sizeof v);
    return v;
}

}  // namespace

// The alphabet has exactly 64 characters, so masking a byte with 63 always gives a valid index and
// each character stands for four byte values. Byte 200 gives index 8, the letter I.
std::string randomIceString(std::size_t length) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::vector<unsigned char> bytes(length);
    RAND_bytes(bytes.data(), static_cast<int>(bytes.size()));
    std::string out;
    out.reserve(length);
    for (auto b : bytes) out.push_back(kAlphabet[b & 63]);
    return out;
}

// The component count is forced into 1 to kMaxComponents, so a request for 0 runs with one
// component. The generated credentials stay in use unless setLocalCredentials replaces them.
IceSession::IceSession(Role role, int componentCount, Timing timing, Callbacks callbacks)
    : role_(role),
      componentCount_(std::clamp(componentCount, 1, kMaxComponents)),
      timing_(timing),
      cb_(std::move(callbacks)),
      ufrag_(randomIceString(8)),
      password_(randomIceString(24)),
      tieBreaker_(randomU64()) {}

// The log and complete callbacks may be left empty, but send is called without a test and must be
// set.
void IceSession::log(int level, const std::string& text) const {
    if (cb_.log) cb_.log(level, text);
}

// Candidates with a component out of range are dropped silently. Host candidates matter most: only
// they are paired in startChecks and matched to a receiving socket by findLocalHost.
void IceSession::addLocalCandidate(const Candidate& candidate) {
    if (candidate.component < 1 || candidate.component > componentCount_) return;
    local_.push_back(candidate);
}

int IceSession::startChecks(const std::string& remoteUfrag, const std::string& remotePassword,
                            const std::vector<Candidate>& remoteCandidates, SteadyTime now) {
    // Everything is validated before any member changes, so a refused call leaves the session idle
    // and it can be started again with better input. One bad candidate refuses the whole list.
    if (started_ || state_ != State::Idle || remoteUfrag.empty() || remoteCandidates.empty()) return -1;
    for (const auto& c : remoteCandidates) {
        if (c.component < 1 || c.component > componentCount_ || !c.address.valid()) return -1;
    }
    remoteUfrag_ = remoteUfrag;
    remotePassword_ = remotePassword;
    for (const auto& c : remoteCandidates) {
        if (remote_.size() >= kMaxRemoteCandidates) break;
        // Peer-reflexive remotes are learned from incoming checks, not taken from the list. Of two
        // entries with the same component and address, the first is kept.
        if (c.type == CandidateType::PeerReflexive) continue;
        if (findRemote(c.component, c.address) < 0) remote_.push_back(c);
    }
    // Pairs of every local base with every remote candidate of the same component and family.
    for (int l = 0; l < static_cast<int>(local_.size()); ++l) {
        // Other local types are not paired, because their packets would leave from the same base
        // socket and repeat the host's check.
        if (local_[l].type != CandidateType::Host) continue;
        for (int r = 0; r < static_cast<int>(remote_.size()); ++r) {
            if (local_[l].component != remote_[r].component || local_[l].address.family != remote_[r].address.family)
                continue;
            addCheck(l, r, PairState::Frozen);
        }
    }
    // One pair per foundation starts waiting: the lowest component, the highest priority.
    std::vector<std::string> seen;
    std::vector<int> order(checks_.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
    // The sort works on indices, since checks_ itself must keep its order for the indices held
    // elsewhere. Stability leaves pairs of equal rank in the order they were created.
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        const auto ca = local_[checks_[a].local].component, cb = local_[checks_[b].local].component;
        return ca != cb ? ca < cb : checks_[a].priority > checks_[b].priority;
    });
    for (int i : order) {
        // With the same two foundations in components 1 and 2, only the pair of component 1 starts
        // as waiting. The other stays frozen until that one succeeds, or until poll finds no
        // waiting pair left.
        const auto key = local_[checks_[i].local].foundation + "|" + remote_[checks_[i].remote].foundation;
        if (std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
        seen.push_back(key);
        checks_[i].state = PairState::Waiting;
    }
    // Must come before the replay below, because scheduleChecks and evaluate do nothing unless the
    // state is Running.
    started_ = true;
    state_ = State::Running;
    log(3, "checks started: " + std::to_string(checks_.size()) + " pairs, role " + roleName(role_));
    // Checks that arrived before the peer's content are handled now, as triggered checks.
    auto early = std::move(early_);
    early_.clear();
    for (const auto& e : early) processIncomingCheck(e.component, e.base, e.from, e.priority, e.useCandidate, now);
    // Also needed when no pair was formed: the first poll then finds nothing to send, and evaluate
    // ends the session as failed. The call itself still returns 0.
    scheduleChecks(now);
    return 0;
}

// Returns the index of the new check, or -1 when the list is full. The local index must be that of
// a host candidate, as its address is used as the sending socket.
int IceSession::addCheck(int local, int remote, PairState state) {
    if (checks_.size() >= kMaxChecks) return -1;
    Check c;
    c.local = local;
    c.remote = remote;
    c.state = state;
    const auto lp = local_[local].priority, rp = remote_[remote].priority;
    // The controlling side's priority always goes first, so both agents compute the same number
    // for the same pair.
    c.priority = role_ == Role::Controlling ? pairPriority(lp, rp) : pairPriority(rp, lp);
    checks_.push_back(c);
    return static_cast<int>(checks_.size()) - 1;
}

// Pair priorities depend on which side controls, so a change of role makes the stored ones stale.
// The formula must stay the same as in addCheck and markValid.
void IceSession::recomputePriorities() {
    for (auto& c : checks_) {
        const auto lp = local_[c.local].priority, rp = remote_[c.remote].priority;
        c.priority = role_ == Role::Controlling ? pairPriority(lp, rp) : pairPriority(rp, lp);
    }
    for (auto& v : valid_) {
        const auto lp = local_[v.local].priority, rp = remote_[v.remote].priority;
        v.priority = role_ == Role::Controlling ? pairPriority(lp, rp) : pairPriority(rp, lp);
    }
}

// Matches hosts only, because `base` names a real socket; a reflexive address could never be one.
int IceSession::findLocalHost(int component, const Address& base) const {
    for (int i = 0; i < static_cast<int>(local_.size()); ++i)
        if (local_[i].component == component && local_[i].type == CandidateType::Host && local_[i].address == base)
            return i;
    return -1;
}

// Accepts a candidate of any type, so an address already learned as reflexive is reused instead of
// being added again.
int IceSession::findLocal(int component, const Address& address) const {
    for (int i = 0; i < static_cast<int>(local_.size()); ++i)
        if (local_[i].component == component && local_[i].address == address) return i;
    return -1;
}

int IceSession::findRemote(int component, const Address& address) const {
    for (int i = 0; i < static_cast<int>(remote_.size()); ++i)
        if (remote_[i].component == component && remote_[i].address == address) return i;
    return -1;
}

int IceSession::findCheck(int local, int remote) const {
    for (int i = 0; i < static_cast<int>(checks_.size()); ++i)
        if (checks_[i].local == local && checks_[i].remote == remote) return i;
    return -1;
}

// For component 1 this is 110*2^24 + 65535*256 + 255 = 1862270975, and one less for component 2.
std::uint32_t IceSession::prflxPriority(int component) const {
    return candidatePriority(CandidateType::PeerReflexive, kLocalPreferenceMax, component);
}

// The result tells the owner whether the datagram was consumed, not whether it was accepted: a
// request refused with an error still returns true.
bool IceSession::receive(int component, const Address& base, std::span<const std::uint8_t> data, const Address& from,
                         SteadyTime now) {
    if (state_ == State::Stopped || !stun::looksLikeStun(data)) return false;
    const auto m = stun::parse(data);
    if (!m || stun::messageMethod(m->type) != stun::kBindingMethod) return false;
    switch (m->cls()) {
    case stun::MessageClass::Request:
        // Checks carry USERNAME; a request without it is not ours (e.g. a plain binding).
        if (!m->username) return false;
        handleRequest(component, base, data, *m, from, now);
        return true;
    case stun::MessageClass::Indication:
        return m->hasFingerprint;  // keep-alives
    case stun::MessageClass::Success:
    case stun::MessageClass::Error:
        // Only a check in progress can own a response. A repeated response to a check that has
        // succeeded, or a late one after finish, matches nothing and returns false.
        for (const auto& c : checks_) {
            if (c.state == PairState::InProgress && c.transactionId == m->transactionId) {
                handleResponse(base, data, *m, from, now);
                return true;
            }
        }
        return false;
    }
    return false;
}

// Integrity is added only for the role conflict, where the request has already been verified with
// password_. The earlier refusals go to a sender that has not shown it knows the password.
void IceSession::sendError(int component, const Address& base, const stun::Message& request, const Address& to,
                           int code, const char* reason, bool withIntegrity) {
    stun::Builder b(stun::kBindingError, request.transactionId);
    b.addErrorCode(code, reason);
    if (withIntegrity) b.addIntegrity(password_);
    b.addFingerprint();
    cb_.send(component, base, b.bytes(), to);
}

// The order matters: a request must pass the user name and integrity tests before it can change
// the role, add a candidate or nominate a pair.
void IceSession::handleRequest(int component, const Address& base, std::span<const std::uint8_t> data,
                               const stun::Message& m, const Address& from, SteadyTime now) {
    if (component < 1 || component > componentCount_) return;
    if (!m.unknownRequired.empty()) {
        sendError(component, base, m, from, 420, "Unknown Attribute", false);
        return;
    }
    const std::string& user = *m.username;
    // The user name must be our ufrag, a colon and the rest, and only our part is compared. The
    // length test comes first so that the index of the colon is inside the string.
    if (!m.integrityOffset || user.size() <= ufrag_.size() || user.compare(0, ufrag_.size(), ufrag_) != 0 ||
        user[ufrag_.size()] != ':') {
        log(4, "check from " + from.toString() + " with a wrong user name, refused");
        sendError(component, base, m, from, m.integrityOffset ? 401 : 400,
                  m.integrityOffset ? "Unauthorized" : "Bad Request", false);
        return;
    }
    if (!stun::checkIntegrity(data, m, password_)) {
        log(4, "check from " + from.toString() + " failed the integrity check");
        sendError(component, base, m, from, 401, "Unauthorized", false);
        return;
    }
    // Role conflict (RFC 8445 7.3.1.1).
    if (role_ == Role::Controlling && m.iceControlling) {
        if (tieBreaker_ >= *m.iceControlling) {
            sendError(component, base, m, from, 487, "Role Conflict", true);
            return;
        }
        log(3, "role conflict: switching to controlled");
        switchRole(Role::Controlled);
    } else if (role_ == Role::Controlled && m.iceControlled) {
        // The mirror case, when both sides are controlled: the smaller tie-breaker answers 487 and
        // stays controlled, and the larger or equal one takes control.
        if (tieBreaker_ < *m.iceControlled) {
            sendError(component, base, m, from, 487, "Role Conflict", true);
            return;
        }
        log(3, "role conflict: switching to controlling");
        switchRole(Role::Controlling);
    }
    // The answer goes out whatever the state, so a peer that is still checking gets its responses
    // even after this side has completed.
    stun::Builder b(stun::kBindingSuccess, m.transactionId);
    b.addXorAddress(stun::attr::XorMappedAddress, from).addIntegrity(password_).addFingerprint();
    cb_.send(component, base, b.bytes(), from);

    const std::uint32_t priority = m.priority.value_or(prflxPriority(component));
    // Before the start there are no remote candidates to pair with, so the check is kept for
    // startChecks to replay. The limit bounds what is stored; beyond it, checks are answered but
    // not remembered.
    if (!started_) {
        if (early_.size() < kMaxRemoteCandidates)
            early_.push_back({component, base, from, priority, m.useCandidate});
        return;
    }
    if (state_ != State::Running) return;
    processIncomingCheck(component, base, from, priority, m.useCandidate, now);
}

// Turns a verified request into a triggered check in the opposite direction. It is reached from
// handleRequest and from the replay in startChecks, and in both cases the success response has
// already been sent.
void IceSession::processIncomingCheck(int component, const Address& base, const Address& from, std::uint32_t priority,
                                      bool useCandidate, SteadyTime now) {
    const int local = findLocalHost(component, base);
    if (local < 0) return;
    int remote = findRemote(component, from);
    // The sender's address was not in the peer's list, so it becomes a peer-reflexive candidate.
    // The counter gives each one a foundation of its own, so it isn't grouped with the others
    // learned this way.
    if (remote < 0) {
        if (remote_.size() >= kMaxRemoteCandidates) return;
        Candidate c;
        c.type = CandidateType::PeerReflexive;
        c.component = component;
        c.foundation = "r" + std::to_string(++prflxCount_);
        c.priority = priority;
        c.address = from;
        remote_.push_back(c);
        remote = static_cast<int>(remote_.size()) - 1;
        log(4, "peer-reflexive remote candidate " + from.toString() + " for component " + std::to_string(component));
    }
    int index = findCheck(local, remote);
    // The flag counts only while we are controlled. It is read after any role switch made by
    // handleRequest, so the new role applies.
    const bool nominate = useCandidate && role_ == Role::Controlled;
    if (index < 0) {
        index = addCheck(local, remote, PairState::Waiting);
        if (index < 0) return;
        // The peer's nomination can't take effect yet, as no valid pair exists. It is remembered
        // on the check, and handleResponse applies it on success.
        checks_[index].nominateOnSuccess = nominate;
        triggered_.push_back(index);
    } else {
        auto& c = checks_[index];
        if (nominate) c.nominateOnSuccess = true;
        switch (c.state) {
        case PairState::Succeeded:
            if (nominate) {
                // Our own check has already succeeded, so its valid pair exists and can be
                // nominated at once.
                for (auto& v : valid_)
                    if (v.check == index && !v.nominated) {
                        v.nominated = true;
                        log(3, "component " + std::to_string(component) + " nominated by the peer");
                    }
            }
            break;
        case PairState::InProgress:
            // Our check may have died on the way (first checks leave at a low TTL) while the
            // peer's got through: send it again now rather than at its next retransmission. The
            // transaction stays, so a response to the earlier send still counts.
            if (c.timeout > now) c.timeout = now;
            break;
        // Frozen, waiting and failed checks all end up here, so a request from the peer gives a
        // failed pair another try. The search keeps an index from being queued twice.
        default:
            c.state = PairState::Waiting;
            if (std::find(triggered_.begin(), triggered_.end(), index) == triggered_.end()) triggered_.push_back(index);
            break;
        }
    }
    scheduleChecks(now);
    evaluate(now);
}

// Ends or requeues the check that owns the transaction. The component comes from the check itself,
// not from the caller.
void IceSession::handleResponse(const Address& base, std::span<const std::uint8_t> data, const stun::Message& m,
                                const Address& from, SteadyTime now) {
    int index = -1;
    for (int i = 0; i < static_cast<int>(checks_.size()); ++i)
        if (checks_[i].state == PairState::InProgress && checks_[i].transactionId == m.transactionId) index = i;
    if (index < 0) return;
    // A response that fails verification is ignored and does not fail the pair: the check stays in
    // progress, and a genuine response can still arrive.
    if (!stun::checkIntegrity(data, m, remotePassword_)) {
        log(4, "response from " + from.toString() + " failed the integrity check");
        return;
    }
    auto& c = checks_[index];
    const auto& localBase = local_[c.local];
    // The response must come from the address we sent to and reach the socket we sent from.
    // Otherwise the path doesn't work the same way in both directions.
    if (from != remote_[c.remote].address || base != localBase.address) {
        log(3, "response from " + from.toString() + " not symmetric, pair failed");
        c.state = PairState::Failed;
        evaluate(now);
        return;
    }
    if (m.cls() == stun::MessageClass::Error) {
        const int code = m.error ? m.error->code : 0;
        if (code == 487) {
            // The request carried ICE-CONTROLLING exactly when it carried USE-CANDIDATE.
            const Role next = c.usedCandidate ? Role::Controlled : Role::Controlling;
            // The role may have changed since the request was sent, for example through an earlier
            // 487, so the target is derived from what the request carried. Flipping the current
            // role instead could undo that switch.
            if (role_ != next) {
                log(3, std::string("role conflict answered: switching to ") + roleName(next));
                switchRole(next);
            }
            // Leaving InProgress makes sendCheck start a new transaction, which carries the new
            // role.
            c.state = PairState::Waiting;
            if (std::find(triggered_.begin(), triggered_.end(), index) == triggered_.end()) triggered_.push_back(index);
            scheduleChecks(now);
        } else {
            log(3, "check to " + from.toString() + " failed with error " + std::to_string(code));
            c.state = PairState::Failed;
        }
        evaluate(now);
        return;
    }
    const auto mapped = m.reflexive();
    if (!mapped) {
        c.state = PairState::Failed;
        evaluate(now);
        return;
    }
    // The mapped address is how the peer saw us. Without address translation it equals the host's
    // own address and is found here; otherwise a peer-reflexive candidate is added.
    int local = findLocal(localBase.component, *mapped);
    if (local < 0 && local_.size() >= kMaxLocalCandidates) local = c.local;  // peer-fed growth stops here
    if (local < 0) {
        Candidate p;
        p.type = CandidateType::PeerReflexive;
        p.component = localBase.component;
        p.priority = localPriority(index);
        p.address = *mapped;
        p.base = localBase.address;
        p.related = localBase.address;
        p.foundation = makeFoundation(CandidateType::PeerReflexive, localBase.address);
        // This may reallocate the vector and invalidate `localBase`, so the code below goes
        // through local_[c.local] again.
        local_.push_back(p);
        local = static_cast<int>(local_.size()) - 1;
        log(4, "peer-reflexive local candidate " + mapped->toString());
    }
    c.state = PairState::Succeeded;
    // Nomination needs both the present role and the mark that belongs to it. A check sent with
    // the flag does not nominate by that flag if we have become controlled meanwhile.
    const bool nominate = (role_ == Role::Controlling && c.usedCandidate) ||
                          (role_ == Role::Controlled && c.nominateOnSuccess);
    log(3, "check " + local_[c.local].address.toString() + " -> " + from.toString() + " succeeded" +
               (nominate ? ", nominated" : ""));
    // Pairs of the same foundation in the other components leave the frozen state.
    const auto key = local_[c.local].foundation + "|" + remote_[c.remote].foundation;
    for (auto& o : checks_)
        if (o.state == PairState::Frozen && local_[o.local].foundation + "|" + remote_[o.remote].foundation == key)
            o.state = PairState::Waiting;
    markValid(index, local, nominate);
    scheduleChecks(now);
    evaluate(now);
}

// The same value that sendCheck put into the request, so both sides rank the discovered candidate
// alike.
std::uint32_t IceSession::localPriority(int check) const {
    return prflxPriority(local_[checks_[check].local].component);
}

// Keeps one entry per check, and a nomination once set is not taken back. The local candidate may
// be a reflexive one, so the priority here can differ from that of the check.
void IceSession::markValid(int check, int local, bool nominate) {
    for (auto& v : valid_) {
        if (v.check == check) {
            v.nominated = v.nominated || nominate;
            return;
        }
    }
    Valid v;
    v.local = local;
    v.remote = checks_[check].remote;
    v.check = check;
    const auto lp = local_[local].priority, rp = remote_[v.remote].priority;
    v.priority = role_ == Role::Controlling ? pairPriority(lp, rp) : pairPriority(rp, lp);
    v.nominated = nominate;
    valid_.push_back(v);
}

void IceSession::switchRole(Role role) {
    role_ = role;
    recomputePriorities();
}

// Serves both first sends and retransmissions. A check not yet in progress gets a new transaction
// id and fresh counters; one in progress keeps its id, so a response to any earlier send still
// matches.
void IceSession::sendCheck(int index, SteadyTime now) {
    auto& c = checks_[index];
    const auto& l = local_[c.local];
    const auto& r = remote_[c.remote];
    if (c.state != PairState::InProgress) {
        c.state = PairState::InProgress;
        c.transactionId = stun::randomTransactionId();
        c.sent = 0;
        c.rto = timing_.rto;
        c.usedCandidate = role_ == Role::Controlling;  // aggressive nomination
    }
    stun::Builder b(stun::kBindingRequest, c.transactionId);
    b.addString(stun::attr::Username, remoteUfrag_ + ":" + ufrag_);
    b.addU32(stun::attr::Priority, prflxPriority(l.component));
    if (c.usedCandidate) b.addFlag(stun::attr::UseCandidate);
    b.addU64(role_ == Role::Controlling ? stun::attr::IceControlling : stun::attr::IceControlled, tieBreaker_);
    b.addIntegrity(remotePassword_).addFingerprint();
    ++c.sent;
    // With the defaults the waits are 100, 200, 400, 800, 1600 and 3200 ms, then a last one of
    // 16*100 = 1600 ms, so a check without any response fails after 7900 ms. The time-out is set
    // before the doubling, so the first wait is the undoubled one.
    c.timeout = now + (c.sent < timing_.rc ? c.rto : timing_.rto * timing_.rm);
    c.rto *= 2;
    log(5, "check " + l.address.toString() + " -> " + r.address.toString() + " #" + std::to_string(c.sent));
    cb_.send(l.component, l.address, b.bytes(), r.address);
}

// Restarts the pacing when it has gone idle and leaves a time already set alone. With a last check
// at 1000 ms and a spacing of 20 ms, a call at 1005 gives 1020 and a call at 1100 gives 1100.
void IceSession::scheduleChecks(SteadyTime now) {
    if (state_ != State::Running || nextCheckAt_) return;
    nextCheckAt_ = std::max(now, lastCheckSent_ + timing_.ta);
}

void IceSession::poll(SteadyTime now) {
    if (state_ == State::Running) {
        // Retransmissions and time-outs of the checks in progress.
        for (int i = 0; i < static_cast<int>(checks_.size()); ++i) {
            auto& c = checks_[i];
            // Retransmissions go out as soon as they are due; the pacing below applies only to new
            // checks.
            if (c.state != PairState::InProgress || now < c.timeout) continue;
            if (c.sent >= timing_.rc) {
                log(4, "check " + local_[c.local].address.toString() + " -> " + remote_[c.remote].address.toString() +
                           " timed out");
                c.state = PairState::Failed;
            } else {
                sendCheck(i, now);
            }
        }
        // One new check per Ta: triggered first, then the best waiting pair, then a frozen one.
        if (nextCheckAt_ && now >= *nextCheckAt_) {
            // Cleared first and set again only if a check was sent. With nothing left to send the
            // pacing stays idle until scheduleChecks is called.
            nextCheckAt_.reset();
            int next = -1;
            while (!triggered_.empty() && next < 0) {
                const int t = triggered_.front();
                triggered_.pop_front();
                // A queued check may have been sent or ended since it was queued, so entries that
                // no longer wait are dropped.
                if (checks_[t].state == PairState::Waiting) next = t;
            }
            // A frozen pair is taken only when none is waiting. Of equal priorities the lower
            // index wins, because the comparison is strict.
            for (auto state : {PairState::Waiting, PairState::Frozen}) {
                for (int i = 0; next < 0 && i < static_cast<int>(checks_.size()); ++i) {
                    if (checks_[i].state != state) continue;
                    int best = i;
                    for (int j = i + 1; j < static_cast<int>(checks_.size()); ++j)
                        if (checks_[j].state == state && checks_[j].priority > checks_[best].priority) best = j;
                    next = best;
                }
            }
            if (next >= 0) {
                sendCheck(next, now);
                lastCheckSent_ = now;
                nextCheckAt_ = now + timing_.ta;
            }
        }
        // Needed even when nothing was sent: a check may just have timed out, or the wait for a
        // nomination may be over.
        evaluate(now);
    }
    if (state_ == State::Completed && nextKeepAlive_ && now >= *nextKeepAlive_) {
        for (int comp = 1; comp <= componentCount_; ++comp) {
            if (auto p = validPair(comp)) {
                // An indication expects no response, so no check or time-out is recorded for it.
                stun::Builder b(stun::kBindingIndication, stun::randomTransactionId());
                b.addFingerprint();
                cb_.send(comp, p->local.base, b.bytes(), p->remote.address);
            }
        }
        nextKeepAlive_ = now + timing_.keepAlive;
    }
}

// Has to cover every deadline that poll acts on, or the owner would sleep past it. An idle, failed
// or stopped session has none.
std::optional<SteadyTime> IceSession::nextWakeup() const {
    std::optional<SteadyTime> next;
    auto take = [&](SteadyTime t) {
        if (!next || t < *next) next = t;
    };
    if (state_ == State::Running) {
        if (nextCheckAt_) take(*nextCheckAt_);
        for (const auto& c : checks_)
            if (c.state == PairState::InProgress) take(c.timeout);
        if (checksOverAt_) take(*checksOverAt_ + timing_.nominationWait);
    }
    if (state_ == State::Completed && nextKeepAlive_) take(*nextKeepAlive_);
    return next;
}

// Called after each change that may settle the session. Every component needs a nominated pair; a
// single one that has no nomination and no open check left fails them all.
void IceSession::evaluate(SteadyTime now) {
    if (state_ != State::Running) return;
    bool allNominated = true;
    bool anyFailed = false;
    bool waitingForNomination = false;
    for (int comp = 1; comp <= componentCount_; ++comp) {
        bool nominated = false, valid = false, pending = false;
        for (const auto& v : valid_) {
            if (local_[v.local].component != comp) continue;
            valid = true;
            nominated = nominated || v.nominated;
        }
        for (const auto& c : checks_) {
            if (local_[c.local].component != comp) continue;
            if (c.state == PairState::Waiting || c.state == PairState::Frozen || c.state == PairState::InProgress)
                pending = true;
        }
        if (!nominated) allNominated = false;
        if (!nominated && !pending) {
            // A controlled agent that has a valid pair depends on the peer to nominate it, so it
            // gets extra time. A controlling agent in the same position fails at once.
            if (valid && role_ == Role::Controlled) waitingForNomination = true;
            else anyFailed = true;
        }
    }
    // Success doesn't wait for the remaining checks, so a better pair still being tried is given
    // up.
    if (allNominated) {
        finish(0);
        return;
    }
    if (anyFailed) {
        finish(-1);
        return;
    }
    if (waitingForNomination) {
        // The clock starts when the checks run out, and a later call must not restart it. It is
        // cleared below if a triggered check opens a component again.
        if (!checksOverAt_) checksOverAt_ = now;
        if (now >= *checksOverAt_ + timing_.nominationWait) finish(-1);
    } else {
        checksOverAt_.reset();
    }
}

// The state changes before the callback runs, so later calls of evaluate return early and
// completion is reported once.
void IceSession::finish(int status) {
    state_ = status == 0 ? State::Completed : State::Failed;
    triggered_.clear();
    nextCheckAt_.reset();
    // No check is left in progress, so late responses find no owner. Succeeded checks are kept
    // because validPair still uses them.
    for (auto& c : checks_)
        if (c.state == PairState::InProgress || c.state == PairState::Waiting || c.state == PairState::Frozen)
            c.state = PairState::Failed;
    if (status == 0) {
        nextKeepAlive_ = lastCheckSent_ + timing_.keepAlive;
        for (int comp = 1; comp <= componentCount_; ++comp)
            if (auto p = validPair(comp))
                log(3, "component " + std::to_string(comp) + " nominated: " + p->local.address.toString() + " -> " +
                           p->remote.address.toString());
    }
    log(status == 0 ? 3 : 1, status == 0 ? "negotiation succeeded" : "negotiation failed");
    // The callback must not destroy the session: poll reads the state again after evaluate
    // returns.
    if (cb_.complete) cb_.complete(status);
}

// Several pairs of a component may be nominated, since the controlling side flags every check it
// sends; the highest priority decides.
std::optional<ValidPair> IceSession::validPair(int component) const {
    const Valid* best = nullptr;
    for (const auto& v : valid_) {
        if (!v.nominated || local_[v.local].component != component) continue;
        if (!best || v.priority > best->priority) best = &v;
    }
    if (!best) return std::nullopt;
    ValidPair p;
    p.local = local_[best->local];
    // The valid pair may hold the address the peer saw, which no local socket is bound to. The
    // address of the check's host candidate replaces it, while the type and priority stay those of
    // the valid candidate.
    p.local.address = local_[checks_[best->check].local].address;  // the base: the local socket
    p.local.base = p.local.address;
    p.remote = remote_[best->remote];
    p.nominated = true;
    return p;
}

// The Stopped state alone makes receive, poll and evaluate do nothing, and startChecks refuses it,
// so a stopped session can't be started again. Valid pairs are kept, and validPair still returns
// them.
void IceSession::stop() {
    state_ = State::Stopped;
    triggered_.clear();
    nextCheckAt_.reset();
    nextKeepAlive_.reset();
}

}  // namespace ice
