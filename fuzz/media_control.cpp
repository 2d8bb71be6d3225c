// Fuzz target for the control packets that arrive on the media sockets: every reader and
// demultiplexer runs over the datagram, and what parses is built again and must come back as
// the same bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "voice/media/MediaControlPacket.h"

namespace {

// Aborting after the message makes the fuzzer keep the input as a crash, and unlike assert the
// test still runs when NDEBUG is defined.
void check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "fuzz_media_control: %s\n", what);
        std::abort();
    }
}

}  // namespace

// The readers are tried independently rather than as alternatives, so one datagram may pass
// through several of the rebuild checks.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const media::Bytes d(data, size);
    (void)media::classifyVideo(d);
    (void)media::classifyAudio(d, true);
    (void)media::classifyAudio(d, false);
    (void)media::classifyRelay(d);
    (void)media::checkRegisterReply(d, 0x01020304);
    if (auto r = media::readReply(d)) check(size >= media::kReplyMinSize, "a reply read from too few bytes");
    if (auto p = media::readDelayProbe(d)) {
        auto again = media::buildDelayProbe(p->probeId, p->sendTimeMs);
        // The comparison runs for the length of the rebuilt packet, so bytes after it go
        // uncompared, and the reader must have refused any datagram shorter than that.
        check(std::equal(again.begin(), again.end(), data), "a probe does not rebuild to its bytes");
    }
    if (auto r = media::readResendRequest(d)) {
        auto again = media::buildResendRequest(r->first, r->last);
        check(std::equal(again.begin(), again.end(), data), "a resend request does not rebuild to its bytes");
    }
    if (auto text = media::readRelayText(d)) check(text->size() <= media::kRelayTextCapacity, "relay text too long");
    if (auto c = media::readChannelPacket(d)) {
        // Any type other than kRegisterType is rebuilt as a quit packet.
        auto again = c->type == media::kRegisterType
                         ? media::buildRegisterPacket(c->sequence, c->conferenceId, c->channelId, c->rcode)
                         : media::buildQuitConferencePacket(c->sequence, c->conferenceId, c->channelId, c->rcode);
        // Comparing whole vectors also makes the lengths agree, so a trailing byte the reader let
        // through would fail here.
        check(again && std::vector<std::uint8_t>(data, data + size) == *again,
              "a register/quit packet does not rebuild to its bytes");
    }
    if (auto w = media::readRelayWrap(d)) {
        auto again = media::buildRelayWrap(static_cast<media::RelayWrapSubtype>(w->subtype), w->sessionId,
                                           w->componentId, w->transactionId, w->payload);
        // A wrap can be read with checksumOk false, so only its size is compared until the
        // checksum is known to match. Stopping on an empty result here also lets the next line
        // dereference it.
        check(again.has_value() && again->size() == size, "a relay wrap does not rebuild to its size");
        if (w->checksumOk) check(*again == std::vector<std::uint8_t>(data, data + size), "a relay wrap differs");
        if (auto ack = media::selectRelayAck(d)) check(media::xorMatches(*ack), "an ack without its checksum");
    }
    return 0;
}
