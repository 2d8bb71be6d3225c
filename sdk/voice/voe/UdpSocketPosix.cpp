/*
 * Owns one non-blocking datagram descriptor from creation to close. The constructor makes it, bind
 * either swaps it for an ICE socket or gives it a local port and then registers it with the
 * manager, and close gives it up. Once registered, the manager's worker feeds deliver while sendTo
 * writes to the same descriptor from the caller's thread. The registered_ flag decides who closes
 * the descriptor, the worker or this object.
 */
#include "voice/voe/UdpSocketPosix.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cerrno>

#include "voice/pj/eice/eice.h"
#include "voice/voe/UdpSocketManager.h"
#include "voice/voe/VoeLog.h"

namespace voe {

UdpSocketPosix::UdpSocketPosix(std::shared_ptr<UdpSocketManager> manager, bool ipv6, Callback callback)
    : manager_(std::move(manager)), callback_(std::move(callback)) {
    fd_ = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    // A constructor returns no result, so a failed creation leaves fd_ at -1; valid() then answers
    // false and bind and sendTo refuse.
    if (fd_ < 0) lastError_ = errno;
}

UdpSocketPosix::~UdpSocketPosix() { close(); }

bool UdpSocketPosix::bind(std::uint16_t port) {
    if (fd_ < 0) return false;
    // Port 0 asks for an ephemeral port, for which ICE holds no socket.
    const int ice = port ? eice_get_global_socket(port) : -1;
    voeLog("_gsocket:%d", ice);
    // Both 0 and -1 count as no ICE socket. An adopted one replaces the constructor's descriptor,
    // which is closed first, and close() later ends it just like an own one.
    if (ice > 0) {
        voeLog("use socket form ice,port:%d", port);
        ::close(fd_);
        fd_ = ice;
        adopted_ = true;
        // The ICE socket did not get the constructor's creation flags, so non-blocking mode is
        // added to whatever flags it has.
        const int flags = ::fcntl(fd_, F_GETFL);
        if (flags >= 0) ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
        ::fcntl(fd_, F_SETFD, FD_CLOEXEC);
    } else {
        sockaddr_storage local{};
        socklen_t length;
        sockaddr_storage probe{};
        socklen_t probeLength = sizeof probe;
        // The constructor's ipv6 argument is not stored, so the socket is asked for its family; if
        // that fails, the IPv4 form is used.
        const bool v6 = ::getsockname(fd_, reinterpret_cast<sockaddr*>(&probe), &probeLength) == 0 &&
                        probe.ss_family == AF_INET6;
        if (v6) {
            auto* a = reinterpret_cast<sockaddr_in6*>(&local);
            a->sin6_family = AF_INET6;
            a->sin6_port = htons(port);
            a->sin6_addr = in6addr_any;
            length = sizeof(sockaddr_in6);
        } else {
            auto* a = reinterpret_cast<sockaddr_in*>(&local);
            a->sin_family = AF_INET;
            a->sin_port = htons(port);
            a->sin_addr.s_addr = htonl(INADDR_ANY);
            length = sizeof(sockaddr_in);
        }
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&local), length) != 0) {
            lastError_ = errno;
            voeLog("UdpSocketPosix::Bind() error,porr:%d\n", port);
            return false;
        }
    }
    // A refused descriptor stays open but unregistered, so close() ends it directly.
    if (!manager_->add(this, fd_)) {
        voeLog("socket %d above the watched range", fd_);
        return false;
    }
    registered_ = true;
    return true;
}

int UdpSocketPosix::sendTo(const std::uint8_t* data, std::size_t length, const sockaddr_storage& to) {
    if (fd_ < 0) return -1;
    const socklen_t toLength = to.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    const ssize_t sent = ::sendto(fd_, data, length, 0, reinterpret_cast<const sockaddr*>(&to), toLength);
    if (sent < 0) {
        lastError_ = errno;
        voeLog("UdpSocketPosix::SendTo() error: %d\n", lastError_);
        return -1;
    }
    return static_cast<int>(sent);
}

void UdpSocketPosix::close() {
    if (fd_ < 0) return;
    if (registered_)
        manager_->remove(fd_);  // the worker closes it
    else
        ::close(fd_);
    registered_ = false;
    fd_ = -1;
}

// Asks the system because bind(0) leaves the choice of port to it; 0 means closed or failed.
std::uint16_t UdpSocketPosix::localPort() const {
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    if (fd_ < 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length) != 0) return 0;
    if (local.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&local)->sin6_port);
    return ntohs(reinterpret_cast<sockaddr_in*>(&local)->sin_port);
}

void UdpSocketPosix::deliver(const std::uint8_t* data, std::size_t length, const sockaddr_storage& from) {
    // UDP permits empty datagrams; they are dropped here.
    if (callback_ && length >= 1) callback_(data, length, from);
}

}  // namespace voe
