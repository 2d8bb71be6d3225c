#include <gtest/gtest.h>

#include <optional>

#include "VideoSessionFixture.h"
#include "platform/Clock.h"
#include "voice/media/MediaClock.h"
#include "voice/media/MediaControlPacket.h"

namespace videosession {

using namespace videotest;
using video::VideoWrapper;

// One session talking to a loopback socket that plays its peer (or its media server), on a
// manual clock: the test moves the time and waits for the jitter pass that ran at it.
class SessionHarness {
public:
    explicit SessionHarness(bool relay = false, int channelId = 3, std::string rcode = "", int bitrate = 400) {
        session = view.open(loopbackSession(peer.port(), "conf-1", channelId, std::move(rcode), relay, bitrate));
        if (!session) return;
        deliveries.bind(*session);
        session->Start();
    }
    ~SessionHarness() {
        if (session) session->Stop();
    }

    void send(const std::vector<std::uint16_t>& seqs) {
        const auto before = session->counters().rtpFiled;
        for (auto s : seqs) peer.sendTo(session->localPort(), rtpPacket(s));
        EXPECT_TRUE(waitUntil([&] { return session->counters().rtpFiled >= before + seqs.size(); }));
    }
    // Moves the clock and waits for a jitter pass at the new time.
    void tick(int ms) {
        clock->advance(std::chrono::milliseconds(ms));
        const std::uint32_t target = media::media_now_ms();
        EXPECT_TRUE(waitUntil([&] { return session->counters().lastQosPassMs == target; })) << "no pass at +" << ms;
    }
    // The next datagram of the given type from the session.
    std::optional<std::vector<std::uint8_t>> next(std::uint8_t type, UdpProbe* from = nullptr) {
        UdpProbe& s = from ? *from : peer;
        while (auto d = s.receive(std::chrono::seconds(5)))
            if (!d->bytes.empty() && d->bytes[0] == type) return d->bytes;
        return std::nullopt;
    }
    std::optional<std::vector<std::uint8_t>> nextRtp() {
        while (auto d = peer.receive(std::chrono::seconds(5)))
            if (d->bytes.size() >= 12 && (d->bytes[0] & 0xC0) == 0x80) return d->bytes;
        return std::nullopt;
    }

