#pragma once
// A UDP socket of the voice channel transport, watched by the process-wide socket manager.
// Bind first asks the conference ICE library for the socket it negotiated on that port and
// adopts it; only when there is none does it bind a descriptor of its own.
//
// Threads: bind, sendTo and close may be called from any thread but the socket manager's
// worker (close waits for the worker); the receive callback runs on the worker.
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/Mutex.h"

namespace voe {

class UdpSocketManager;

class UdpSocketPosix {
public:
    static constexpr std::size_t kMaxDatagram = 2048;
    // (bytes, length, sender address)
    using Callback = std::function<void(const std::uint8_t*, std::size_t, const sockaddr_storage&)>;

    UdpSocketPosix(std::shared_ptr<UdpSocketManager> manager, bool ipv6, Callback callback);
    ~UdpSocketPosix();
    UdpSocketPosix(const UdpSocketPosix&) = delete;
    UdpSocketPosix& operator=(const UdpSocketPosix&) = delete;

    bool valid() const { return fd_ >= 0; }
    // Port 0 binds an ephemeral port. True when bound (or the ICE socket adopted) and watched.
    bool bind(std::uint16_t port);
    // The address length is 28 for an IPv6 address, else 16. Bytes sent or -1.
    int sendTo(const std::uint8_t* data, std::size_t length, const sockaddr_storage& to);
    // Stops watching and closes the descriptor; returns once the worker let go of it.
    void close();

    int fd() const { return fd_; }
    bool adoptedIceSocket() const { return adopted_; }
    std::uint16_t localPort() const;
    int lastError() const { return lastError_; }

    // The worker's side.
    void deliver(const std::uint8_t* data, std::size_t length, const sockaddr_storage& from);

private:
    std::shared_ptr<UdpSocketManager> manager_;
    Callback callback_;
    int fd_ = -1;
    bool adopted_ = false;
    bool registered_ = false;
    int lastError_ = 0;
};

}  // namespace voe
