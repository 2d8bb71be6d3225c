// The call manager without a peer: the checks before a call, the operations' answers to bad
// ids, the stored bitrate, where the audio engine is pointed, and the network watch's verdicts.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "CallService/KQCallManager/KQCallManager.h"
#include "CallService/KQCallManager/internal/KQCallNetworkWatch.h"
#include "CallService/KQCallManager/internal/KQVideoRoute.h"
#include "CallService/KQCallManager/internal/KQVoiceRoute.h"
#include "voice/voe/VoeClient.h"
#include "voice/voe/VoeLog.h"
#include "platform/Clock.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/media/CallAudioDevice.h"
#include "platform/NotificationCenter.h"

namespace {

// Status events as "<sid> <status> <reason> <error code>".
class StatusRecorder : public KQCallManagerDelegate {
public:
    // Turns each event into one line of text, so a test can compare whole events at once. A
    // missing session is written as "-" with status -1 and a missing error as 0: an event with
    // neither and reason 6 would read "- -1 6 0".
    void callSessionStatusChanged(const KQCallSessionPtr& session, std::int64_t reason,
                                  const std::shared_ptr<KQError>& error) override {
        // Events arrive on the queue given to addDelegate while the test thread reads the lines,
        // so both sides take this lock.
        std::lock_guard lock(mutex);
        lines.push_back((session ? session->sessionId() : "-") + " " + std::to_string(session ? session->status() : -1) +
                        " " + std::to_string(reason) + " " + std::to_string(error ? error->errorCode() : 0));
        changed.notify_all();
    }
    // Searches everything recorded so far, not just new lines, so an event that came before the
    // call still counts. Returns false if the line has not appeared after 10 seconds.
    bool waitFor(const std::string& line) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10),
                                [&] { return std::find(lines.begin(), lines.end(), line) != lines.end(); });
    }
    // Guards lines. It is public, as a test that reads the list directly has to hold it too.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> lines;
};

// Replaces the manager's account source with fixed answers. Both values are captured by copy,
// because the functions stay installed on the shared manager after this call returns. A test that
// uses this has to set an empty source when it is done.
void signedIn(const std::string& username, bool loggedIn) {
    KQCallManager::setAccountSource({[username] { return username; }, [loggedIn] { return loggedIn; }, {}, {}});
}

TEST(CallManager, ChecksBeforeACallInOrder) {
    auto manager = KQCallManager::sharedInstance();
    // Rows that break two rules at once show which check comes first. The first row has an empty
    // name that also equals the empty own name while signed out, and it must give 1026 rather than
    // 1025 or 1002.
    struct Case {
        const char* name;
        const char* me;
        bool loggedIn;
        std::int64_t code;
    } cases[] = {
        {"", "", false, 1026},      // an empty name, even signed out
        {"", "alice", true, 1026},  //
        {"alice", "alice", true, 1025},
        {"Alice", "alice", false, 1002},  // the own-name test compares exact text
        {"bob", "alice", false, 1002},
        {"bob", "alice", true, 1003},  // signed in, but no stream is connected here
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " as " + c.me);
        signedIn(c.me, c.loggedIn);
        // Both methods have the same signature, so one loop of member pointers holds voice and
        // video calls to the same checks and codes.
        for (auto make : {&KQCallManager::asyncMakeVoiceCall, &KQCallManager::asyncMakeVideoCall}) {
            // A fresh pointer for each attempt, so that an error left by the previous one cannot
            // pass for this one's.
            std::shared_ptr<KQError> error;
            EXPECT_FALSE(((*manager).*make)(c.name, 30, &error));
            // Stops the test when no error was set, since the next line dereferences it.
            ASSERT_TRUE(error);
            EXPECT_EQ(error->errorCode(), c.code);
        }
    }
    // The manager is shared by the whole program, so the fixed account must not stay behind for
    // later tests.
    KQCallManager::setAccountSource({});
}