    platform::ScopedManualClock clock;
    UdpProbe peer;
    ViewRecord view;
    DeliveryRecord deliveries;
    std::unique_ptr<VideoWrapper> session;
};

std::vector<std::uint16_t> seqs(std::initializer_list<std::uint16_t> s) { return s; }

// Packets 1, 2, 4, 5: 1 and 2 go on at once; 3 is asked for once the packet after it has
// waited more than 50 ms; when it comes, 3, 4 and 5 follow in order.
TEST(VideoSessionJitter, AGapIsAskedForAfterFiftyMillisecondsAndFilledInOrder) {
    SessionHarness h;
    ASSERT_TRUE(h.session);
    h.send({1, 2, 4, 5});
    h.tick(20);
    EXPECT_EQ(h.deliveries.get(), seqs({1, 2}));
    h.tick(30);  // the packet after the gap has waited 50 ms
    EXPECT_EQ(h.session->counters().resendRequests, 0u);
    h.tick(21);
    EXPECT_EQ(h.session->counters().resendRequests, 1u);
    const auto request = h.next(media::kResendRequestType);
    ASSERT_TRUE(request);
    EXPECT_EQ(*request, (std::vector<std::uint8_t>{0xFB, 0, 3, 0, 3}));
    h.send({3});
    h.tick(20);
    EXPECT_EQ(h.deliveries.get(), seqs({1, 2, 3, 4, 5}));
    EXPECT_EQ(h.session->counters().resendRequests, 1u);
}

// The peer starts its video again (a new RTP source, numbered afresh): the window starts again
// at its first packet, wherever its numbers fall; the old source's are not waited for.
TEST(VideoSessionJitter, ANewSourceStartsTheWindowAgain) {
    for (const std::uint16_t first : {std::uint16_t(50), std::uint16_t(130)}) {  // behind the head, ahead of it
        SessionHarness h;
        ASSERT_TRUE(h.session);
        h.send({100, 101, 102});
        h.tick(20);
        const auto before = h.session->counters().rtpFiled;
        for (std::uint16_t s = first; s < first + 3; ++s) h.peer.sendTo(h.session->localPort(), rtpPacket(s, 0x11, 5));
        ASSERT_TRUE(waitUntil([&] { return h.session->counters().rtpFiled >= before + 3; }));
        h.tick(20);
        EXPECT_EQ(h.deliveries.get(), seqs({100, 101, 102, first, std::uint16_t(first + 1), std::uint16_t(first + 2)}))
            << "new source from " << first;
        // A late packet of the old source neither restarts the window nor waits in it.
        h.send({103});
        const std::uint16_t next = first + 3;
        h.peer.sendTo(h.session->localPort(), rtpPacket(next, 0x11, 5));
        ASSERT_TRUE(waitUntil([&] { return h.session->counters().rtpFiled >= before + 5; }));
        h.tick(20);
        EXPECT_EQ(h.deliveries.get(),
                  seqs({100, 101, 102, first, std::uint16_t(first + 1), std::uint16_t(first + 2), next}))
            << "new source from " << first;
        EXPECT_EQ(h.session->counters().resendRequests, 0u);
    }
}

// A packet that never comes is asked for 4 times, at the waits of the table; once the head
// packet has waited more than 1000 ms the window moves past the gap. The jitter loop runs
// every 20 ms: each step below is a pass at that time, just at or 21 ms past a limit.
TEST(VideoSessionJitter, AMissingPacketIsAskedForFourTimesThenGivenUp) {
    SessionHarness h;
    ASSERT_TRUE(h.session);
    h.send({1, 2, 4, 5});
    const struct {
        int at;  // ms after the packets arrived
        std::uint64_t requests;
        std::vector<std::uint16_t> delivered;
    } steps[] = {
        {50, 0, {1, 2}},   {71, 1, {1, 2}},   {200, 1, {1, 2}},  {221, 2, {1, 2}},        {400, 2, {1, 2}},
        {421, 3, {1, 2}},  {650, 3, {1, 2}},  {671, 4, {1, 2}},  {1000, 4, {1, 2}},       {1021, 4, {1, 2, 4, 5}},
        {1500, 4, {1, 2, 4, 5}},
    };
    int now = 0;
    for (const auto& s : steps) {
        h.tick(s.at - now);
        now = s.at;
        EXPECT_EQ(h.session->counters().resendRequests, s.requests) << "at " << s.at;
        EXPECT_EQ(h.deliveries.get(), s.delivered) << "at " << s.at;
    }
    for (int i = 0; i < 4; ++i) {
        const auto request = h.next(media::kResendRequestType);
        ASSERT_TRUE(request);
        EXPECT_EQ(*request, (std::vector<std::uint8_t>{0xFB, 0, 3, 0, 3}));
    }
}

// Orders that need no resend: what the player gets, in order.
TEST(VideoSessionJitter, PacketsAreHandedOnInSequenceOrder) {
    const struct {
        const char* what;
        std::vector<std::uint16_t> sent, delivered;
    } cases[] = {
        {"wrap", {65534, 65535, 0, 1}, {65534, 65535, 0, 1}},
        {"reordered", {10, 12, 11, 13}, {10, 11, 12, 13}},
        {"doubled", {10, 11, 11, 12}, {10, 11, 12}},
        {"late after its turn", {10, 11, 12, 11, 13}, {10, 11, 12, 13}},
        // 2000 ahead of the head: the window starts again there.
        {"far ahead", {10, 11, 2011, 2012, 2013}, {10, 11, 2011, 2012, 2013}},
        {"far behind", {5000, 5001, 3000, 3001}, {5000, 5001, 3000, 3001}},
    };
    for (const auto& c : cases) {
        SessionHarness h;
        ASSERT_TRUE(h.session);
        for (auto s : c.sent) {
            h.send({s});
            h.tick(20);
        }
        EXPECT_EQ(h.deliveries.get(), c.delivered) << c.what;
        EXPECT_EQ(h.session->counters().resendRequests, 0u) << c.what;
    }
}

// The loss count is published at every sequence number divisible by 100; a wrap is no loss.
TEST(VideoSessionJitter, LossIsCountedPerHundredSequenceNumbers) {
    SessionHarness h;
    ASSERT_TRUE(h.session);
    std::vector<std::uint16_t> run;
    for (std::uint32_t s = 65490; s <= 65536 + 100; ++s)
        if (s != 65536 + 50 && s != 65536 + 51 && s != 65536 + 70) run.push_back(static_cast<std::uint16_t>(s));
    std::vector<std::uint16_t> upToZero(run.begin(), run.begin() + 47);  // 65490 .. 0
    ASSERT_EQ(upToZero.back(), 0);
    h.send(upToZero);
    EXPECT_EQ(h.session->lostPer100(), 0u);
    h.send(std::vector<std::uint16_t>(run.begin() + 47, run.end() - 1));
    EXPECT_EQ(h.session->lostPer100(), 0u);  // not published before 100
    h.send({100});
    EXPECT_EQ(h.session->lostPer100(), 2u);  // 49 -> 52 and 69 -> 71
}

// The peer asks for packets again: each one still in the history goes out as first sent;
// reversed, oversized and foreign requests are ignored.
TEST(VideoSessionResend, RequestsAreServedFromTheSendHistory) {
    SessionHarness h;
    ASSERT_TRUE(h.session);
    std::vector<std::vector<std::uint8_t>> sent;
    for (int i = 0; i < 5; ++i) {
        const std::uint8_t nal[] = {0x41, static_cast<std::uint8_t>(i), 0x55, 0x66};
        h.session->SendNal(nal, sizeof nal, true);
        auto p = h.nextRtp();
        ASSERT_TRUE(p);
        sent.push_back(*p);
    }
    const std::uint16_t first = static_cast<std::uint16_t>(sent[0][2] << 8 | sent[0][3]);
    UdpProbe stranger;
    const struct {
        const char* what;
        std::uint16_t from, to;
        bool foreign;
        int answered;  // index into sent, -1 none
    } cases[] = {
        {"one", std::uint16_t(first + 2), std::uint16_t(first + 2), false, 2},
        {"reversed", std::uint16_t(first + 4), std::uint16_t(first + 1), false, -1},
        {"wider than the history", first, std::uint16_t(first + 1024), false, -1},
        {"from a stranger", std::uint16_t(first + 1), std::uint16_t(first + 1), true, -1},
        {"never sent", std::uint16_t(first + 9), std::uint16_t(first + 9), false, -1},
    };
    const auto marker = media::buildResendRequest(first + 4, first + 4);
    for (const auto& c : cases) {
        const auto served = h.session->counters().resendsServed;
        const auto request = media::buildResendRequest(c.from, c.to);
        (c.foreign ? stranger : h.peer)
            .sendTo(h.session->localPort(), std::vector<std::uint8_t>(request.begin(), request.end()));
        // A request known to be answered follows: the first packet back tells what the case did.
        h.peer.sendTo(h.session->localPort(), std::vector<std::uint8_t>(marker.begin(), marker.end()));
        if (c.answered >= 0) {
            auto p = h.nextRtp();
            ASSERT_TRUE(p) << c.what;
            EXPECT_EQ(*p, sent[static_cast<std::size_t>(c.answered)]) << c.what;
        }
        auto p = h.nextRtp();
        ASSERT_TRUE(p) << c.what;
        EXPECT_EQ(*p, sent[4]) << c.what;
        EXPECT_TRUE(waitUntil([&] { return h.session->counters().resendsServed == served + (c.answered >= 0 ? 2 : 1); }))
            << c.what;
    }
}

// The session's own probes measure the delay when they come back; the peer's go back
// unchanged; a probe with our id but a send time we never used is ignored.
TEST(VideoSessionProbes, OwnProbesSetTheDelayAndThePeersAreEchoed) {
    SessionHarness h;
    ASSERT_TRUE(h.session);
    std::vector<std::vector<std::uint8_t>> burst;
    for (int i = 0; i < VideoWrapper::kProbesPerPass; ++i) {
        auto p = h.next(media::kDelayProbeType);
        ASSERT_TRUE(p);
        burst.push_back(*p);
    }
    EXPECT_EQ(burst.front(), burst.back());
    const auto own = media::readDelayProbe(burst.front());
    ASSERT_TRUE(own);
    EXPECT_EQ(own->sendTimeMs, media::media_now_ms());

    const auto theirs = media::buildDelayProbe(own->probeId ^ 0x5A5A5A5A, 77);
    h.peer.sendTo(h.session->localPort(), std::vector<std::uint8_t>(theirs.begin(), theirs.end()));
    const auto echoed = h.next(media::kDelayProbeType);
    ASSERT_TRUE(echoed);
    EXPECT_EQ(*echoed, std::vector<std::uint8_t>(theirs.begin(), theirs.end()));

    h.clock->advance(std::chrono::milliseconds(100));
    const auto forged = media::buildDelayProbe(own->probeId, own->sendTimeMs - 9000);
    h.peer.sendTo(h.session->localPort(), std::vector<std::uint8_t>(forged.begin(), forged.end()));
    h.peer.sendTo(h.session->localPort(), burst.front());
    ASSERT_TRUE(waitUntil([&] { return h.session->counters().ownProbesReturned == 1; }));
    EXPECT_EQ(h.session->timeDelay(), 50u);
    const auto c = h.session->counters();
    EXPECT_EQ(c.peerProbesEchoed, 1u);
    EXPECT_GE(c.dropped, 1u);
}

TEST(VideoSessionStatistics, ArrivalRateAndBitrateDecisions) {
    EXPECT_EQ(VideoWrapper::arrivalRate(100, 100), 100u);
    EXPECT_EQ(VideoWrapper::arrivalRate(70, 100), 70u);
    EXPECT_EQ(VideoWrapper::arrivalRate(37, 0), 37u);  // no peer probe: the raw count
    const struct {
        std::uint32_t rate, delay;
        video::BitrateStep step;
    } cases[] = {
        {99, 299, video::BitrateStep::Up},    {100, 300, video::BitrateStep::Keep},
        {75, 151, video::BitrateStep::Down},  {90, 601, video::BitrateStep::Down},
        {90, 600, video::BitrateStep::Keep},  {70, 0, video::BitrateStep::Down},
        {71, 150, video::BitrateStep::Keep},  {85, 301, video::BitrateStep::Down},
        {86, 301, video::BitrateStep::Keep},  {80, 151, video::BitrateStep::Down},
    };
    for (const auto& c : cases) EXPECT_EQ(VideoWrapper::adaptStep(c.rate, c.delay), c.step) << c.rate << "/" << c.delay;
}

// Every fifth statistics pass decides. With no probe back the rate is 0 and, when adaptation is
// on, the encoder steps down; with adaptation off it keeps its bitrate. A peer that returns
// every probe at once and sends as many of its own gives rate 100 and delay 0: a step up.
TEST(VideoSessionStatistics, TheFifthPassStepsTheEncoderWhenAdaptive) {
    const struct {
        bool adaptive, peerAnswers;
        int from, to;
        std::uint32_t rate;
    } cases[] = {{false, false, 400, 400, 0}, {true, false, 400, 266, 0}, {true, true, 200, 300, 100}};
    for (const auto& c : cases) {
        video::setVideoAdaptive(c.adaptive);
        SessionHarness h(false, 3, "", c.from);
        ASSERT_TRUE(h.session);
        for (int pass = 1; pass <= 5; ++pass) {
            // This pass's burst (the echoes of the peer's own probes come back too: skipped).
            std::vector<std::uint8_t> own;
            for (int i = 0; i < VideoWrapper::kProbesPerPass;) {
                auto p = h.next(media::kDelayProbeType);
                ASSERT_TRUE(p);
                if (media::readDelayProbe(*p)->probeId == 0x01020304) continue;
                own = *p;
                ++i;
            }
            if (c.peerAnswers) {
                const auto theirs = media::buildDelayProbe(0x01020304, 5);
                const auto before = h.session->counters();
                for (int i = 0; i < VideoWrapper::kProbesPerPass; ++i) {
                    h.peer.sendTo(h.session->localPort(), own);
                    h.peer.sendTo(h.session->localPort(), std::vector<std::uint8_t>(theirs.begin(), theirs.end()));
                }
                ASSERT_TRUE(waitUntil([&] {
                    const auto now = h.session->counters();
                    return now.ownProbesReturned == before.ownProbesReturned + 20 &&
                           now.peerProbesEchoed == before.peerProbesEchoed + 20;
                }));
            }
            h.clock->advanceSeconds(1);
            ASSERT_TRUE(waitUntil([&] { return h.session->counters().statisticsPasses == std::uint64_t(pass); }));
            EXPECT_EQ(h.session->encoder().bitrate(), pass < 5 ? c.from : c.to) << pass;
        }
        EXPECT_EQ(h.session->counters().arrivalRate, c.rate);
        EXPECT_EQ(h.session->timeDelay(), 0u);
    }
    video::setVideoAdaptive(false);
}

// A relayed call registers with the media server (every second while unregistered), beats
// every 10 s, encodes nothing before a register reply with status 0, registers again after a
// heartbeat reply with status 1, and leaves with QuitConference.
TEST(VideoSessionRelay, RegistersBeatsAndQuits) {
    SessionHarness h(true, 7, "abc");
    ASSERT_TRUE(h.session);
    const auto reg = h.next(media::kRegisterType);
    ASSERT_TRUE(reg);
    const auto read = media::readChannelPacket(*reg);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->conferenceId, "conf-1");
    EXPECT_EQ(read->channelId, 7u);
    EXPECT_EQ(read->rcode, "abc");
    EXPECT_EQ(read->sequence, 0u);
    const auto beat = h.next(media::kHeartbeatType);
    ASSERT_TRUE(beat);
    EXPECT_EQ(*beat, (std::vector<std::uint8_t>{0xFF, 0, 0, 0, 0}));

