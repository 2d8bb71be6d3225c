/*
 * Runs an ICE agent on one worker thread: it binds UDP sockets, learns server-reflexive addresses
 * from STUN servers, feeds datagrams to an IceSession and sends what the session produces.
 * Incoming packets are offered first to the agent's own STUN transactions, then to the session,
 * and what remains that is not STUN goes to the application. A single timer drives
 * retransmissions, the gathering limit, keep-alives and the session's polling, and is rearmed
 * after each event that may move a deadline. Mutable state belongs to the worker, so public calls
 * are marshalled there, apart from a few reads of atomic or fixed values. Gathering must end
 * before a session can be created, and a session must exist before checks can start.
 */
#ifndef ASIO_STANDALONE
#define ASIO_STANDALONE
#endif
#include "ice/IceStreamTransport.h"

#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio.hpp>
#include <atomic>
#include <cstring>
#include <cstdio>
#include <future>
#include <map>
#include <mutex>
#include <thread>

namespace ice {
namespace {

using Clock = std::chrono::steady_clock;
using udp = asio::ip::udp;

// An endpoint that cannot be converted becomes a default Address, so callers get a value in every
// case and no error.
Address toAddress(const udp::endpoint& e) {
    return Address::fromSockaddr(e.data(), static_cast<socklen_t>(e.size())).value_or(Address{});
}

// The sockaddr is built in separate storage and copied into the endpoint; resize then tells Asio
// how many of those bytes are in use, which differs between IPv4 and IPv6.
udp::endpoint toEndpoint(const Address& a) {
    udp::endpoint e;
    sockaddr_storage ss;
    const socklen_t len = a.toSockaddr(ss);
    std::memcpy(e.data(), &ss, len);
    e.resize(len);
    return e;
}

// The text is cut at 255 characters. Arguments pass through C varargs, so strings have to be given
// as c_str() and not as std::string.
std::string format(const char* fmt, auto... args) {
    char buf[256];
    std::snprintf(buf, sizeof buf, fmt, args...);
    return buf;
}

// The local address a datagram toward `server` would leave from.
std::optional<Address> localAddressToward(const Address& server) {
    const int fd = ::socket(server.family, SOCK_DGRAM, 0);
    if (fd < 0) return std::nullopt;
    sockaddr_storage ss;
    const socklen_t len = server.toSockaddr(ss);
    std::optional<Address> result;
    // Connecting a UDP socket sends nothing; it makes the kernel choose a route and with it a
    // source address, which getsockname then reads back.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&ss), len) == 0) {
        sockaddr_storage local;
        socklen_t localLen = sizeof local;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLen) == 0)
            result = Address::fromSockaddr(reinterpret_cast<sockaddr*>(&local), localLen);
    }
    ::close(fd);
    // The port belonged to the probe socket, which is closed by now, so only the IP address is
    // meaningful.
    if (result) result->port = 0;
    return result;
}

// Interface addresses of a family that are up, loopback last (used only when nothing else).
std::vector<Address> interfaceAddresses(int family) {
    std::vector<Address> out, loopback;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return out;
    for (auto* i = list; i; i = i->ifa_next) {
        // Interfaces without an address have a null ifa_addr, so that test must come before the
        // family is read.
        if (!i->ifa_addr || i->ifa_addr->sa_family != family || !(i->ifa_flags & IFF_UP)) continue;
        auto a = Address::fromSockaddr(i->ifa_addr, family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in));
        if (!a) continue;
        // The mask keeps the top two bits of the second byte, covering fe80::/10: 0x9a & 0xc0 is
        // 0x80 and is skipped, while 0xc0 & 0xc0 is 0xc0 and is kept. Such an address is usable
        // only together with an interface scope.
        if (a->isV6() && a->ip[0] == 0xfe && (a->ip[1] & 0xc0) == 0x80) continue;  // link-local
        a->port = 0;
        ((i->ifa_flags & IFF_LOOPBACK) ? loopback : out).push_back(*a);
    }
    freeifaddrs(list);
    // Loopback is a substitute, not an addition: one ordinary address is enough to leave all
    // loopback addresses out.
    if (out.empty()) out = loopback;
    if (out.size() > kMaxHostCandidates) out.resize(kMaxHostCandidates);
    return out;
}

}  // namespace

