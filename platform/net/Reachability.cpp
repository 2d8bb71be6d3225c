/*
 * Reports whether the network can be reached and tells observers when that may have changed. A
 * Reachability asks its NetworkStatusSource for flags at each query and registers an observer
 * there once started. The netlink source reads the kernel's current state for flags, and runs a
 * watcher thread that starts with the first observer and is told to stop with the last. The fake
 * source answers with what was set on it. The source's observer lock is taken before threadMutex_,
 * and observers are called with neither held.
 */
#include "platform/net/Reachability.h"

#include <fcntl.h>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <vector>

namespace platform::net {

// ---- NetworkStatusSource -------------------------------------------------------------

namespace {
// Guards gSource, which current(), install() and ScopedFakeNetworkSource all use.
std::mutex gSourceMutex;
std::shared_ptr<NetworkStatusSource> gSource;
}  // namespace

// observersChanged() runs under the lock so the counts arrive in order. afterObserversChanged()
// runs after it because it may join a watcher that is itself waiting for this lock.
NetworkStatusSource::ObserverId NetworkStatusSource::addObserver(std::function<void()> observer) {
    ObserverId id;
    {
        std::lock_guard lock(mutex_);
        id = nextId_++;
        // Held by shared_ptr so a function being called stays alive when its observer is removed
        // meanwhile.
        observers_.emplace(id, std::make_shared<std::function<void()>>(std::move(observer)));
        observersChanged(observers_.size());
    }
    afterObserversChanged();
    return id;
}

void NetworkStatusSource::removeObserver(ObserverId id) {
    {
        std::lock_guard lock(mutex_);
        // An unknown or already removed id changes nothing, so the count is not reported again.
        if (observers_.erase(id) == 0) return;
        observersChanged(observers_.size());
    }
    afterObserversChanged();
}

// Calls a copy of the list without the lock, so an observer may add or remove observers from
// inside its call. One removed after the copy was made can still be called once more.
void NetworkStatusSource::notifyObservers() {
    std::vector<std::shared_ptr<std::function<void()>>> copy;
    {
        std::lock_guard lock(mutex_);
        for (auto& [id, fn] : observers_) copy.push_back(fn);
    }
    for (auto& fn : copy) (*fn)();
}

// Creates the netlink source at first use, and again after install() was given null. A
// Reachability keeps the source it was built with.
std::shared_ptr<NetworkStatusSource> NetworkStatusSource::current() {
    std::lock_guard lock(gSourceMutex);
    if (!gSource) gSource = std::make_shared<NetlinkNetworkSource>();
    return gSource;
}

void NetworkStatusSource::install(std::shared_ptr<NetworkStatusSource> source) {
    std::lock_guard lock(gSourceMutex);
    gSource = std::move(source);
}

// ---- NetlinkNetworkSource ------------------------------------------------------------

namespace {

// Closes the descriptor on every way out of the scope, including the `continue` below.
struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// Interface indexes of the default routes of the main table (IPv4 and IPv6).
std::set<int> defaultRouteInterfaces() {
    std::set<int> result;
    for (int family : {AF_INET, AF_INET6}) {
        Fd s(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
        if (s.fd < 0) return result;
        struct {
            nlmsghdr nh;
            rtmsg rt;
        } req{};
        req.nh.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
        req.nh.nlmsg_type = RTM_GETROUTE;
        // The dump flag asks for the whole routing table; the loop below picks out the default
        // routes.
        req.nh.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
        req.nh.nlmsg_seq = 1;
        req.rt.rtm_family = static_cast<unsigned char>(family);
        if (::send(s.fd, &req, req.nh.nlmsg_len, 0) < 0) continue;
        std::vector<char> buf(32768);
        bool done = false;
        while (!done) {
            // One dump can span several datagrams, each with several messages, so reading goes on
            // until the end or error message.
            ssize_t n = ::recv(s.fd, buf.data(), buf.size(), 0);
            if (n <= 0) break;
            int len = static_cast<int>(n);
            for (auto* nh = reinterpret_cast<nlmsghdr*>(buf.data()); NLMSG_OK(nh, len);
                 nh = NLMSG_NEXT(nh, len)) {
                if (nh->nlmsg_type == NLMSG_DONE || nh->nlmsg_type == NLMSG_ERROR) {
                    done = true;
                    break;
                }
                if (nh->nlmsg_type != RTM_NEWROUTE) continue;
                auto* rt = static_cast<rtmsg*>(NLMSG_DATA(nh));
                // A destination prefix of length 0 matches every address, which makes it a default
                // route. The type check leaves out routes that reject or drop traffic.
                if (rt->rtm_dst_len != 0 || rt->rtm_type != RTN_UNICAST) continue;
                int oif = -1;
                // The header's table field is a single byte, so the RTA_TABLE attribute, which
                // holds the full number, replaces it when present.
                int table = rt->rtm_table;
                int alen = static_cast<int>(RTM_PAYLOAD(nh));
                for (auto* a = RTM_RTA(rt); RTA_OK(a, alen); a = RTA_NEXT(a, alen)) {
                    if (a->rta_type == RTA_OIF) std::memcpy(&oif, RTA_DATA(a), sizeof(int));
                    if (a->rta_type == RTA_TABLE) std::memcpy(&table, RTA_DATA(a), sizeof(int));
                }
                // `oif` is still -1 when the route names no single outgoing interface, and such a
                // route is left out.
                if (oif > 0 && table == RT_TABLE_MAIN) result.insert(oif);
            }
        }
    }
    return result;
}

struct InterfaceState {
    bool up = false;
    bool loopback = false;
    bool hasIPv4 = false;
};

// getifaddrs() lists an interface once per address, so the entries are merged by name and hasIPv4,
// once true, stays true.
std::map<std::string, InterfaceState> interfaceStates() {
    std::map<std::string, InterfaceState> out;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return out;
    for (ifaddrs* i = list; i; i = i->ifa_next) {
        auto& st = out[i->ifa_name];
        // Both flags are needed: an interface can be switched on while its link is not
        // operational.
        st.up = (i->ifa_flags & IFF_UP) && (i->ifa_flags & IFF_RUNNING);
        st.loopback = i->ifa_flags & IFF_LOOPBACK;
        if (i->ifa_addr && i->ifa_addr->sa_family == AF_INET) st.hasIPv4 = true;
    }
    ::freeifaddrs(list);
    return out;
}

// Looks for either of two entries the kernel keeps for wireless devices; a lookup error counts as
// not wireless.
bool isWireless(const std::string& name) {
    std::error_code ec;
    std::filesystem::path dir = "/sys/class/net/" + name;
    return std::filesystem::exists(dir / "wireless", ec) ||
           std::filesystem::exists(dir / "phy80211", ec);
}

// Known name prefixes decide first, then the device type the kernel reports. An unreadable file
// yields no lines, hence false.
bool isMobile(const std::string& name) {
    if (name.rfind("wwan", 0) == 0 || name.rfind("rmnet", 0) == 0) return true;
    std::ifstream uevent("/sys/class/net/" + name + "/uevent");
    std::string line;
    while (std::getline(uevent, line))
        if (line == "DEVTYPE=wwan") return true;
    return false;
}

}  // namespace

// The watcher uses `this`, so it is stopped under the lock and joined outside it before the object
// goes away.
NetlinkNetworkSource::~NetlinkNetworkSource() {
    {
        std::lock_guard lock(threadMutex_);
        stopThreadLocked();
    }
    joinRetired();
}

std::optional<ReachabilityFlags> NetlinkNetworkSource::flags(ReachabilityTarget target,
                                                             const std::string&) {
    auto states = interfaceStates();
    if (target == ReachabilityTarget::LocalWiFi) {
        for (auto& [name, st] : states)
            if (st.up && st.hasIPv4 && isWireless(name))
                return kReachabilityReachable | kReachabilityIsDirect | kReachabilityIsLocalAddress;
        return ReachabilityFlags{0};
    }
    // The internet and any public host: reachable over the default route.
    for (int index : defaultRouteInterfaces()) {
        char nameBuf[IF_NAMESIZE] = {};
        // An interface can vanish between the route dump and this lookup; it is then passed over.
        if (!::if_indextoname(static_cast<unsigned>(index), nameBuf)) continue;
        std::string name = nameBuf;
        auto it = states.find(name);
        if (it == states.end() || !it->second.up || it->second.loopback) continue;
        // The set is ordered by index, so the usable interface with the lowest index decides. With
        // wired 2 and mobile 5 both up, the WWAN flag is not set.
        ReachabilityFlags f = kReachabilityReachable;
        if (isMobile(name)) f |= kReachabilityIsWWAN;
        return f;
    }
    return ReachabilityFlags{0};
}

// Called with the observer lock held, so it must not wait for the watcher. If an earlier start
// failed, thread_ is not joinable and the next added observer tries again.
void NetlinkNetworkSource::observersChanged(std::size_t count) {
    std::lock_guard lock(threadMutex_);
    if (count == 0) stopThreadLocked();
    else if (!thread_.joinable()) startThreadLocked();
}

void NetlinkNetworkSource::afterObserversChanged() { joinRetired(); }

// The socket is bound before this returns, so a change after it is reported.
void NetlinkNetworkSource::startThreadLocked() {
    // Non-blocking, so the loop that drains the socket ends when it is empty instead of hanging
    // there.
    int sock = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (sock < 0) return;
    sockaddr_nl addr{};
    addr.nl_family = AF_NETLINK;
    addr.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE |
                     RTMGRP_IPV6_ROUTE;
    int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0 || ::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(sock);
        if (wake >= 0) ::close(wake);
        return;
    }
    wakeFd_ = wake;
    // The watcher takes both descriptors by value and closes them itself. A new watcher can thus
    // start while a retired one is still finishing.
    thread_ = std::thread([this, sock, wake] {
        std::vector<char> buf(16384);
        for (;;) {
            pollfd fds[2] = {{sock, POLLIN, 0}, {wake, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) continue;
            // Stop is checked before the socket, so pending changes cause no further notification.
            if (fds[1].revents) break;
            // The messages are not parsed. A burst of ten that is already queued leads to one
            // notification, and observers then query the current state.
            bool any = false;
            while (::recv(sock, buf.data(), buf.size(), 0) > 0) any = true;
            if (any) notifyObservers();
        }
        ::close(sock);
        ::close(wake);
    });
}

// Only wakes the watcher: it may be waiting for the observer lock held by the caller.
void NetlinkNetworkSource::stopThreadLocked() {
    if (!thread_.joinable()) return;
    // A write to an eventfd carries an 8-byte count, and a nonzero one wakes poll().
    std::uint64_t one = 1;
    if (::write(wakeFd_, &one, sizeof one) < 0) {
    }
    // The watcher closes this descriptor, so its number is dropped here and cannot be written to
    // after being reused.
    wakeFd_ = -1;
    // Moving the thread out leaves thread_ empty, which lets observersChanged() start a new one.
    retired_.push_back(std::move(thread_));
}

void NetlinkNetworkSource::joinRetired() {
    std::vector<std::thread> done;
    {
        std::lock_guard lock(threadMutex_);
        // The swap gives each retired thread to exactly one caller, and the joins then run without
        // the lock.
        done.swap(retired_);
    }
    for (auto& t : done) {
        if (t.get_id() == std::this_thread::get_id()) t.detach();  // the last observer left from a notification
        else t.join();
    }
}

// ---- FakeNetworkSource ---------------------------------------------------------------

std::optional<ReachabilityFlags> FakeNetworkSource::flags(ReachabilityTarget target,
                                                          const std::string&) {
    std::lock_guard lock(mutex_);
    auto it = flags_.find(target);
    // A target never set counts as unreachable, whereas one set to nullopt makes the query itself
    // fail.
    return it == flags_.end() ? std::optional<ReachabilityFlags>(0) : it->second;
}

std::optional<std::string> FakeNetworkSource::currentRadioAccessTechnology() {
    std::lock_guard lock(mutex_);
    return radio_;
}

// Notifies after unlocking, because an observer will usually call flags(), which takes the same
// lock. Setting an equal value notifies too.
void FakeNetworkSource::setFlags(ReachabilityTarget target, std::optional<ReachabilityFlags> f) {
    {
        std::lock_guard lock(mutex_);
        flags_[target] = f;
    }
    notifyObservers();
}

void FakeNetworkSource::setRadioAccessTechnology(std::optional<std::string> technology) {
    {
        std::lock_guard lock(mutex_);
        radio_ = std::move(technology);
    }
    notifyObservers();
}

ScopedFakeNetworkSource::ScopedFakeNetworkSource()
    : source_(std::make_shared<FakeNetworkSource>()) {
    std::lock_guard lock(gSourceMutex);
    // May be null when no source was in use yet; restoring that lets current() create one later.
    previous_ = gSource;
    gSource = source_;
}

// Nested scopes must end in reverse order, or an outer fake would be put back after its scope is
// over.
ScopedFakeNetworkSource::~ScopedFakeNetworkSource() {
    std::lock_guard lock(gSourceMutex);
    gSource = previous_;
}

// ---- Reachability --------------------------------------------------------------------

Reachability::Reachability(ReachabilityTarget target, std::string host)
    : target_(target), host_(std::move(host)), source_(NetworkStatusSource::current()) {}

Reachability::~Reachability() { stopNotifier(); }

std::shared_ptr<Reachability> Reachability::reachabilityForInternetConnection() {
    // The object has to be held by a shared_ptr, since startNotifier() relies on weak_from_this().
    return std::shared_ptr<Reachability>(new Reachability(ReachabilityTarget::Internet, {}));
}

std::shared_ptr<Reachability> Reachability::reachabilityForLocalWiFi() {
    return std::shared_ptr<Reachability>(new Reachability(ReachabilityTarget::LocalWiFi, {}));
}

std::shared_ptr<Reachability> Reachability::reachabilityWithHostName(const std::string& host) {
    return std::shared_ptr<Reachability>(new Reachability(ReachabilityTarget::Host, host));
}

// `flags` is left untouched when the source has no answer.
bool Reachability::getFlags(ReachabilityFlags& flags) const {
    auto f = source_->flags(target_, host_);
    if (!f) return false;
    flags = *f;
    return true;
}

// No answer counts as NotReachable. For local WiFi the direct flag is required as well; for the
// other targets the WWAN flag separates mobile from the rest, which is all reported as WiFi.
Reachability::NetworkStatus Reachability::currentReachabilityStatus() const {
    ReachabilityFlags f = 0;
    if (!getFlags(f) || !(f & kReachabilityReachable)) return NotReachable;
    if (target_ == ReachabilityTarget::LocalWiFi)
        return (f & kReachabilityIsDirect) ? ReachableViaWiFi : NotReachable;
    if (f & kReachabilityIsWWAN) return ReachableViaWWAN;
    return ReachableViaWiFi;
}

bool Reachability::connectionRequired() const {
    ReachabilityFlags f = 0;
    return getFlags(f) && (f & kReachabilityConnectionRequired);
}

bool Reachability::startNotifier(std::function<void(Reachability&)> handler) {
    std::lock_guard lock(mutex_);
    // A second start succeeds but keeps the first handler and drops the new one.
    if (observer_) return true;
    // The weak pointer keeps the observer from prolonging this object's life, and lock() holds the
    // object for the length of a handler call.
    std::weak_ptr<Reachability> weak = weak_from_this();
    observer_ = source_->addObserver([weak, handler = std::move(handler)] {
        if (auto self = weak.lock()) handler(*self);
    });
    return true;
}

// The id is taken under the lock but removed after it, since removal may join a watcher whose
// handler is itself calling stopNotifier(). A second stop finds no id and does nothing.
void Reachability::stopNotifier() {
    std::optional<NetworkStatusSource::ObserverId> id;
    {
        std::lock_guard lock(mutex_);
        id = observer_;
        observer_.reset();
    }
    if (id) source_->removeObserver(*id);
}

}  // namespace platform::net
