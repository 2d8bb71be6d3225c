/*
 * Sets up the media path of a call between two parties: it gathers ICE candidates, exchanges them
 * as JSON text, runs the direct checks beside an optional relay part and reports which of the two
 * succeeded. An object is created (which blocks until gathering ends), negotiated, polled for its
 * result and freed. Worker threads report into fields under the object's lock, while the other
 * fields belong to the calling thread. On freeing, the winning path's sockets move into a
 * process-wide table, from which they are fetched by local port before the next object is created.
 */
#include "voice/pj/eice/eice.h"

#include <json/json.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <tuple>
#include <utility>
#include <vector>

#include "ice/IceStreamTransport.h"
#include "platform/Mutex.h"
#include "voice/pj/eice/EiceContent.h"
#include "voice/pj/eice/confice.h"

namespace {

constexpr int kStealSlots = 8;
// Counted per component: with compCount 2 the local content lists at most 16 candidates.
constexpr int kMaxListedCandidates = 8;
// Runs from a successful startIce. When it ends without a result, the direct path counts as failed
// and the caller turns to the relay.
constexpr int kNegotiationTimerMs = 4000;
constexpr int kGatherWaitMs = 30000;
constexpr int kRoleControlled = 1;
constexpr int kRoleControlling = 2;

void defaultLog(int, const char* data, int len) { std::fwrite(data, 1, static_cast<std::size_t>(len), stdout); }

// Lock order: the table, then the settings (the table's users log while holding it).
struct Globals {
    platform::Mutex tableMutex;  // the steal-socket table
    // A value of 0 or less marks a free slot; a positive one is an open descriptor owned by the
    // table until it is fetched or closed.
    int steal[kStealSlots] GUARDED_BY(tableMutex);
    // Bound of the search by port, not the number of open sockets: it grows to the largest fill so
    // far and only eice_init sets it back to 0.
    int stealCount GUARDED_BY(tableMutex) = 0;

    platform::Mutex mutex ACQUIRED_AFTER(tableMutex);  // the marker, the log writer and the settings
    bool initialized GUARDED_BY(mutex) = false;
    eice_log_func log GUARDED_BY(mutex) = defaultLog;
    std::string localAddresses GUARDED_BY(mutex);
    std::string builtinStunServer GUARDED_BY(mutex);
    std::function<std::string(const std::string&)> nat64 GUARDED_BY(mutex);
};

Globals& globals() {
    static Globals* g = new Globals;  // never destroyed: media threads may call late
    return *g;
}

void writeLog(int level, const std::string& sender, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
// Formats first and locks afterwards, so the lock covers only the look at the marker and the copy
// of the writer. The writer itself is called unlocked and may therefore call back into the
// settings functions. Text beyond 2047 characters is cut off, and nothing is written before
// eice_init or after eice_exit.
void writeLog(int level, const std::string& sender, const char* fmt, ...) {
    char text[2048];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    eice_log_func f;
    {
        auto& g = globals();
        platform::MutexLock lock(g.mutex);
        if (!g.initialized) return;
        f = g.log;
    }
    const std::string line = sender + " " + text + "\n";
    f(level, line.c_str(), static_cast<int>(line.size()));
}

#define GLOG(level, ...) writeLog(level, "eice.cpp", __VA_ARGS__)

// The NAT64 IPv6 text of an IPv4 text by the system resolver, or "".
std::string systemNat64(const std::string& ipv4) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* res = nullptr;
    const int rc = getaddrinfo(ipv4.c_str(), "6718", &hints, &res);
    if (rc != 0) {
        GLOG(1, "getaddrinfo ret %d !!!", rc);
        return {};
    }
    std::string out;
    for (auto* i = res; i && out.empty(); i = i->ai_next) {
        if (i->ai_family != AF_INET6) continue;
        char host[NI_MAXHOST], serv[NI_MAXSERV];
        if (getnameinfo(i->ai_addr, i->ai_addrlen, host, sizeof host, serv, sizeof serv, NI_NUMERICHOST | NI_NUMERICSERV) == 0 &&
            std::strcmp(host, "0") != 0) {
            out = host;
            GLOG(3, "ipv6: %s -> name[%s], service[%s]", ipv4.c_str(), host, serv);
        }
    }
    freeaddrinfo(res);
    if (out.empty()) GLOG(3, "NOT found ipv6");
    return out;
}

// Copies the resolver under the lock and calls it after the lock is released: both the resolver
// and the system lookup may take long, and the lookup's log lines take the same mutex.
std::string nat64(const std::string& ipv4) {
    std::function<std::string(const std::string&)> f;
    {
        auto& g = globals();
        platform::MutexLock lock(g.mutex);
        f = g.nat64;
    }
    return f ? f(ipv4) : systemNat64(ipv4);
}

// Bounded copy of a text with its terminator; -1 when it does not fit.
int copyOut(const std::string& text, char* buffer, int capacity, int* len) {
    if (!buffer || capacity <= 0 || text.size() + 1 > static_cast<std::size_t>(capacity)) return -1;
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    if (len) *len = static_cast<int>(text.size());
    return 0;
}

}  // namespace

struct eice {
    std::string name;
    int role = kRoleControlled;
    // Configuration.
    std::string turnHost;
    int turnPort = 3478;
    // Host and port pairs in order of preference; only the first is handed to the transport as
    // STUN server.
    std::vector<std::pair<std::string, int>> servers;
    int compCount = 2;
    // relayMS is the whole relay description as it travels in the content; caller and callee are
    // copies of its two parts, so a change to relayMS must be made before they are taken.
    Json::Value relayMS, caller, callee, turnAddrs;
    // Settled in eiceNew before the transport is made. The transport, the relay part and
    // addressText all follow it, so it must not change later.
    int af = AF_INET;
    bool localForceRelay = false;
    bool remoteForceRelay = false;

