/*
 * Carries RTP and RTCP for one channel over two sockets and filters what comes in by the
 * configured destination. InitializeSendSockets stores the destination, InitializeReceiveSockets
 * makes and binds the sockets, and sending needs both to have succeeded. Incoming data travels
 * from the socket worker through incoming, which checks the sender under the lock and calls the
 * callback after letting it go. Closing a socket waits for that same worker, so the lock must be
 * free whenever a socket is closed.
 */
#include "voice/voe/UdpTransportImpl.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <cstring>

#include "voice/voe/UdpSocketManager.h"
#include "voice/voe/UdpSocketPosix.h"
#include "voice/voe/VoeLog.h"

namespace voe {

namespace {

// The first IPv6 result for (ip, port), or false.
bool resolveIpv6(const std::string& ip, std::uint16_t port, sockaddr_storage& out) {
    // Both families are requested and the loop picks the IPv6 entry. The port is passed as digits,
    // and AI_NUMERICSERV keeps it from being looked up as a service name.
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* list = nullptr;
    const int rc = ::getaddrinfo(ip.c_str(), std::to_string(port).c_str(), &hints, &list);
    if (rc != 0) {
        voeLog("getaddrinfo ret %d !!!\n", rc);
        return false;
    }
    bool found = false;
    for (addrinfo* a = list; a; a = a->ai_next) {
        // The size test keeps the copy below within the caller's storage.
        if (a->ai_family != AF_INET6 || a->ai_addrlen > sizeof out) continue;
        std::memset(&out, 0, sizeof out);
        std::memcpy(&out, a->ai_addr, a->ai_addrlen);
        voeLog("found ipv6 for ip=%s, port=%d, ai_addrlen=%d\n", ip.c_str(), port, static_cast<int>(a->ai_addrlen));
        found = true;
        break;
    }
    if (!found) voeLog("NOT found ipv6 for ip=%s, port=%d\n", ip.c_str(), port);
    ::freeaddrinfo(list);
    return found;
}

// An IPv4-mapped IPv6 address as its IPv4 form; others unchanged.
sockaddr_storage normalised(const sockaddr_storage& a) {
    if (a.ss_family != AF_INET6) return a;
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&a);
    if (!IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr)) return a;
    sockaddr_storage out{};
    auto* v4 = reinterpret_cast<sockaddr_in*>(&out);
    v4->sin_family = AF_INET;
    // Both structures hold the port in network byte order, so it is copied without conversion.
    v4->sin_port = v6->sin6_port;
    // A mapped address keeps its IPv4 part in the last four of its sixteen bytes, at indexes 12 to
    // 15.
    std::memcpy(&v4->sin_addr, &v6->sin6_addr.s6_addr[12], 4);
    return out;
}

// Compares only the family, the address and, on request, the port. Comparing whole structures
// would also take in fields such as the IPv6 flow label and scope, and could reject a matching
// sender. Normalising first lets a mapped sender match a destination stored as IPv4.
bool sameHost(const sockaddr_storage& x, const sockaddr_storage& y, bool withPort) {
    const auto a = normalised(x);
    const auto b = normalised(y);
    if (a.ss_family != b.ss_family) return false;
    if (a.ss_family == AF_INET) {
        const auto* p = reinterpret_cast<const sockaddr_in*>(&a);
        const auto* q = reinterpret_cast<const sockaddr_in*>(&b);
        return p->sin_addr.s_addr == q->sin_addr.s_addr && (!withPort || p->sin_port == q->sin_port);
    }
    if (a.ss_family == AF_INET6) {
        const auto* p = reinterpret_cast<const sockaddr_in6*>(&a);
        const auto* q = reinterpret_cast<const sockaddr_in6*>(&b);
        return std::memcmp(&p->sin6_addr, &q->sin6_addr, sizeof p->sin6_addr) == 0 &&
               (!withPort || p->sin6_port == q->sin6_port);
    }
    return false;
}

}  // namespace

UdpTransportImpl::UdpTransportImpl() : manager_(UdpSocketManager::acquire()) {}

// The socket callbacks capture this, so the sockets must be closed, and the worker done with them,
// before the members go.
UdpTransportImpl::~UdpTransportImpl() { CloseReceiveSockets(); }

socklen_t UdpTransportImpl::AddressLength(const sockaddr_storage& address) {
    return address.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
}

