// Voice calls between two members' call managers through the local messaging service: alice
// is this process, bob a second copy of this program (started with --call-member, driven line
// by line), each with a tone of its own as microphone and a WAV file as speaker. A third member
// on a bare stream ("mallory") sends signalling that must change nothing.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <csignal>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <sstream>

#include "CallService/KQCallManager/KQCallManager.h"
#include "voice/video/KQVideoDisplay.h"
#include "CallService/xmpp_extension/XMPPManager/XMPPCallSession.h"
#include "CallService/xmpp_extension/XMPPManager/XMPPCallSignalling.h"
#include "CallService/xmpp_extension/XMPPManager/XMPPIQ+Jingle.h"
#include "ChatService/KQChatManager/KQChatManager.h"
#include "TessaVo.h"
#include "Utility/DNS/KQConfigManager.h"
#include "Utility/IMCommon/XMPPManager/XMPPManager.h"
#include "Utility/database/DXDBManager.h"
#include "Utility/utils/KQSDKConfigModel.h"
#include "peers/member/MemberProcess.h"
#include "peers/messaging/MessagingService.h"
#include "platform/Clock.h"
#include "platform/UIApplication.h"
#include "platform/dispatch/ClockWait.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/media/CallAudioDevice.h"
#include "platform/media/VideoFileCamera.h"
#include "platform/media/WaveFile.h"
#include "support/MovieProbe.h"
#include "support/ToneAudio.h"
#include "support/PeerClient.h"
#include "support/ProgramMode.h"
#include "peers/messaging/StunServer.h"
#include "support/TempHome.h"
#include "voice/pj/eice/eice.h"
#include "voice/voe/CallRecorder.h"

namespace {

constexpr const char* kAppkey = "acme#calls";
constexpr double kAliceHz = 300, kBobHz = 700;

std::vector<std::string> words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

std::string writeTone(const std::string& folder, double hz) { return kqtest::writeTone(folder, hz, 60); }

using kqtest::powerAt;

// Call events as lines: "status <sid> <status now> <reason> <error code or 0>",
// "net <sid> <reason> <error code or 0>", "data <sid> <status>".
class CallEventLines : public KQCallManagerDelegate {
public:
    const std::shared_ptr<platform::DispatchQueue> queue = platform::DispatchQueue::serial("call-event-lines");
    std::function<void(const std::string&)> sink;

