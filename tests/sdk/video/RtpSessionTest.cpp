#include <gtest/gtest.h>

#include <sys/uio.h>

#include <string>
#include <vector>

#include "UdpProbe.h"
#include "platform/Clock.h"
#include "voice/videocodec/rtp/net_udp.h"
#include "voice/videocodec/rtp/rtp.h"

namespace {

using videotest::UdpProbe;
using Bytes = std::vector<std::uint8_t>;

struct Session {
    video::rtp* s = nullptr;
    std::vector<video::RtpEvent> events;
    Session(std::uint16_t remotePort, int ttl = 15) {
        s = video::rtp_session_open(
            "127.0.0.1", 0, remotePort, ttl,
            [this](video::rtp*, const video::RtpEvent& e) { events.push_back(e); }, nullptr, 100.0);
    }
    ~Session() { video::rtp_session_done(s); }
    int send(const Bytes& payload, bool marker = false, std::uint32_t ts = 0) {
        const iovec piece{const_cast<std::uint8_t*>(payload.data()), payload.size()};
        return video::rtp_send_packet(s, ts, 96, marker, 0, nullptr, &piece, 1, nullptr);
    }
    bool saw(video::RtpEventType type, std::uint32_t ssrc) const {
        for (const auto& e : events)
            if (e.type == type && e.ssrc == ssrc) return true;
        return false;
    }
};

Bytes be32(std::uint32_t v) { return {Bytes::value_type(v >> 24), Bytes::value_type(v >> 16), Bytes::value_type(v >> 8), Bytes::value_type(v)}; }

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(RtpSession, TtlIsCappedAndANegativeOneRefused) {
    UdpProbe peer;
    const struct {
        int ttl;
        bool opens;
        int stored;
    } cases[] = {{200, true, 127}, {127, true, 127}, {15, true, 15}, {0, true, 0}, {-1, false, 0}};
    for (const auto& c : cases) {
        Session s(peer.port(), c.ttl);
        EXPECT_EQ(s.s != nullptr, c.opens) << c.ttl;
        if (s.s) {
            EXPECT_EQ(video::rtp_ttl(s.s), c.stored) << c.ttl;
        }
    }
    EXPECT_EQ(video::rtp_session_open("no such host.invalid", 0, peer.port(), 15, nullptr, nullptr, 100.0), nullptr);
}

// The header as RFC 3550 lays it out; the history slot holds the bytes that went out.
TEST(RtpSession, SendsTheHeaderAndKeepsThePacketInItsHistorySlot) {
    UdpProbe peer;
    Session s(peer.port());
    ASSERT_NE(s.s, nullptr);
    EXPECT_TRUE(s.saw(video::RtpEventType::SourceCreated, video::rtp_my_ssrc(s.s)));
    EXPECT_NE(video::rtp_cname(s.s).find('@'), std::string::npos);
    const std::uint16_t seq = video::rtp_next_seq(s.s);
    const std::uint32_t ssrc = video::rtp_my_ssrc(s.s);
    const Bytes payload = {0x65, 1, 2, 3, 4};
    EXPECT_EQ(s.send(payload, true, 0x01020304), 17);
    auto got = peer.receive();
    ASSERT_TRUE(got);
    const Bytes expected = cat({{0x80, 0x80 | 96, Bytes::value_type(seq >> 8), Bytes::value_type(seq)},
                                be32(0x01020304), be32(ssrc), payload});
    EXPECT_EQ(got->bytes, expected);
    const auto& slot = video::rtp_history_slot(s.s, seq);
    EXPECT_TRUE(slot.used);
    EXPECT_EQ(slot.seq, seq);
    EXPECT_EQ(Bytes(slot.packet, slot.packet + slot.length), expected);
    EXPECT_EQ(video::rtp_next_seq(s.s), static_cast<std::uint16_t>(seq + 1));
    EXPECT_EQ(video::rtp_packets_sent(s.s), 1u);
    EXPECT_EQ(video::rtp_bytes_sent(s.s), 17u);
    EXPECT_TRUE(video::rtp_we_sent(s.s));

    // CSRCs and a header extension go between the SSRC and the payload.
    const std::uint32_t csrc[2] = {0xAABBCCDD, 0x11223344};
    const std::uint32_t words[1] = {0xCAFEBABE};
    const video::RtpExtension ext{0xBEDE, words, 1};
    const iovec pieces[2] = {{const_cast<std::uint8_t*>(payload.data()), 2}, {const_cast<std::uint8_t*>(payload.data()) + 2, 3}};
    EXPECT_EQ(video::rtp_send_packet(s.s, 7, 96, 0, 2, csrc, pieces, 2, &ext), 12 + 8 + 8 + 5);
    got = peer.receive();
    ASSERT_TRUE(got);
    const std::uint16_t seq2 = static_cast<std::uint16_t>(seq + 1);
    EXPECT_EQ(got->bytes, cat({{0x92, 96, Bytes::value_type(seq2 >> 8), Bytes::value_type(seq2)}, be32(7), be32(ssrc),
                               be32(0xAABBCCDD), be32(0x11223344), {0xBE, 0xDE, 0x00, 0x01}, be32(0xCAFEBABE), payload}));

    // A packet the history cannot hold whole is refused, not cut.
    const Bytes huge(2048 - 11, 0x41);
    EXPECT_EQ(s.send(huge), -1);
    EXPECT_EQ(video::rtp_next_seq(s.s), static_cast<std::uint16_t>(seq + 2));
}

// 1025 packets: the slot of the first sequence number holds the 1025th; a resend asks the
// history and gets back exactly what went out, or nothing for a packet written over.
TEST(RtpSession, HistoryAnswersResendsUntilTheSlotIsWrittenOver) {
    UdpProbe peer;
    Session s(peer.port());
    ASSERT_NE(s.s, nullptr);
    const std::uint16_t first = video::rtp_next_seq(s.s);
    std::vector<Bytes> sent;
    for (int i = 0; i < 1025; ++i) {
        Bytes p = {0x41, Bytes::value_type(i), Bytes::value_type(i >> 8)};
        ASSERT_GT(s.send(p), 0);
        auto got = peer.receive();
        ASSERT_TRUE(got) << i;
        sent.push_back(got->bytes);
    }
    const auto& slot = video::rtp_history_slot(s.s, first);
    EXPECT_EQ(slot.seq, static_cast<std::uint16_t>(first + 1024));
    EXPECT_EQ(Bytes(slot.packet, slot.packet + slot.length), sent[1024]);

    const std::uint16_t last = static_cast<std::uint16_t>(first + 1024);
    if (first <= last) {  // a range that wraps past 65535 is a "first > last" request
        EXPECT_EQ(video::rtp_resend_from_history(s.s, first, first), 0);  // gave up: written over
        EXPECT_EQ(video::rtp_resend_from_history(s.s, static_cast<std::uint16_t>(last - 2), last), 3);
        for (int i = 1022; i <= 1024; ++i) {
            auto got = peer.receive();
            ASSERT_TRUE(got);
            EXPECT_EQ(got->bytes, sent[std::size_t(i)]) << i;
        }
    }
    EXPECT_EQ(video::rtp_resend_from_history(s.s, 10, 9), 0);
    EXPECT_EQ(video::rtp_packets_sent(s.s), 1025u);
}

// Nothing sent: a silent goodbye. One packet sent: the 16-byte RR + BYE compound, from the
// control socket's own (ephemeral) port to the remote data port + 1.
TEST(RtpSession, GoodbyeIsSilentBeforeTheFirstPacketAndAnRrByeCompoundAfter) {
    UdpProbe data;
    UdpProbe control(static_cast<std::uint16_t>(data.port() + 1));
    if (!control.bound()) GTEST_SKIP() << "the port after the data port is taken";
    {
        Session s(data.port());
        ASSERT_NE(s.s, nullptr);
        video::rtp_send_bye_reconsidered(s.s);
    }
    const Bytes marker = {0xEE};
    data.sendTo(control.port(), marker);  // arrives first when the session sent nothing
    auto got = control.receive();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->bytes, marker);