    // The results the worker threads (the transport's, the relay part's) report, and what they
    // read back. Nothing is called with it held: no transport call, relay part call or log.
    platform::Mutex lock;
    platform::CondVar gatheredCv;
    bool gatheringDone GUARDED_BY(lock) = false;
    int gatheringStatus GUARDED_BY(lock) = 0;
    bool negoDone GUARDED_BY(lock) = false;
    int negoStatus GUARDED_BY(lock) = 0;
    // 0 means no timer is pending. Whoever swaps the id out for 0 under the lock is the one who
    // cancels it.
    int negoTimer GUARDED_BY(lock) = 0;
    // The relay part, made at the start of negotiation when the own role's relay description
    // is present; only its final report is recorded.
    confice* relay GUARDED_BY(lock) = nullptr;
    bool relayDone GUARDED_BY(lock) = false;
    // Has a meaning only once relayDone is set; until then it reads as a failure.
    int relayStatus GUARDED_BY(lock) = -1;

    // The caller's thread only (the entry functions of one object are not called at once).
    std::string localContent;
    std::string remoteUfrag, remotePwd;
    // Also serves as the mark that the remote content was taken: while it is non-empty,
    // parseRemote does nothing.
    std::vector<ice::Candidate> remoteCands;
    // Made before the worker's first callback can ask for it, and gone only after the worker
    // has stopped.
    std::unique_ptr<ice::IceStreamTransport> transport;

    // Arguments go on through C varargs, so pass plain numbers and c_str() pointers, not
    // std::string objects.
    template <class... A>
    void log(int level, const char* fmt, A... args) {
        writeLog(level, name, fmt, args...);
    }
    // Chosen for calls without arguments. The text goes through "%s", so a percent sign in it is
    // printed and not read as a format.
    void log(int level, const char* text) { writeLog(level, name, "%s", text); }
};