    static std::string sid(const KQCallSessionPtr& s) { return s ? s->sessionId() : "-"; }
    static std::string code(const std::shared_ptr<KQError>& e) { return std::to_string(e ? e->errorCode() : 0); }
    void callSessionStatusChanged(const KQCallSessionPtr& s, std::int64_t reason,
                                  const std::shared_ptr<KQError>& error) override {
        sink("status " + sid(s) + " " + std::to_string(s ? s->status() : -1) + " " + std::to_string(reason) + " " +
             code(error));
    }
    void callSessionNetWorkStatusChanged(const KQCallSessionPtr& s, std::int64_t reason,
                                         const std::shared_ptr<KQError>& error) override {
        sink("net " + sid(s) + " " + std::to_string(reason) + " " + code(error));
    }
    void callSessionDataStatusChanged(const KQCallSessionPtr& s, std::int64_t status) override {
        sink("data " + sid(s) + " " + std::to_string(status));
    }
};

// A call's remote video view that counts what it is given.
class CountingView : public KQVideoDisplay {
public:
    std::string sessionPreset() const override { return "AVCaptureSessionPresetMedium"; }
    void displayYUV420pData(const void*, unsigned width, unsigned height) override {
        ++drawn;
        lastWidth = width;
        lastHeight = height;
    }
    void setVideoSize(unsigned, unsigned) override { ++sized; }
    double frameHeight() const override { return 352; }
    void setFrameWidth(double) override {}
    std::string stats() const {
        return std::to_string(drawn.load()) + " " + std::to_string(lastWidth.load()) + "x" +
               std::to_string(lastHeight.load()) + " " + std::to_string(sized.load());
    }
    std::atomic<int> drawn{0}, lastWidth{0}, lastHeight{0}, sized{0};
};

// The camera of a video call: the test's video file, handed on turned a quarter as the call
// screen does.
struct CallCamera {
    platform::VideoFileCamera camera;
    bool start(const std::string& path) {
        if (!camera.open(path, 288, 352, 15)) return false;
        camera.start([](const std::uint8_t* d, std::size_t, int w, int h) {
            TessaVo::sharedInstance()->callManager()->processPreviewData(d, h, w);
        });
        return true;
    }
};

// Points this process's client at the service, as a member taking calls on this machine.
bool configureMember(const platform::Value& params, const std::string& ca, const std::string& source,
                     const std::string& sink) {
    auto facade = TessaVo::sharedInstance();
    if (facade->registerPrivateServerWithParams(params)) return false;
    for (auto config : {KQSDKConfigModel::shareSDKConfig(), KQConfigManager::shareManager()->sdkConfig()})
        if (config) config->setLoginResource(std::string(XMPPJingleCalleeResource));
    XMPPManager::sharedInstance()->setTrustedCAFile(ca);
    eice_set_local_addresses("127.0.0.1");
    platform::CallAudioDevice::setSource(source);
    platform::CallAudioDevice::setSink(sink);
    return true;
}

// The member process: --call-member <server params JSON> <ca file> <source wav> <sink wav>.
//   login <user> <password>   login ok | login error <code>
//   call <user> / vcall <user> setup <sid> | setup error <code>  (a voice or a video call)
//   addresses <ip,...>        addresses ok  (the local addresses of the next calls)
//   route <sid>               route <connect type, 1 direct, 2 relayed; -1 without session>
//   view <sid>                view ok | view error <no session, or why the camera failed>
//   answer <sid> / end <sid> <reason> / mute <sid> / unmute <sid>
//   stats <sid>               stats <remote kbps>
//   logoff                    logged off
// and the call events as CallEventLines writes them.
int serveCallMember(const std::vector<std::string>& args) {
    if (args.size() < 4) return 2;
    kqtest::ScopedTempHome home;
    auto params = platform::parseJSON(args[0]);
    if (!params || !configureMember(*params, args[1], args[2], args[3])) return 3;
    static std::mutex outMutex;
    static const int channel = [] {
        std::fflush(stdout);
        const int fd = ::dup(STDOUT_FILENO);
        ::dup2(STDERR_FILENO, STDOUT_FILENO);
        return fd;
    }();
    auto say = [](const std::string& line) {
        std::lock_guard lock(outMutex);
        const std::string text = line + "\n";
        for (std::size_t done = 0; done < text.size();) {
            const ssize_t n = ::write(channel, text.data() + done, text.size() - done);
            if (n <= 0) return;
            done += static_cast<std::size_t>(n);
        }
    };
    auto chat = TessaVo::sharedInstance()->chatManager();
    auto calls = TessaVo::sharedInstance()->callManager();
    auto events = std::make_shared<CallEventLines>();
    events->sink = say;
    calls->addDelegate(events, events->queue);
    say("ready");
    for (std::string line; std::getline(std::cin, line);) {
        auto w = words(line);
        if (w.empty()) continue;
        if (w[0] == "quit") break;
        std::shared_ptr<KQError> error;
        if (w[0] == "login" && w.size() == 3) {
            chat->loginWithUsername(w[1], w[2], &error);
            say(error ? "login error " + std::to_string(error->errorCode()) : "login ok");
        } else if ((w[0] == "call" || w[0] == "vcall") && w.size() == 2) {
            auto session = w[0] == "call" ? calls->asyncMakeVoiceCall(w[1], 50, &error)
                                          : calls->asyncMakeVideoCall(w[1], 50, &error);
            say(session ? "setup " + session->sessionId() : "setup error " + CallEventLines::code(error));
        } else if (w[0] == "addresses" && w.size() == 2) {
            eice_set_local_addresses(w[1].c_str());
            say("addresses ok");
        } else if (w[0] == "route" && w.size() == 2) {
            auto session = calls->callSessionForId(w[1]);
            say("route " + std::to_string(session ? session->connectType() : -1));
        } else if (w[0] == "view" && w.size() == 2) {
            // Before answering a video call: the view its pictures go to, and the camera.
            static auto view = std::make_shared<CountingView>();
            static CallCamera camera;
            auto session = calls->callSessionForId(w[1]);
            if (session) session->setDisplayView(view);
            const bool filming = camera.start(args[2] + ".y4m");
            say(session && filming ? "view ok"
                : !session         ? "view error no session"
                                   : "view error " + camera.camera.error());
        } else if (w[0] == "vstats") {
            auto session = calls->callSessionForId(w.size() > 1 ? w[1] : "");
            auto view = session ? std::dynamic_pointer_cast<CountingView>(session->displayView()) : nullptr;
            say("vstats " + (view ? view->stats() : std::string("- - -")) + " " +
                std::to_string(calls->getVideoWidth()));
        } else if (w[0] == "answer" && w.size() == 2) {
            calls->asyncAnswerCall(w[1]);
        } else if (w[0] == "end" && w.size() == 3) {
            calls->asyncEndCall(w[1], std::stoll(w[2]));
        } else if ((w[0] == "mute" || w[0] == "unmute") && w.size() == 2) {
            calls->markCallSession(w[1], w[0] == "mute");
        } else if (w[0] == "stats" && w.size() == 2) {
            say("stats " + std::to_string(calls->getAudioRemoteBitrate(w[1])));
        } else if (w[0] == "logoff") {
            chat->logoffWithUnbindDeviceToken(false, &error);
            say("logged off");
        }
    }
    calls->removeDelegate(events.get());
    if (chat->loginState() != KQChatManager::kLoginStateIdle) chat->logoffWithUnbindDeviceToken(false, nullptr);
    DXDBManager::closeTessavoDatabase();
    return 0;
}

const bool kCallMemberMode = kqtest::registerProgramMode("--call-member", serveCallMember);

class CallManagerPeer : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::signal(SIGPIPE, SIG_IGN);  // a member process that died fails the test, not the program
        std::error_code ec;
        ::setenv("TESSAVO_MEMBER", std::filesystem::read_symlink("/proc/self/exe", ec).c_str(), 1);
        stun = new peers::StunServer();
        ASSERT_TRUE(stun->start()) << "coturn did not answer on port " << stun->port << ":\n" << stun->output();
        peers::MessagingServiceOptions options;
        options.stunServers = {stun->address()};
        service = new peers::MessagingService(options);
        ASSERT_TRUE(service->start()) << service->lastError();
        for (const char* user : {"alice", "bob", "mallory"})
            ASSERT_TRUE(service->createAccount(std::string(kAppkey) + "_" + user, "pw"));
        home = new kqtest::ScopedTempHome();
        aliceHeard = home->path() + "/alice-heard.wav";
        ASSERT_TRUE(configureMember(peers::MemberProcess::privateServerParams(*service, kAppkey),
                                    service->caFile().string(), writeTone(home->path(), kAliceHz), aliceHeard));
        events = std::make_shared<CallEventLines>();
        events->sink = [](const std::string& line) {
            std::lock_guard lock(mutex);
            aliceLines.push_back(line);
            changed.notify_all();
        };
        calls()->addDelegate(events, events->queue);
        mallory = kqtest::PeerClient::signIn(*service, std::string(kAppkey) + "_mallory", "pw", "mobile");
        ASSERT_TRUE(mallory);
    }

    static void TearDownTestSuite() {
        if (events) calls()->removeDelegate(events.get());
        auto chat = TessaVo::sharedInstance()->chatManager();
        if (chat->loginState() != KQChatManager::kLoginStateIdle) chat->logoffWithUnbindDeviceToken(false, nullptr);
        DXDBManager::closeTessavoDatabase();
        if (mallory) mallory->stream->disconnect();
        mallory.reset();
        delete home;
        delete service;
        delete stun;
        service = nullptr;
    }

    void SetUp() override {
        ASSERT_TRUE(service);
        auto chat = TessaVo::sharedInstance()->chatManager();
        if (!chat->isLoggedIn()) {
            std::shared_ptr<KQError> error;
            chat->loginWithUsername("alice", "pw", &error);
            ASSERT_FALSE(error) << error->description();
        }
        bobHeard = home->path() + "/bob-heard-" + std::to_string(++bobs) + ".wav";
        std::filesystem::remove(aliceHeard);
        ASSERT_TRUE(bob.start({"--call-member", peers::MemberProcess::privateServerParams(*service, kAppkey).dump(),
                               service->caFile().string(), writeTone(home->path(), kBobHz), bobHeard}));
        ASSERT_EQ(bob.call("login bob pw", "login"), "login ok");
    }

    void TearDown() override {
        // No call outlives its test on this side.
        EXPECT_TRUE(waitFor([] { return XMPPCallSignalling::shared()->callXmppSessions().empty(); }));
    }

    static std::shared_ptr<KQCallManager> calls() { return TessaVo::sharedInstance()->callManager(); }

    static bool waitFor(const std::function<bool()>& pred, double seconds = 30) {
        return platform::RunLoop::main().runUntil(pred, platform::seconds(seconds));
    }

    static std::size_t aliceMark() {
        std::lock_guard lock(mutex);
        return aliceLines.size();
    }
    // Alice's lines from `from` on, once `line` is among them (bounded wait).
    static std::vector<std::string> aliceUntil(std::size_t from, const std::string& line, int seconds = 60) {
        std::unique_lock lock(mutex);
        auto tail = [&] {
            return std::vector<std::string>(aliceLines.begin() + static_cast<long>(std::min(from, aliceLines.size())),
                                            aliceLines.end());
        };
        changed.wait_for(lock, std::chrono::seconds(seconds), [&] {
            auto t = tail();
            return std::find(t.begin(), t.end(), line) != t.end();
        });
        return tail();
    }
    // Bob's event lines from line `from` on, once `line` is among them.
    std::vector<std::string> bobUntil(std::size_t from, const std::string& line) {
        auto eventsOf = [from](const peers::MemberProcess::Lines& lines) {
            std::vector<std::string> out;
            for (std::size_t i = from; i < lines.size(); ++i)
                for (const char* kind : {"status ", "net ", "data "})
                    if (lines[i].rfind(kind, 0) == 0) out.push_back(lines[i]);
            return out;
        };
        bob.waitUntil([&](const peers::MemberProcess::Lines& lines) {
            auto e = eventsOf(lines);
            return std::find(e.begin(), e.end(), line) != e.end();
        });
        return eventsOf(bob.lines());
    }
    static std::string status(const std::string& sid, int s, int reason = 0, int error = 0) {
        return "status " + sid + " " + std::to_string(s) + " " + std::to_string(reason) + " " + std::to_string(error);
    }
    // Bob's receive rate until `pred` holds for it.
    bool bobHears(const std::string& sid, const std::function<bool(int)>& pred) {
        return waitFor([&] {
            auto reply = bob.call("stats " + sid, "stats ", std::chrono::seconds(5));
            return reply && pred(std::stoi(reply->substr(6)));
        });
    }

    // Alice calls bob and bob answers once his side is ready; returns the sid once both
    // sides are answered.
    std::string answeredCall(std::size_t a, std::size_t b) {
        std::shared_ptr<KQError> error;
        auto session = calls()->asyncMakeVoiceCall("Bob", 50, &error);
        EXPECT_TRUE(session) << (error ? error->description() : "");
        if (!session) return "";
        const auto sid = session->sessionId();
        // Known under its id as soon as it is returned: the call screen looks it up at once.
        EXPECT_EQ(calls()->callSessionForId(sid).get(), session.get());
        EXPECT_EQ(session->sessionChatter(), "Bob");
        bobUntil(b, status(sid, 5));
        bob.command("answer " + sid);
        EXPECT_EQ(aliceUntil(a, status(sid, 6)).back(), status(sid, 6));
        EXPECT_EQ(bobUntil(b, status(sid, 6)).back(), status(sid, 6));
        auto mine = calls()->callSessionForId(sid);
        EXPECT_EQ(mine, session);
        EXPECT_EQ(session->status(), 6);
        EXPECT_EQ(session->connectType(), 1);
        return sid;
    }

    static inline peers::StunServer* stun = nullptr;
    static inline peers::MessagingService* service = nullptr;
    static inline kqtest::ScopedTempHome* home = nullptr;
    static inline std::string aliceHeard;
    static inline std::shared_ptr<CallEventLines> events;
    static inline std::shared_ptr<kqtest::PeerClient> mallory;
    static inline std::mutex mutex;
    static inline std::condition_variable changed;
    static inline std::vector<std::string> aliceLines;
    static inline int bobs = 0;
    peers::MemberProcess bob;
    std::string bobHeard;
};