    Session s(data.port());
    ASSERT_NE(s.s, nullptr);
    ASSERT_GT(s.send({0x41, 0}), 0);
    video::rtp_send_bye_reconsidered(s.s);
    got = control.receive();
    ASSERT_TRUE(got);
    const std::uint32_t ssrc = video::rtp_my_ssrc(s.s);
    EXPECT_EQ(got->bytes, cat({{0x80, 0xC9, 0x00, 0x01}, be32(ssrc), {0x81, 0xCB, 0x00, 0x01}, be32(ssrc)}));
    EXPECT_EQ(got->fromPort, video::udp_local_port(video::rtp_get_control_socket(s.s)));
    EXPECT_NE(got->fromPort, 55);
    // The goodbye is processed as if received: the own source saw its BYE.
    EXPECT_TRUE(s.saw(video::RtpEventType::BYE, ssrc));
    EXPECT_TRUE(s.saw(video::RtpEventType::RR, ssrc));
    EXPECT_DOUBLE_EQ(video::rtp_avg_rtcp_size(s.s), 16 + 28);
    EXPECT_EQ(s.send({0x41}), 13);  // a goodbye without reconsideration does not stop sending
}

// The compound-packet checks of RFC 3550 A.2, each against a packet that breaks one rule.
TEST(RtpSession, RtcpCompoundChecks) {
    UdpProbe peer;
    Session s(peer.port());
    ASSERT_NE(s.s, nullptr);
    const Bytes rr = cat({{0x80, 0xC9, 0x00, 0x01}, be32(0x01020304)});
    const Bytes bye = cat({{0x81, 0xCB, 0x00, 0x01}, be32(0x01020304)});
    const Bytes sdes = cat({{0x81, 0xCA, 0x00, 0x02}, be32(0x01020304), {1, 1, 'x', 0}});
    const struct {
        const char* what;
        Bytes packet;
        bool valid;
    } cases[] = {
        {"RR alone", rr, true},
        {"RR, SDES, BYE", cat({rr, sdes, bye}), true},
        {"not a multiple of 4", cat({rr, {0}}), false},
        {"version 1 first", cat({{0x40, 0xC9, 0x00, 0x01}, be32(1)}), false},
        {"padding on first", cat({{0xA0, 0xC9, 0x00, 0x01}, be32(1), bye}), false},
        {"starts with BYE", bye, false},
        {"version 0 in second", cat({rr, {0x01, 0xCB, 0x00, 0x01}, be32(1)}), false},
        {"padding before last", cat({rr, {0xA1, 0xCB, 0x00, 0x01}, be32(1), bye}), false},
        {"length too long", cat({{0x80, 0xC9, 0x00, 0x02}, be32(1)}), false},
        {"length too short", cat({{0x80, 0xC9, 0x00, 0x00}, be32(1)}), false},
        {"unknown type after RR", cat({rr, {0x80, 0xD0, 0x00, 0x00}}), true},
    };
    int invalid = 0;
    for (const auto& c : cases) {
        EXPECT_EQ(video::rtp_process_rtcp(s.s, c.packet.data(), c.packet.size()), c.valid) << c.what;
        if (!c.valid) ++invalid;
    }
    EXPECT_EQ(video::rtp_invalid_rtcp_count(s.s), invalid);
}