namespace {

// Address from text: ':' makes it IPv6; in an IPv6 network an IPv4 text is NAT64-synthesised.
std::string addressText(eice* o, const std::string& text) {
    if (text.empty() || text.find(':') != std::string::npos || o->af != AF_INET6) return text;
    const auto v6 = nat64(text);
    if (v6.empty()) {
        o->log(1, "fail convert ipv6 from ip: %s", text.c_str());
        return text;
    }
    return v6;
}

const char* typeName(ice::CandidateType t) { return ice::candidateTypeName(t); }

// With useBase the entry shows the socket's own address in place of the mapped one. Take a
// reflexive candidate with address port 40000 and base port 5000: "port" is 40000 without useBase
// and 5000 with it, and "rel-port" is 5000 both times. Candidates without a valid base repeat
// their own address as the related one, and host candidates carry no related address.
Json::Value candidateJson(const ice::Candidate& c, unsigned id, bool useBase) {
    Json::Value j(Json::objectValue);
    const auto& addr = useBase && c.base.valid() ? c.base : c.address;
    j["component"] = c.component;
    j["foundation"] = c.foundation;
    j["generation"] = "0";
    j["network"] = "1";
    j["id"] = id;
    j["ip"] = addr.ipText();
    j["port"] = addr.port;
    j["priority"] = c.priority;
    j["protocol"] = "udp";
    j["type"] = typeName(c.type);
    if (c.type != ice::CandidateType::Host) {
        const auto& rel = c.base.valid() ? c.base : c.address;
        j["rel-addr"] = rel.ipText();
        j["rel-port"] = rel.port;
    }
    return j;
}

// The returned function keeps the bare pointer, so it must not be used after the object is
// deleted.
eicejson::Log logOf(eice* o) {
    return [o](int level, const std::string& text) { writeLog(level, o->name, "%s", text.c_str()); };
}

// Reads the other party's content into the object and returns the parser's status when it is not
// 0. The callee comes here twice with the same text, in eiceNew and again in startNego; once
// candidates are stored, the second pass ends early and leaves the servers, by then converted for
// IPv6, as they are.
int parseRemote(eice* o, const char* text, int len) {
    const auto log = logOf(o);
    o->log(4, "    remote_content %s", eicejson::forLog(text, len > 0 ? static_cast<std::size_t>(len) : 0).c_str());
    if (!o->remoteCands.empty()) {
        o->log(4, "already parsed remote content");
        return 0;
    }
    eicejson::RemoteContent content;
    const int rc = eicejson::parseContent(
        text, len, o->compCount, [o](const std::string& t) { return addressText(o, t); }, log, content);
    if (rc != 0) return rc;
    // An own relay description from the configuration wins; the remote one is taken only when
    // there is none. This is how a callee configured without relayMS gets its part from the
    // caller's content.
    if (!content.relayMS.isNull() && o->relayMS.isNull()) {
        o->relayMS = content.relayMS;
        if (o->relayMS.isObject()) {
            o->caller = o->relayMS.get("caller", Json::Value());
            o->callee = o->relayMS.get("callee", Json::Value());
        }
    }
    o->remoteForceRelay = content.forceRelay;
    if (o->role == kRoleControlled) {
        // A caller that forces the relay leaves the callee with neither a host nor a server, and
        // eiceNew then sets localForceRelay from exactly that state. An existing turnAddrs array
        // is emptied too, so the callee's own content does not offer the dropped servers.
        if (o->remoteForceRelay) {
            o->servers.clear();
            if (o->turnAddrs.isArray()) o->turnAddrs = Json::Value(Json::arrayValue);
            o->turnHost.clear();
            o->turnPort = -1;
        } else if (content.hasTurnAddrs) {
            o->log(3, "remote content contains recommend turn info");
            o->turnAddrs = content.turnAddrs;
            o->servers = eicejson::readServers(log, content.turnAddrs.isArray() ? content.turnAddrs : Json::Value(Json::arrayValue));
            o->log(3, "remote turnAddrs num: %d", static_cast<int>(o->servers.size()));
            for (std::size_t i = 0; i < o->servers.size(); ++i)
                o->log(3, "remote turnAddrs[%d]: %s:%d", static_cast<int>(i), o->servers[i].first.c_str(),
                       o->servers[i].second);
            if (!o->servers.empty()) {
                o->turnHost = o->servers[0].first;
                o->turnPort = o->servers[0].second;
            }
        }
    }
    // The credentials are stored together with the candidates or not at all, so they belong to the
    // same content.
    if (!content.candidates.empty()) {
        o->remoteUfrag = content.ufrag;
        o->remotePwd = content.pwd;
        o->remoteCands = std::move(content.candidates);
    }
    return 0;
}

// Empties the table; what it held is closed (and logged) with closeTaken(), outside the lock.
std::vector<std::pair<int, int>> takeStealSockets(Globals& g) REQUIRES(g.tableMutex) {
    std::vector<std::pair<int, int>> taken;  // slot, descriptor
    for (int i = 0; i < kStealSlots; ++i) {
        if (g.steal[i] > 0) taken.emplace_back(i, g.steal[i]);
        g.steal[i] = -1;
    }
    return taken;
}

void closeTaken(const std::vector<std::pair<int, int>>& taken) {
    for (const auto& [slot, fd] : taken) {
        ::close(fd);
        GLOG(4, "close_steal_sockets: [%d] -> %d", slot, -1);
    }
}

void closeStealSockets() {
    auto& g = globals();
    std::vector<std::pair<int, int>> taken;
    {
        platform::MutexLock lock(g.tableMutex);
        taken = takeStealSockets(g);
    }
    closeTaken(taken);
}

// Runs on the transport's worker.
void onComplete(eice* o, ice::Operation op, int status) EXCLUDES(o->lock) {
    o->log(4, "cb_on_ice_complete: op=%d", static_cast<int>(op));
    // Each result is logged once it is recorded: who reads the log finds the state in place.
    if (op == ice::Operation::Init) {
        {
            platform::MutexLock lock(o->lock);
            if (!o->gatheringDone) {
                o->gatheringDone = true;
                o->gatheringStatus = status;
                o->gatheredCv.notifyAll();
            }
        }
        o->log(3, "ice init result : %s", status == 0 ? "OK" : "FAIL");
        return;
    }
    int timer;
    bool first;
    confice* relay;
    {
        platform::MutexLock lock(o->lock);
        // Taking the id here keeps eice_free from cancelling the same timer again. It can still be
        // 0 if the result arrives before startNego has stored the id; startNego then sees negoDone
        // and cancels the timer itself.
        timer = std::exchange(o->negoTimer, 0);
        first = !o->negoDone;  // else the timer ended it first
        if (first) {
            o->negoDone = true;
            o->negoStatus = status;
        }
        relay = o->relay;
    }
    o->log(3, "ice nego result : %s", status == 0 ? "OK" : "FAIL");
    if (timer && o->transport) o->transport->cancel(timer);
    // eice_free takes the relay part away and then waits for this worker before destroying it.
    if (!first || !relay) return;
    // A direct success makes the relay needless, and a failure makes the caller select it; the
    // callee only waits for that selection. Both calls are made without o->lock, because the relay
    // part may run onRelayComplete on this same thread, and that takes the lock.
    if (status == 0)
        confice_cancel(relay);
    else if (o->role == kRoleControlling)
        confice_kick_select_relay(relay);
}

// Runs on the relay part's worker, or on the thread of a kick or a cancel.
void onRelayComplete(eice* o, int op, int status) EXCLUDES(o->lock) {
    if (op == kConficeStateFinal) {
        platform::MutexLock lock(o->lock);
        o->relayDone = true;
        o->relayStatus = status;
    }
    o->log(4, "on_confice_complete: op %d, status %d", op, status);
}

// Used where creation fails, before the object reaches the user, so no sockets are kept for later
// use. The relay part and the transport go before the object, since their callbacks hold a bare
// pointer to it.
void freeObject(eice* o) EXCLUDES(o->lock) {
    confice* relay;
    {
        platform::MutexLock lock(o->lock);
        relay = std::exchange(o->relay, nullptr);
    }
    if (relay) confice_destroy(relay);
    if (o->transport) o->transport.reset();
    delete o;
}

// Builds the object up to the point where gathering runs on the transport's worker. The order
// matters: the configuration gives the servers, the default host decides the address family, the
// callee's remote content may then replace or drop the servers, and only the outcome goes into the
// transport. On failure the object is freed and *out stays untouched.
int eiceNew(const char* config, int role, const char* remote, int remoteLen, eice_t* out) {
    GLOG(3, "eice_new");
    // Sockets kept from an earlier object end here, so they must be fetched after eice_free and
    // before the next creation.
    closeStealSockets();
    auto* o = new eice;
    char name[32];
    std::snprintf(name, sizeof name, "eice%p", static_cast<void*>(o));
    o->name = name;
    o->role = role;
    o->log(4, "config: %s", config ? eicejson::forLog(config, std::strlen(config)).c_str() : "(null)");
    Json::Value cfg;
    const std::string text = config ? config : "{}";
    if (!eicejson::read(text.data(), text.size(), cfg) || !cfg.isObject()) {
        o->log(1, "parse config JSON fail!!!");
        freeObject(o);
        return -1;
    }
    const auto log = logOf(o);
    o->turnHost = eicejson::readString(log, cfg, "turnHost");
    o->turnPort = static_cast<int>(eicejson::readUInt(log, cfg, "turnPort", 3478));
    o->compCount = static_cast<int>(eicejson::readUInt(log, cfg, "compCount", 2));
    // Values such as 0 or 9 fall back to 2 instead of being clamped to the nearest limit.
    if (o->compCount < 1 || o->compCount > 4) o->compCount = 2;  // the ICE library's range
    if (cfg.isMember("relayMS")) {
        o->relayMS = cfg["relayMS"];
        // Clock ticks modulo 1000000 give a number from 0 to 999999. Both parties' descriptions
        // get the same one, and it reaches the other side inside relayMS in the local content. It
        // must be written before the caller and callee copies are taken below, or they would lack
        // it.
        const unsigned sessionId = static_cast<unsigned>(
            static_cast<std::uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count()) % 1000000u);
        o->log(3, "generate sessionId %u", sessionId);
        for (const char* party : {"caller", "callee"})
            if (o->relayMS.isObject() && o->relayMS.isMember(party) && o->relayMS[party].isObject())
                o->relayMS[party]["sessionId"] = sessionId;
        if (o->relayMS.isObject()) {
            o->caller = o->relayMS.get("caller", Json::Value());
            o->callee = o->relayMS.get("callee", Json::Value());
        }
    }
    if (cfg.isMember("turnAddrs")) o->turnAddrs = cfg["turnAddrs"];
    o->servers = eicejson::readServers(log, eicejson::readArray(log, cfg, "turnAddrs"));
    o->log(3, "turn addr num %d", static_cast<int>(o->servers.size()));
    // An explicit turnHost keeps its place as default; only without one does the first listed
    // server fill in, with its own port.
    if (o->turnHost.empty() && !o->servers.empty()) {
        o->turnHost = o->servers[0].first;
        o->turnPort = o->servers[0].second;
    }
    o->log(3, "=== eice_config ===>");
    o->log(3, "defalut turn server: %s:%d", o->turnHost.c_str(), o->turnPort);
    o->log(3, "compCount: %d", o->compCount);
    o->log(3, "turnAddrs num: %d", static_cast<int>(o->servers.size()));
    for (std::size_t i = 0; i < o->servers.size(); ++i)
        o->log(3, "turnAddrs[%d]: %s:%d", static_cast<int>(i), o->servers[i].first.c_str(), o->servers[i].second);
    o->log(3, "<=== eice_config ===");