TEST_F(CallManagerPeer, VoiceFlowsBothWaysMuteReachesThePeerAndTheHangUpEndsBothSides) {
    const auto a = aliceMark();
    const auto b = bob.lines().size();
    const auto sid = answeredCall(a, b);
    ASSERT_FALSE(sid.empty());
    // The statuses alice saw on the way: only forward, every event without reason or error.
    {
        auto seen = aliceUntil(a, status(sid, 6));
        int last = 0;
        for (const auto& line : seen) {
            auto w = words(line);
            ASSERT_EQ(w.size(), 5u) << line;
            EXPECT_EQ(w[0] + w[1] + w[3] + w[4], "status" + sid + "00") << line;
            EXPECT_GE(std::stoi(w[2]), last) << line;
            last = std::stoi(w[2]);
        }
        EXPECT_EQ(seen.front().substr(0, 7 + sid.size() + 2), "status " + sid + " 2");
    }

    // Voice both ways.
    ASSERT_TRUE(waitFor([&] { return calls()->getAudioRemoteBitrate(sid) > 0; }));
    ASSERT_TRUE(bobHears(sid, [](int kbps) { return kbps > 0; }));
    EXPECT_GT(calls()->getAudioLocalBitrate(sid), 0);

    // Bob mutes: alice hears of it (network normal, then data 0) and hears nothing more.
    const auto m = aliceMark();
    bob.command("mute " + sid);
    EXPECT_EQ(aliceUntil(m, "data " + sid + " 0"), (std::vector<std::string>{"net " + sid + " 1 0", "data " + sid + " 0"}));
    EXPECT_TRUE(waitFor([&] { return calls()->getAudioRemoteBitrate(sid) == 0; }));
    bob.command("unmute " + sid);
    EXPECT_EQ(aliceUntil(m, "data " + sid + " 1").back(), "data " + sid + " 1");
    EXPECT_TRUE(waitFor([&] { return calls()->getAudioRemoteBitrate(sid) > 0; }));
    // Alice mutes: bob's side goes quiet and comes back.
    EXPECT_FALSE(calls()->markCallSession(sid, true));
    EXPECT_EQ(bobUntil(b, "data " + sid + " 0").back(), "data " + sid + " 0");
    EXPECT_TRUE(bobHears(sid, [](int kbps) { return kbps == 0; }));
    EXPECT_FALSE(calls()->markCallSession(sid, false));
    EXPECT_TRUE(bobHears(sid, [](int kbps) { return kbps > 0; }));

    // Alice hangs up: both sides end with "hung up", the table lets go, the engines stop.
    EXPECT_FALSE(calls()->asyncEndCall(sid, 3));
    EXPECT_EQ(aliceUntil(a, status(sid, 0, 3)).back(), status(sid, 0, 3));
    EXPECT_EQ(bobUntil(b, status(sid, 0, 3)).back(), status(sid, 0, 3));
    EXPECT_FALSE(calls()->callSessionForId(sid));
    EXPECT_EQ(calls()->getAudioRemoteBitrate(sid), 0);
    EXPECT_EQ(calls()->watchedSessionId(), "");

    // Each side's speaker carried the other side's tone, far above its own.
    std::optional<platform::WaveAudio> heard[2];
    const std::string files[2] = {aliceHeard, bobHeard};
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(waitFor([&] { return bool(heard[i] = platform::WaveFile::read(files[i])); })) << files[i];
    for (auto [audio, want, own] : {std::tuple{&heard[0], kBobHz, kAliceHz}, std::tuple{&heard[1], kAliceHz, kBobHz}}) {
        const double ratio = powerAt((*audio)->samples, want) / std::max(powerAt((*audio)->samples, own), 1.0);
        std::printf("heard %.0f Hz %.0f times stronger than %.0f Hz\n", want, ratio, own);
        EXPECT_GT(ratio, 20);
        EXPECT_GT(powerAt((*audio)->samples, want), 1e5);
    }
}

