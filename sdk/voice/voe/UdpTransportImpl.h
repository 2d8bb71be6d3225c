#pragma once
// The UDP transport of one voice channel: an RTP socket (the ICE socket of the local RTP port
// when ICE left one, else a socket of its own on that port) and an RTCP socket on an
// ephemeral port, both also used for sending; the destination is an IPv4 text or, with a
// colon, resolved to an IPv6 address. Received datagrams are accepted only from the
// destination: RTP from its address and port, RTCP from its address (a peer's RTCP socket is
// its own ephemeral one).
//
// Threads: every operation may be called from any thread; one lock serialises them. Received
// datagrams reach the callback on the socket manager's worker, without the lock held.
#include <sys/socket.h>

#include <cstdint>
#include <memory>
#include <string>

#include "platform/Mutex.h"
#include "voice/voe/Transport.h"

namespace voe {

class UdpSocketManager;
class UdpSocketPosix;

class UdpTransportImpl : public Transport {
public:
    enum ErrorCode { kNoError = 0, kFailedToBind = 1, kInvalidIpAddress = 2, kNoSocket = 4, kNoPort = 5 };

    class Callback {
    public:
        virtual ~Callback() = default;
        virtual void IncomingRTPPacket(const std::uint8_t* data, std::size_t length) = 0;
        virtual void IncomingRTCPPacket(const std::uint8_t* data, std::size_t length) = 0;
    };

    UdpTransportImpl();
    ~UdpTransportImpl() override;

    // 0, or -1 with LastError() set (the sockets are closed again on a bind failure).
    int InitializeReceiveSockets(Callback* callback, std::uint16_t port, const char* ip) EXCLUDES(mutex_);
    // rtcpPort 0: the RTP port + 1. 0, or -1 (kInvalidIpAddress) with the ports cleared.
    int InitializeSendSockets(const char* ip, std::uint16_t rtpPort, std::uint16_t rtcpPort) EXCLUDES(mutex_);
    void CloseReceiveSockets() EXCLUDES(mutex_);

    int SendPacket(int channel, const std::uint8_t* data, std::size_t length) override EXCLUDES(mutex_);
    int SendRTCPPacket(int channel, const std::uint8_t* data, std::size_t length) override EXCLUDES(mutex_);

    int LastError() const EXCLUDES(mutex_);
    bool Receiving() const EXCLUDES(mutex_);
    std::uint16_t LocalRtpPort() const EXCLUDES(mutex_);
    std::uint16_t LocalRtcpPort() const EXCLUDES(mutex_);
    int RtpSocketDescriptor() const EXCLUDES(mutex_);
    bool RtpSocketFromIce() const EXCLUDES(mutex_);
    // The remote addresses as set (family AF_UNSPEC when none).
    sockaddr_storage RemoteRtpAddress() const EXCLUDES(mutex_);
    sockaddr_storage RemoteRtcpAddress() const EXCLUDES(mutex_);
    // The system's address length a send to that address uses: 28 for IPv6, else 16.
    static socklen_t AddressLength(const sockaddr_storage& address);

private:
    void incoming(bool rtcp, const std::uint8_t* data, std::size_t length, const sockaddr_storage& from)
        EXCLUDES(mutex_);

    std::shared_ptr<UdpSocketManager> manager_;
    mutable platform::Mutex mutex_;
    Callback* callback_ GUARDED_BY(mutex_) = nullptr;
    std::unique_ptr<UdpSocketPosix> rtpSocket_ GUARDED_BY(mutex_);
    std::unique_ptr<UdpSocketPosix> rtcpSocket_ GUARDED_BY(mutex_);
    std::string destIp_ GUARDED_BY(mutex_);
    std::uint16_t destRtpPort_ GUARDED_BY(mutex_) = 0;
    std::uint16_t destRtcpPort_ GUARDED_BY(mutex_) = 0;
    sockaddr_storage remoteRtp_ GUARDED_BY(mutex_){};
    sockaddr_storage remoteRtcp_ GUARDED_BY(mutex_){};
    std::uint16_t localRtpPort_ GUARDED_BY(mutex_) = 0;
    bool receiving_ GUARDED_BY(mutex_) = false;
    int lastError_ GUARDED_BY(mutex_) = kNoError;
};

}  // namespace voe
