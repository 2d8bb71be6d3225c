/*
 * Brings one or two UDP channels through a conference relay: it registers them with the server,
 * runs ICE checks by wrapping the session's packets for the relay, agrees with the peer on
 * selecting the relay and then hands the sockets over. The calls run in the order create,
 * kick_reg, kick_select_relay, get_relay_pairs or get_sockets, destroy; the select kick may come
 * before the checks end. A worker thread reads the sockets and drives the timers, sharing the
 * state with the callers under `mu`. Completions and log lines are queued and go out after `mu` is
 * let go.
 */
#include "voice/pj/eice/confice.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <optional>
#include <thread>

#include "platform/Clock.h"
#include "platform/Mutex.h"
#include "voice/media/MediaControlPacket.h"
#include "voice/pj/eice/EiceContent.h"

namespace {

using platform::TimePoint;

// The placeholder addresses of the tunnelled candidates: only the STUN messages reach the wire.
constexpr const char* kTunnelLocalIp = "10.255.0.1";
constexpr const char* kTunnelRemoteIp = "10.255.0.2";
constexpr std::uint16_t kTunnelBasePort = 2000;
// Upper bound on one poll, so the worker looks at `quit` and the current clock again within half a
// second even if no wake arrives.
constexpr int kMaxWorkerWaitMs = 500;

}  // namespace

namespace confice_detail {

// One relay channel with its own socket. `index` is its position in `ch` plus 1 and doubles as the
// ICE component number.
struct Channel {
    int index = 0;  // from 1: the comp_id of the wrapped packets
    std::uint32_t channelId = 0;
    int fd = -1;
    ice::Address bound;
    bool handedOver = false;
    bool registered = false;
    // The transaction number of the latest select packet; an acknowledgement carrying another
    // number is dropped.
    std::uint32_t tsx = 0;
    std::vector<std::uint8_t> tx;  // the last register, select or acknowledgement packet (at most kConficeTxBuffer)
    // Set on the controlling side by the peer's acknowledgement, and on the controlled side by the
    // select request itself.
    bool selected = false;
    ice::Address localCand, remoteCand;
};

}  // namespace confice_detail

namespace {

using confice_detail::Channel;

// A fresh transaction or session number below 1000000 from the monotonic nanosecond clock.
std::uint32_t numberBelowMillion() {
    // The count is cut to 32 bits before the remainder is taken: 5123456789 becomes 828489493 and
    // then 489493.
    return static_cast<std::uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count()) % 1000000u;
}

long long msBetween(TimePoint from, TimePoint to) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

}  // namespace

struct confice {
    confice_config cfg;
    std::string name;
    std::string conferenceId, serverIpText, rcode;
    std::uint16_t serverPort = 0;
    std::uint32_t sessionId = 0;
    ice::Address server;
    // Made at creation and fixed after it (its descriptors and bound addresses are read without
    // the lock); the fields a datagram or an operation changes (registered, tx, tsx, selected,
    // handedOver) are touched only with `mu` held.
    std::vector<confice_detail::Channel> ch;

    platform::Mutex mu;
    // The state only moves forward. Some tests compare states with <= and >=, so the numeric order
    // of the constants matters.
    int state GUARDED_BY(mu) = kConficeStateCreated;
    int regPasses GUARDED_BY(mu) = 0;
    TimePoint firstReg GUARDED_BY(mu){};
    bool selectKicked GUARDED_BY(mu) = false;
    bool allSelected GUARDED_BY(mu) = false;
    TimePoint selectSent GUARDED_BY(mu){};
    // Made by startChecks once all channels are registered and kept until freeParts, even after
    // the final state, since end() can run inside one of the session's own callbacks.
    std::unique_ptr<ice::IceSession> session GUARDED_BY(mu);
    int finalStatus GUARDED_BY(mu) = -1;
    TimePoint nextTick GUARDED_BY(mu){};
    // Completions to report once the lock is let go.
    std::vector<std::pair<int, int>> pending GUARDED_BY(mu);

    std::thread worker;
    std::atomic<bool> quit{false};
    // Wakes the worker. Shared with the clock observer, which may still run (on the thread that
    // moved the clock) after the part is gone: it then finds the descriptor closed.
    struct Waker {
        platform::Mutex mutex;
        int fd GUARDED_BY(mutex) = -1;
        void open(int descriptor) EXCLUDES(mutex) {
            platform::MutexLock lock(mutex);
            fd = descriptor;
        }
        void wake() EXCLUDES(mutex) {
            // The lock spans the test and the write, so close() cannot let the descriptor number
            // be reused for something else in between.
            platform::MutexLock lock(mutex);
            const std::uint64_t one = 1;
            if (fd >= 0) (void)!::write(fd, &one, sizeof one);
        }
        void close() EXCLUDES(mutex) {
            platform::MutexLock lock(mutex);
            if (fd >= 0) ::close(fd);
            fd = -1;
        }
    };
    std::shared_ptr<Waker> waker = std::make_shared<Waker>();
    int wakeFd = -1;  // the waker's descriptor, read by the worker
    platform::Clock::ObserverId clockObserver = 0;