int UdpTransportImpl::InitializeReceiveSockets(Callback* callback, std::uint16_t port, const char* ip) {
    voeLog("UdpTransportImpl::InitializeReceiveSockets: ip=%s, portnr=%d, rtcpPort=%d\n", ip ? ip : "NULL", port, 0);
    // Runs before the lock is taken because it locks the same mutex itself. A repeated call
    // therefore starts from closed sockets, and a call with a null callback only closes them.
    CloseReceiveSockets();
    platform::MutexLock lock(mutex_);
    callback_ = callback;
    if (!callback) return 0;
    // Port 0 falls back to the destination's RTP port, which needs InitializeSendSockets to have
    // run first: with destination port 5004 and port 0, the RTP socket is bound to 5004. With
    // neither port known the call fails with kNoPort.
    localRtpPort_ = port ? port : destRtpPort_;
    if (localRtpPort_ == 0) {
        lastError_ = kNoPort;
        return -1;
    }
    voeLog("use 0.0.0.0 as local addr");
    rtpSocket_ = std::make_unique<UdpSocketPosix>(manager_, false,
        [this](const std::uint8_t* d, std::size_t n, const sockaddr_storage& from) { incoming(false, d, n, from); });
    rtcpSocket_ = std::make_unique<UdpSocketPosix>(manager_, false,
        [this](const std::uint8_t* d, std::size_t n, const sockaddr_storage& from) { incoming(true, d, n, from); });
    if (!rtpSocket_->bind(localRtpPort_)) {
        voeLog("faild to bind RTP socket");
        // The reason is read before the sockets are closed, since valid() tells a socket that was
        // never created from one that could not be bound or watched. The lock is then released
        // because CloseReceiveSockets takes it.
        lastError_ = rtpSocket_->valid() ? kFailedToBind : kNoSocket;
        lock.unlock();
        CloseReceiveSockets();
        return -1;
    }
    // RTCP takes an ephemeral port: peers send theirs to the RTP port + 1 whatever we bind, and
    // a fixed port below 1024 needs privileges.
    if (!rtcpSocket_->bind(0)) {
        voeLog("faild to bind RTCP socket");
        lastError_ = rtcpSocket_->valid() ? kFailedToBind : kNoSocket;
        lock.unlock();
        CloseReceiveSockets();
        return -1;
    }
    // Set only once both sockets are bound and watched; closing clears it.
    receiving_ = true;
    return 0;
}

int UdpTransportImpl::InitializeSendSockets(const char* ip, std::uint16_t rtpPort, std::uint16_t rtcpPort) {
    const std::string text = ip ? ip : "";
    platform::MutexLock lock(mutex_);
    // RTP port 5004 gives RTCP port 5005. The cast wraps 65535 to 0, and SendRTCPPacket refuses to
    // send to port 0.
    if (rtcpPort == 0) rtcpPort = static_cast<std::uint16_t>(rtpPort + 1);
    if (text.find(':') != std::string::npos) {
        voeLog("UdpTransportImpl::InitializeSendSockets (ipv6): => ipaddr=%s, rtpPort=%d, rtcpPort=%d ~~\n",
               text.c_str(), rtpPort, rtcpPort);
        // Both addresses are resolved into locals first, so the stored destination changes only
        // when both succeed. On failure control falls through to the IPv4 part, where the colon
        // leads to the common error exit.
        sockaddr_storage rtp{}, rtcp{};
        const bool ok1 = resolveIpv6(text, rtpPort, rtp);
        const bool ok2 = resolveIpv6(text, rtcpPort, rtcp);
        if (ok1 && ok2) {
            remoteRtp_ = rtp;
            remoteRtcp_ = rtcp;
            destIp_ = text;
            destRtpPort_ = rtpPort;
            destRtcpPort_ = rtcpPort;
            voeLog("UdpTransportImpl::InitializeSendSockets (ipv6): <= _destIP=%s, _destPort=%d, _destPortRTCP=%d\n",
                   text.c_str(), rtpPort, rtcpPort);
            return 0;
        }
        voeLog("UdpTransportImpl::InitializeSendSockets (ipv6): fail, ret1=%d, ret2=%d\n", ok1 ? 0 : -1, ok2 ? 0 : -1);
    }
    voeLog("UdpTransportImpl::InitializeSendSockets (ipv4): => ipaddr=%s, rtpPort=%d, rtcpPort=%d\n", text.c_str(),
           rtpPort, rtcpPort);
    in_addr v4{};
    // A null ip became an empty text, which inet_pton rejects as well. On this exit destIp_ keeps
    // its old value; the zero ports are what stop later sends, and the cleared addresses, now of
    // family AF_UNSPEC, make incoming drop everything.
    if (text.find(':') != std::string::npos || ::inet_pton(AF_INET, text.c_str(), &v4) != 1) {
        destRtpPort_ = destRtcpPort_ = 0;
        remoteRtp_ = remoteRtcp_ = sockaddr_storage{};
        lastError_ = kInvalidIpAddress;
        return -1;
    }
    destIp_ = text;
    destRtpPort_ = rtpPort;
    destRtcpPort_ = rtcpPort;
    auto fill = [&](sockaddr_storage& out, std::uint16_t port) {
        out = sockaddr_storage{};
        auto* a = reinterpret_cast<sockaddr_in*>(&out);
        a->sin_family = AF_INET;
        a->sin_port = htons(port);
        a->sin_addr = v4;
    };
    fill(remoteRtp_, rtpPort);
    fill(remoteRtcp_, rtcpPort);
    return 0;
}

