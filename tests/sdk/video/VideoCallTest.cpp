#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "VideoSessionFixture.h"
#include "peers/relay/MediaRelay.h"
#include "voice/media/MediaControlPacket.h"
#include "voice/video/VideoClient.h"
#include "voice/voe/VoeLog.h"

namespace videocall {

using namespace videotest;
using video::VideoWrapper;

constexpr int kWidth = 480, kHeight = 640;
constexpr std::size_t kLuma = std::size_t(kWidth) * kHeight;
// As in the codec path's tests: a picture decoded from a broken reference falls below this.
constexpr double kMinPsnr = 45.0;

class VideoCallTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        char pattern[] = "/tmp/videocall-XXXXXX";
        dir_ = ::mkdtemp(pattern);
        source_ = makeSourceVideo(dir_, 4);
        pictures_ = readPictures(source_, 60);
    }
    static void TearDownTestSuite() { std::filesystem::remove_all(dir_); }
    // The statistics and heartbeat loops run five times faster here.
    void SetUp() override { video::setVideoSessionSecond(std::chrono::milliseconds(200)); }
    void TearDown() override {
        video::setVideoSessionSecond(std::chrono::seconds(1));
        video::setVideoAdaptive(false);
    }

    struct Party {
        ViewRecord view;
        std::unique_ptr<VideoWrapper> session;
        platform::VideoFileCamera camera;
        std::atomic<int> given{0};
        int limit = 50;  // pictures the camera gives (the file has 60 before it loops)

        int width = kWidth, height = kHeight, bitrate = 400;

        bool make(std::uint16_t remotePort, bool relay = false, std::string conferenceId = "call",
                  int channelId = 3, std::string rcode = "") {
            auto c = loopbackSession(remotePort, std::move(conferenceId), channelId, std::move(rcode), relay, bitrate);
            c.width = width;
            c.height = height;
            session = view.open(std::move(c));
            return session != nullptr;
        }
        // The camera hands its pictures turned a quarter, as the call screen does.
        void film(const std::string& source) {
            ASSERT_TRUE(camera.open(source, width, height, 15)) << camera.error();
            camera.start([this](const std::uint8_t* d, std::size_t n, int w, int h) {
                if (given >= limit) return;
                const auto before = session->counters().framesEncoded;
                session->DeliverYUV(d, n, h, w);
                if (session->counters().framesEncoded > before) ++given;
            });
        }
        void stop() {
            camera.stop();
            if (session) session->Stop();
        }
    };

    static inline std::filesystem::path dir_;
    static inline std::string source_;
    static inline std::vector<Picture> pictures_;
};

