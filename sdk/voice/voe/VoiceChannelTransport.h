#pragma once
// The transport of one voice channel: registers itself as the channel's external transport
// and passes what its UDP transport receives to the engine's network interface.
//
// Threads: made and destroyed by the audio engine's caller; received datagrams arrive on the
// socket manager's worker.
#include <cstdint>
#include <memory>

#include "voice/voe/Transport.h"
#include "voice/voe/UdpTransportImpl.h"

namespace voe {

class VoiceChannelTransport : public UdpTransportImpl::Callback {
public:
    VoiceChannelTransport(VoENetwork& network, int channel);
    ~VoiceChannelTransport() override;
    VoiceChannelTransport(const VoiceChannelTransport&) = delete;
    VoiceChannelTransport& operator=(const VoiceChannelTransport&) = delete;

    // 0 or -1.
    int SetLocalReceiver(std::uint16_t port, const char* ip = nullptr);
    int SetSendDestination(const char* ip, std::uint16_t port);

    UdpTransportImpl& udp() { return *udp_; }

    void IncomingRTPPacket(const std::uint8_t* data, std::size_t length) override;
    void IncomingRTCPPacket(const std::uint8_t* data, std::size_t length) override;

private:
    VoENetwork& network_;
    const int channel_;
    std::unique_ptr<UdpTransportImpl> udp_;
};

}  // namespace voe