// Closing waits for the socket worker, which may be waiting for this lock to deliver: the
// sockets are taken out under the lock and closed after it.
void UdpTransportImpl::CloseReceiveSockets() {
    // Sends hold the lock for the whole system call, so a socket taken out here has no send in
    // progress. Either pointer may be null, as when nothing was opened yet.
    std::unique_ptr<UdpSocketPosix> rtp, rtcp;
    {
        platform::MutexLock lock(mutex_);
        rtp = std::move(rtpSocket_);
        rtcp = std::move(rtcpSocket_);
        receiving_ = false;
    }
    voeLog("to call CloseReceiveSockets");
    if (rtp) rtp->close();
    voeLog("to close rtcp socket");
    if (rtcp) rtcp->close();
    voeLog("quit CloseReceiveSockets");
}

int UdpTransportImpl::SendPacket(int, const std::uint8_t* data, std::size_t length) {
    platform::MutexLock lock(mutex_);
    // Nothing goes out before the receive sockets exist: the RTP socket is the ICE one.
    if (destIp_.empty() || destRtpPort_ == 0 || !rtpSocket_) return -1;
    return rtpSocket_->sendTo(data, length, remoteRtp_);
}

int UdpTransportImpl::SendRTCPPacket(int, const std::uint8_t* data, std::size_t length) {
    platform::MutexLock lock(mutex_);
    if (destIp_.empty() || destRtcpPort_ == 0 || !rtcpSocket_) return -1;
    return rtcpSocket_->sendTo(data, length, remoteRtcp_);
}

// Runs on the socket worker for both sockets; the flag tells which one received the data. The
// callback may send through this transport because the lock is free by then, but it must not close
// it, since closing waits for this very thread.
void UdpTransportImpl::incoming(bool rtcp, const std::uint8_t* data, std::size_t length,
                                const sockaddr_storage& from) {
    Callback* callback;
    {
        platform::MutexLock lock(mutex_);
        const auto& expected = rtcp ? remoteRtcp_ : remoteRtp_;
        // Until a destination is set its family is AF_UNSPEC, and whatever arrives is dropped.
        if (expected.ss_family == AF_UNSPEC || !sameHost(from, expected, !rtcp)) return;
        // Only the pointer is copied, so the callback object must stay alive until
        // CloseReceiveSockets has returned.
        callback = callback_;
    }
    if (!callback) return;
    if (rtcp)
        callback->IncomingRTCPPacket(data, length);
    else
        callback->IncomingRTPPacket(data, length);
}

int UdpTransportImpl::LastError() const {
    platform::MutexLock lock(mutex_);
    return lastError_;
}
bool UdpTransportImpl::Receiving() const {
    platform::MutexLock lock(mutex_);
    return receiving_;
}
// The lock keeps the socket from being taken out by a close during the query. The answer is 0 when
// there is no socket.
std::uint16_t UdpTransportImpl::LocalRtpPort() const {
    platform::MutexLock lock(mutex_);
    return rtpSocket_ ? rtpSocket_->localPort() : 0;
}
std::uint16_t UdpTransportImpl::LocalRtcpPort() const {
    platform::MutexLock lock(mutex_);
    return rtcpSocket_ ? rtcpSocket_->localPort() : 0;
}
// The descriptor still belongs to the transport: the caller must not close it, and the number is
// stale once the sockets are closed.
int UdpTransportImpl::RtpSocketDescriptor() const {
    platform::MutexLock lock(mutex_);
    return rtpSocket_ ? rtpSocket_->fd() : -1;
}
bool UdpTransportImpl::RtpSocketFromIce() const {
    platform::MutexLock lock(mutex_);
    return rtpSocket_ && rtpSocket_->adoptedIceSocket();
}
sockaddr_storage UdpTransportImpl::RemoteRtpAddress() const {
    platform::MutexLock lock(mutex_);
    return remoteRtp_;
}
sockaddr_storage UdpTransportImpl::RemoteRtcpAddress() const {
    platform::MutexLock lock(mutex_);
    return remoteRtcp_;
}

}  // namespace voe