// Two sessions over a link that loses and reorders: pictures go both ways, gaps are asked for
// and served from the history, nothing is shown from a broken reference, and the readings make
// sense; pausing stops the encoder's input and resuming restarts it.
TEST_F(VideoCallTest, PicturesGoBothWaysThroughALossyLink) {
    ASSERT_EQ(pictures_.size(), 60u);
    LossyLink link;
    for (auto* d : {&link.aToB(), &link.bToA()}) {
        d->loss = 0.03;
        d->reorder = 0.03;
    }
    Party a, b;
    ASSERT_TRUE(a.make(link.portA()));
    ASSERT_TRUE(b.make(link.portB()));
    link.start(a.session->localPort(), b.session->localPort());
    a.session->Start();
    b.session->Start();
    a.film(source_);
    b.film(source_);
    const std::string jpeg = (dir_ / "remote.jpg").string();
    EXPECT_EQ(b.session->TakeRemotePicture(jpeg), 0);

    // Readings while the pictures flow.
    EXPECT_TRUE(waitUntil([&] { return a.session->localKbps() > 0 && b.session->remoteKbps() > 0; },
                          std::chrono::seconds(20)));
    EXPECT_TRUE(waitUntil([&] { return b.session->frameRate() > 0; }, std::chrono::seconds(20)));
    EXPECT_TRUE(waitUntil([&] { return a.session->counters().ownProbesReturned > 0; }, std::chrono::seconds(20)));
    EXPECT_LE(b.session->frameRate(), 16);
    EXPECT_LT(a.session->timeDelay(), 60000u);  // a reading, not a wrapped difference
    EXPECT_LE(b.session->lostPer100(), 100u);
    EXPECT_LT(a.session->localKbps(), 2000u);

    ASSERT_TRUE(waitUntil([&] { return a.given == a.limit && b.given == b.limit; }, std::chrono::seconds(30)));
    // A slow machine (a sanitizer build) gives up more gaps and shows fewer: every loss not
    // repaired in time costs the pictures up to the next key.
    ASSERT_TRUE(waitUntil([&] { return a.view.drawnCount() >= 10 && b.view.drawnCount() >= 10; },
                          std::chrono::seconds(90)));
    EXPECT_TRUE(waitUntil([&] { return std::filesystem::exists(jpeg) && std::filesystem::file_size(jpeg) > 0; }));
    EXPECT_EQ(b.session->width(), kWidth);
    EXPECT_EQ(b.session->height(), kHeight);

    // Pause and resume: pictures given while paused never reach the encoder. (A later picture
    // of the source, so that what B shows of it still matches.)
    const Picture& later = pictures_[55];
    const auto encoded = a.session->counters().framesEncoded;
    a.session->SetEncode(false);
    a.session->DeliverYUV(later.data(), later.size(), kHeight, kWidth);
    EXPECT_EQ(a.session->counters().framesEncoded, encoded);
    a.session->SetEncode(true);
    a.session->DeliverYUV(later.data(), later.size(), kHeight, kWidth);
    EXPECT_EQ(a.session->counters().framesEncoded, encoded + 1);

    a.stop();
    b.stop();
    link.stop();
    const auto ca = a.session->counters(), cb = b.session->counters();
    std::cout << "A drew " << a.view.drawnCount() << ", B drew " << b.view.drawnCount() << "; resends asked "
              << ca.resendRequests << "/" << cb.resendRequests << ", served " << ca.resendsServed << "/"
              << cb.resendsServed << "; dropped on the link " << link.aToB().dropped << "/" << link.bToA().dropped
              << "\n";
    EXPECT_GT(ca.resendRequests + cb.resendRequests, 0u);
    EXPECT_GT(ca.resendsServed + cb.resendsServed, 0u);
    for (auto* p : {&a, &b}) {
        std::lock_guard lock(p->view.m);
        EXPECT_EQ(p->view.sizes, (std::vector<std::pair<int, int>>{{kWidth, kHeight}}));
        const auto q = matchPsnr(p->view.drawn, pictures_, kLuma);
        ASSERT_FALSE(q.empty());
        EXPECT_GT(*std::min_element(q.begin(), q.end()), kMinPsnr);
    }
}

// The peer starts its video again at another size (a new session, a new RTP stream): the
// window starts again at its packets and the view is told the new size once.
TEST_F(VideoCallTest, APeerRestartingAtAnotherSizeIsToldToTheView) {
    LossyLink link;
    Party b;
    ASSERT_TRUE(b.make(link.portB()));
    const struct {
        int width, height;
    } sizes[] = {{288, 352}, {kWidth, kHeight}};
    std::vector<std::unique_ptr<Party>> senders;
    bool linked = false;
    std::size_t drawn = 0;
    for (const auto& s : sizes) {
        auto a = std::make_unique<Party>();
        video::VideoSessionConfig c;
        c.remoteIp = "127.0.0.1";
        c.remotePort = link.portA();
        c.width = s.width;
        c.height = s.height;
        c.bitrate = 200;
        a->view.bind(c);
        std::string error;
        a->session = VideoWrapper::create(c, &error);
        ASSERT_TRUE(a->session) << error;
        if (!linked) {
            link.start(a->session->localPort(), b.session->localPort());
            b.session->Start();
            linked = true;
        } else {
            link.setA(a->session->localPort());
        }
        a->session->Start();
        platform::VideoFileCamera camera;
        ASSERT_TRUE(camera.open(source_, s.width, s.height, 15)) << camera.error();
        Picture p;
        for (int i = 0; i < 10 && camera.readFrame(p); ++i) a->session->DeliverYUV(p.data(), p.size(), s.height, s.width);
        // Pictures of the new size shown (those of the old one may still be queued for drawing).
        ASSERT_TRUE(waitUntil(
            [&] {
                return b.session->width() == s.width && b.session->height() == s.height &&
                       b.view.drawnCount() >= drawn + 5;
            },
            std::chrono::seconds(60)));
        drawn = b.view.drawnCount();
        a->session->Stop();
        senders.push_back(std::move(a));
    }
    b.stop();
    link.stop();
    std::lock_guard lock(b.view.m);
    EXPECT_EQ(b.view.sizes, (std::vector<std::pair<int, int>>{{288, 352}, {kWidth, kHeight}}));
}

