/*
 * Gives a test both ends of an ICE exchange over real loopback sockets. One end is a transport
 * whose callbacks append completions, data and log lines to lists under one mutex and signal a
 * condition variable, so a test thread can block with a time limit until a result exists. The
 * other is a plain socket the test drives by hand. An agent gathers from construction on, so a
 * test first waits for its init, then sets its role through the transport, and only then starts
 * checks toward a peer.
 */
#pragma once
// A UDP ICE agent for tests, with its completions and log lines recorded, and a raw UDP peer
// that reads the TTL of every datagram it receives.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ice/IceStreamTransport.h"

namespace icetest {

using namespace std::chrono_literals;

// Port 0 names no fixed port, so several agents can run side by side in one test.
inline ice::TransportConfig loopbackConfig(int family = AF_INET) {
    ice::TransportConfig c;
    c.family = family;
    c.hostAddresses = {*ice::Address::fromText(family == AF_INET6 ? "::1" : "127.0.0.1", 0)};
    return c;
}

// Results are recorded, not consumed: a wait leaves its list as it is, so waiting again returns at
// once with the same entry.
class TestAgent {
public:
    // The callbacks touch only the lists guarded by mutex_, not transport, which is still unset
    // while create runs.
    TestAgent(int components, ice::TransportConfig config) {
        config.log = [this](int, const std::string& text) {
            std::lock_guard lock(mutex_);
            logs_.push_back(text);
        };
        ice::IceStreamTransport::Callbacks cb;
        cb.complete = [this](ice::Operation op, int status) {
            std::lock_guard lock(mutex_);
            (op == ice::Operation::Init ? init_ : negotiation_).push_back({status, std::chrono::steady_clock::now()});
            cv_.notify_all();
        };
        // Component and source are dropped, so datagrams of several components share one list in
        // order of arrival.
        cb.receive = [this](int, std::span<const std::uint8_t> data, const ice::Address&) {
            std::lock_guard lock(mutex_);
            received_.emplace_back(data.begin(), data.end());
            cv_.notify_all();
        };
        transport = ice::IceStreamTransport::create(std::move(config), components, std::move(cb));
    }

    // The datagrams handed over as data, once at least `count` arrived (empty on time-out).
    std::vector<std::vector<std::uint8_t>> waitReceived(std::size_t count, std::chrono::milliseconds limit = 10s) {
        // Too few datagrams also give an empty result: with count 2 and one recorded at the limit
        // nothing is returned, though that one stays in received_ for a later call.
        std::unique_lock lock(mutex_);
        if (!cv_.wait_for(lock, limit, [&] { return received_.size() >= count; })) return {};
        return received_;
    }

    struct Done {
        int status;
        std::chrono::steady_clock::time_point at;
    };
    std::optional<Done> waitInit(std::chrono::milliseconds limit = 10s) { return wait(init_, limit); }
    std::optional<Done> waitNegotiation(std::chrono::milliseconds limit = 10s) { return wait(negotiation_, limit); }
    // The waits return only the first completion, so this count is what reveals a second one.
    std::size_t negotiationCount() {
        std::lock_guard lock(mutex_);
        return negotiation_.size();
    }
    std::size_t initCount() {
        std::lock_guard lock(mutex_);
        return init_.size();
    }
    // Matches a substring and does not wait, so the line must have been logged before the call.
    bool logged(const std::string& text) {
        std::lock_guard lock(mutex_);
        for (const auto& l : logs_)
            if (l.find(text) != std::string::npos) return true;
        return false;
    }
    std::vector<ice::Candidate> allCandidates() {
        std::vector<ice::Candidate> out;
        for (int c = 1; c <= transport->componentCount(); ++c) {
            auto list = transport->candidates(c);
            out.insert(out.end(), list.begin(), list.end());
        }
        return out;
    }
    // Starts the checks toward another agent.
    int startToward(TestAgent& other) {
        // The peer's credentials and candidates are read at this moment, so the tests first let
        // both agents finish gathering and call initIce on both.
        auto [ufrag, pwd] = other.transport->ufragPassword();
        return transport->startIce(ufrag, pwd, other.allCandidates());
    }