    // Address family: IPv6 when the network is IPv6-only (NAT64).
    if (!o->turnHost.empty()) {
        // An IPv6 literal is taken as it is, while other text counts as IPv6 only if a NAT64 form
        // is found. Either case switches the whole object to IPv6.
        const auto v6 = o->turnHost.find(':') == std::string::npos ? nat64(o->turnHost) : o->turnHost;
        if (!v6.empty()) {
            o->af = AF_INET6;
            o->log(3, "turn_host ipv6: %s -> %s", o->turnHost.c_str(), v6.c_str());
            o->turnHost = v6;
        }
    } else {
        std::string probe;
        {
            auto& g = globals();
            platform::MutexLock lock(g.mutex);
            probe = g.builtinStunServer;
        }
        // The built-in server serves only as a probe for the address family here; it is not added
        // to the servers.
        if (!probe.empty() && !nat64(probe).empty()) o->af = AF_INET6;
    }
    o->log(3, "detected env af: %s", o->af == AF_INET6 ? "ipv6" : "ipv4");

    if (role == kRoleControlled) {
        // Has to follow the choice of the family, because addresses in the remote content are
        // converted by it, and to precede the transport's configuration, because it can change the
        // servers.
        const int rc = parseRemote(o, remote, remoteLen);
        if (rc != 0) {
            freeObject(o);
            return rc;
        }
    }