// Another source's SR makes it a member and a sender; housekeeping runs at most once a second,
// drops a source 2 s after its BYE, and one silent for 5 intervals; stale reports time out.
TEST(RtpSession, HousekeepingTimesOutSourcesAndReports) {
    platform::ScopedManualClock clock;
    UdpProbe peer;
    Session s(peer.port());
    ASSERT_NE(s.s, nullptr);
    const std::uint32_t own = video::rtp_my_ssrc(s.s);
    auto sr = [&](std::uint32_t from) {
        return cat({{0x81, 0xC8, 0x00, 0x0C}, be32(from), be32(0), be32(0), be32(0), be32(0), be32(0), be32(own),
                    be32(0), be32(0), be32(0), be32(0), be32(0)});
    };
    const Bytes a = sr(0xA), b = sr(0xB);
    ASSERT_TRUE(video::rtp_process_rtcp(s.s, a.data(), a.size()));
    ASSERT_TRUE(video::rtp_process_rtcp(s.s, b.data(), b.size()));
    EXPECT_EQ(video::rtp_members(s.s), 3);
    EXPECT_TRUE(s.saw(video::RtpEventType::SR, 0xA));
    const Bytes byeB = cat({{0x80, 0xC9, 0x00, 0x01}, be32(0xB), {0x81, 0xCB, 0x00, 0x01}, be32(0xB)});
    ASSERT_TRUE(video::rtp_process_rtcp(s.s, byeB.data(), byeB.size()));
    EXPECT_TRUE(s.saw(video::RtpEventType::BYE, 0xB));

    clock->advanceSeconds(2.5);
    video::rtp_session_update(s.s);
    EXPECT_TRUE(s.saw(video::RtpEventType::SourceDeleted, 0xB));
    EXPECT_FALSE(s.saw(video::RtpEventType::SourceDeleted, 0xA));
    EXPECT_EQ(video::rtp_members(s.s), 2);

    const double interval = video::rtp_deterministic_interval(s.s);
    EXPECT_GE(interval, 2.5);  // the minimum, halved while initial
    clock->advanceSeconds(3 * interval + 0.5);
    video::rtp_session_update(s.s);
    EXPECT_TRUE(s.saw(video::RtpEventType::RRTimeout, 0xA));
    EXPECT_FALSE(s.saw(video::RtpEventType::SourceDeleted, 0xA));
    clock->advanceSeconds(2 * interval);
    video::rtp_session_update(s.s);
    EXPECT_TRUE(s.saw(video::RtpEventType::SourceDeleted, 0xA));
    EXPECT_EQ(video::rtp_members(s.s), 1);
    EXPECT_FALSE(s.saw(video::RtpEventType::SourceDeleted, own));
}

// Sending marks the session a sender; two intervals without RTP clear the mark.
TEST(RtpSession, WeSentClearsAfterTwoQuietIntervals) {
    platform::ScopedManualClock clock;
    UdpProbe peer;
    Session s(peer.port());
    ASSERT_NE(s.s, nullptr);
    ASSERT_GT(s.send({0x41}), 0);
    clock->advanceSeconds(1.5);
    video::rtp_session_update(s.s);
    EXPECT_TRUE(video::rtp_we_sent(s.s));  // 1.5 s is under any drawn interval (at least 1.03 s × 2)
    clock->advanceSeconds(2 * 2.5 * 1.5 / 1.21828 + 1);
    video::rtp_session_update(s.s);
    EXPECT_FALSE(video::rtp_we_sent(s.s));
}

}  // namespace