    std::unique_ptr<ice::IceStreamTransport> transport;

private:
    std::optional<Done> wait(std::vector<Done>& list, std::chrono::milliseconds limit) {
        // The predicate is tested before sleeping, so a completion that came before the call is
        // not missed.
        std::unique_lock lock(mutex_);
        if (!cv_.wait_for(lock, limit, [&] { return !list.empty(); })) return std::nullopt;
        return list.front();
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<Done> init_, negotiation_;
    std::vector<std::string> logs_;
    std::vector<std::vector<std::uint8_t>> received_;
};

// A bound UDP socket on loopback that reports the TTL (hop limit) of what it receives.
class TtlPeer {
public:
    explicit TtlPeer(int family = AF_INET) : family_(family) {
        fd_ = ::socket(family, SOCK_DGRAM, 0);
        // The kernel attaches the TTL only when asked to, as a control message that receive picks
        // up.
        const int on = 1;
        if (family == AF_INET6) ::setsockopt(fd_, IPPROTO_IPV6, IPV6_RECVHOPLIMIT, &on, sizeof on);
        else ::setsockopt(fd_, IPPROTO_IP, IP_RECVTTL, &on, sizeof on);
        auto any = *ice::Address::fromText(family == AF_INET6 ? "::1" : "127.0.0.1", 0);
        sockaddr_storage ss;
        const socklen_t len = any.toSockaddr(ss);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&ss), len);
        // The bind was to port 0, so the port the kernel chose has to be read back before
        // address() can be given to an agent.
        socklen_t got = sizeof ss;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&ss), &got);
        address_ = *ice::Address::fromSockaddr(reinterpret_cast<sockaddr*>(&ss), got);
    }
    ~TtlPeer() { ::close(fd_); }
    // The destructor closes fd_, so a copy would close the same descriptor twice.
    TtlPeer(const TtlPeer&) = delete;
    TtlPeer& operator=(const TtlPeer&) = delete;

    const ice::Address& address() const { return address_; }

    struct Datagram {
        std::vector<std::uint8_t> bytes;
        ice::Address from;
        // Stays -1 when no TTL came with the datagram, which no expected TTL equals.
        int ttl = -1;
    };
    // The next datagram, or none within `limit`.
    std::optional<Datagram> receive(std::chrono::milliseconds limit = 5s) {
        pollfd p{fd_, POLLIN, 0};
        // Zero is a time-out and a negative value an error; both count as no datagram.
        if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0) return std::nullopt;
        Datagram d;
        // recvmsg cuts a longer datagram to this size; the resize after it trims the buffer to the
        // bytes received.
        d.bytes.resize(2048);
        sockaddr_storage from;
        iovec iov{d.bytes.data(), d.bytes.size()};
        // The CMSG macros read this buffer as cmsghdr records, hence the alignment.
        alignas(cmsghdr) char control[256];
        msghdr msg{};
        msg.msg_name = &from;
        msg.msg_namelen = sizeof from;
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        const auto n = ::recvmsg(fd_, &msg, 0);
        if (n < 0) return std::nullopt;
        d.bytes.resize(static_cast<std::size_t>(n));
        d.from = *ice::Address::fromSockaddr(reinterpret_cast<sockaddr*>(&from), msg.msg_namelen);
        for (auto* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
            if ((c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TTL) ||
                (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_HOPLIMIT))
                std::memcpy(&d.ttl, CMSG_DATA(c), sizeof d.ttl);
        }
        return d;
    }
    void send(std::span<const std::uint8_t> bytes, const ice::Address& to) {
        sockaddr_storage ss;
        const socklen_t len = to.toSockaddr(ss);
        ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&ss), len);
    }

private:
    int family_;
    int fd_ = -1;
    ice::Address address_;
};

inline ice::Candidate hostCandidate(const ice::Address& a, int component = 1) {
    ice::Candidate c;
    c.component = component;
    c.address = a;
    c.priority = ice::candidatePriority(ice::CandidateType::Host, 65535, component);
    c.foundation = "peer";
    return c;
}

}  // namespace icetest