TEST(CallManager, EmptyIdsAreRefusedAndAnUnknownCallStillEndsWithItsReason) {
    auto manager = KQCallManager::sharedInstance();
    auto events = std::make_shared<StatusRecorder>();
    // Events are delivered on a serial queue of their own, apart from the test thread, which is
    // why the checks below wait for lines instead of reading them at once.
    manager->addDelegate(events, platform::DispatchQueue::serial("call-manager-test"));
    // Five entry points that take a session id, each given an empty one. All of them have to
    // return the error directly, and with the same code.
    for (auto error : {manager->asyncAnswerCall(""), manager->asyncEndCall("", 3), manager->markCallSession("", true),
                       manager->asyncAcceptCallSessionWithId(""), manager->asyncTerminateCallSessionWithId("", 3)}) {
        ASSERT_TRUE(error);
        EXPECT_EQ(error->errorCode(), 1035);
    }
    // Nothing known under the id: the end is reported with the reason given, on a new session.
    EXPECT_FALSE(manager->asyncEndCall("no-such-call", 4));
    // Reads as status 0, the reason 4 passed to asyncEndCall, and no error.
    EXPECT_TRUE(events->waitFor("no-such-call 0 4 0"));
    // The session made for the report is not kept: looking the id up afterwards finds nothing.
    EXPECT_FALSE(manager->callSessionForId("no-such-call"));
    // Answering an unknown call fails as an invalid id, with no session to show.
    EXPECT_FALSE(manager->asyncAnswerCall("no-such-call"));
    // The call itself returned no error; the failure comes only through the delegate, as reason 6
    // with code 1035 and no session.
    EXPECT_TRUE(events->waitFor("- -1 6 1035"));
    {
        std::lock_guard lock(events->mutex);
        // Compares the full list, not just the presence of two lines. An event sent by one of the
        // refused empty ids and recorded by now would show up here as an extra line.
        EXPECT_EQ(events->lines, (std::vector<std::string>{"no-such-call 0 4 0", "- -1 6 1035"}));
    }
    // Without an engine key the audio figures read 0 and mute does nothing.
    EXPECT_EQ(manager->getAudioRemoteBitrate("no-such-call"), 0);
    EXPECT_EQ(manager->getAudioLocalBitrate(""), 0);
    EXPECT_EQ(manager->getAudioLevel("no-such-call"), 0);
    EXPECT_FALSE(manager->markCallSession("no-such-call", true));
    EXPECT_EQ(manager->getVideoRemoteBitrate(), -1);
    // Delegates are removed by raw pointer, so this has to happen while the test still holds the
    // recorder.
    manager->removeDelegate(events.get());
}

TEST(CallManager, ALockedScreenIsPassedToTheAccount) {
    auto manager = KQCallManager::sharedInstance();
    // Starts at -1 so that a handler that never ran can be told from one that ran with false,
    // which would store 0.
    std::atomic<int> locked{-1};
    // The handler refers to a local variable, so the source has to be replaced before the test
    // returns.
    KQCallManager::setAccountSource({{}, {}, {}, [&](bool value) { locked = value ? 1 : 0; }});
    platform::NotificationCenter::defaultCenter().post("com.apple.springboard.lockcomplete");
    // Read straight after the post without waiting: the handler is expected to have run by the
    // time post returns.
    EXPECT_EQ(locked, 1);
    KQCallManager::setAccountSource({});
}

TEST(CallManager, BitrateIsKeptWithinItsRange) {
    auto manager = KQCallManager::sharedInstance();
    // Expects the starting value on the shared manager, which holds only if no earlier code in
    // this process left another bitrate set.
    EXPECT_EQ(manager->bitrate(), 150);
    // Pairs of the value given and the value kept. Values below 150 are raised to it, so 100 and
    // -5 both become 150; values above 1000 are lowered, so 2000 becomes 1000; 500 and the upper
    // limit itself stay as given.
    for (auto [given, kept] : {std::pair{100, 150}, {2000, 1000}, {500, 500}, {-5, 150}, {1000, 1000}}) {
        manager->setBitrate(given);
        EXPECT_EQ(manager->bitrate(), kept) << given;
    }
    // Puts the starting value back, which the first check of this test relies on if it runs again
    // in the same process.
    manager->setBitrate(150);
}

// Builds a candidate from the ICE form of the dictionary. An empty related address or port leaves
// its key out altogether, so the candidate is made from a dictionary without that entry, not from
// one with an empty string.
KQCandidatePtr ice(const std::string& ip, const std::string& port, const std::string& type = "host",
                   const std::string& raddr = "", const std::string& rport = "") {
    platform::Value d{{"id", "c"}, {"ip", ip}, {"port", port}, {"type", type}};
    if (!raddr.empty()) d["rel-addr"] = raddr;
    if (!rport.empty()) d["rel-port"] = rport;
    return KQCandidate::initWithIceDictionary(d);
}