// A link that carries less than the sender's bitrate delays and loses its probes: with
// adaptation on the sender steps its encoder down. (Stepping up needs a quick path, which a
// loaded machine cannot promise: the statistics tests drive it on the manual clock.)
TEST_F(VideoCallTest, TheSenderStepsDownUnderThrottling) {
    video::setVideoAdaptive(true);
    LossyLink link;
    link.aToB().kbps = 60;
    Party a, b;
    a.limit = 1 << 30;
    a.width = 288;
    a.height = 352;
    a.bitrate = 200;
    ASSERT_TRUE(a.make(link.portA()));
    ASSERT_TRUE(b.make(link.portB()));
    link.start(a.session->localPort(), b.session->localPort());
    a.session->Start();
    b.session->Start();
    a.film(source_);
    EXPECT_EQ(a.session->encoder().bitrate(), 200);
    // 200 -> 133 -> 88: two steps down.
    EXPECT_TRUE(waitUntil([&] { return a.session->encoder().bitrate() <= 88; }, std::chrono::seconds(30)))
        << "bitrate " << a.session->encoder().bitrate() << ", rate " << a.session->counters().arrivalRate;
    a.stop();
    b.stop();
    link.stop();
}

// Through the media relay: each party registers its video channel, beats, sends its pictures
// to the relay, which passes them to the other; both leave with QuitConference.
TEST_F(VideoCallTest, ARelayedCallRegistersAndCarriesPicturesBothWays) {
    peers::MediaRelay relay;
    ASSERT_TRUE(relay.start());
    peers::RelayCall call;
    call.caller = {"conf-caller", "rc-a", 11, 12};
    call.callee = {"conf-callee", "rc-b", 21, 22};
    relay.addCall(call);
    Party a, b;
    ASSERT_TRUE(a.make(relay.port(), true, "conf-caller", 12, "rc-a"));
    ASSERT_TRUE(b.make(relay.port(), true, "conf-callee", 22, "rc-b"));
    a.session->Start();
    b.session->Start();
    ASSERT_TRUE(waitUntil([&] { return a.session->registered() && b.session->registered(); }));
    a.limit = b.limit = 30;
    a.film(source_);
    b.film(source_);
    EXPECT_TRUE(waitUntil([&] { return a.view.drawnCount() >= 10 && b.view.drawnCount() >= 10; },
                          std::chrono::seconds(30)));
    EXPECT_TRUE(relay.waitFor([](const peers::MediaRelay::Counters& c) { return c.heartbeats >= 2; }));
    a.stop();
    b.stop();
    EXPECT_TRUE(relay.waitFor([](const peers::MediaRelay::Counters& c) { return c.quits == 2; }));
    const auto c = relay.counters();
    EXPECT_GE(c.registered, 2);
    EXPECT_EQ(c.refused, 0);
    EXPECT_GT(c.forwarded, 0);
}