    // Log lines wait here, since most are written with `mu` held, and go out through
    // flushLog() once no lock of the part is held.
    platform::Mutex logMutex ACQUIRED_AFTER(mu);
    std::vector<std::pair<int, std::string>> heldLog GUARDED_BY(logMutex);
    // One flush at a time, held while its lines are written: lines leave in the order they
    // were held, and a call's own lines are out when it returns, even when another thread's
    // flush took them.
    platform::Mutex flushMutex ACQUIRED_AFTER(mu) ACQUIRED_BEFORE(logMutex);

    // The text is cut at 1023 characters and queued, not written, so this can be called with `mu`
    // held.
    void log(int level, const char* fmt, ...) __attribute__((format(printf, 3, 4))) {
        if (!cfg.log) return;
        char text[1024];
        va_list args;
        va_start(args, fmt);
        std::vsnprintf(text, sizeof text, fmt, args);
        va_end(args);
        hold(level, name + " " + text);
    }
    void hold(int level, std::string line) EXCLUDES(logMutex) {
        platform::MutexLock lock(logMutex);
        heldLog.emplace_back(level, std::move(line));
    }
    void flushLog() EXCLUDES(mu, flushMutex, logMutex) {
        platform::MutexLock flushing(flushMutex);
        std::vector<std::pair<int, std::string>> lines;
        {
            platform::MutexLock lock(logMutex);
            // Taking the whole batch by swap keeps logMutex free while cfg.log runs, so other
            // threads can go on queueing lines.
            lines.swap(heldLog);
        }
        for (auto& [level, line] : lines) cfg.log(level, line);
    }
};