TEST_F(CallManagerPeer, IncomingCallCarriesTheCallersNameIsAnsweredAndEndsWithThePeersReason) {
    const auto a = aliceMark();
    const auto b = bob.lines().size();
    auto setup = bob.call("call alice", "setup");
    ASSERT_TRUE(setup && words(*setup).size() == 2) << (setup ? *setup : "no answer");
    const auto sid = words(*setup)[1];
    // Ringing, then ready once the path is negotiated: the app may answer.
    auto seen = aliceUntil(a, status(sid, 5));
    ASSERT_EQ(seen.back(), status(sid, 5)) << ::testing::PrintToString(seen);
    EXPECT_EQ(seen.front().rfind("status " + sid + " ", 0), 0u);
    auto session = calls()->callSessionForId(sid);
    ASSERT_TRUE(session);
    EXPECT_EQ(session->sessionChatter(), "bob");
    EXPECT_EQ(session->type(), 0);
    EXPECT_FALSE(calls()->asyncAnswerCall(sid));
    EXPECT_EQ(aliceUntil(a, status(sid, 6)).back(), status(sid, 6));
    EXPECT_EQ(bobUntil(b, status(sid, 6)).back(), status(sid, 6));
    ASSERT_TRUE(waitFor([&] { return calls()->getAudioRemoteBitrate(sid) > 0; }));
    ASSERT_TRUE(bobHears(sid, [](int kbps) { return kbps > 0; }));
    // Bob refuses to go on: alice's call ends with his reason.
    bob.command("end " + sid + " 4");
    EXPECT_EQ(aliceUntil(a, status(sid, 0, 4)).back(), status(sid, 0, 4));
    EXPECT_EQ(bobUntil(b, status(sid, 0, 4)).back(), status(sid, 0, 4));
    EXPECT_FALSE(calls()->callSessionForId(sid));
    EXPECT_EQ(session->status(), 0);
}