    ice::TransportConfig tc;
    tc.family = o->af;
    tc.name = o->name;
    tc.log = [o](int level, const std::string& t) { writeLog(level, o->name, "%s", t.c_str()); };
    {
        auto& g = globals();
        platform::MutexLock lock(g.mutex);
        std::stringstream list(g.localAddresses);
        std::string item;
        // Items that do not read as an IP address are skipped without a message.
        while (std::getline(list, item, ','))
            if (auto a = ice::Address::fromText(item, 0)) tc.hostAddresses.push_back(*a);
    }
    // The list still holds the texts as configured or received, also where turnHost was converted
    // above. An entry without an IPv6 form keeps its text and its place.
    if (o->af == AF_INET6) {
        for (auto& s : o->servers) {
            const auto v6 = s.first.find(':') == std::string::npos ? nat64(s.first) : s.first;
            if (v6.empty()) {
                o->log(1, "turn_hosts ipv6 fail: %s", s.first.c_str());
            } else {
                o->log(3, "turn_hosts ipv6: %s -> %s", s.first.c_str(), v6.c_str());
                s.first = v6;
            }
        }
    }
    if (!o->turnHost.empty()) {
        // The list is cut to its first entry: discovery asks the first server only. Host names are
        // never resolved: only IP literals are taken.
        auto first = o->servers.empty() ? std::pair{o->turnHost, o->turnPort} : o->servers.front();
        if (auto a = ice::Address::fromText(first.first, static_cast<std::uint16_t>(first.second)))
            tc.stunServers.push_back(*a);
        else
            o->log(1, "stun server %s is not an IP address, not used", first.first.c_str());
    } else {
        o->log(3, "no stun server info provided.");
    }
    // With no server at all the direct path is given up from the start: startNego will not start
    // the checks, and the content tells the other party with "forceRelay". The transport is made
    // all the same, since its candidates and credentials are still needed.
    if (o->turnHost.empty() && o->servers.empty()) {
        o->localForceRelay = true;
        o->log(3, "set force_relay");
    }
    o->log(3, "before ice: role=%s, force_relay=%d", role == kRoleControlling ? "Controlling" : "Controlled",
           o->localForceRelay ? 1 : 0);
    o->log(3, "create ice strans...");
    ice::IceStreamTransport::Callbacks cb;
    // The worker can report as soon as the transport exists, even before the assignment below has
    // finished. The Init branch of onComplete therefore uses only the locked fields and not
    // o->transport.
    cb.complete = [o](ice::Operation op, int status) { onComplete(o, op, status); };
    o->transport = ice::IceStreamTransport::create(std::move(tc), o->compCount, std::move(cb));
    if (!o->transport) {
        o->log(1, "error creating ice strans, ret=%d(%s)", -1, "no socket could be bound");
        freeObject(o);
        return -1;
    }
    o->log(3, "create ice strans OK");
    *out = o;
    return 0;
}

// Returns 0 once gathering has ended, with whatever status, and -1 when 30 s pass without a
// report. If the report came before the wait begins, the condition already holds and the call
// returns at once.
int waitGathering(eice* o) EXCLUDES(o->lock) {
    const auto start = std::chrono::steady_clock::now();
    bool done;
    {
        platform::MutexLock lock(o->lock);
        done = o->gatheredCv.waitFor(lock, std::chrono::milliseconds(kGatherWaitMs), [o] {
            // The lock is held whenever the condition is tested, but the thread-safety analysis
            // looks at the lambda on its own and has to be told.
            o->lock.assertHeld();
            return o->gatheringDone;
        });
    }
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    o->log(5, "elapsed=%d msec", static_cast<int>(elapsed.count()));
    o->log(5, "(*pflag)=%d", done ? 1 : 0);
    return done ? 0 : -1;
}

// Builds the content once and keeps it; later calls copy the kept text, so the ICE session is not
// set up a second time and the credentials stay the same.
int getLocal(eice* o, char* buffer, int capacity, int* len) EXCLUDES(o->lock) {
    o->log(4, "eice_get_local");
    if (!o->localContent.empty()) return copyOut(o->localContent, buffer, capacity, len);
    {
        platform::MutexLock lock(o->lock);
        if (!o->gatheringDone) return 0;
    }
    // Comes before the credentials and candidates are read, and fixes the role the session plays
    // in the checks.
    if (o->transport->initIce(o->role == kRoleControlling ? ice::Role::Controlling : ice::Role::Controlled) != 0) {
        o->log(1, "error init ice session, ret=%d", -1);
        return -1;
    }
    const auto [ufrag, pwd] = o->transport->ufragPassword();
    o->log(4, "local ufrag: %s, len=%d", ufrag.c_str(), static_cast<int>(ufrag.size()));
    o->log(4, "local pwd: %s, len=%d", "******", static_cast<int>(pwd.size()));  // never in clear
    Json::Value content(Json::objectValue);
    Json::Value cands(Json::arrayValue);
    for (int comp = 1; comp <= o->compCount; ++comp) {
        auto list = o->transport->candidates(comp);
        // Keeps the first eight in the transport's order and drops the rest. The ids restart at 0
        // for each component, so an entry is told apart by component and id together.
        if (static_cast<int>(list.size()) > kMaxListedCandidates) list.resize(kMaxListedCandidates);
        o->log(4, "comp %d has candidates %d", comp, static_cast<int>(list.size()));
        for (std::size_t i = 0; i < list.size(); ++i) cands.append(candidateJson(list[i], static_cast<unsigned>(i), false));
    }
    content["ufrag"] = ufrag;
    content["pwd"] = pwd;
    content["candidates"] = cands;
    // Includes the session number made in eiceNew, or the remote party's description if that was
    // taken over.
    if (!o->relayMS.isNull()) content["relayMS"] = o->relayMS;
    if (!o->turnAddrs.isNull()) content["turnAddrs"] = o->turnAddrs;
    if (o->localForceRelay) content["forceRelay"] = 1u;
    o->localContent = eicejson::write(content);
    o->log(5, "local-content= %s\n", eicejson::forLog(o->localContent.data(), o->localContent.size()).c_str());
    return copyOut(o->localContent, buffer, capacity, len);
}

// The negotiation timer's end: the direct path failed unless a result came first. Runs on the
// transport's worker.
void onNegotiationTimer(eice* o) EXCLUDES(o->lock) {
    confice* relay;
    {
        platform::MutexLock lock(o->lock);
        o->negoTimer = 0;
        // A result that landed as the timer fired cannot cancel it: decide by the state.
        if (o->negoDone) return;
        o->negoDone = true;
        o->negoStatus = -1;
        relay = o->relay;
    }
    o->log(3, "nego timeout %u, stop ice", static_cast<unsigned>(kNegotiationTimerMs));
    // Called after the lock is released, like the kick below, because both can lead to callbacks
    // that take it.
    o->transport->stopIce();
    if (relay && o->role == kRoleControlling) confice_kick_select_relay(relay);
}

