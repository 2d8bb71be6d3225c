/*
 * Passes UDP datagrams between the two parties of a call through a single socket. start() binds it
 * and begins a thread in run(), which hands each datagram to handle(). An accepted register packet
 * fills two maps that must agree: byAddress_ tells which channel a sender is, where_ tells where a
 * channel can be reached, and forwarding goes through the first and then the second. The mutex
 * guards these maps, the calls, the look-up and the counters, and handle() signals changed_ so
 * that waitFor() checks again.
 */
#include "peers/relay/MediaRelay.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "peers/relay/RelayPackets.h"

namespace peers {

namespace {

// The raw bytes of the address, port included, serve as map key. They are compared bytewise, so
// run() clears the structure before each receive.
std::string addressKey(const sockaddr_storage& a, socklen_t len) {
    return std::string(reinterpret_cast<const char*>(&a), len);
}

}  // namespace

MediaRelay::~MediaRelay() { stop(); }

bool MediaRelay::start(const std::string& ip, std::uint16_t port) {
    sockaddr_storage ss{};
    socklen_t len = 0;
    // A colon occurs in IPv6 literals but not in IPv4 ones, so it decides the family. Host names
    // are refused by inet_pton().
    if (ip.find(':') != std::string::npos) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(port);
        if (::inet_pton(AF_INET6, ip.c_str(), &a->sin6_addr) != 1) return false;
        len = sizeof(sockaddr_in6);
    } else {
        auto* a = reinterpret_cast<sockaddr_in*>(&ss);
        a->sin_family = AF_INET;
        a->sin_port = htons(port);
        if (::inet_pton(AF_INET, ip.c_str(), &a->sin_addr) != 1) return false;
        len = sizeof(sockaddr_in);
    }
    fd_ = ::socket(ss.ss_family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return false;
    // getsockname() reads the address back because port 0 lets the system choose; port_ must hold
    // the real number.
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&ss), len) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&ss), &len) != 0) {
        ::close(fd_);
        // Reset so that a later stop() does not close the same number again, which might by then
        // belong to something else.
        fd_ = -1;
        return false;
    }
    port_ = ntohs(ss.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port
                                           : reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
    ip_ = ip;
    // Made before the thread starts, because run() polls it from its first round.
    wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    thread_ = std::thread([this] { run(); });
    return true;
}

// May be called again, as the destructor does: after the first call the thread is no longer
// joinable and both descriptors are -1. The write wakes run(), which waits without a timeout, and
// the join comes before the closing so that the thread never uses a closed descriptor.
void MediaRelay::stop() {
    if (thread_.joinable()) {
        const std::uint64_t one = 1;
        (void)!::write(wakeFd_, &one, sizeof one);
        thread_.join();
    }
    if (fd_ >= 0) ::close(fd_);
    if (wakeFd_ >= 0) ::close(wakeFd_);
    fd_ = wakeFd_ = -1;
}

void MediaRelay::addCall(const RelayCall& call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(call);
}

void MediaRelay::setLookup(Lookup lookup) {
    std::lock_guard lock(mutex_);
    lookup_ = std::move(lookup);
}

MediaRelay::Counters MediaRelay::counters() const {
    std::lock_guard lock(mutex_);
    return counters_;
}

// `pred` runs with mutex_ held, so it must use only the counters it is given; calling counters()
// from it would deadlock. It is tested before any waiting, and its last result is returned at the
// timeout.
bool MediaRelay::waitFor(const std::function<bool(const Counters&)>& pred, int timeoutMs) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return pred(counters_); });
}

void MediaRelay::setDropSelectRelay(bool drop) {
    std::lock_guard lock(mutex_);
    dropSelect_ = drop;
}

// The caller must hold mutex_. The result names a call by its index in calls_, which stays valid
// because calls are only appended. If calls_[2].callee has audio channel 7 and video channel 8, a
// request for 8 gives {2, 1, 1}. With duplicates the first match wins.
std::optional<MediaRelay::Channel> MediaRelay::findChannelLocked(const std::string& conferenceId,
                                                                 std::uint32_t channelId,
                                                                 const std::string& rcode) const {
    for (std::size_t i = 0; i < calls_.size(); ++i) {
        const RelayAllocation* parties[2] = {&calls_[i].caller, &calls_[i].callee};
        for (int p = 0; p < 2; ++p) {
            const auto& a = *parties[p];
            if (a.conferenceId != conferenceId || a.rcode != rcode) continue;
            if (channelId == a.channelId) return Channel{static_cast<int>(i), p, 0};
            // Zero means no video, so without the first test a request for channel 0 would match
            // an audio-only party.
            if (a.vchannelId != 0 && channelId == a.vchannelId) return Channel{static_cast<int>(i), p, 1};
        }
    }
    return std::nullopt;
}

