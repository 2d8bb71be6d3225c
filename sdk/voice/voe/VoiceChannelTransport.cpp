/*
 * Ties one engine channel to one UDP transport. The constructor hands the transport to the engine
 * for sending, and received datagrams come back through the two callbacks, which pass them on
 * under the same channel number.
 */
#include "voice/voe/VoiceChannelTransport.h"

#include "voice/voe/VoeLog.h"

namespace voe {

VoiceChannelTransport::VoiceChannelTransport(VoENetwork& network, int channel)
    : network_(network), channel_(channel), udp_(std::make_unique<UdpTransportImpl>()) {
    network_.RegisterExternalTransport(channel_, *udp_);
}

VoiceChannelTransport::~VoiceChannelTransport() {
    // Unregistering comes first because the engine was given a reference to the very object that
    // the reset below destroys.
    network_.DeRegisterExternalTransport(channel_);
    udp_.reset();  // closes the sockets; no datagram arrives after this
}

int VoiceChannelTransport::SetLocalReceiver(std::uint16_t port, const char* ip) {
    voeLog("SetLocalReceiver: ipv4 , rtp_port=%d\n", port);
    return udp_->InitializeReceiveSockets(this, port, ip);
}

int VoiceChannelTransport::SetSendDestination(const char* ip, std::uint16_t port) {
    voeLog("SetSendDestination: ipv4 , rtp_port=%d\n", port);
    return udp_->InitializeSendSockets(ip, port, 0);
}

void VoiceChannelTransport::IncomingRTPPacket(const std::uint8_t* data, std::size_t length) {
    network_.ReceivedRTPPacket(channel_, data, length);
}

void VoiceChannelTransport::IncomingRTCPPacket(const std::uint8_t* data, std::size_t length) {
    network_.ReceivedRTCPPacket(channel_, data, length);
}

}  // namespace voe