    const Picture grey(480 * 640 * 3 / 2, 0x80);
    h.session->DeliverYUV(grey.data(), grey.size(), 640, 480);
    EXPECT_EQ(h.session->counters().framesEncoded, 0u);

    // One at the start, one as the loop's first second begins, then one a second.
    ASSERT_TRUE(waitUntil([&] { return h.session->counters().registersSent == 2; }));
    h.clock->advanceSeconds(1);
    ASSERT_TRUE(waitUntil([&] { return h.session->counters().registersSent == 3; }));

    const std::vector<std::uint8_t> ok = {0xFE, 0, 0, 0, 0, 0, 0, 0xFE};
    UdpProbe stranger;
    stranger.sendTo(h.session->localPort(), ok);
    h.peer.sendTo(h.session->localPort(), rtpPacket(1));  // read after the stranger's reply
    ASSERT_TRUE(waitUntil([&] { return h.session->counters().rtpFiled == 1; }));
    EXPECT_FALSE(h.session->registered());

    h.peer.sendTo(h.session->localPort(), ok);
    ASSERT_TRUE(waitUntil([&] { return h.session->registered(); }));
    h.session->DeliverYUV(grey.data(), grey.size(), 640, 480);
    EXPECT_EQ(h.session->counters().framesEncoded, 1u);
    EXPECT_TRUE(h.nextRtp());