namespace {

TimePoint now() { return platform::Clock::current()->now(); }

void wake(confice* c) { c->waker->wake(); }

using Completions = std::vector<std::pair<int, int>>;

// What the locked section queued, to be reported once the lock is let go.
Completions takePending(confice* c) REQUIRES(c->mu) {
    auto pending = std::move(c->pending);
    // A moved-from vector has no guaranteed content; clearing it makes sure no completion is
    // reported twice.
    c->pending.clear();
    return pending;
}

// Reports completions, in order; no lock of the part is held.
void deliver(confice* c, const Completions& pending) EXCLUDES(c->mu) {
    // Log lines go first, so those leading up to a completion are out before its callback runs.
    c->flushLog();
    for (auto [op, status] : pending)
        if (c->cfg.complete) c->cfg.complete(op, status);
}

void report(confice* c, int op, int status) REQUIRES(c->mu) { c->pending.emplace_back(op, status); }

// The first ending wins: a later timeout, cancel or selection neither changes the status nor
// queues a second final completion.
void end(confice* c, int status) REQUIRES(c->mu) {
    if (c->state == kConficeStateFinal) return;
    c->state = kConficeStateFinal;
    c->finalStatus = status;
    report(c, kConficeStateFinal, status);
}

void sendTo(confice* c, Channel& channel, const std::uint8_t* data, std::size_t size) {
    sockaddr_storage to;
    const socklen_t len = c->server.toSockaddr(to);
    // A send the socket cannot take now counts as made: the timer sends again.
    (void)::sendto(channel.fd, data, size, 0, reinterpret_cast<sockaddr*>(&to), len);
}

void sendStored(confice* c, Channel& channel) REQUIRES(c->mu) { sendTo(c, channel, channel.tx.data(), channel.tx.size()); }

// Serves the first kick and each timer retransmission alike, and sends on every channel, including
// those already acknowledged. Only the first pass sets firstReg, so repeats do not extend the time
// limit.
void registrationPass(confice* c) REQUIRES(c->mu) {
    c->log(4, "send reg packet");
    for (auto& channel : c->ch) {
        auto packet = media::buildRegisterPacket(c->sessionId, c->conferenceId, channel.channelId, c->rcode);
        if (!packet || packet->size() > kConficeTxBuffer) continue;  // texts are checked at creation
        channel.tx = std::move(*packet);
        sendStored(c, channel);
    }
    ++c->regPasses;
    if (c->state == kConficeStateCreated) {
        c->firstReg = now();
        c->state = kConficeStateRegistering;
        c->log(3, "kicked reg");
    }
}

// Called both by the kick and at the end of the checks. On the controlling side, whichever comes
// second finds the state and `selectKicked` both in place and sends; the earlier call returns
// false and changes nothing.
bool sendSelect(confice* c) REQUIRES(c->mu) {
    if (c->state != kConficeStateChecked) {
        c->log(4, "NOT expect state (nego done) for select relay");
        return false;
    }
    if (!c->selectKicked) {
        c->log(4, "NOT kicked for select relay");
        return false;
    }
    if (c->cfg.role != 2) {
        c->log(4, "NOT expect controlling role");
        return false;
    }
    for (auto& channel : c->ch) {
        // Retransmissions reuse the stored packet and so this number, which lets an
        // acknowledgement of any copy still match.
        channel.tsx = numberBelowMillion();
        auto packet = media::buildRelayWrap(media::RelayWrapSubtype::SelectRelay, c->sessionId,
                                            static_cast<std::uint32_t>(channel.index), channel.tsx, {});
        if (!packet) continue;
        channel.tx = std::move(*packet);
        sendStored(c, channel);
    }
    c->selectSent = now();
    c->state = kConficeStateSelecting;
    c->log(3, "kicked select relay");
    return true;
}

void checkAllSelected(confice* c) REQUIRES(c->mu) {
    for (const auto& channel : c->ch)
        if (!channel.selected) return;
    if (c->allSelected) return;
    c->allSelected = true;
    c->log(3, "all channel select relay done, change to final state");
    end(c, 0);  // nothing when already final (cancelled)
}

void onSessionComplete(confice* c, int status) REQUIRES(c->mu) {
    // A result that arrives after a cancel is ignored, since the state is then already final.
    if (c->state != kConficeStateChecking) return;
    c->log(3, "conf-ice: complete with %d", status);
    c->state = kConficeStateChecked;
    // A failure queues two completions, checked and then final, both with the session's status.
    // Success queues only the first; the final one waits for the relay selection.
    report(c, kConficeStateChecked, status);
    if (status != 0) {
        c->log(1, "conf-ice: nego fail");
        end(c, status);
        return;
    }
    const bool sent = sendSelect(c);
    c->log(3, "conf-ice: on-ice-complete's checking relay %s", sent ? "true" : "false");
}

// Component 1 maps to ch[0]. The packet goes to the relay server whatever addresses the session
// named; the session id and component in the wrapper are what receive() checks on arrival.
void onSessionSend(confice* c, int component, std::span<const std::uint8_t> packet) REQUIRES(c->mu) {
    if (component < 1 || component > static_cast<int>(c->ch.size())) return;
    auto& channel = c->ch[static_cast<std::size_t>(component - 1)];
    auto wrapped = media::buildRelayWrap(media::RelayWrapSubtype::IcePacket, c->sessionId,
                                         static_cast<std::uint32_t>(component), 0, packet);
    if (!wrapped || wrapped->size() > kConficeTxBuffer) {
        c->log(1, "ccc-ice session message of %u bytes does not fit, drop", static_cast<unsigned>(packet.size()));
        return;
    }
    // Not kept in the channel's transmit buffer: that holds the register or select packet the
    // timer sends again, which a STUN answer in between must not replace.
    c->log(5, "ccc-ice session %u tx bytes %u", c->sessionId, static_cast<unsigned>(wrapped->size()));
    sendTo(c, channel, wrapped->data(), wrapped->size());
}

// Builds the session with one placeholder host pair per channel, so of the peer only the
// credentials have to be configured. Runs once, when the last channel has registered.
void startChecks(confice* c) REQUIRES(c->mu) {
    ice::IceSession::Callbacks cb;
    // The session calls back from inside its own calls, which are made with the lock held.
    cb.send = [c](int component, const ice::Address&, std::span<const std::uint8_t> packet, const ice::Address&) {
        c->mu.assertHeld();
        onSessionSend(c, component, packet);
    };
    cb.complete = [c](int status) {
        c->mu.assertHeld();
        onSessionComplete(c, status);
    };
    const std::string sessionName = std::string("ccc-ice-") + (c->cfg.role == 2 ? "caller" : "callee");
    cb.log = [c, sessionName](int level, const std::string& text) {
        if (c->cfg.log) c->hold(level, sessionName + " " + text);
    };
    const auto role = c->cfg.role == 2 ? ice::Role::Controlling : ice::Role::Controlled;
    c->session = std::make_unique<ice::IceSession>(role, static_cast<int>(c->ch.size()), c->cfg.timing, std::move(cb));
    c->session->setLocalCredentials(c->cfg.localUfrag, c->cfg.localPwd);
    std::vector<ice::Candidate> remotes;
    for (auto& channel : c->ch) {
        ice::Candidate local;
        local.type = ice::CandidateType::Host;
        local.component = channel.index;
        local.address = channel.localCand;
        local.base = channel.localCand;
        local.foundation = ice::makeFoundation(ice::CandidateType::Host, channel.localCand);
        local.priority = ice::candidatePriority(ice::CandidateType::Host, 65535, channel.index);
        c->session->addLocalCandidate(local);
        ice::Candidate remote;
        remote.type = ice::CandidateType::Host;
        remote.component = channel.index;
        remote.address = channel.remoteCand;
        remote.foundation = ice::makeFoundation(ice::CandidateType::Host, channel.remoteCand);
        remote.priority = 0;
        remotes.push_back(remote);
    }
    if (c->session->startChecks(c->cfg.remoteUfrag, c->cfg.remotePwd, remotes, now()) != 0) {
        c->log(1, "start check fail!!!");
        end(c, -1);
        return;
    }
    const int from = c->state;
    // The state has to change before poll(): onSessionComplete ignores a result in any other
    // state, so one reported from inside this poll would be lost.
    c->state = kConficeStateChecking;
    if (from <= kConficeStateRegistered) report(c, kConficeStateChecking, 0);
    c->log(4, "aaaaaa: state=%d", c->state);
    c->session->poll(now());
}

// Replies outside the registering state, such as those to repeated packets, are ignored, so the
// checks start once. With two channels, the first reply only sets its flag and the second starts
// the session.
void onRegAck(confice* c, Channel& channel) REQUIRES(c->mu) {
    if (c->state != kConficeStateRegistering) return;
    channel.registered = true;
    c->log(3, "got reg ack, comp_id %u", static_cast<unsigned>(channel.index));
    for (const auto& other : c->ch)
        if (!other.registered) return;
    c->log(3, "all channel reg, start nego");
    c->state = kConficeStateRegistered;
    report(c, kConficeStateRegistered, 0);
    startChecks(c);
}

bool inRange(confice* c, std::uint32_t index) { return index >= 1 && index <= c->ch.size(); }

// Handles one datagram, from the worker or from confice_feed. Register replies go to onRegAck.
// Wrapped packets must carry this session's id and the number of the channel they came in on
// before their subtype is looked at. A datagram that fails a test is dropped without changing the
// state.
void receive(confice* c, Channel& channel, std::span<const std::uint8_t> d) REQUIRES(c->mu) {
    c->log(5, "recvfrom bytes %d", static_cast<int>(d.size()));
    if (d.empty()) return;
    switch (media::classifyRelay(d)) {
        case media::Kind::RegisterReply: {
            switch (media::checkRegisterReply(d, c->sessionId)) {
                case media::RegisterReplyCheck::TooShort:
                    c->log(1, "reg ack len short than min");
                    return;
                case media::RegisterReplyCheck::BadChecksum:
                    c->log(1, "reg ack check sum fail!!!\n");
                    return;
                case media::RegisterReplyCheck::WrongSequence:
                    // The number is big-endian in bytes 1 to 4: 00 01 E2 40 reads as 123456.
                    c->log(1, "reg ack seq expected %u, but %u\n", c->sessionId,
                           (unsigned(d[1]) << 24) | (unsigned(d[2]) << 16) | (unsigned(d[3]) << 8) | d[4]);
                    return;
                case media::RegisterReplyCheck::Refused:
                    c->log(1, "reg ack error status %u", static_cast<unsigned>(d[5]));
                    return;
                case media::RegisterReplyCheck::Ok:
                    onRegAck(c, channel);
                    return;
            }
            return;
        }
        case media::Kind::RelayWrap:
            break;
        case media::Kind::QuitConference:
        case media::Kind::HeartbeatReply:
            return;
        default:
            c->log(1, "unknown packet type 0x%02x\n", static_cast<unsigned>(d[0]));
            return;
    }
    auto w = media::readRelayWrap(d);
    if (!w) {
        // A length field that does not match the datagram (or a datagram shorter than a header).
        c->log(1, "relay wrap packet of %u bytes malformed, drop", static_cast<unsigned>(d.size()));
        return;
    }
    if (w->sessionId != c->sessionId) {
        c->log(1, "got packet with session: expect %u but %u", c->sessionId, w->sessionId);
        return;
    }
    if (w->componentId != static_cast<std::uint32_t>(channel.index)) {
        c->log(1, "got packet with comp_id: expect %u but %u", static_cast<unsigned>(channel.index), w->componentId);
        return;
    }
    switch (w->subtype) {
        case 0:
            // The peer can finish registering first and start its checks while this side has no
            // session yet. ICE repeats unanswered requests, so a dropped one comes again.
            if (!c->session) {
                c->log(4, "got early ice wrap packet, drop");
                return;
            }
            if (!w->checksumOk) {
                c->log(1, "ice wrap packet checksum error");
                return;
            }
            if (!inRange(c, w->componentId)) {
                c->log(1, "got ice packet, wrong comp_id %u", w->componentId);
                return;
            }
            // The session is told the placeholder addresses, not the relay server's, so the packet
            // matches the candidate pair set up in startChecks.
            c->session->receive(channel.index, channel.localCand, w->payload, channel.remoteCand, now());
            return;
        case 1: {
            if (c->cfg.role != 1) {
                c->log(1, "got select relay but NOT controlled role, drop");
                return;
            }
            // Dropping is enough, because the controlling side repeats its select packets from its
            // timer. The test still lets repeats through after the final state, so a request whose
            // acknowledgement was lost is answered anew.
            if (c->state <= kConficeStateChecking) {
                c->log(4, "got early select relay packet, drop");
                return;
            }
            if (!w->checksumOk) {
                c->log(1, "select relay packet checksum error");
                return;
            }
            if (!inRange(c, w->componentId)) {
                c->log(1, "got select relay packet, wrong comp_id %u", w->componentId);
                return;
            }
            channel.selected = true;
            c->log(3, "conf: got select relay, comp_id=%d", channel.index);
            auto ack = media::selectRelayAck(d);
            if (ack && ack->size() <= kConficeTxBuffer) {
                // The timer resends only while registering or selecting, so the acknowledgement is
                // not repeated on its own; it goes out once for each request received.
                channel.tx = std::move(*ack);
                sendStored(c, channel);
            } else {
                c->log(1, "select relay packet of %u bytes does not fit, not answered", static_cast<unsigned>(d.size()));
            }
            checkAllSelected(c);
            return;
        }
        case 2:
            if (c->cfg.role != 2) {
                c->log(1, "got select relay ack but NOT controlling role, drop");
                return;
            }
            if (c->state != kConficeStateSelecting) {
                c->log(4, "got select relay ack but wrong state (%d), drop", c->state);
                return;
            }
            if (!w->checksumOk) {
                c->log(1, "select relay packet ack checksum error");
                return;
            }
            if (!inRange(c, w->componentId)) {
                c->log(1, "got select relay ack packet, wrong comp_id %u", w->componentId);
                return;
            }
            // The reply must echo the number of the current request: with tsx 489493, a reply
            // carrying 489492 is dropped.
            if (w->transactionId != channel.tsx) {
                c->log(1, "select relay packet ack tsx_id, expect %u but %u", channel.tsx, w->transactionId);
                return;
            }
            channel.selected = true;
            c->log(3, "conf: got select relay ack, comp_id=%d", channel.index);
            checkAllSelected(c);
            return;
        default:
            c->log(1, "unknown msg type 0x02%x\n", static_cast<unsigned>(w->subtype));
            return;
    }
}

// Both deadlines count from the first send, so retransmissions do not move them. In states other
// than registering and selecting a tick sends nothing and checks no deadline.
void onTimer(confice* c, TimePoint t) REQUIRES(c->mu) {
    if (c->state == kConficeStateRegistering) {
        if (msBetween(c->firstReg, t) < kConficeTimeLimitMs) {
            c->log(4, "retransmit reg packets");
            registrationPass(c);
        } else {
            c->log(1, "reg timeout %u", static_cast<unsigned>(kConficeTimeLimitMs));
            end(c, -1);
        }
    } else if (c->state == kConficeStateSelecting) {
        if (msBetween(c->selectSent, t) < kConficeTimeLimitMs) {
            c->log(4, "retransmit select relay packets");
            for (auto& channel : c->ch) sendStored(c, channel);
        } else {
            c->log(1, "select relay timeout %u", static_cast<unsigned>(kConficeTimeLimitMs));
            end(c, -1);
        }
    }
    if (c->state == kConficeStateFinal) {
        c->log(5, "timer stopped");
        c->nextTick = TimePoint::max();
        return;
    }
    // Counted from the actual time and not from the planned one, so a late tick is not followed by
    // a burst of missed ones.
    c->nextTick = t + std::chrono::milliseconds(kConficeTimerMs);
}

// Each turn works out the wait under the lock, polls without it, then handles datagrams and timers
// under the lock and reports what they queued. Completions caused by the network or a timeout
// therefore run on this thread.
void workerLoop(confice* c) {
    std::vector<pollfd> fds;
    std::vector<std::uint8_t> buffer(kConficeRxBuffer);
    while (!c->quit) {
        int waitMs = kMaxWorkerWaitMs;
        {
            platform::MutexLock lock(c->mu);
            const auto clock = platform::Clock::current();
            const auto t = clock->now();
            auto due = c->nextTick;
            if (c->session)
                if (auto w = c->session->nextWakeup()) due = std::min(due, *w);
            // A manual clock wakes this loop through the observer when it moves.
            if (due <= t)
                waitMs = 0;
            else if (!clock->isManual() && due != TimePoint::max())
                waitMs = static_cast<int>(std::min<long long>(msBetween(t, due) + 1, kMaxWorkerWaitMs));
        }
        fds.clear();
        fds.push_back({c->wakeFd, POLLIN, 0});
        for (const auto& channel : c->ch) fds.push_back({channel.fd, POLLIN, 0});
        // An interrupted poll carries on: the entries were just filled with revents 0, so no
        // socket is read, but due timers still run.
        if (::poll(fds.data(), fds.size(), waitMs) < 0 && errno != EINTR) break;
        if (fds[0].revents & POLLIN) {
            // One read resets the eventfd counter however many wakes were added. Left unread, it
            // would make poll return at once on every turn.
            std::uint64_t v;
            (void)!::read(c->wakeFd, &v, sizeof v);
        }
        Completions pending;
        {
            platform::MutexLock lock(c->mu);
            for (std::size_t i = 0; i < c->ch.size(); ++i) {
                // fds[0] is the wake descriptor, so channel i sits at i + 1.
                if (!(fds[i + 1].revents & POLLIN)) continue;
                auto& channel = c->ch[i];
                // Empties the socket: recvfrom returns -1 once nothing is waiting. A foreign
                // datagram is skipped and the next one read.
                while (true) {
                    sockaddr_storage from;
                    socklen_t fromLen = sizeof from;
                    const auto n = ::recvfrom(channel.fd, buffer.data(), buffer.size(), MSG_DONTWAIT,
                                              reinterpret_cast<sockaddr*>(&from), &fromLen);
                    if (n < 0) break;
                    const auto sender = ice::Address::fromSockaddr(reinterpret_cast<sockaddr*>(&from), fromLen);
                    // Only the relay server speaks on these sockets; anything else is foreign.
                    if (!sender || *sender != c->server) {
                        c->log(1, "drop %d bytes from %s: not the relay server", static_cast<int>(n),
                               sender ? sender->toString().c_str() : "?");
                        continue;
                    }
                    receive(c, channel, std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(n)));
                }
            }
            // The time is read again and the session asked again, because the datagrams just
            // handled may have started the session or moved its timers.
            const auto t = now();
            if (t >= c->nextTick) onTimer(c, t);
            if (c->session)
                if (auto w = c->session->nextWakeup(); w && *w <= t) c->session->poll(t);
            pending = takePending(c);
        }
        deliver(c, pending);
    }
}