// Builds a candidate from the relay form, which also carries the conference, channel and code.
// Tests give the two sides different values, so the route shows which side each one was taken
// from.
KQCandidatePtr relay(const std::string& conference, const std::string& ip, const std::string& port,
                     const std::string& rcode, const std::string& channel) {
    return KQCandidate::initWithRelayDictionary(
        {{"conferenceId", conference}, {"ip", ip}, {"port", port}, {"rcode", rcode}, {"channelId", channel}});
}

TEST(CallManager, VoiceRouteFollowsTheNegotiatedPair) {
    struct Case {
        const char* what;
        std::int64_t connectType;
        KQCandidatePair pair;
        // No value means that the pair must not yield a route at all.
        std::optional<KQVoiceRoute> route;
    } cases[] = {
        {"direct, own addresses", 1, {{"local", ice("10.0.0.1", "4000")}, {"remote", ice("10.0.0.2", "5000")}},
         KQVoiceRoute{4000, "10.0.0.1", 5000, "10.0.0.2", "sid", 1, false, "abc"}},
        {"one NAT in front of both: the related addresses",
         1,
         {{"local", ice("1.2.3.4", "4000", "srflx", "192.168.1.2", "40")},
          {"remote", ice("1.2.3.4", "5000", "srflx", "192.168.1.3", "50")}},
         KQVoiceRoute{40, "192.168.1.2", 50, "192.168.1.3", "sid", 1, false, "abc"}},
        {"one machine, host candidates without related addresses",
         1,
         {{"local", ice("127.0.0.1", "4000")}, {"remote", ice("127.0.0.1", "5000")}},
         KQVoiceRoute{4000, "127.0.0.1", 5000, "127.0.0.1", "sid", 1, false, "abc"}},
        {"server-reflexive local candidate listens on its related address",
         1,
         {{"local", ice("1.2.3.4", "4000", "srflx", "192.168.1.2", "40")}, {"remote", ice("5.6.7.8", "5000")}},
         KQVoiceRoute{40, "192.168.1.2", 5000, "5.6.7.8", "sid", 1, false, "abc"}},
        {"relayed: the media server under the conference id",
         2,
         {{"local", relay("conf-a", "10.0.0.1", "4000", "r1", "3")},
          {"remote", relay("conf-b", "9.9.9.9", "6000", "r2", "7")}},
         KQVoiceRoute{4000, "10.0.0.1", 6000, "9.9.9.9", "conf-b", 7, true, "r2"}},
        {"no connect type", 0, {{"local", ice("10.0.0.1", "4000")}, {"remote", ice("10.0.0.2", "5000")}}, std::nullopt},
        {"one candidate", 1, {{"local", ice("10.0.0.1", "4000")}}, std::nullopt},
        {"a port out of range", 1, {{"local", ice("10.0.0.1", "70000")}, {"remote", ice("10.0.0.2", "5000")}},
         std::nullopt},
        {"no port", 1, {{"local", ice("10.0.0.1", "4000")}, {"remote", ice("10.0.0.2", "")}}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Direct routes carry this session id. The relayed row expects the remote candidate's
        // values instead: conference "conf-b", channel 7 and code "r2", with "conf-a", "3" and
        // "r1" from the local side unused.
        auto route = KQVoiceRoute::fromPair("sid", c.connectType, c.pair);
        // Both must have a route or both must lack one; otherwise the test stops here, before the
        // expected route is dereferenced.
        ASSERT_EQ(route.has_value(), c.route.has_value());
        if (route) {
            // The addresses are compared as text first, so that a failure prints a readable
            // ip:port; the comparison of the whole route then covers the remaining fields.
            EXPECT_EQ(route->localIp + ":" + std::to_string(route->localPort),
                      c.route->localIp + ":" + std::to_string(c.route->localPort));
            EXPECT_EQ(route->remoteIp + ":" + std::to_string(route->remotePort),
                      c.route->remoteIp + ":" + std::to_string(c.route->remotePort));
            EXPECT_EQ(*route, *c.route);
        }
    }
}

TEST(CallManager, NetworkWatchReportsEachChangeOnce) {
    using Change = KQCallNetworkWatch::Change;
    struct Step {
        // Seconds from the start of the case. Steps must be listed in rising order, since the
        // watch measures time between checks.
        double at;
        int kbps;
        bool disconnected;
        // The verdict expected from this one check: 0 with an error code when the network turns
        // bad, 1 with code 0 when it is normal again, and no value when nothing new is to be
        // reported.
        std::optional<Change> change;
        // A running total, not a count per step. Going from 0 to 8 in 2 s is 4 packets a second,
        // which is low. The first total has nothing to be compared with, so in the trickle case
        // the low spell starts at 4 s and is reported at 10 s. Without a value the bitrate is
        // judged.
        std::optional<long long> packets = std::nullopt;
    };
    struct Case {
        const char* what;
        std::int64_t type;
        std::vector<Step> steps;
    } cases[] = {
        {"voice at 2 kbps: degraded at the first check 6 s after the first low one, then normal at 20",
         0,
         {{2, 2, false, {}}, {4, 2, false, {}}, {6, 2, false, {}}, {8, 2, false, Change{0, 1047}},
          {10, 2, false, {}}, {12, 20, false, Change{1, 0}}, {14, 20, false, {}}}},
        {"a short dip restarts the spell",
         0,
         {{2, 2, false, {}}, {4, 2, false, {}}, {6, 30, false, {}}, {8, 2, false, {}}, {12, 2, false, {}},
          {14, 2, false, Change{0, 1047}}}},
        {"nothing heard: unavailable once, normal again when audio returns",
         0,
         {{2, 0, true, Change{0, 1046}}, {4, 0, true, {}}, {6, 30, false, Change{1, 0}}}},
        {"unavailable then low: degraded after 6 s of low bitrate",
         0,
         {{2, 0, true, Change{0, 1046}}, {4, 2, false, {}}, {10, 2, false, Change{0, 1047}}}},
        {"video: 0 kbps counts as normal, 90 as low",
         1,
         {{2, 0, false, {}}, {4, 90, false, {}}, {10, 90, false, Change{0, 1047}}, {12, 91, false, Change{1, 0}}}},
        {"voice at 4 kbps is not low", 0, {{2, 4, false, {}}, {20, 4, false, {}}}},
        // With packet counts (16.7 a second from a sender): the rate of packets decides.
        {"a silent peer at 2 kbps keeps its packets coming: never low",
         0,
         {{2, 2, false, {}, 0}, {4, 2, false, {}, 33}, {6, 2, false, {}, 67}, {8, 2, false, {}, 100},
          {10, 2, false, {}, 133}, {20, 2, false, {}, 300}}},
        {"a trickle of packets is low whatever their size: degraded after 6 s, normal when they return",
         0,
         {{2, 20, false, {}, 0}, {4, 20, false, {}, 8}, {6, 20, false, {}, 16}, {8, 20, false, {}, 24},
          {10, 20, false, Change{0, 1047}, 32}, {12, 20, false, Change{1, 0}, 65}}},
        {"no packets at all (a muted peer) is not low", 0, {{2, 0, false, {}, 10}, {4, 0, false, {}, 10}, {20, 0, false, {}, 10}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The watch remembers earlier checks, so each case needs its own, shared by the steps of
        // that case.
        KQCallNetworkWatch watch;
        for (const auto& s : c.steps) {
            SCOPED_TRACE(s.at);
            auto change = watch.check(1000 + s.at, s.kbps, s.disconnected, c.type, s.packets);
            // Ends the test at the first wrong verdict, because later steps depend on the state
            // this one left.
            ASSERT_EQ(change.has_value(), s.change.has_value());
            if (change) EXPECT_EQ(*change, *s.change);
        }
        // Some cases end in a degraded state and others in a normal one; after a reset the status
        // must be Normal in either case.
        watch.reset();
        EXPECT_EQ(watch.status(), KQCallNetworkWatch::Normal);
    }
}

}  // namespace

namespace {

TEST(CallManager, VideoRouteFollowsTheNegotiatedVideoPair) {
    struct Case {
        const char* what;
        std::int64_t connectType;
        KQCandidatePair pair;
        // The video route has no field for the local address, only the local port. In direct rows
        // the channel is 3, where the voice route for the same kind of pair expects 1.
        std::optional<KQVideoRoute> route;
    } cases[] = {
        // Direct video keeps the pair's own addresses, even behind one NAT.
        {"direct", 1, {{"local", ice("10.0.0.1", "4002")}, {"remote", ice("10.0.0.2", "5002")}},
         KQVideoRoute{4002, 5002, "10.0.0.2", "sid", 3, "", false}},
        {"one NAT in front of both",
         1,
         {{"local", ice("1.2.3.4", "4000", "srflx", "192.168.1.2", "40")},
          {"remote", ice("1.2.3.4", "5000", "srflx", "192.168.1.3", "50")}},
         KQVideoRoute{4000, 5000, "1.2.3.4", "sid", 3, "", false}},
        {"relayed",
         2,
         {{"local", relay("conf-a", "10.0.0.1", "4000", "r1", "3")},
          {"remote", relay("conf-b", "9.9.9.9", "6000", "r2", "8")}},
         KQVideoRoute{4000, 6000, "9.9.9.9", "conf-b", 8, "r2", true}},
        {"one candidate", 1, {{"local", ice("10.0.0.1", "4000")}}, std::nullopt},
        {"a port out of range", 2,
         {{"local", relay("conf-a", "10.0.0.1", "4000", "r1", "3")},
          {"remote", relay("conf-b", "9.9.9.9", "65536", "r2", "8")}},
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // For the same pair behind one NAT the voice route uses ports 40 and 50; here the expected
        // ports are 4000 and 5000.
        auto route = KQVideoRoute::fromPair("sid", c.connectType, c.pair);
        ASSERT_EQ(route.has_value(), c.route.has_value());
        if (route) EXPECT_EQ(*route, *c.route);
    }
}

// Without a video session: the statistics read -1, and what the manager passes to the video
// entries shows in their log ("video_wrapper not exist" from each that found no session).
TEST(CallManager, VideoOperationsReachTheVideoEntries) {
    // Static, so the log writer can use them without capturing anything and they outlive the test
    // body, whichever thread writes a line.
    static std::mutex m;
    static std::vector<std::string> lines;
    voe::setVoeLogWriter([](const std::string& line) {
        std::lock_guard lock(m);
        lines.push_back(line);
    });
    // Counts the log lines so far that contain the text. The list is never emptied, so checks for
    // a repeated message compare the count before and after.
    auto count = [](const std::string& text) {
        std::lock_guard lock(m);
        return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != l.npos; });
    };
    auto manager = KQCallManager::sharedInstance();
    for (auto get : {&KQCallManager::getVideoTimedelay, &KQCallManager::getVideoFramerate,
                     &KQCallManager::getVideoLostcnt, &KQCallManager::getVideoWidth, &KQCallManager::getVideoHeight,
                     &KQCallManager::getVideoRemoteBitrate, &KQCallManager::getVideoLocalBitrate})
        EXPECT_EQ(((*manager).*get)(), -1);
    // Only a path ending in exactly ".jpeg" is passed on. Another case, a shorter extension, a
    // further extension after it or a name without the dot is dropped before it reaches the video
    // entry.
    const struct {
        std::string path;
        bool passed;
    } pictures[] = {{"/tmp/remote.jpeg", true}, {"/tmp/remote.jpg", false}, {"/tmp/remote.JPEG", false},
                    {"/tmp/remote.jpeg.png", false}, {"/tmp/jpeg", false}, {"", false}};
    for (const auto& p : pictures) {
        const auto before = count("video_wrapper not exist");
        manager->takeRemotePicture(p.path);
        // With no video session, a path that was passed on leaves exactly one new line, so the log
        // shows whether the call got through.
        EXPECT_EQ(count("video_wrapper not exist") - before, p.passed ? 1 : 0) << p.path;
    }
    manager->pauseVideoTransfer();
    EXPECT_EQ(count("to set encode flag to:0"), 1);
    manager->resumeVideoTransfer();
    EXPECT_EQ(count("to set encode flag to:1"), 1);
    // One and a half bytes a pixel, as a 4:2:0 picture takes: for 4 by 2 pixels, 8 bytes of
    // brightness and 4 of colour, 12 in all.
    const std::vector<std::uint8_t> frame(4 * 2 * 3 / 2);
    const auto before = count("video_wrapper not exist");
    manager->processPreviewData(frame.data(), 4, 2);
    EXPECT_EQ(count("video_wrapper not exist") - before, 1);
    voe::setVoeLogWriter(nullptr);
}

}  // namespace

namespace {

// Finds a port by binding to port 0, which makes the system choose one, and reading back the
// choice. The socket is closed before returning so that an audio engine can bind the port itself.
int freeUdpPort() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    // Passed to getsockname as the size of the buffer, and overwritten by it with the size of the
    // address.
    socklen_t n = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    ::close(fd);
    // The port is stored in network byte order and has to be converted before it is used as a
    // number.
    return ntohs(a.sin_port);
}

}  // namespace