struct IceStreamTransport::Impl {
    // One bound UDP socket of one component. It is held through a unique_ptr because a pending
    // receive writes into buffer and from, whose addresses must not change while it is
    // outstanding.
    struct Socket {
        int component = 0;
        Address base;
        udp::socket socket;
        // Reused for each receive, so a span into it is valid only until the next receive starts.
        // A datagram longer than this is cut to fit.
        std::array<std::uint8_t, 4096> buffer{};
        udp::endpoint from;
        // Set once takeSocket has given the descriptor away: reading stops, and shutdown releases
        // the descriptor where it would otherwise close it.
        bool handedOver = false;
        int appliedTtl = 0;  // 0: never set
        explicit Socket(asio::io_context& io) : socket(io) {}
    };
    // A candidate with its gathering state. A pending one holds its base as a placeholder address
    // and is hidden from callers and from the session until its binding succeeds.
    struct LocalCandidate {
        Candidate candidate;
        bool pending = false;
        int binding = -1;  // srflx: its discovery in `bindings`
    };
    // Per-component state. The vector of components does not change after create, so other threads
    // may index it to read the atomic counter without going through the worker.
    struct Component {
        std::vector<LocalCandidate> candidates;
        int ttl = 0;
        // Counts ICE packets sent up to and including the one that switches to the normal TTL.
        // startIce polls it from the caller's thread, hence the atomic.
        std::atomic<std::uint32_t> counter{0};
    };
    // A binding request to a STUN server: discovery (retransmitted) or keep-alive (sent once).
    struct Binding {
        int component = 0;
        int socket = -1;
        Address server;
        Address base;
        stun::TransactionId transactionId{};
        // Number of transmissions so far, compared with config.timing.rc to decide when to give
        // up.
        int sent = 0;
        Clock::time_point timeout{};
        Millis rto{};
        bool discovery = true;
        bool done = false;
    };

    // The io_context goes first: it outlives the sockets and the timer.
    asio::io_context io;
    // Keeps io.run() from returning when no operation is pending; the destructor resets it.
    asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
    asio::steady_timer timer{io};
    std::thread worker;
    std::thread::id workerId;

    TransportConfig config;
    Callbacks callbacks;
    int componentCount = 0;
    std::vector<std::unique_ptr<Socket>> sockets;
    std::vector<std::unique_ptr<Component>> components;
    // Discovery entries come first and are never erased, because LocalCandidate::binding stores
    // their index. Keep-alives are appended behind them and are the only entries removed.
    std::vector<Binding> bindings;
    std::optional<Clock::time_point> gatherDeadline;
    std::optional<Clock::time_point> keepAliveAt;
    // Atomic because gatheringDone() reads it without visiting the worker.
    std::atomic<bool> gathered{false};
    std::unique_ptr<IceSession> session;
    std::map<int, std::unique_ptr<asio::steady_timer>> userTimers;
    int nextTimerId = 1;
    std::uint64_t tieBreaker = 0;
    bool tieBreakerSet = false;
    // Set first in shutdown; from then on sends through sendIce, timer handlers and receive
    // handlers return without acting.
    bool stopping = false;

    // Calls the sink on whichever thread is logging: create and the punch wait in startIce log
    // from the caller's thread, the rest from the worker.
    void log(int level, const std::string& text) const {
        if (config.log) config.log(level, config.name + ": " + text);
    }

    bool onWorker() const { return std::this_thread::get_id() == workerId; }

    // Runs f on the worker and returns its result, or rethrows its exception, to the caller. It
    // runs f in place when already on the worker, where waiting would deadlock, and when no worker
    // is running.
    template <class F>
    auto runSync(F&& f) -> decltype(f()) {
        if (onWorker() || !worker.joinable()) return f();
        std::packaged_task<decltype(f())()> task(std::forward<F>(f));
        auto result = task.get_future();
        // The task stays on the caller's stack and is captured by reference; this works because
        // get() blocks until the worker has run it.
        asio::post(io, [&task] { task(); });
        return result.get();
    }

    // ---- sockets --------------------------------------------------------------------------

    int socketAt(int component, const Address& base) const {
        for (int i = 0; i < static_cast<int>(sockets.size()); ++i)
            if (sockets[i]->component == component && sockets[i]->base == base) return i;
        return -1;
    }