// Starts the direct checks and the relay side by side and returns without waiting for either. The
// relay part is made and stored first: a direct failure may be reported at any time after
// startIce, and onComplete must find the relay part by then to select it.
int startNego(eice* o, const char* remote, int remoteLen) EXCLUDES(o->lock) {
    o->log(3, "eice_start_nego ---------->");
    const int rc = parseRemote(o, remote, remoteLen);
    if (rc != 0) return rc;
    o->log(3, "creating confice...");
    // Each side registers with its own half of the description. If that half is absent, own is
    // null, no relay part is made and the direct path stands alone.
    const Json::Value& own = o->role == kRoleControlling ? o->caller : o->callee;
    bool hasRelay;
    {
        platform::MutexLock lock(o->lock);
        hasRelay = o->relay != nullptr;
    }
    if (own.isObject() && !hasRelay) {
        confice_config rc;
        rc.af = o->af;
        rc.role = o->role;
        // The tunnelled checks use the same credentials as the direct ones, so the exchanged
        // content needs only one pair.
        std::tie(rc.localUfrag, rc.localPwd) = o->transport->ufragPassword();
        rc.remoteUfrag = o->remoteUfrag;
        rc.remotePwd = o->remotePwd;
        rc.log = [o](int level, const std::string& t) { writeLog(level, o->name, "%s", t.c_str()); };
        rc.addressText = [o](const std::string& t) { return addressText(o, t); };
        rc.complete = [o](int op, int status) { onRelayComplete(o, op, status); };
        confice* relay = nullptr;
        if (confice_create(own, std::move(rc), &relay) != 0) {
            o->log(1, "creating confice fail!!!");
            return -1;
        }
        {
            platform::MutexLock lock(o->lock);
            o->relay = relay;
        }
        o->log(3, "creating confice ok");
    } else {
        o->log(3, "skip creating confice");
    }
    o->log(3, "    icest = 0x%p", static_cast<void*>(o->transport.get()));
    o->log(3, "    remote_cand_count %d", static_cast<int>(o->remoteCands.size()));
    o->log(3, "    remote_force_relay %d", o->remoteForceRelay ? 1 : 0);
    if (o->localForceRelay && !o->remoteForceRelay) o->log(3, "remote NOT support force relay");
    // Only the own flag keeps the checks from starting. If just the remote side forces the relay,
    // they are started, but the caller also selects the relay at once further down.
    if (o->transport && !o->localForceRelay) {
        const int status = o->transport->startIce(o->remoteUfrag, o->remotePwd, o->remoteCands);
        if (status != 0) {
            o->log(1, "start ice fail !!!");
            return status;
        }
        o->log(3, "start ice OK");
        // Scheduled without the object lock: the worker takes it in its callbacks.
        const int timer =
            o->transport->schedule(std::chrono::milliseconds(kNegotiationTimerMs), [o] { onNegotiationTimer(o); });
        // The result may have come between startIce and this point, when onComplete had no timer
        // id to cancel. Then the id is not stored and the timer is cancelled here; otherwise it is
        // stored for onComplete, the timer or eice_free to clear.
        bool done;
        {
            platform::MutexLock lock(o->lock);
            done = o->negoDone;
            if (!done) o->negoTimer = timer;
        }
        if (done) o->transport->cancel(timer);
    } else {
        o->log(3, "skip start ice");
    }
    confice* relay;
    {
        platform::MutexLock lock(o->lock);
        relay = o->relay;
    }
    if (relay) {
        // Registration begins while the direct checks run, so the relay is already under way if
        // they fail.
        confice_kick_reg(relay);
        // In these cases the caller does not wait for the direct path to fail before it picks the
        // relay. Without this kick a caller whose own side forces the relay would never select it,
        // as neither a result nor a timer would come.
        if (o->role == kRoleControlling && (!o->transport || o->remoteForceRelay || o->localForceRelay)) {
            o->log(3, "kick confice seleting directly");
            confice_kick_select_relay(relay);
        }
    }
    o->log(3, "eice_start_nego <----------");
    return 0;
}

}  // namespace

// Repeated calls return 0 and leave the table alone. Messages go to stdout directly, because
// writeLog drops lines until the marker is set.
int eice_init(void) {
    auto& g = globals();
    std::printf("eice_init\n");
    {
        platform::MutexLock lock(g.mutex);
        if (g.initialized) {
            std::printf("eice is already initialized, return ok directly.\n");
            return 0;
        }
    }
    {
        // Lock order: the table, then the log (the table's users log while holding it).
        platform::MutexLock table(g.tableMutex);
        for (int& s : g.steal) s = -1;
        g.stealCount = 0;
    }
    platform::MutexLock lock(g.mutex);
    g.initialized = true;
    std::printf("eice init ok\n");
    return 0;
}

// Log lines stop and eice_get_global_socket refuses from here on. The settings stay and apply
// again after a later eice_init.
void eice_exit(void) {
    auto& g = globals();
    platform::MutexLock lock(g.mutex);
    if (!g.initialized) return;
    g.initialized = false;
    std::printf("eice exit ok\n");
}

// A null function brings back the default writer to stdout.
void eice_set_log_func(eice_log_func func) {
    auto& g = globals();
    platform::MutexLock lock(g.mutex);
    g.log = func ? func : defaultLog;
}

// Comma-separated list, read when an object is created; a change does not reach objects that
// already exist. Null empties it.
void eice_set_local_addresses(const char* addresses) {
    auto& g = globals();
    platform::MutexLock lock(g.mutex);
    g.localAddresses = addresses ? addresses : "";
}