// Two audio engines whose microphones hear nothing, 20 s on the manual clock: the watch fed as
// the call manager feeds it stays quiet, while the bitrate alone would have called the silent
// peer's tiny packets a slow network.
TEST(CallManager, ASilentPeerIsNotASlowNetwork) {
    platform::CallAudioDevice::setSource("");
    platform::CallAudioDevice::setSink("");
    // From here on time moves only when the loop below advances it, so 20 s of call need not take
    // 20 s.
    platform::ScopedManualClock clock;
    const int portA = freeUdpPort(), portB = freeUdpPort();
    // The two registrations mirror each other: the local port of one is the remote port of the
    // other, so each engine hears only its counterpart.
    ASSERT_GE(VoeClient_Register(portA, "127.0.0.1", portB, "127.0.0.1", "silent-a", 1, "abc", 0, "abc", 0), 0);
    ASSERT_GE(VoeClient_Register(portB, "127.0.0.1", portA, "127.0.0.1", "silent-b", 1, "abc", 0, "abc", 0), 0);
    ASSERT_EQ(VoeClient_FullDuplexSpeech("silent-a"), 1);
    ASSERT_EQ(VoeClient_FullDuplexSpeech("silent-b"), 1);
    // Both watches get the same readings at the same moments; only the first is also given the
    // packet count, so a difference between them comes from that alone.
    KQCallNetworkWatch byPackets, byKbpsOnly;
    std::vector<KQCallNetworkWatch::Change> changes, kbpsChanges;
    // Kept only for the failure messages.
    std::vector<int> kbps;
    const auto start = clock->now();
    auto elapsed = [&] { return std::chrono::duration<double>(clock->now() - start).count(); };
    double nextCheck = 2;
    // The clock moves a packet (60 ms) at a time once the engines kept up with it.
    ASSERT_TRUE(platform::RunLoop::main().runUntil(
        [&] {
            const auto received = VoeClient_GetReceivedPackets("silent-a");
            // Holds the clock until the engine has caught up, allowing two packets of delay. At 3
            // s about 50 packets are due, so it waits for about 48. In the first steps the bound
            // is zero or below, which lets the clock start before anything has arrived.
            if (received < static_cast<long long>(elapsed() / 0.06) - 2) return false;
            // The clock moves in steps of 0.06 s, so a check falls on the first step at or past
            // its time: the one due at 2 s runs at 2.04 s.
            if (elapsed() >= nextCheck) {
                const double now = clock->secondsSince1970();
                const int remote = VoeClient_GetRemoteBitrate("silent-a");
                const bool gone = VoeClient_NetworkDisconnected("silent-a") == 1;
                kbps.push_back(remote);
                // Type 0 is a voice call, and the packet total makes this watch judge by packet
                // rate.
                if (auto c = byPackets.check(now, remote, gone, 0, received)) changes.push_back(*c);
                // Leaves the packet total out, so this watch has to go by the bitrate.
                if (auto c = byKbpsOnly.check(now, remote, gone, 0)) kbpsChanges.push_back(*c);
                // Counted from the due time, not from the actual one, so the small delays do not
                // add up: the second check is due at 4 s and runs at 4.02 s.
                nextCheck += 2;
            }
            // Tested after the check, so the one due at 20 s is still made before the loop ends.
            if (elapsed() >= 20) return true;
            clock->advance(platform::seconds(0.06));
            return false;
        },
        platform::seconds(60)));
    // Both engines are stopped while the manual clock is still in place.
    VoeClient_Release("silent-a");
    VoeClient_Release("silent-b");
    std::string seen;
    for (int k : kbps) seen += std::to_string(k) + " ";
    // A single report of any kind fails the test, and the message then lists the bitrate seen at
    // each check.
    EXPECT_TRUE(changes.empty()) << "kbps at the checks: " << seen;
    // The silence is under the bitrate line: judged by kbps it would have been "too slow".
    EXPECT_EQ(kbpsChanges, (std::vector<KQCallNetworkWatch::Change>{{0, 1047}})) << "kbps at the checks: " << seen;
}