    // Sets the TTL for everything sent from this socket afterwards, not for one packet, so the
    // senders call it again before packets whose TTL matters. For IPv6 the returned code is that
    // of the hop limit call.
    int setTtl(Socket& s, int ttl) {
        const int fd = s.socket.native_handle();
        int rc = ::setsockopt(fd, IPPROTO_IP, IP_TTL, &ttl, sizeof ttl);
        // An IPv6 socket takes the hop limit; without it the TTL would not apply there.
        if (s.base.isV6()) rc = ::setsockopt(fd, IPPROTO_IPV6, IPV6_UNICAST_HOPS, &ttl, sizeof ttl);
        s.appliedTtl = ttl;
        return rc;
    }

    void sendRaw(Socket& s, std::span<const std::uint8_t> packet, const Address& to) {
        std::error_code ec;
        s.socket.send_to(asio::buffer(packet.data(), packet.size()), toEndpoint(to), 0, ec);
        if (ec) log(4, "send to " + to.toString() + " failed: " + ec.message());
    }

    // The TTL switch before every ICE packet of a component.
    void switchTtl(int componentId, Socket& s, std::span<const std::uint8_t> packet) {
        // Component ids start at 1 and the vector at 0. The caller must pass a valid id, as there
        // is no range check here.
        auto& comp = *components[componentId - 1];
        const int normal = config.timing.ttlNormal;
        if (comp.ttl >= normal) {
            // Another socket of the component may still carry the low TTL.
            if (s.appliedTtl != 0 && s.appliedTtl < normal) setTtl(s, normal);
            return;
        }
        const Role role = session ? session->role() : Role::Unknown;
        // The controlling side never sends session packets low: its first one already raises the
        // component to normal. The counter then goes to 65535 and the increment below makes it
        // 65536.
        if (role == Role::Controlling) {
            comp.ttl = normal;
            comp.counter = 65535;
            log(4, format("comp %d change ttl to normal, controlling", componentId));
        } else if (role == Role::Controlled) {
            if (packet.size() >= stun::kHeaderSize) {
                const std::uint16_t type = static_cast<std::uint16_t>(packet[0] << 8 | packet[1]);
                // The two mask bits are the STUN message class, and 0x0100 alone means a success
                // response. A Binding success, 0x0101, gives 0x0100 and matches; a request,
                // 0x0001, gives 0 and an error, 0x0111, gives 0x0110. So the controlled side stays
                // low until it answers a peer's check, and that answer already leaves with the
                // normal TTL.
                if ((type & 0x0110) == 0x0100) {
                    comp.ttl = normal;
                    log(4, format("comp %d change ttl to normal, controlled", componentId));
                }
            }
        } else {
            log(1, format("comp %d unknown role !!!", componentId));
        }
        // Applied for each packet while the component is low, because sendToServer may have raised
        // the same socket to normal in between.
        const int rc = setTtl(s, comp.ttl);
        log(4, format("comp %d set TTL to %d, return %d ===============", componentId, comp.ttl, rc));
        if (comp.ttl >= normal) {
            // The switch is per component but the option is per socket, so sockets that already
            // sent low are raised too. Sockets with appliedTtl 0 were never changed and need
            // nothing.
            for (auto& other : sockets)
                if (other.get() != &s && other->component == componentId && other->appliedTtl != 0 &&
                    other->appliedTtl < normal)
                    setTtl(*other, normal);
        }
        comp.counter.fetch_add(1);
    }

    // An ICE packet of the session (check, response, keep-alive).
    void sendIce(int component, const Address& base, std::span<const std::uint8_t> packet, const Address& to) {
        // The session names a socket by component and base address. A packet whose base matches no
        // socket, or that comes during shutdown, is dropped silently.
        const int index = socketAt(component, base);
        if (index < 0 || stopping) return;
        auto& s = *sockets[index];
        log(5, "ice_tx_pkt =======================");
        switchTtl(component, s, packet);
        sendRaw(s, packet, to);
    }

    // Traffic to a STUN server always leaves with the normal TTL.
    void sendToServer(Socket& s, std::span<const std::uint8_t> packet, const Address& to) {
        if (!s.socket.is_open()) return;
        log(5, "sess_on_send_msg =======================");
        const int rc = setTtl(s, config.timing.ttlNormal);
        log(5, format("set TTL return %d =======================", rc));
        sendRaw(s, packet, to);
    }