// The callee records the call: one recording at a time, and the file holds what it heard (the
// caller's tone, far above its own) as 16 kHz mono MP3.
TEST_F(CallManagerPeer, TheCalleeRecordsWhatItHears) {
    const auto a = aliceMark();
    auto setup = bob.call("call alice", "setup");
    ASSERT_TRUE(setup && words(*setup).size() == 2) << (setup ? *setup : "no answer");
    const auto sid = words(*setup)[1];
    ASSERT_EQ(aliceUntil(a, status(sid, 5)).back(), status(sid, 5));
    EXPECT_FALSE(calls()->asyncAnswerCall(sid));
    EXPECT_EQ(aliceUntil(a, status(sid, 6)).back(), status(sid, 6));
    ASSERT_TRUE(waitFor([&] { return calls()->getAudioRemoteBitrate(sid) > 0; }));

    const std::string dir = home->path() + "/recordings";
    std::filesystem::create_directories(dir);
    EXPECT_FALSE(calls()->videoStartRecord(""));
    EXPECT_FALSE(calls()->videoStopRecord());
    ASSERT_TRUE(calls()->videoStartRecord(dir));
    EXPECT_FALSE(calls()->videoStartRecord(dir));  // one at a time; the first goes on
    constexpr long long kRecorded = 2 * 16000;
    ASSERT_TRUE(waitFor([] { return voe::recordedSamples() >= kRecorded; }));
    const auto path = calls()->videoStopRecord();
    ASSERT_TRUE(path);
    EXPECT_EQ(std::filesystem::path(*path).parent_path(), std::filesystem::path(dir));
    EXPECT_FALSE(calls()->videoStopRecord());

    bob.command("end " + sid + " 3");
    EXPECT_EQ(aliceUntil(a, status(sid, 0, 3)).back(), status(sid, 0, 3));

    auto movie = kqtest::probeMovie(*path);
    ASSERT_TRUE(movie) << *path;
    ASSERT_EQ(movie->streams.size(), 1u);
    EXPECT_EQ(movie->streams[0].codec, "mp3");
    EXPECT_EQ(movie->streams[0].sampleRate, 16000);
    EXPECT_EQ(movie->streams[0].channels, 1);
    const auto samples = kqtest::decodeMovieAudio(*path);
    EXPECT_GE(samples.size(), static_cast<std::size_t>(kRecorded / 576 * 576));
    const double ratio = powerAt(samples, kBobHz) / std::max(powerAt(samples, kAliceHz), 1.0);
    std::printf("recorded %.0f Hz %.0f times stronger than %.0f Hz\n", kBobHz, ratio, kAliceHz);
    EXPECT_GT(ratio, 20);
    EXPECT_GT(powerAt(samples, kBobHz), 1e5);
}