// Tears down whatever creation got to, so the failure paths of confice_create use it too. The
// worker is joined before the descriptors it polls are closed. It must not run on the worker
// itself, since a thread cannot join itself.
void freeParts(confice* c) {
    if (c->clockObserver) platform::Clock::removeObserver(c->clockObserver);
    c->clockObserver = 0;
    if (c->worker.joinable()) {
        c->quit = true;
        wake(c);
        c->worker.join();
    }
    std::unique_ptr<ice::IceSession> session;
    {
        platform::MutexLock lock(c->mu);
        session = std::move(c->session);
    }
    session.reset();
    c->flushLog();
    // Sockets given out by confice_get_sockets belong to the caller and stay open.
    for (auto& channel : c->ch)
        if (channel.fd >= 0 && !channel.handedOver) ::close(channel.fd);
    c->waker->close();
    delete c;
}

// Runs an operation under the lock (`f` starts with c->mu.assertHeld()), then reports what it
// queued.
template <class F>
int operate(confice* c, F f) {
    if (!c) return -1;
    int rc;
    Completions pending;
    {
        platform::MutexLock lock(c->mu);
        rc = f();
        pending = takePending(c);
    }
    deliver(c, pending);
    // The worker may be asleep on a wait worked out before the operation; waking it makes it
    // compute the next due time again.
    wake(c);
    return rc;
}

}  // namespace