void eice_set_builtin_stun_server(const char* address) {
    auto& g = globals();
    platform::MutexLock lock(g.mutex);
    g.builtinStunServer = address ? address : "";
}

// An empty function returns to the system resolver.
void eice_set_nat64_resolver(std::function<std::string(const std::string&)> resolver) {
    auto& g = globals();
    platform::MutexLock lock(g.mutex);
    g.nat64 = std::move(resolver);
}

namespace {

// Creation, the wait for gathering and the local content, common to both roles; on failure the
// object is freed and the status returned.
int createWithContent(const char* config, int role, const char* remote, int remoteLen, char* content, int capacity,
                      int* contentLen, eice** out) {
    eice* o = nullptr;
    int rc = eiceNew(config, role, remote, remoteLen, &o);
    if (rc != 0) return rc;
    if (waitGathering(o) != 0) {
        o->log(1, "wait ice init timeout!!!");
        freeObject(o);
        return -1;
    }
    rc = getLocal(o, content, capacity, contentLen);
    if (rc != 0) {
        freeObject(o);
        return rc;
    }
    *out = o;
    return 0;
}

}  // namespace

int eice_new_caller(const char* config, char* content, int capacity, int* content_len, eice_t* out) {
    if (!out) return -1;
    GLOG(3, "eice_new_caller");
    return createWithContent(config, kRoleControlling, nullptr, 0, content, capacity, content_len, out);
}

// The callee already has the remote content, so its negotiation starts within this call. The local
// content is copied out before that, so the buffer can be filled although the call fails: go by
// the return value.
int eice_new_callee(const char* config, const char* caller_content, int caller_content_len, char* content,
                    int capacity, int* content_len, eice_t* out) {
    if (!out) return -1;
    GLOG(3, "eice_new_callee");
    eice* o = nullptr;
    int rc = createWithContent(config, kRoleControlled, caller_content, caller_content_len, content, capacity,
                               content_len, &o);
    if (rc != 0) return rc;
    rc = startNego(o, caller_content, caller_content_len);
    if (rc != 0) {
        o->log(1, "callee start nego fail !!!");
        freeObject(o);
        return rc;
    }
    o->log(3, "callee start nego OK");
    *out = o;
    return 0;
}

// On failure the object stays with the user, who still has to pass it to eice_free, unlike a
// failed creation.
int eice_caller_start_nego(eice_t obj, const char* callee_content, int callee_content_len) {
    if (!obj) return -1;
    const int rc = startNego(obj, callee_content, callee_content_len);
    obj->log(rc == 0 ? 3 : 1, rc == 0 ? "caller start nego OK" : "caller start nego fail !!!");
    return rc;
}

// Meant for polling: -1 while either path is unfinished, and also when the buffer is too small. A
// failed negotiation still returns 0 and is told by "result" -1 in the text. With direct status 0
// the answer holds "pairs"; with direct -1 and relay 0 it holds "relay_pairs", so the direct path
// has precedence.
int eice_get_nego_result(eice_t obj, char* result, int capacity, int* result_len) {
    if (!obj) return -1;
    bool negoDone, relayDone = true;
    int negoStatus, relayStatus = -1;
    confice* relay;
    {
        platform::MutexLock lock(obj->lock);
        const bool direct = obj->transport && !obj->localForceRelay;
        // A direct path that was not started counts as finished and failed, so only the relay is
        // waited for. A missing relay part likewise counts as finished with -1.
        negoDone = direct ? obj->negoDone : true;
        negoStatus = direct ? obj->negoStatus : -1;
        relay = obj->relay;
        if (obj->relay) {
            relayDone = obj->relayDone;
            relayStatus = obj->relayStatus;
        }
    }
    if (!negoDone || !relayDone) return -1;
    obj->log(3, "eice_get_nego_result: nego_status %d, confice_status %d", negoStatus, relayStatus);
    Json::Value out(Json::objectValue);
    if (negoStatus == 0) {
        out["result"] = 0;
        Json::Value pairs(Json::arrayValue);
        for (int comp = 1; comp <= obj->compCount; ++comp) {
            auto p = obj->transport->validPair(comp);
            // Components without a valid pair are left out, so match entries by "comp_id" and not
            // by their position.
            if (!p) continue;
            Json::Value pair(Json::objectValue);
            pair["comp_id"] = comp;
            // Shows the base address, so "port" is that of the local socket. This is the number
            // eice_get_global_socket compares with; a mapped port would not match.
            pair["local"] = candidateJson(p->local, 0, true);
            ice::Candidate remote = p->remote;
            remote.base = {};  // remote candidates carry no base: rel-addr repeats the address
            pair["remote"] = candidateJson(remote, 0, false);
            pairs.append(pair);
        }
        out["pairs"] = pairs;
    } else if (relay && relayStatus == 0) {
        Json::Value pairs(Json::arrayValue);
        confice_get_relay_pairs(relay, pairs);
        out["result"] = 0;
        out["relay_pairs"] = pairs;
    } else {
        out["result"] = -1;
    }
    const auto text = eicejson::write(out);
    obj->log(3, "============= nego result == %s @@@\n", eicejson::writeIndented(out).c_str());
    return copyOut(text, result, capacity, result_len);
}