void MediaRelay::send(const std::vector<std::uint8_t>& bytes, const sockaddr_storage& to, socklen_t len) {
    (void)::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), len);
}

// Runs on the receive thread. In each case `return` means the datagram was counted there, while
// `break` leads to the drop count at the end; leaving the case also releases its lock, which is
// taken again there.
void MediaRelay::handle(const std::uint8_t* data, std::size_t size, const sockaddr_storage& from, socklen_t fromLen) {
    const relay::Bytes d(data, size);
    const auto key = addressKey(from, fromLen);
    switch (relay::kindOf(d)) {
        case relay::PacketKind::Register: {
            auto r = relay::readRegister(d);
            if (!r) break;  // not readable: dropped below
            Lookup lookup;
            bool known;
            {
                std::lock_guard lock(mutex_);
                known = findChannelLocked(r->conferenceId, r->channelId, r->rcode).has_value();
                lookup = lookup_;
            }
            std::optional<RelayCall> looked;
            // Called without the lock, so a slow look-up does not hold up other callers and one
            // that calls addCall() does not deadlock.
            if (!known && lookup) looked = lookup(r->conferenceId);
            std::lock_guard lock(mutex_);
            if (looked) calls_.push_back(*looked);
            // Searched again because the calls may have changed while the lock was free, by this
            // look-up or by addCall().
            auto channel = findChannelLocked(r->conferenceId, r->channelId, r->rcode);
            if (!channel) {
                ++counters_.refused;
                send(relay::registerReply(r->sequence, 1), from, fromLen);
            } else {
                // A channel registered again from a new address moves there.
                auto& place = where_[{channel->call, channel->party, channel->medium}];
                // A new channel has just been created here with address length 0, so there is
                // nothing to remove. Otherwise the old address must go, or its datagrams would
                // still count as this channel's.
                if (place.second) byAddress_.erase(addressKey(place.first, place.second));
                place = {from, fromLen};
                byAddress_[key] = *channel;
                ++counters_.registered;
                send(relay::registerReply(r->sequence, 0), from, fromLen);
            }
            changed_.notify_all();
            return;
        }
        case relay::PacketKind::Heartbeat: {
            auto counter = relay::readHeartbeat(d);
            if (!counter) break;
            std::lock_guard lock(mutex_);
            // An unregistered sender is answered too, with status 1, so it can tell that its
            // registration is gone.
            const bool registered = byAddress_.count(key) != 0;
            ++counters_.heartbeats;
            send(relay::heartbeatReply(*counter, registered ? 0 : 1), from, fromLen);
            changed_.notify_all();
            return;
        }
        case relay::PacketKind::Quit: {
            auto q = relay::readQuit(d);
            if (!q) break;
            std::lock_guard lock(mutex_);
            auto it = byAddress_.find(key);
            auto channel = findChannelLocked(q->conferenceId, q->channelId, q->rcode);
            // The packet must name the very channel registered from its sender's address, so one
            // party cannot sign off the other. Both maps then lose their entry together.
            if (it != byAddress_.end() && channel && it->second.call == channel->call &&
                it->second.party == channel->party && it->second.medium == channel->medium) {
                where_.erase({channel->call, channel->party, channel->medium});
                byAddress_.erase(it);
                ++counters_.quits;
            } else {
                ++counters_.dropped;
            }
            changed_.notify_all();
            return;
        }
        case relay::PacketKind::Forward: {
            std::lock_guard lock(mutex_);
            auto it = byAddress_.find(key);
            if (it == byAddress_.end()) break;
            const bool select = relay::isSelectRelay(d);
            if (select) ++counters_.selectRelay;
            // Same call and medium, other party: 1 - 0 is the callee, 1 - 1 the caller. A select
            // packet was counted above even if it is now dropped.
            auto peer = where_.find({it->second.call, 1 - it->second.party, it->second.medium});
            if (peer == where_.end() || (select && dropSelect_)) break;
            ::sendto(fd_, data, size, 0, reinterpret_cast<const sockaddr*>(&peer->second.first), peer->second.second);
            ++counters_.forwarded;
            changed_.notify_all();
            return;
        }
    }
    std::lock_guard lock(mutex_);
    ++counters_.dropped;
    changed_.notify_all();
}

void MediaRelay::run() {
    // Larger than any UDP payload, so no datagram is cut short.
    std::vector<std::uint8_t> buffer(65536);
    while (true) {
        pollfd fds[2] = {{fd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) continue;
        if (fds[1].revents) return;
        while (true) {
            sockaddr_storage from{};
            socklen_t len = sizeof from;
            const auto n = ::recvfrom(fd_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
            // The socket does not block, so the loop empties it and ends when nothing is waiting.
            // An empty datagram gives 0 and is still handled.
            if (n < 0) break;
            handle(buffer.data(), static_cast<std::size_t>(n), from, len);
        }
    }
}

}  // namespace peers