// The entry functions: one session at a time, -1 from every getter without one, a set-up that
// cannot be made refused with the call going on.
struct LogLines {
    std::mutex m;
    std::vector<std::string> lines;
    std::size_t count(const std::string& text) {
        std::lock_guard lock(m);
        return std::size_t(std::count_if(lines.begin(), lines.end(),
                                          [&](const std::string& l) { return l.find(text) != std::string::npos; }));
    }
};

TEST_F(VideoCallTest, TheEntryFunctionsKeepOneSession) {
    static LogLines log;
    {
        std::lock_guard lock(log.m);
        log.lines.clear();
    }
    voe::setVoeLogWriter([](const std::string& line) {
        std::lock_guard lock(log.m);
        log.lines.push_back(line);
    });
    UdpProbe peer;
    const auto getters = {VideoClient_GetTimedelay,  VideoClient_GetFramerate,     VideoClient_GetLostcnt,
                          VideoClient_GetWidth,      VideoClient_GetHeight,        VideoClient_GetRemoteBitrate,
                          VideoClient_GetLocalBitrate};
    for (auto g : getters) EXPECT_EQ(g(), -1);
    EXPECT_EQ(VideoClient_SetEncodeFlag(1), 0);
    EXPECT_EQ(VideoClient_TakeRemotePicture("/tmp/none.jpg"), 0);
    StopVideo();
    EXPECT_EQ(log.count("BBB Before delete video_wrapper"), 0u);
    EXPECT_EQ(log.count("quit call StopVideo"), 1u);

    static ViewRecord view;
    auto draw = [](void* v, const std::uint8_t*, int, int) { EXPECT_EQ(v, &view); };
    auto size = [](void* v, int, int) { EXPECT_EQ(v, &view); };
    EXPECT_EQ(VideoClient_Start(0, peer.port(), "127.0.0.1", "conf", 3, "", "", kWidth, kHeight, 400, draw, size,
                                &view, false),
              1);
    for (auto g : getters) EXPECT_GE(g(), 0);
    EXPECT_EQ(VideoClient_SetEncodeFlag(0), 0);
    EXPECT_EQ(VideoClient_TakeRemotePicture((dir_ / "x.jpg").c_str()), 0);
    EXPECT_EQ(VideoClient_SetAdaptive(1), 0);
    EXPECT_TRUE(video::videoAdaptive());
    // A second start stops the first.
    EXPECT_EQ(VideoClient_Start(0, peer.port(), "127.0.0.1", "conf", 3, "", "", kWidth, kHeight, 400, draw, size,
                                &view, false),
              1);
    EXPECT_EQ(log.count("Before delete video_wrapper"), 1u);
    EXPECT_EQ(log.count("enter VideoWrapper::Stop()"), 1u);
    // Set-ups that cannot be made: the running session is gone and none takes its place.
    const std::string longId(256, 'c');
    const struct {
        const char* what;
        const char* ip;
        const char* conferenceId;
        std::uint16_t port;
        int width;
    } refused[] = {
        {"conference id over 255 bytes", "127.0.0.1", longId.c_str(), peer.port(), kWidth},
        {"no address", nullptr, "conf", peer.port(), kWidth},
        {"no port", "127.0.0.1", "conf", 0, kWidth},
        {"odd width the encoder refuses", "127.0.0.1", "conf", peer.port(), 481},
    };
    for (const auto& r : refused) {
        EXPECT_EQ(VideoClient_Start(0, r.port, r.ip, r.conferenceId, 3, "", "", r.width, kHeight, 400, draw, size,
                                    &view, false),
                  -1)
            << r.what;
        EXPECT_EQ(VideoClient_GetWidth(), -1) << r.what;
    }
    EXPECT_EQ(VideoClient_Start(0, peer.port(), "127.0.0.1", "conf", 3, "", "", kWidth, kHeight, 400, draw, size,
                                &view, false),
              1);
    StopVideo();
    EXPECT_EQ(log.count("BBB After delete video_wrapper"), 1u);
    for (auto g : getters) EXPECT_EQ(g(), -1);
    voe::setVoeLogWriter(nullptr);
}

}  // namespace videocall