// On failure this returns -1, frees the part through freeParts and leaves `*out` untouched.
// Success only means the sockets and the worker are ready; nothing is sent before
// confice_kick_reg.
int confice_create(const Json::Value& description, confice_config config, confice** out) {
    if (!out) return -1;
    auto* c = new confice;
    c->cfg = std::move(config);
    if (c->cfg.name.empty()) {
        char name[32];
        std::snprintf(name, sizeof name, "cice%p", static_cast<void*>(c));
        c->name = name;
    } else {
        c->name = c->cfg.name;
    }
    // The text goes in as an argument of "%s", so a percent sign in it is not taken as a format
    // directive.
    const eicejson::Log log = [c](int level, const std::string& text) { c->log(level, "%s", text.c_str()); };
    c->log(3, "confice parse config, role=%d ...", c->cfg.role);
    c->conferenceId = eicejson::readString(log, description, "conferenceId");
    c->serverIpText = eicejson::readString(log, description, "serverIp");
    c->rcode = eicejson::readString(log, description, "rcode");
    const unsigned port = eicejson::readUInt(log, description, "serverPort", 0);
    c->sessionId = eicejson::readUInt(log, description, "sessionId", 0);
    c->log(3, "confice parse config, role=%d done", c->cfg.role);
    // The register packet carries both texts with one-byte lengths.
    if (c->conferenceId.size() > media::kMaxText || c->rcode.size() > media::kMaxText || port == 0 || port > 65535) {
        c->log(1, "confice: relay description out of range (conference id %u bytes, rcode %u bytes, port %u)",
               static_cast<unsigned>(c->conferenceId.size()), static_cast<unsigned>(c->rcode.size()), port);
        freeParts(c);
        return -1;
    }
    // The cast is exact because the range test came first: 70000 would otherwise become 4464.
    c->serverPort = static_cast<std::uint16_t>(port);
    const auto text = [c](const std::string& t) { return c->cfg.addressText ? c->cfg.addressText(t) : t; };
    const std::string serverText = text(c->serverIpText);
    if (serverText != c->serverIpText) {
        c->log(3, "conference serverIp ipv6: %s -> %s", c->serverIpText.c_str(), serverText.c_str());
        c->serverIpText = serverText;
    }
    auto server = ice::Address::fromText(c->serverIpText, c->serverPort);
    if (!server) {
        c->log(1, "confice: server address %s is not an IP address", c->serverIpText.c_str());
        freeParts(c);
        return -1;
    }
    c->server = *server;
    const int af = c->cfg.af ? c->cfg.af : c->server.family;
    const unsigned first = eicejson::readUInt(log, description, "channelId", 0);
    std::vector<std::uint32_t> ids{first};
    // A second channel exists only when this member is present and not null: channelId 7 with
    // vchannelId 9 gives the ids {7, 9}, which become components 1 and 2.
    if (description.isObject() && description.isMember("vchannelId") && !description["vchannelId"].isNull())
        ids.push_back(eicejson::readUInt(log, description, "vchannelId", 0));
    for (std::size_t i = 0; i < ids.size(); ++i) {
        Channel channel;
        channel.index = static_cast<int>(i + 1);
        channel.channelId = ids[i];
        // Both placeholder ends of a channel share one port: 2000 for the first channel, 2001 for
        // the second.
        const auto port16 = static_cast<std::uint16_t>(kTunnelBasePort + i);
        auto local = ice::Address::fromText(text(kTunnelLocalIp), port16);
        auto remote = ice::Address::fromText(text(kTunnelRemoteIp), port16);
        // A translated text that is not an IP literal falls back to the IPv4 placeholder, which
        // does parse, so the dereference has a value.
        channel.localCand = local ? *local : *ice::Address::fromText(kTunnelLocalIp, port16);
        channel.remoteCand = remote ? *remote : *ice::Address::fromText(kTunnelRemoteIp, port16);
        channel.fd = ::socket(af, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (channel.fd < 0) {
            c->log(1, "create socket fail, channelId %d!!!", channel.index);
            freeParts(c);
            return -1;
        }
        sockaddr_storage any;
        const socklen_t anyLen = ice::Address::any(af).toSockaddr(any);
        if (::bind(channel.fd, reinterpret_cast<sockaddr*>(&any), anyLen) != 0) {
            c->log(1, "bind socket fail, channelId %d!!!", channel.index);
            // Added to `ch` first so that freeParts finds the descriptor and closes it.
            c->ch.push_back(channel);
            freeParts(c);
            return -1;
        }
        sockaddr_storage bound;
        socklen_t boundLen = sizeof bound;
        auto address = ::getsockname(channel.fd, reinterpret_cast<sockaddr*>(&bound), &boundLen) == 0
                           ? ice::Address::fromSockaddr(reinterpret_cast<sockaddr*>(&bound), boundLen)
                           : std::nullopt;
        if (!address) {
            c->log(1, "get socket sock name fail, channelId %d!!!", channel.index);
            c->ch.push_back(channel);
            freeParts(c);
            return -1;
        }
        channel.bound = *address;
        c->ch.push_back(std::move(channel));
    }
    c->wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    c->waker->open(c->wakeFd);
    if (c->wakeFd < 0) {
        c->log(1, "confice: create lock fail");
        freeParts(c);
        return -1;
    }
    {
        platform::MutexLock lock(c->mu);
        c->nextTick = now() + std::chrono::milliseconds(kConficeTimerMs);
    }
    c->flushLog();
    c->clockObserver = platform::Clock::addObserver([waker = c->waker] { waker->wake(); });
    // Started last: the thread reads `ch` and `wakeFd` without the lock, so both must be complete
    // by now.
    c->worker = std::thread([c] { workerLoop(c); });
    *out = c;
    return 0;
}

// Works only in the created state. A result of 0 means the first packets were handed to the
// sockets, not that the server accepted them; that arrives as the registered completion, or as a
// final one with -1 at the time limit.
int confice_kick_reg(confice* c) {
    return operate(c, [c] {
        c->mu.assertHeld();
        if (c->state != kConficeStateCreated) {
            c->log(1, "confice: already kicked reg !!!");
            return -1;
        }
        c->log(3, "kicking reg");
        registrationPass(c);
        return 0;
    });
}

// May come before the checks are done: the flag is stored and onSessionComplete tries the send
// again. The result is 0 in that case too, so 0 does not mean that packets went out.
int confice_kick_select_relay(confice* c) {
    return operate(c, [c] {
        c->mu.assertHeld();
        if (c->state >= kConficeStateSelecting) {
            c->log(1, "confice: already kicked select relay !!!");
            return -1;
        }
        c->log(3, "kicking select relay");
        c->selectKicked = true;
        const bool sent = sendSelect(c);
        c->log(3, "conf-ice: kick-select-relay  %s", sent ? "true" : "false");
        return 0;
    });
}

// The final completion, with status -1, is delivered on this thread before the call returns.
int confice_cancel(confice* c) {
    return operate(c, [c] {
        c->mu.assertHeld();
        if (c->state == kConficeStateFinal) {
            c->log(1, "confice: already final, cancel !!!");
            return -1;
        }
        c->log(3, "confice: cancelling");
        end(c, -1);
        return 0;
    });
}

// Gives -1 and leaves `pairs` alone unless the part ended with status 0. Entries are appended, so
// `pairs` must be an array or null.
int confice_get_relay_pairs(confice* c, Json::Value& pairs) {
    return operate(c, [c, &pairs] {
        c->mu.assertHeld();
        if (c->state != kConficeStateFinal || c->finalStatus != 0) return -1;
        for (const auto& channel : c->ch) {
            Json::Value local(Json::objectValue);
            local["component"] = channel.index;
            local["type"] = "host";
            local["ip"] = channel.bound.isAny() ? std::string("0.0.0.0") : channel.bound.ipText();
            local["port"] = channel.bound.port;
            local["protocol"] = "udp";
            Json::Value remote(Json::objectValue);
            remote["component"] = channel.index;
            remote["type"] = "relayMS";
            remote["ip"] = c->serverIpText;
            remote["port"] = c->serverPort;
            remote["protocol"] = "udp";
            remote["conferenceId"] = c->conferenceId;
            remote["rcode"] = c->rcode;
            remote["channelId"] = channel.channelId;
            Json::Value pair(Json::objectValue);
            pair["comp_id"] = channel.index;
            pair["local"] = local;
            pair["remote"] = remote;
            pairs.append(pair);
        }
        return 0;
    });
}

// The descriptors pass to the caller, who has to close them; a second call returns 0 and adds
// none. Call it from a thread other than the worker, so not from a completion the worker delivers.
int confice_get_sockets(confice* c, std::vector<int>& sockets) {
    if (!c) return -1;
    {
        platform::MutexLock lock(c->mu);
        if (c->state != kConficeStateFinal || c->finalStatus != 0) return -1;
    }
    // The worker stops reading first: from now on every datagram belongs to the media.
    if (c->worker.joinable()) {
        // `mu` is not held during the join: the worker takes it in each turn and could not finish
        // while this thread kept it.
        c->quit = true;
        wake(c);
        c->worker.join();
    }
    platform::MutexLock lock(c->mu);
    for (auto& channel : c->ch) {
        if (channel.handedOver || channel.fd < 0) continue;
        channel.handedOver = true;
        sockets.push_back(channel.fd);
    }
    return 0;
}

void confice_destroy(confice* c) {
    if (c) freeParts(c);
}

// Treats the bytes as a datagram received on that channel, counted from 1, without the worker's
// test of the sender. Completions it causes run on the calling thread.
void confice_feed(confice* c, int channel, const std::uint8_t* data, std::size_t size) {
    if (!c || channel < 1 || channel > static_cast<int>(c->ch.size()) || (!data && size)) return;
    operate(c, [&] {
        c->mu.assertHeld();
        receive(c, c->ch[static_cast<std::size_t>(channel - 1)], std::span<const std::uint8_t>(data, size));
        return 0;
    });
}

int confice_state(confice* c) {
    if (!c) return -1;
    platform::MutexLock lock(c->mu);
    return c->state;
}

// Gives -1 both before the end and after a timeout or cancel; confice_state tells the two apart.
int confice_status(confice* c) {
    if (!c) return -1;
    platform::MutexLock lock(c->mu);
    return c->finalStatus;
}

int confice_channel_count(confice* c) { return c ? static_cast<int>(c->ch.size()) : 0; }

// Read without the lock, since bound addresses do not change after creation. 0 stands for a null
// part or a channel number outside 1 to the count.
int confice_local_port(confice* c, int channel) {
    if (!c || channel < 1 || channel > static_cast<int>(c->ch.size())) return 0;
    return c->ch[static_cast<std::size_t>(channel - 1)].bound.port;
}