    // Keeps one receive outstanding per socket by starting the next after each completion. The
    // handler captures the index and looks the socket up again when it runs.
    void startReceive(int index) {
        auto& s = *sockets[index];
        s.socket.async_receive_from(asio::buffer(s.buffer), s.from, [this, index](std::error_code ec, std::size_t n) {
            // Cancellation comes from takeSocket or from closing the socket, and ends the loop.
            // Other errors skip the datagram but keep the socket reading.
            if (ec == asio::error::operation_aborted || stopping) return;
            auto& s = *sockets[index];
            if (!ec) onDatagram(s, std::span<const std::uint8_t>(s.buffer.data(), n), toAddress(s.from));
            // Checked after onDatagram because the receive callback may call takeSocket, after
            // which the next datagram must be left unread.
            if (s.socket.is_open() && !s.handedOver) startReceive(index);
        });
    }

    // The order matters: responses to the agent's own bindings are claimed before the session sees
    // them, and the application gets only what neither of the two took. Its span points into the
    // socket's buffer and must be copied to be kept past the callback.
    void onDatagram(Socket& s, std::span<const std::uint8_t> data, const Address& from) {
        const auto now = Clock::now();
        // Both claiming branches rearm the timer, since a response can end a retransmission or
        // start the keep-alive clock, and a session packet can bring its next wakeup forward.
        if (stun::looksLikeStun(data) && handleBindingResponse(data, from)) {
            rearm();
            return;
        }
        if (session && session->receive(s.component, s.base, data, from, now)) {
            rearm();
            return;
        }
        // STUN that matches no transaction of ours is nobody's data.
        if (stun::looksLikeStun(data)) return;
        if (callbacks.receive) callbacks.receive(s.component, data, from);
    }

    // ---- gathering and STUN server traffic --------------------------------------------------

    void sendBinding(Binding& b, Clock::time_point now) {
        stun::Builder builder(stun::kBindingRequest, b.transactionId);
        builder.addFingerprint();
        ++b.sent;
        // The wait doubles with each send, except after the last, which waits rm times the initial
        // rto. With rc 3, rto 100 ms and rm 16, the waits are 100, 200 and 1600 ms, so failure is
        // declared after 1900 ms.
        b.timeout = now + (b.sent < config.timing.rc ? b.rto : config.timing.rto * config.timing.rm);
        b.rto *= 2;
        sendToServer(*sockets[b.socket], builder.bytes(), b.server);
    }

    // Finds the candidate still waiting for this binding, or null once it has been settled or
    // dropped. The index comes from pointer arithmetic, so b must be an element of bindings and
    // not a copy.
    LocalCandidate* srflxOf(const Binding& b) {
        const int index = static_cast<int>(&b - bindings.data());
        for (auto& c : components[b.component - 1]->candidates)
            if (c.pending && c.binding == index) return &c;
        return nullptr;
    }

    // Matches by address, not by value. Erasing shifts later candidates, so pointers obtained from
    // srflxOf before the call must not be used after it.
    void dropCandidate(const LocalCandidate* c, int component) {
        auto& list = components[component - 1]->candidates;
        for (auto it = list.begin(); it != list.end(); ++it)
            if (&*it == c) {
                list.erase(it);
                return;
            }
    }

    // Returns true when the datagram answers an open binding, which consumes it. False leaves it
    // to the session, including requests, indications and repeated answers to a finished binding.
    bool handleBindingResponse(std::span<const std::uint8_t> data, const Address& from) {
        const auto m = stun::parse(data);
        if (!m || m->cls() == stun::MessageClass::Request || m->cls() == stun::MessageClass::Indication) return false;
        for (auto& b : bindings) {
            // Both the transaction id and the source address must match; a response from an
            // address other than the server's is not accepted.
            if (b.done || b.transactionId != m->transactionId || from != b.server) continue;
            b.done = true;
            // A keep-alive answer only closes its entry; the mapped address in it is not compared
            // with the candidate.
            if (!b.discovery) return true;
            auto* c = srflxOf(b);
            const auto mapped = m->cls() == stun::MessageClass::Success ? m->reflexive() : std::nullopt;
            if (c && mapped) {
                // An equal mapped address means no translation took place on the path, so the
                // candidate would only duplicate the host candidate.
                if (*mapped == b.base) {
                    log(3, format("comp %d: server-reflexive address equals the host address, dropped", b.component));
                    dropCandidate(c, b.component);
                } else {
                    c->candidate.address = *mapped;
                    c->pending = false;
                    log(3, format("comp %d: srflx candidate %s", b.component, mapped->toString().c_str()));
                }
            } else if (c) {
                log(1, format("comp %d: binding to %s failed", b.component, b.server.toString().c_str()));
                dropCandidate(c, b.component);
            }
            checkGathered();
            return true;
        }
        return false;
    }