TEST_F(CallManagerPeer, SigningOutDuringACallEndsItOnBothSidesAsHungUp) {
    const auto a = aliceMark();
    const auto b = bob.lines().size();
    const auto sid = answeredCall(a, b);
    ASSERT_FALSE(sid.empty());
    std::shared_ptr<KQError> error;
    TessaVo::sharedInstance()->chatManager()->logoffWithUnbindDeviceToken(false, &error);
    EXPECT_EQ(bobUntil(b, status(sid, 0, 3)).back(), status(sid, 0, 3));
    auto seen = aliceUntil(a, status(sid, 0, 3));
    EXPECT_EQ(seen.back(), status(sid, 0, 3)) << ::testing::PrintToString(seen);
    EXPECT_TRUE(waitFor([&] { return !calls()->callSessionForId(sid); }));
    // Signed out, no call can be placed.
    EXPECT_TRUE(waitFor([] { return !TessaVo::sharedInstance()->chatManager()->isLoggedIn(); }));
    EXPECT_FALSE(calls()->asyncMakeVoiceCall("bob", 50, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->errorCode(), 1002);
}

TEST_F(CallManagerPeer, DeadNetworkOfThePeerIsReported) {
    const auto a = aliceMark();
    const auto b = bob.lines().size();
    const auto sid = answeredCall(a, b);
    ASSERT_FALSE(sid.empty());
    ASSERT_TRUE(waitFor([&] { return calls()->getAudioRemoteBitrate(sid) > 0; }));
    // Bob's process dies with the call on: his datagrams stop and nobody ends the call.
    ASSERT_EQ(::kill(bob.pid(), SIGKILL), 0);
    EXPECT_EQ(aliceUntil(a, "net " + sid + " 0 1046").back(), "net " + sid + " 0 1046");
    EXPECT_EQ(calls()->callSessionForId(sid)->status(), 6);
    EXPECT_FALSE(calls()->asyncEndCall(sid, 3));
    EXPECT_EQ(aliceUntil(a, status(sid, 0, 3)).back(), status(sid, 0, 3));
}

TEST_F(CallManagerPeer, UnansweredCallEndsWhenItsRingingRunsOutOnTheClock) {
    const auto a = aliceMark();
    const auto b = bob.lines().size();
    platform::ScopedManualClock clock(platform::Clock::current()->secondsSince1970());
    std::shared_ptr<KQError> error;
    auto session = calls()->asyncMakeVoiceCall("bob", 10, &error);
    ASSERT_TRUE(session);
    const auto sid = session->sessionId();
    bobUntil(b, status(sid, 5));
    // The caller's negotiation waits on the clock between its polls: move it a second at a time.
    auto ready = [&] {
        std::lock_guard lock(mutex);
        return std::any_of(aliceLines.begin() + static_cast<long>(a), aliceLines.end(),
                           [&](const std::string& l) { return l.rfind("status " + sid + " 5", 0) == 0; });
    };
    for (int step = 0; step < 35 && !ready(); ++step) {
        {
            std::unique_lock lock(mutex);
            changed.wait_for(lock, std::chrono::milliseconds(300));
        }
        if (!ready() && platform::clockWaiterCount() > 0) clock->advanceSeconds(1);
    }
    ASSERT_TRUE(ready());
    // It rings for at least 70 seconds, whatever shorter time-out was asked for.
    clock->advanceSeconds(60);
    clock->advanceSeconds(XMPPCallSession::kCalleeRingingSeconds - 60);
    EXPECT_EQ(aliceUntil(a, status(sid, 0, 2)).back(), status(sid, 0, 2));
    auto bobs = bobUntil(b, "status " + sid + " 0 4 0");
    EXPECT_EQ(bobs.back(), "status " + sid + " 0 4 0");
    EXPECT_FALSE(calls()->callSessionForId(sid));
}

TEST_F(CallManagerPeer, AnswerAndEndFromAThirdMemberAreIgnored) {
    const auto a = aliceMark();
    const auto b = bob.lines().size();
    const auto sid = answeredCall(a, b);
    ASSERT_FALSE(sid.empty());
    const std::string to = std::string(kAppkey) + "_alice@" + service->domain() + "/mobile";
    const std::string me = std::string(kAppkey) + "_mallory@" + service->domain() + "/mobile";
    auto stats = [] { return jingleStatisticsElement({}, std::nullopt); };
    std::size_t m = mallory->stanzaCount();
    mallory->stream->sendElement(jingleSessionTerminateIQ(to, "f1", me, sid, 0, jingleStatisticsElement({}, "0")));
    mallory->stream->sendElement(jingleSessionAcceptIQ(to, "f2", me, sid, nullptr, stats()));
    mallory->stream->sendElement(jingleCallAcceptIQ(to, "f3", me, sid, stats()));
    mallory->stream->sendElement(jingleSessionInfoIQ(to, "f4", me, sid, 0, stats()));
    // The service has routed them once it answers mallory's ping; bob's mute comes after.
    mallory->send("<iq type='get' id='after-forged' to='" + service->domain() + "'><ping xmlns='urn:xmpp:ping'/></iq>");
    ASSERT_TRUE(mallory->waitForStanza(
        [](const XMPPElement& e) { return e.name() == "iq" && e.attributeStringValueForName("id") == "after-forged"; },
        &m));
    const auto before = aliceMark();
    bob.command("mute " + sid);
    EXPECT_EQ(aliceUntil(before, "data " + sid + " 0"),
              (std::vector<std::string>{"net " + sid + " 1 0", "data " + sid + " 0"}));
    auto seen = aliceUntil(a, "data " + sid + " 0");
    EXPECT_EQ(std::count_if(seen.begin(), seen.end(), [&](const std::string& l) { return l.rfind("data ", 0) == 0; }), 1);
    EXPECT_EQ(std::count_if(seen.begin(), seen.end(), [&](const std::string& l) { return l.rfind("status " + sid + " 0", 0) == 0; }), 0);
    EXPECT_EQ(calls()->callSessionForId(sid)->status(), 6);
    bob.command("end " + sid + " 3");
    EXPECT_EQ(aliceUntil(a, status(sid, 0, 3)).back(), status(sid, 0, 3));
    EXPECT_EQ(bobUntil(b, status(sid, 0, 3)).back(), status(sid, 0, 3));
}

}  // namespace

