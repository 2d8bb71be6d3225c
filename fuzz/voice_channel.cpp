// Fuzz target for what a peer or the media server sends to a voice channel: the datagrams of
// one input (each a length byte and its bytes) go through the channel's receive path (control
// packets, probes, the RTP length and header checks, ordering and the Opus decoder) in the
// mode the first byte chooses; echoes go to a transport that checks they are whole probes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "voice/media/MediaControlPacket.h"
#include "voice/voe/Channel.h"

namespace {

void check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "fuzz_voice_channel: %s\n", what);
        std::abort();
    }
}

class EchoCheck : public voe::Transport {
public:
    int SendPacket(int, const std::uint8_t* d, std::size_t n) override {
        check(n == media::kDelayProbeSize && d[0] == media::kDelayProbeType, "a non-probe went back to the peer");
        return static_cast<int>(n);
    }
    int SendRTCPPacket(int, const std::uint8_t*, std::size_t n) override { return static_cast<int>(n); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    voe::VoeControlCallbacks callbacks;
    callbacks.onRegisterOk = [](void*) {};
    callbacks.onServerLost = [](void*) {};
    callbacks.onFloorAck = [](void*, std::uint32_t) {};
    voe::Channel channel(0, &callbacks, data[0] & 1);
    if (channel.Init(false) != 0) return 0;
    EchoCheck transport;
    channel.RegisterExternalTransport(transport);
    channel.StartPlayout();
    std::size_t at = 1;
    while (at < size) {
        // A length byte of 0xFF means the rest of the input, so long datagrams are reachable.
        std::size_t n = data[at++];
        if (n == 0xFF || n > size - at) n = size - at;
        channel.ReceivedRTPPacket(data + at, n);
        at += n;
    }
    std::int16_t frame[voe::Channel::kFrameSamples];
    channel.PlayoutFrame(frame);
    check(channel.relayText().size() <= media::kRelayTextCapacity, "relay text over its buffer");
    return 0;
}