    // Ends gathering once every discovery has an outcome, successful or not. It runs after each
    // possible change and does nothing after the first completion, so Init is reported once, with
    // status 0 even if every server failed.
    void checkGathered() {
        if (gathered) return;
        for (const auto& b : bindings)
            if (b.discovery && !b.done) return;
        gatherDeadline.reset();
        // Set before the callback, because the callback may call initIce directly and that refuses
        // to run until gathering is done.
        gathered = true;
        const auto now = Clock::now();
        if (!bindings.empty()) keepAliveAt = now + config.timing.keepAlive;
        log(3, "gathering done");
        if (callbacks.complete) callbacks.complete(Operation::Init, 0);
    }

    // Handles due bindings in a fixed order: the overall gathering limit, single timeouts and
    // retransmissions, then the keep-alive round.
    void serviceBindings(Clock::time_point now) {
        if (gatherDeadline && now >= *gatherDeadline) {
            for (auto& b : bindings) {
                if (!b.discovery || b.done) continue;
                b.done = true;
                log(1, format("comp %d: binding to %s timed out", b.component, b.server.toString().c_str()));
                if (auto* c = srflxOf(b)) dropCandidate(c, b.component);
            }
            checkGathered();
        }
        for (auto& b : bindings) {
            if (b.done || now < b.timeout) continue;
            // A keep-alive is never retransmitted; its timeout merely marks it done so that the
            // next round can erase it.
            if (b.sent >= config.timing.rc || !b.discovery) {
                b.done = true;
                if (b.discovery) {
                    log(1, format("comp %d: binding to %s timed out", b.component, b.server.toString().c_str()));
                    if (auto* c = srflxOf(b)) dropCandidate(c, b.component);
                }
            } else {
                sendBinding(b, now);
            }
        }
        checkGathered();
        if (keepAliveAt && now >= *keepAliveAt) {
            // Removes finished keep-alives so that the list does not grow each round. The
            // discovery entries in front keep their positions, and with them the indices stored in
            // the candidates.
            std::erase_if(bindings, [](const Binding& b) { return b.done && !b.discovery; });
            // Collected separately because appending to bindings while iterating over it could
            // invalidate the loop.
            std::vector<Binding> fresh;
            for (const auto& b : bindings) {
                // Discovery entries serve as templates for every round, whether or not the server
                // answered them.
                if (!b.discovery) continue;
                Binding k = b;
                k.discovery = false;
                k.done = false;
                k.sent = 0;
                k.rto = config.timing.rto;
                k.transactionId = stun::randomTransactionId();
                fresh.push_back(k);
            }
            for (auto& k : fresh) {
                sendBinding(k, now);
                // Replaces the retransmission timeout set by sendBinding, so the entry stays open
                // for an answer until the next round.
                k.timeout = now + config.timing.keepAlive;
                bindings.push_back(k);
            }
            keepAliveAt = now + config.timing.keepAlive;
        }
    }

    // ---- the one timer ---------------------------------------------------------------------

    void rearm() {
        if (stopping) return;
        const auto now = Clock::now();
        auto next = now + config.timing.maxWorkerWait;
        auto take = [&](Clock::time_point t) { next = std::min(next, t); };
        if (session)
            if (auto t = session->nextWakeup()) take(*t);
        for (const auto& b : bindings)
            if (!b.done) take(b.timeout);
        if (gatherDeadline) take(*gatherDeadline);
        if (keepAliveAt) take(*keepAliveAt);
        // A deadline already in the past is raised to now, so it is served at the next turn of the
        // loop.
        timer.expires_at(std::max(next, now));
        timer.async_wait([this](std::error_code ec) {
            if (ec || stopping) return;
            const auto t = Clock::now();
            serviceBindings(t);
            if (session) session->poll(t);
            rearm();
        });
    }

    // Builds the session and wires its output to this agent. The candidates are copied in once,
    // which is why initIce waits for gathering to finish.
    void makeSession(Role role) {
        IceSession::Callbacks cb;
        cb.send = [this](int comp, const Address& base, std::span<const std::uint8_t> p, const Address& to) {
            sendIce(comp, base, p, to);
        };
        cb.complete = [this](int status) {
            if (callbacks.complete) callbacks.complete(Operation::Negotiation, status);
        };
        cb.log = [this](int level, const std::string& text) { log(level, text); };
        session = std::make_unique<IceSession>(role, componentCount, config.timing, std::move(cb));
        if (tieBreakerSet) session->setTieBreaker(tieBreaker);
        for (const auto& comp : components)
            for (const auto& c : comp->candidates)
                if (!c.pending) session->addLocalCandidate(c.candidate);
    }