namespace {

// A test source video beside a member's tone file: the camera of its video calls.
bool writeVideo(const std::string& path) {
    const std::string command = "ffmpeg -y -v error -f lavfi -i testsrc=size=288x352:rate=15:duration=6 -pix_fmt yuv420p " +
                                path + " </dev/null >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

}  // namespace

// A video call: each side's camera pictures reach the other's view, the size is told to it,
// pausing and resuming reach the peer, and the hang-up stops the video session.
TEST_F(CallManagerPeer, VideoCallShowsPicturesBothWaysAndPausesOnTheWay) {
    const std::string aliceVideo = writeTone(home->path(), kAliceHz) + ".y4m";
    const std::string bobVideo = writeTone(home->path(), kBobHz) + ".y4m";
    ASSERT_TRUE(writeVideo(aliceVideo));
    ASSERT_TRUE(writeVideo(bobVideo));
    const auto a = aliceMark();
    const auto b = bob.lines().size();
    std::shared_ptr<KQError> error;
    auto session = calls()->asyncMakeVideoCall("Bob", 50, &error);
    ASSERT_TRUE(session) << (error ? error->description() : "");
    const auto sid = session->sessionId();
    auto view = std::make_shared<CountingView>();
    session->setDisplayView(view);
    CallCamera camera;
    ASSERT_TRUE(camera.start(aliceVideo));
    bobUntil(b, status(sid, 5));
    ASSERT_EQ(bob.call("view " + sid, "view"), "view ok");
    bob.command("answer " + sid);
    ASSERT_EQ(aliceUntil(a, status(sid, 6)).back(), status(sid, 6));
    ASSERT_EQ(bobUntil(b, status(sid, 6)).back(), status(sid, 6));
    EXPECT_EQ(session->type(), 1);

    // Pictures both ways, at the size the other side encodes.
    EXPECT_TRUE(waitFor([&] { return view->drawn >= 10; }, 60)) << view->stats();
    EXPECT_EQ(view->lastWidth, 288);
    EXPECT_EQ(view->lastHeight, 352);
    EXPECT_GE(view->sized, 1);
    EXPECT_EQ(calls()->getVideoWidth(), 288);
    EXPECT_EQ(calls()->getVideoHeight(), 352);
    EXPECT_TRUE(waitFor([&] {
        auto reply = bob.call("vstats " + sid, "vstats ", std::chrono::seconds(5));
        if (!reply) return false;
        auto w = words(*reply);
        return w.size() == 5 && std::stoi(w[1]) >= 10 && w[2] == "288x352" && std::stoi(w[3]) >= 1 && w[4] == "288";
    }, 60));

    // While Alice's app is inactive her side drops Bob's pictures (Bob's side keeps drawing
    // hers, so pictures go on flowing both ways); active again, they are drawn again.
    auto bobDrawn = [&]() -> int {
        auto reply = bob.call("vstats " + sid, "vstats ", std::chrono::seconds(5));
        auto w = reply ? words(*reply) : std::vector<std::string>{};
        return w.size() == 5 ? std::stoi(w[1]) : -1;
    };
    auto application = platform::UIApplication::sharedApplication();
    struct Reactivate {
        std::shared_ptr<platform::UIApplication> app;
        ~Reactivate() { app->setActive(true); }
    } reactivate{application};
    application->setActive(false);
    const int dropFrom = view->drawn;
    const int bobFrom = bobDrawn();
    ASSERT_GE(bobFrom, 0);
    EXPECT_TRUE(waitFor([&] { return bobDrawn() >= bobFrom + 30; }, 60));
    // At most a picture that was being drawn as the state changed.
    EXPECT_LE(view->drawn - dropFrom, 1) << view->stats();
    application->setActive(true);
    const int drawAgainFrom = view->drawn;
    EXPECT_TRUE(waitFor([&] { return view->drawn >= drawAgainFrom + 10; }, 60)) << view->stats();

    // Alice pauses her video (as in the background) and resumes it: bob hears of both.
    calls()->pauseVideoTransfer();
    EXPECT_EQ(bobUntil(b, "data " + sid + " 2").back(), "data " + sid + " 2");
    calls()->resumeVideoTransfer();
    EXPECT_EQ(bobUntil(b, "data " + sid + " 3").back(), "data " + sid + " 3");

    // The app goes to the background and comes back: the network watch tells bob of each once.
    const auto inBackground = bob.lines().size();
    TessaVo::sharedInstance()->applicationDidEnterBackground(nullptr);
    EXPECT_EQ(bobUntil(inBackground, "data " + sid + " 2").back(), "data " + sid + " 2");
    const auto back = bob.lines().size();
    TessaVo::sharedInstance()->applicationWillEnterForeground(nullptr);
    EXPECT_EQ(bobUntil(back, "data " + sid + " 3").back(), "data " + sid + " 3");
    auto pauses = [&] {
        const auto lines = bob.lines();
        return std::count(lines.begin() + std::ptrdiff_t(inBackground), lines.end(), "data " + sid + " 2");
    };
    EXPECT_EQ(pauses(), 1) << "one pause for the stay in the background";

    EXPECT_FALSE(calls()->asyncEndCall(sid, 3));
    EXPECT_EQ(aliceUntil(a, status(sid, 0, 3)).back(), status(sid, 0, 3));
    EXPECT_EQ(bobUntil(b, status(sid, 0, 3)).back(), status(sid, 0, 3));
    camera.camera.stop();
    EXPECT_EQ(calls()->getVideoWidth(), -1);
}