// Ends both paths and leaves the winner's sockets in the table. Sockets are taken out first, while
// the transport and the relay part still exist; then the worker's running callbacks are waited
// for, the relay part is destroyed, the worker stopped and the object deleted. Changing that order
// would let a callback reach something already gone.
void eice_free(eice_t obj) {
    if (!obj) return;
    obj->log(3, "eice_free");
    obj->log(3, "eice_free: stopping ioq");
    obj->log(3, "eice_free: stealing socket");
    bool negoDone;
    int negoStatus;
    bool direct;
    bool relayDone = true;
    int relayStatus = -1;
    int timer;
    confice* relay;
    {
        platform::MutexLock lock(obj->lock);
        direct = obj->transport && !obj->localForceRelay;
        negoDone = !direct || obj->negoDone;
        negoStatus = obj->negoStatus;
        if (obj->relay) {
            relayDone = obj->relayDone;
            relayStatus = obj->relayStatus;
        }
        // Taken away here, so that neither the worker's result nor its timer reaches them again.
        timer = std::exchange(obj->negoTimer, 0);
        relay = std::exchange(obj->relay, nullptr);
    }
    // Only a finished negotiation leaves sockets behind: the direct path's, else the relay's.
    std::vector<int> fds;
    // Both halves must be over, as in eice_get_nego_result. Freed earlier, the object leaves no
    // sockets behind.
    const bool finished = negoDone && relayDone;
    if (finished && direct && negoStatus == 0) {
        for (int comp = 1; comp <= obj->compCount; ++comp) {
            const int fd = obj->transport->takeSocket(comp);
            if (fd >= 0) fds.push_back(fd);
        }
    } else if (finished && relay && relayStatus == 0) {
        confice_get_sockets(relay, fds);
    }
    // Sockets beyond the table's eight slots have no place to be kept, so they are closed from the
    // end and the first channels survive.
    while (fds.size() > static_cast<std::size_t>(kStealSlots)) {
        ::close(fds.back());
        fds.pop_back();
    }
    const int filled = static_cast<int>(fds.size());
    std::vector<std::pair<int, int>> taken;
    int previousCount;
    {
        auto& g = globals();
        platform::MutexLock table(g.tableMutex);
        // Replaces the table in one step under the lock, so a search by port sees either the old
        // sockets or the new ones. It also happens when nothing was kept, and the table is then
        // simply emptied.
        taken = takeStealSockets(g);
        for (int i = 0; i < filled; ++i) g.steal[i] = fds[static_cast<std::size_t>(i)];
        previousCount = g.stealCount;
        // Example: after a fill of 2 and then one of 1 the count stays 2; slot 1 holds -1 and the
        // search passes over it.
        if (filled > g.stealCount) g.stealCount = filled;
    }
    closeTaken(taken);
    for (int i = 0; i < filled; ++i)
        writeLog(4, obj->name, "update_steal_sockets: [%d] -> %d", i, fds[static_cast<std::size_t>(i)]);
    if (filled > previousCount)
        writeLog(4, obj->name, "update_steal_sockets: g_steal_socket_count %d -> %d", previousCount, filled);
    // Runs on the worker: a result or timer of the worker that read the relay part before it was
    // taken away has finished when this returns.
    if (obj->transport) obj->transport->cancel(timer);
    obj->log(3, "eice_free: delete confice");
    confice_destroy(relay);
    obj->log(3, "eice_free: delete ice trans");
    if (obj->transport && obj->transport->hasSession()) {
        obj->log(3, "eice_free: stop ice");
        obj->transport->stopIce();
    }
    obj->log(3, "eice_free: stopping thread");
    obj->log(3, "eice_free: waiting for thread");
    obj->transport.reset();  // stops the worker; handed-over sockets stay open
    obj->log(3, "eice_free: destroy ice trans");
    obj->log(3, "eice_free: thread finish");
    delete obj;
}

// Hands over the kept socket bound to the given local port, or returns -1. The descriptor then
// belongs to the caller, who has to close it; a second call for the same port does not find it
// again.
int eice_get_global_socket(int port) {
    auto& g = globals();
    {
        platform::MutexLock lock(g.mutex);
        if (!g.initialized) {
            std::printf("eice_get_global_socket:  no eice obj, port %d \n", port);
            return -1;
        }
    }
    GLOG(4, "eice_get_global_socket: try  get port %d ", port);
    if (port <= 0) {
        GLOG(1, "eice_get_global_socket:  port %d < 0 ", port);
        return -1;
    }
    int found = -1, slot = -1;
    {
        platform::MutexLock lock(g.tableMutex);
        for (int i = 0; i < g.stealCount && i < kStealSlots; ++i) {
            if (g.steal[i] <= 0) continue;
            sockaddr_storage ss;
            socklen_t len = sizeof ss;
            // Asks the system for the port actually bound, since the table stores descriptors
            // alone. A slot that cannot be read is passed over and the search goes on.
            if (::getsockname(g.steal[i], reinterpret_cast<sockaddr*>(&ss), &len) != 0) continue;
            auto a = ice::Address::fromSockaddr(reinterpret_cast<sockaddr*>(&ss), len);
            if (a && a->port == port) {
                found = g.steal[i];
                slot = i;
                // Freed under the same lock as the match, so neither a second search nor the
                // emptying of the table can get hold of the socket just given away.
                g.steal[i] = -1;
                break;
            }
        }
    }
    if (found < 0) {
        GLOG(1, "eice_get_global_socket:  no match fd, port %d ", port);
        return -1;
    }
    GLOG(4, "eice_get_global_socket: [%d] %d -> %d", slot, found, -1);
    return found;
}

// Lets the user drop kept sockets that will not be fetched, without waiting for the next object to
// do it.
void close_steal_sockets(void) { closeStealSockets(); }