    // Runs before the io_context stops. The stopping flag goes first, so anything the session
    // tries to send while stopping is dropped.
    void shutdown() {
        stopping = true;
        timer.cancel();
        // Destroying a timer cancels its wait, so functions still scheduled are discarded without
        // being run.
        userTimers.clear();
        if (session) session->stop();
        for (auto& s : sockets) {
            if (!s->socket.is_open()) continue;
            if (s->handedOver) {
                std::error_code ec;
                // Release gives the descriptor up without closing it. Asio had made it
                // non-blocking, so that flag is cleared for the new owner.
                const int fd = s->socket.release(ec);
                if (fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            } else {
                std::error_code ec;
                s->socket.close(ec);
            }
        }
    }
};

std::unique_ptr<IceStreamTransport> IceStreamTransport::create(TransportConfig config, int componentCount,
                                                               Callbacks callbacks) {
    if (componentCount < 1 || componentCount > kMaxComponents) return nullptr;
    if (config.family != AF_INET && config.family != AF_INET6) return nullptr;
    auto impl = std::make_unique<Impl>();
    auto& d = *impl;
    // Only IP literals of the agent's family; at most 8.
    std::vector<Address> servers;
    for (const auto& s : config.stunServers)
        if (s.valid() && s.family == config.family && servers.size() < kMaxStunServers) servers.push_back(s);
    config.stunServers = servers;
    d.config = std::move(config);
    d.callbacks = std::move(callbacks);
    d.componentCount = componentCount;

    std::vector<Address> hosts;
    for (const auto& h : d.config.hostAddresses)
        if (h.family == d.config.family) hosts.push_back(h);
    // With a server but no configured host address, only the source address used toward the first
    // server is taken; the interface list is the last resort.
    if (hosts.empty() && !servers.empty()) {
        if (auto a = localAddressToward(servers.front())) hosts.push_back(*a);
    }
    if (hosts.empty()) hosts = interfaceAddresses(d.config.family);
    // With STUN servers each component gets a single host address and so one socket, from which
    // all its bindings are sent.
    const std::size_t maxHosts = servers.empty() ? kMaxHostCandidates : 1;
    if (hosts.size() > maxHosts) hosts.resize(maxHosts);
    if (hosts.empty()) return nullptr;

    for (int comp = 1; comp <= componentCount; ++comp) {
        auto component = std::make_unique<Impl::Component>();
        component->ttl = d.config.timing.ttlLow;
        std::vector<Impl::LocalCandidate> hostCandidates;
        int firstSocket = -1;
        for (std::size_t i = 0; i < hosts.size(); ++i) {
            auto s = std::make_unique<Impl::Socket>(d.io);
            std::error_code ec;
            auto bindAt = hosts[i];
            bindAt.port = 0;
            s->socket.open(d.config.family == AF_INET6 ? udp::v6() : udp::v4(), ec);
            // Port 0 lets the system choose a free port; the base is therefore read back from the
            // socket below. A host that cannot be bound is skipped, and create fails only if a
            // component ends up with no socket.
            if (!ec) s->socket.bind(toEndpoint(bindAt), ec);
            if (ec) {
                d.log(1, "bind " + bindAt.toString() + " failed: " + ec.message());
                continue;
            }
            s->component = comp;
            s->base = toAddress(s->socket.local_endpoint(ec));
            Candidate c;
            c.type = CandidateType::Host;
            c.component = comp;
            c.address = s->base;
            c.base = s->base;
            // The local preference falls by one per host, 65535 for the first and 65534 for the
            // second, so the order of the hosts becomes their order of preference.
            c.priority = candidatePriority(CandidateType::Host, 65535 - static_cast<std::uint32_t>(i), comp);
            c.foundation = makeFoundation(CandidateType::Host, s->base);
            hostCandidates.push_back({c, false, -1});
            if (firstSocket < 0) firstSocket = static_cast<int>(d.sockets.size());
            d.sockets.push_back(std::move(s));
        }
        if (firstSocket < 0) return nullptr;
        if (!servers.empty()) {
            d.log(3, format("Comp %d: srflx candidate starts Binding discovery", comp));
            const auto& base = d.sockets[firstSocket]->base;
            for (const auto& server : servers) {
                Candidate c;
                c.type = CandidateType::ServerReflexive;
                c.component = comp;
                c.address = base;
                c.base = base;
                c.related = base;
                c.priority = candidatePriority(CandidateType::ServerReflexive, 65535, comp);
                c.foundation = makeFoundation(CandidateType::ServerReflexive, base, server);
                // The last value is the index that the binding pushed below will get, so the two
                // pushes must stay paired.
                component->candidates.push_back({c, true, static_cast<int>(d.bindings.size())});
                Impl::Binding b;
                b.component = comp;
                b.socket = firstSocket;
                b.server = server;
                b.base = base;
                b.transactionId = stun::randomTransactionId();
                b.rto = d.config.timing.rto;
                d.bindings.push_back(b);
            }
        }
        // Host candidates were held back until here so that the server-reflexive ones come first
        // in the list.
        for (auto& h : hostCandidates) component->candidates.push_back(h);
        d.components.push_back(std::move(component));
    }

    // Handlers keep this raw pointer: the Impl object stays where it is when its unique_ptr moves
    // into the transport.
    auto* raw = impl.get();
    std::promise<void> started;
    auto startedFuture = started.get_future();
    raw->worker = std::thread([raw, &started] {
        raw->workerId = std::this_thread::get_id();
        started.set_value();
        raw->io.run();
    });
    // Waiting ensures that workerId is set before any public call compares against it, and keeps
    // the promise alive while the thread uses it.
    startedFuture.wait();
    // The start is posted so that it runs on the worker, ahead of any later public call. Receives
    // begin before requests go out. Without servers, gathering completes right here, so the Init
    // callback may run before create has returned.
    asio::post(raw->io, [raw] {
        for (int i = 0; i < static_cast<int>(raw->sockets.size()); ++i) raw->startReceive(i);
        const auto now = Clock::now();
        if (!raw->bindings.empty()) raw->gatherDeadline = now + raw->config.timing.gatherLimit;
        for (auto& b : raw->bindings) raw->sendBinding(b, now);
        raw->checkGathered();
        raw->rearm();
    });
    return std::unique_ptr<IceStreamTransport>(new IceStreamTransport(std::move(impl)));
}

IceStreamTransport::IceStreamTransport(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// The order is required: shutdown runs while the worker can still execute it, then the loop is
// stopped and the thread joined, and only then is the state freed. Joining is also why this must
// not run on the worker.
IceStreamTransport::~IceStreamTransport() {
    auto& d = *impl_;
    d.runSync([&d] { d.shutdown(); });
    d.work.reset();
    d.io.stop();
    if (d.worker.joinable()) d.worker.join();
}

int IceStreamTransport::componentCount() const { return impl_->componentCount; }
bool IceStreamTransport::gatheringDone() const { return impl_->gathered; }

int IceStreamTransport::initIce(Role role) {
    return impl_->runSync([this, role] {
        auto& d = *impl_;
        // Also refuses with -1 while gathering is still running, not only when a session exists.
        if (d.session || !d.gathered) return -1;
        d.makeSession(role);
        return 0;
    });
}

bool IceStreamTransport::hasSession() const {
    return impl_->runSync([this] { return impl_->session != nullptr; });
}

std::pair<std::string, std::string> IceStreamTransport::ufragPassword() const {
    return impl_->runSync([this]() -> std::pair<std::string, std::string> {
        if (!impl_->session) return {};
        return {impl_->session->localUfrag(), impl_->session->localPassword()};
    });
}

std::vector<Candidate> IceStreamTransport::candidates(int component) const {
    return impl_->runSync([this, component] {
        std::vector<Candidate> out;
        if (component < 1 || component > impl_->componentCount) return out;
        for (const auto& c : impl_->components[component - 1]->candidates)
            if (!c.pending) out.push_back(c.candidate);
        return out;
    });
}

// The work is split between threads: the checks start on the worker, then the caller's thread
// waits for the first packets. Returns -1 without a session, otherwise the result of startChecks.
int IceStreamTransport::startIce(const std::string& remoteUfrag, const std::string& remotePassword,
                                 const std::vector<Candidate>& remoteCandidates) {
    auto& d = *impl_;
    Role role = Role::Unknown;
    const int status = d.runSync([&] {
        if (!d.session) return -1;
        const int rc = d.session->startChecks(remoteUfrag, remotePassword, remoteCandidates, Clock::now());
        role = d.session->role();
        if (rc == 0) {
            // Polls at once so that work already due does not wait for the timer, then rearms for
            // the session's new deadlines.
            d.session->poll(Clock::now());
            d.rearm();
        }
        return rc;
    });
    if (status != 0 || role != Role::Controlled) return status;
    // The initial punch: every component has sent its first packet (the worker sends them).
    bool punched = false;
    for (int i = 0; i < d.config.timing.punchTries; ++i) {
        punched = true;
        for (const auto& comp : d.components)
            if (comp->counter.load() == 0) punched = false;
        // On the worker the loop makes one pass only, since sleeping there would hold up the very
        // sends it waits for.
        if (punched || d.onWorker()) break;
        std::this_thread::sleep_for(d.config.timing.punchInterval);
    }
    d.log(3, format("controlled role initial punch done %d", punched ? 1 : 0));
    return status;
}

int IceStreamTransport::stopIce() {
    return impl_->runSync([this] {
        if (!impl_->session) return -1;
        // The timer is left as it is: its handler checks for a session before polling.
        impl_->session->stop();
        impl_->session.reset();
        return 0;
    });
}

Role IceStreamTransport::role() const {
    return impl_->runSync([this] { return impl_->session ? impl_->session->role() : Role::Unknown; });
}

std::optional<ValidPair> IceStreamTransport::validPair(int component) const {
    return impl_->runSync([this, component]() -> std::optional<ValidPair> {
        if (!impl_->session) return std::nullopt;
        return impl_->session->validPair(component);
    });
}

int IceStreamTransport::takeSocket(int component) {
    return impl_->runSync([this, component] {
        auto& d = *impl_;
        if (component < 1 || component > d.componentCount) return -1;
        int index = -1;
        if (d.session)
            if (auto p = d.session->validPair(component)) index = d.socketAt(component, p->local.base);
        // Fallback when there is no valid pair or its base matches no socket: the component's
        // first socket.
        for (int i = 0; index < 0 && i < static_cast<int>(d.sockets.size()); ++i)
            if (d.sockets[i]->component == component) index = i;
        if (index < 0 || !d.sockets[index]->socket.is_open()) return -1;
        // The agent reads no more from it: the next datagram is the new owner's.
        d.sockets[index]->handedOver = true;
        std::error_code ec;
        d.sockets[index]->socket.cancel(ec);
        return static_cast<int>(d.sockets[index]->socket.native_handle());
    });
}

int IceStreamTransport::ttl(int component) const {
    return impl_->runSync([this, component] {
        if (component < 1 || component > impl_->componentCount) return -1;
        return impl_->components[component - 1]->ttl;
    });
}

// Reads the atomic directly instead of going through the worker; componentCount and the vector are
// fixed after create.
std::uint32_t IceStreamTransport::sendCounter(int component) const {
    if (component < 1 || component > impl_->componentCount) return 0;
    return impl_->components[component - 1]->counter.load();
}

// Ids start at 1 and are not reused, so cancelling one that has already fired erases nothing.
int IceStreamTransport::schedule(Millis delay, std::function<void()> f) {
    return impl_->runSync([this, delay, f = std::move(f)]() mutable {
        auto& d = *impl_;
        const int id = d.nextTimerId++;
        auto timer = std::make_unique<asio::steady_timer>(d.io, delay);
        timer->async_wait([&d, id, f = std::move(f)](std::error_code ec) {
            if (ec || d.stopping) return;
            // Erased before f runs, so f may schedule or cancel timers without finding its own
            // entry in the map.
            d.userTimers.erase(id);  // the handler owns f; the timer may go
            f();
        });
        d.userTimers[id] = std::move(timer);
        return id;
    });
}

void IceStreamTransport::cancel(int timer) {
    // Erasing destroys the timer, which cancels its wait; an unknown id has no effect.
    impl_->runSync([this, timer] { impl_->userTimers.erase(timer); });
}

void IceStreamTransport::setTieBreaker(std::uint64_t value) {
    impl_->runSync([this, value] {
        // Stored for sessions created later and also applied to the current one, so it may be
        // called before or after initIce.
        impl_->tieBreaker = value;
        impl_->tieBreakerSet = true;
        if (impl_->session) impl_->session->setTieBreaker(value);
    });
}

}  // namespace ice
