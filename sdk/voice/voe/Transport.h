#pragma once
// What a voice channel sends through (its external transport), and what a transport delivers
// received datagrams to (the engine's network interface).
#include <cstddef>
#include <cstdint>

namespace voe {

class Transport {
public:
    virtual ~Transport() = default;
    // Bytes sent, or -1.
    virtual int SendPacket(int channel, const std::uint8_t* data, std::size_t length) = 0;
    virtual int SendRTCPPacket(int channel, const std::uint8_t* data, std::size_t length) = 0;
};

class VoENetwork {
public:
    virtual ~VoENetwork() = default;
    virtual int RegisterExternalTransport(int channel, Transport& transport) = 0;
    virtual int DeRegisterExternalTransport(int channel) = 0;
    virtual int ReceivedRTPPacket(int channel, const std::uint8_t* data, std::size_t length) = 0;
    virtual int ReceivedRTCPPacket(int channel, const std::uint8_t* data, std::size_t length) = 0;
};

}  // namespace voe
