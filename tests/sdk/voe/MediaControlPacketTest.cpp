/*
 * Builds media control datagrams and compares them byte for byte with literal ones, then hands
 * whole, damaged and truncated datagrams to the readers. Where a packet ends in a checksum, most
 * expectations take it from a local XOR helper rather than from the code under test. A quit packet
 * and a relay wrap are also read back, to show that builder and reader agree on the offsets. The
 * last test runs one table through the classifiers, since the same first byte means different
 * things to the video, audio and relay receivers.
 */
#include <gtest/gtest.h>

#include <vector>

#include "voice/media/MediaControlPacket.h"

namespace {

using Packet = std::vector<std::uint8_t>;

// The count must not exceed the packet's size, as nothing checks it. Callers pass the full size
// before the checksum is appended, or one less to leave out a checksum already there.
std::uint8_t xorOf(const Packet& p, std::size_t n) {
    std::uint8_t x = 0;
    for (std::size_t i = 0; i < n; ++i) x ^= p[i];
    return x;
}

TEST(MediaControlPacket, RegisterAndQuitConferenceByteLayouts) {
    auto reg = media::buildRegisterPacket(0x01020304, "0123456789", 3, "");
    ASSERT_TRUE(reg);
    // Type, big-endian sequence, length and conference id, big-endian channel id, length and
    // rcode: 1 + 4 + 1 + 10 + 4 + 1 = 21 bytes, so the checksum lands at index 21.
    Packet expected = {0xFE, 0x01, 0x02, 0x03, 0x04, 10, '0', '1', '2', '3', '4', '5', '6', '7', '8', '9',
                       0x00, 0x00, 0x00, 0x03, 0x00};
    expected.push_back(xorOf(expected, expected.size()));
    EXPECT_EQ(*reg, expected);
    ASSERT_EQ(reg->size(), 22u);
    EXPECT_EQ((*reg)[5], 10);
    EXPECT_EQ((*reg)[20], 0);
    EXPECT_EQ((*reg)[21], xorOf(*reg, 21));

    auto quit = media::buildQuitConferencePacket(7, "0123456789", 3, "rc");
    ASSERT_TRUE(quit);
    // A fixed 0x66 follows the type, so the later fields sit one byte further on than in a
    // register packet. With an empty rcode that makes 23 bytes against 22.
    Packet q = {0xFC, 0x66, 0, 0, 0, 7, 10, '0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 0, 0, 0, 3, 2, 'r', 'c'};
    q.push_back(xorOf(q, q.size()));
    EXPECT_EQ(*quit, q);
    auto quitEmpty = media::buildQuitConferencePacket(0, "0123456789", 3, "");
    ASSERT_TRUE(quitEmpty);
    EXPECT_EQ(quitEmpty->size(), 23u);

    // A text a one-byte length cannot say is refused rather than cut silently.
    EXPECT_TRUE(media::buildRegisterPacket(0, std::string(255, 'c'), 1, std::string(255, 'r')));
    // 256 does not fit the length byte and would wrap to 0, so a reader would take the text itself
    // for the next field.
    EXPECT_FALSE(media::buildRegisterPacket(0, std::string(256, 'c'), 1, ""));
    EXPECT_FALSE(media::buildQuitConferencePacket(0, "c", 1, std::string(256, 'r')));

    // What the media server reads back.
    auto read = media::readChannelPacket(*quit);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->type, 0xFC);
    // Reading 7 shows that the reader skips the 0x66; one byte earlier the field would give
    // 0x66000000.
    EXPECT_EQ(read->sequence, 7u);
    EXPECT_EQ(read->conferenceId, "0123456789");
    EXPECT_EQ(read->channelId, 3u);
    EXPECT_EQ(read->rcode, "rc");
}

template <std::size_t N>
Packet bytes(const std::array<std::uint8_t, N>& a) {
    return Packet(a.begin(), a.end());
}

// The numbers are big-endian after the type byte: in the resend request 65530 is 0xFF, 0xFA. The
// audio heartbeat is the video one plus a trailing XOR.
TEST(MediaControlPacket, FixedSizePacketLayouts) {
    const struct {
        const char* name;
        Packet built;
        Packet expected;
    } cases[] = {
        {"video heartbeat", bytes(media::buildVideoHeartbeat(0x0A0B0C0D)),
         {0xFF, 0x0A, 0x0B, 0x0C, 0x0D}},
        {"audio heartbeat", bytes(media::buildAudioHeartbeat(0x0A0B0C0D)),
         {0xFF, 0x0A, 0x0B, 0x0C, 0x0D, 0xFF ^ 0x0A ^ 0x0B ^ 0x0C ^ 0x0D}},
        {"delay probe", bytes(media::buildDelayProbe(0xDEADBEEF, 0x00010203)),
         {0xFA, 0xDE, 0xAD, 0xBE, 0xEF, 0x00, 0x01, 0x02, 0x03}},
        {"resend request", bytes(media::buildResendRequest(65530, 5)),
         {0xFB, 0xFF, 0xFA, 0x00, 0x05}},
    };
    for (const auto& c : cases) EXPECT_EQ(c.built, c.expected) << c.name;
}

TEST(MediaControlPacket, RelayWrapAndSelectAck) {
    auto select = media::buildRelayWrap(media::RelayWrapSubtype::SelectRelay, 0x11223344, 1, 999999, {});
    ASSERT_TRUE(select);
    // The header takes 18 bytes: type, subtype, three 32-bit values and a 32-bit payload length,
    // zero here. 999999 is 0x000F423F. With no payload the checksum follows at once, at index 18.
    Packet expected = {0xF7, 1, 0x11, 0x22, 0x33, 0x44, 0, 0, 0, 1, 0x00, 0x0F, 0x42, 0x3F, 0, 0, 0, 0};
    expected.push_back(xorOf(expected, expected.size()));
    EXPECT_EQ(*select, expected);

    auto ack = media::selectRelayAck(*select);
    ASSERT_TRUE(ack);
    ASSERT_EQ(ack->size(), 19u);
    EXPECT_EQ((*ack)[1], 2);
    // Changing the subtype from 1 to 2 alters the XOR by 3, so a checksum carried over from the
    // select packet would not match.
    EXPECT_TRUE(media::xorMatches(*ack));
    EXPECT_FALSE(media::selectRelayAck(*ack));  // only a select relay packet is acknowledged

    const Packet stun = {0x00, 0x01, 0x00, 0x00, 0x21, 0x12, 0xA4, 0x42};
    auto wrapped = media::buildRelayWrap(media::RelayWrapSubtype::IcePacket, 5, 2, 0, stun);
    ASSERT_TRUE(wrapped);
    auto read = media::readRelayWrap(*wrapped);
    ASSERT_TRUE(read);
    EXPECT_TRUE(read->checksumOk);
    EXPECT_EQ(read->componentId, 2u);
    EXPECT_EQ(Packet(read->payload.begin(), read->payload.end()), stun);

    Packet damaged = *wrapped;
    // The payload starts at index 18, so this flips a bit of its second byte. The lengths still
    // hold, so the packet is read and the damage shows in checksumOk alone.
    damaged[19] ^= 0x40;
    EXPECT_FALSE(media::readRelayWrap(damaged)->checksumOk);
}

// Every reader refuses what a peer could send too short or with a length that overruns it.
TEST(MediaControlPacket, ReadersCheckPeerLengths) {
    Packet overrunText = {0xFB, 0x10, 0x00, 'a', 'b'};  // claims 16 bytes, carries 2
    Packet wrapTooLong = *media::buildRelayWrap(media::RelayWrapSubtype::IcePacket, 1, 1, 0, Packet(4, 9));
    // The datagram has 18 + 4 + 1 = 23 bytes. Its checksum is now stale too, but that alone does
    // not make the reader refuse a wrap, so the length must.
    wrapTooLong[17] = 200;  // payload length beyond the datagram
    Packet regShortText = *media::buildRegisterPacket(0, "abc", 1, "rc");
    regShortText[5] = 40;  // conference id length beyond the datagram
    // The checksum is made right again, so the refusal has to come from the length.
    regShortText.back() = xorOf(regShortText, regShortText.size() - 1);

    EXPECT_FALSE(media::readReply(Packet{0xFE, 0, 0, 0, 0}));
    EXPECT_FALSE(media::readDelayProbe(Packet{0xFA, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_FALSE(media::readResendRequest(Packet{0xFB, 0, 1, 0}));
    EXPECT_FALSE(media::readRelayText(overrunText));
    EXPECT_FALSE(media::readRelayWrap(wrapTooLong));
    EXPECT_FALSE(media::readRelayWrap(Packet(18, 0xF7)));
    EXPECT_FALSE(media::readChannelPacket(regShortText));
    EXPECT_FALSE(media::readChannelPacket(Packet{0xFE}));

    // A relay text longer than the channel keeps is cut to its buffer.
    Packet longText = {0xFC, 0x00, 0x08};  // 2048 bytes, little-endian
    // All the claimed bytes are present, so the length check passes and the capacity alone decides
    // the cut.
    longText.resize(3 + 2048, 'x');
    EXPECT_EQ(media::readRelayText(longText)->size(), media::kRelayTextCapacity);
    EXPECT_EQ(*media::readRelayText(Packet{0xFB, 2, 0, 'o', 'k'}), "ok");
}

TEST(MediaControlPacket, StrictRegisterReplyChecks) {
    auto reply = [](std::uint32_t seq, std::uint8_t status) {
        Packet p = {0xFE, static_cast<std::uint8_t>(seq >> 24), static_cast<std::uint8_t>(seq >> 16),
                    static_cast<std::uint8_t>(seq >> 8), static_cast<std::uint8_t>(seq), status, 0};
        p.push_back(xorOf(p, p.size()));
        return p;
    };
    Packet bad = reply(9, 0);
    bad.back() ^= 1;
    using C = media::RegisterReplyCheck;
    EXPECT_EQ(media::checkRegisterReply(reply(9, 0), 9), C::Ok);
    // The last byte is the right XOR of the six before it (0xFE ^ 9 = 0xF7), so the length is all
    // that is wrong.
    EXPECT_EQ(media::checkRegisterReply(Packet{0xFE, 0, 0, 0, 9, 0, 0xF7}, 9), C::TooShort);
    EXPECT_EQ(media::checkRegisterReply(bad, 9), C::BadChecksum);
    EXPECT_EQ(media::checkRegisterReply(reply(8, 0), 9), C::WrongSequence);
    EXPECT_EQ(media::checkRegisterReply(reply(9, 1), 9), C::Refused);
    // The audio and video receivers read only the status, whatever sequence and checksum.
    EXPECT_EQ(media::readReply(bad)->status, 0);
}

TEST(MediaControlPacket, ProbeDelayWrapsInUnsigned32Bits) {
    EXPECT_EQ(media::oneWayDelay(1200, 1000), 100u);
    // Half the round trip, subtracted in 32 bits before halving: 100 - 0xFFFFFF9C is 200, which
    // gives 100.
    EXPECT_EQ(media::oneWayDelay(100, 0xFFFFFF9Cu), 100u);  // the clock wrapped in flight
}

TEST(MediaControlPacket, DemultiplexingPerReceiver) {
    using K = media::Kind;
    Packet rtp96(13, 0);
    rtp96[0] = 0x80;
    // The marker shares this byte with the payload type, so it must be masked off before the
    // comparison with 96.
    rtp96[1] = 96 | 0x80;  // marker bit set
    Packet rtp96Short(rtp96.begin(), rtp96.end() - 1);
    Packet rtp120 = rtp96;
    rtp120[1] = 120;
    Packet fc60 = rtp96;
    fc60[0] = 0xFC;
    fc60[1] = 96;
    const struct {
        Packet d;
        // The two audio columns are classifyAudio's flag as true and as false. Without it a
        // control type such as 0xFE counts as media, while the delay probe keeps its meaning.
        K video, audioRelay, audioDirect, relay;
    } cases[] = {
        {rtp96, K::Rtp, K::Rtp, K::Rtp, K::Drop},
        {rtp96Short, K::Drop, K::Rtp, K::Rtp, K::Drop},  // 12 bytes: not video media
        {rtp120, K::Drop, K::Rtp, K::Rtp, K::Drop},
        {fc60, K::Drop, K::RelayText, K::Rtp, K::QuitConference},
        {{0xFA, 1, 2, 3, 4, 5, 6, 7, 8}, K::DelayProbe, K::DelayProbe, K::DelayProbe, K::Drop},
        {{0xFB, 0, 1, 0, 1}, K::ResendRequest, K::RelayText, K::Rtp, K::Drop},
        {{0xFD, 0, 0, 0, 1, 0}, K::Drop, K::FloorAck, K::Rtp, K::Drop},
        {{0xFE, 0, 0, 0, 1, 0}, K::RegisterReply, K::RegisterReply, K::Rtp, K::RegisterReply},
        {{0xFF, 0, 0, 0, 1, 1}, K::HeartbeatReply, K::HeartbeatReply, K::Rtp, K::HeartbeatReply},
        {{0xF7, 0}, K::Drop, K::Rtp, K::Rtp, K::RelayWrap},
        {{}, K::Drop, K::Drop, K::Drop, K::Drop},
    };
    for (const auto& c : cases) {
        const int first = c.d.empty() ? -1 : c.d[0];
        EXPECT_EQ(media::classifyVideo(c.d), c.video) << first;
        EXPECT_EQ(media::classifyAudio(c.d, true), c.audioRelay) << first;
        EXPECT_EQ(media::classifyAudio(c.d, false), c.audioDirect) << first;
        EXPECT_EQ(media::classifyRelay(c.d), c.relay) << first;
    }
}

}  // namespace