    h.peer.sendTo(h.session->localPort(), std::vector<std::uint8_t>{0xFF, 0, 0, 0, 0, 1, 0});
    ASSERT_TRUE(waitUntil([&] { return !h.session->registered(); }));
    EXPECT_EQ(h.session->counters().registersSent, 3u);
    h.clock->advanceSeconds(1);
    ASSERT_TRUE(waitUntil([&] { return h.session->counters().registersSent == 4; }));

    h.session->Stop();
    const auto quit = h.next(media::kQuitConferenceType);
    ASSERT_TRUE(quit);
    const auto q = media::readChannelPacket(*quit);
    ASSERT_TRUE(q);
    EXPECT_EQ(q->conferenceId, "conf-1");
    EXPECT_EQ(q->channelId, 7u);
}

// Datagrams of no use are dropped: short RTP, another payload type, control types the session
// does not read, and anything from another address.
TEST(VideoSessionReceive, DatagramsOfNoUseAreDropped) {
    SessionHarness h;
    ASSERT_TRUE(h.session);
    auto shortRtp = rtpPacket(5);
    shortRtp.resize(12);
    auto otherType = rtpPacket(5);
    otherType[1] = 0x80 | 97;
    UdpProbe stranger;
    const std::vector<std::vector<std::uint8_t>> junk = {
        shortRtp, otherType, {0xFC, 0x66, 0, 0, 0, 0}, {0xFD, 0, 0, 0, 0, 0}, {0xF7}, {}};
    for (const auto& j : junk) h.peer.sendTo(h.session->localPort(), j);
    stranger.sendTo(h.session->localPort(), rtpPacket(5));
    std::vector<std::uint8_t> tooLong = rtpPacket(5);
    tooLong.resize(VideoWrapper::kMaxDatagram + 1);
    h.peer.sendTo(h.session->localPort(), tooLong);
    h.send({6});
    EXPECT_EQ(h.session->counters().rtpFiled, 1u);
    EXPECT_EQ(h.deliveries.get(), seqs({6}));
    EXPECT_EQ(h.session->counters().dropped, junk.size() - 1 + 2);  // the empty datagram is not read
}

}  // namespace videosession
