// A voice and video call's memory over its length: two members' call managers, each a copy of
// this program (--call-member) signed in to the local messaging service this program starts,
// with a tone as microphone, a WAV file as speaker, a test video as camera and a counting view
// as the picture of the other side. Alice calls bob, bob answers, and the call is held. Each
// member's resident memory is read once the call has warmed up (a tenth of its length, at least
// 2 s), every second after, and at its end. The run fails when either member grew by more than
// 2 MiB between warm-up and end, or did not both hear and see the other side. Each member's
// figures include its whole tone, read at the start (about 10 MiB for a call of 300 s).
// The call lasts BENCH_VOICE_VIDEO_CALL_SECONDS (default 300; 3 in the short pass). The short
// pass (CI runs it from a sanitizer build, whose allocator holds freed memory back) judges only
// that the call runs; its memory figures are printed, not judged.
#include <benchmark/benchmark.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BenchMain.h"
#include "TempHome.h"
#include "CallService/KQCallManager/KQCallManager.h"
#include "CallService/xmpp_extension/XMPPManager/XMPPJingleTypes.h"
#include "ChatService/KQChatManager/KQChatManager.h"
#include "TessaVo.h"
#include "Utility/DNS/KQConfigManager.h"
#include "Utility/IMCommon/XMPPManager/XMPPManager.h"
#include "Utility/database/DXDBManager.h"
#include "Utility/utils/KQSDKConfigModel.h"
#include "peers/member/MemberProcess.h"
#include "peers/messaging/MessagingService.h"
#include "peers/messaging/StunServer.h"
#include "platform/Value.h"
#include "platform/media/CallAudioDevice.h"
#include "platform/media/VideoFileCamera.h"
#include "platform/media/WaveFile.h"
#include "voice/pj/eice/eice.h"
#include "voice/video/KQVideoDisplay.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kAppkey = "acme#calls";
constexpr double kGrowthLimitMiB = 2.0;

std::vector<std::string> words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

bool shortPass() { return bench::rounds(2) == 1; }

int callSeconds() {
    if (const char* s = std::getenv("BENCH_VOICE_VIDEO_CALL_SECONDS"); s && std::atoi(s) > 0) return std::atoi(s);
    return shortPass() ? 3 : 300;
}

// --- the member process

// Call status changes as lines "status <sid> <status> <reason> <error code or 0>".
class StatusLines : public KQCallManagerDelegate {
public:
    const std::shared_ptr<platform::DispatchQueue> queue = platform::DispatchQueue::serial("bench-call-status");
    std::function<void(const std::string&)> sink;
    void callSessionStatusChanged(const KQCallSessionPtr& s, std::int64_t reason,
                                  const std::shared_ptr<KQError>& error) override {
        sink("status " + (s ? s->sessionId() : "-") + " " + std::to_string(s ? s->status() : -1) + " " +
             std::to_string(reason) + " " + std::to_string(error ? error->errorCode() : 0));
    }
};

// The other side's pictures, counted.
class CountingView : public KQVideoDisplay {
public:
    std::string sessionPreset() const override { return "AVCaptureSessionPresetMedium"; }
    void displayYUV420pData(const void*, unsigned, unsigned) override { ++drawn; }
    void setVideoSize(unsigned, unsigned) override {}
    double frameHeight() const override { return 352; }
    void setFrameWidth(double) override {}
    std::atomic<long> drawn{0};
};

// --call-member <server params JSON> <ca file> <tone wav> <heard wav> <camera video>
//   login <user> <password>  login ok | login error <code>
//   vcall <user>             setup <sid> | setup error <code>   (view and camera on)
//   view <sid>               view ok | view error               (before answering)
//   answer <sid> / end <sid> <reason>
//   stats <sid>              stats <audio kbps heard> <pictures drawn>
// and "status ..." lines as the call changes.
int serveCallMember(const std::vector<std::string>& args) {
    if (args.size() < 5) return 2;
    bench::TempHome home;
    auto params = platform::parseJSON(args[0]);
    auto facade = TessaVo::sharedInstance();
    if (!home.made() || !params || facade->registerPrivateServerWithParams(*params)) return 3;
    for (auto config : {KQSDKConfigModel::shareSDKConfig(), KQConfigManager::shareManager()->sdkConfig()})
        if (config) config->setLoginResource(std::string(XMPPJingleCalleeResource));
    XMPPManager::sharedInstance()->setTrustedCAFile(args[1]);
    eice_set_local_addresses("127.0.0.1");
    platform::CallAudioDevice::setSource(args[2]);
    platform::CallAudioDevice::setSink(args[3]);
    // Replies go to the saved standard output; whatever the client prints, to standard error.
    std::fflush(stdout);
    const int channel = ::dup(STDOUT_FILENO);
    ::dup2(STDERR_FILENO, STDOUT_FILENO);
    static std::mutex outMutex;
    auto say = [channel](const std::string& line) {
        std::lock_guard lock(outMutex);
        const std::string text = line + "\n";
        for (std::size_t done = 0; done < text.size();) {
            const ssize_t n = ::write(channel, text.data() + done, text.size() - done);
            if (n <= 0) return;
            done += static_cast<std::size_t>(n);
        }
    };
    auto chat = facade->chatManager();
    auto calls = facade->callManager();
    auto events = std::make_shared<StatusLines>();
    events->sink = say;
    calls->addDelegate(events, events->queue);
    auto view = std::make_shared<CountingView>();
    platform::VideoFileCamera camera;
    bool filming = false;
    auto film = [&] {
        if (!filming && camera.open(args[4], 288, 352, 15)) {
            // Turned a quarter, as the call screen hands the camera's pictures on.
            camera.start([](const std::uint8_t* d, std::size_t, int w, int h) {
                TessaVo::sharedInstance()->callManager()->processPreviewData(d, h, w);
            });
            filming = true;
        }
        return filming;
    };
    say("ready");
    for (std::string line; std::getline(std::cin, line);) {
        auto w = words(line);
        if (w.empty()) continue;
        if (w[0] == "quit") break;
        std::shared_ptr<KQError> error;
        if (w[0] == "login" && w.size() == 3) {
            chat->loginWithUsername(w[1], w[2], &error);
            say(error ? "login error " + std::to_string(error->errorCode()) : "login ok");
        } else if (w[0] == "vcall" && w.size() == 2) {
            auto session = calls->asyncMakeVideoCall(w[1], 50, &error);
            if (session) session->setDisplayView(view);
            say(session && film() ? "setup " + session->sessionId()
                                  : "setup error " + std::to_string(error ? error->errorCode() : -1));
        } else if (w[0] == "view" && w.size() == 2) {
            auto session = calls->callSessionForId(w[1]);
            if (session) session->setDisplayView(view);
            say(session && film() ? "view ok" : "view error");
        } else if (w[0] == "answer" && w.size() == 2) {
            calls->asyncAnswerCall(w[1]);
        } else if (w[0] == "end" && w.size() == 3) {
            calls->asyncEndCall(w[1], std::stoll(w[2]));
        } else if (w[0] == "stats" && w.size() == 2) {
            say("stats " + std::to_string(calls->getAudioRemoteBitrate(w[1])) + " " + std::to_string(view->drawn.load()));
        }
    }
    if (filming) camera.stop();
    calls->removeDelegate(events.get());
    if (chat->loginState() != KQChatManager::kLoginStateIdle) chat->logoffWithUnbindDeviceToken(false, nullptr);
    DXDBManager::closeTessavoDatabase();
    return 0;
}

// --- the benchmark

// A tone of `seconds` (the microphone stand-in goes silent where its source ends).
std::string writeTone(const std::string& folder, double hz, int seconds) {
    platform::WaveAudio tone;
    tone.sampleRate = 16000;
    tone.channels = 1;
    for (int i = 0; i < seconds * 16000; ++i)
        tone.samples.push_back(static_cast<std::int16_t>(8000 * std::sin(2 * M_PI * hz * i / 16000)));
    const auto path = folder + "/tone-" + std::to_string(int(hz)) + ".wav";
    return platform::WaveFile::write(path, tone) ? path : "";
}

bool writeVideo(const std::string& path) {
    const std::string command = "ffmpeg -y -v error -f lavfi -i testsrc=size=288x352:rate=15:duration=6 -pix_fmt yuv420p " +
                                path + " </dev/null >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

double mib(long kib) { return double(kib) / 1024.0; }

// The status lines of a member from line `from` on include `line`.
bool saw(const peers::MemberProcess& member, std::size_t from, const std::string& line) {
    return member.waitUntil([&](const peers::MemberProcess::Lines& lines) {
        return std::find(lines.begin() + std::ptrdiff_t(std::min(from, lines.size())), lines.end(), line) != lines.end();
    });
}

void BM_VoiceVideoCallResidentMemory(benchmark::State& state) {
    std::signal(SIGPIPE, SIG_IGN);
    std::error_code ec;
    ::setenv("TESSAVO_MEMBER", std::filesystem::read_symlink("/proc/self/exe", ec).c_str(), 1);
    bench::TempHome home;
    // The callers learn their reflexive addresses from the STUN servers the relay service lists.
    peers::StunServer stun;
    if (!stun.start()) return state.SkipWithError(("no STUN server (coturn): " + stun.output()).c_str());
    peers::MessagingServiceOptions options;
    options.stunServers = {stun.address()};
    peers::MessagingService service(options);
    if (!home.made() || !service.start()) return state.SkipWithError(("no messaging service: " + service.lastError()).c_str());
    for (const char* user : {"alice", "bob"})
        if (!service.createAccount(std::string(kAppkey) + "_" + user, "pw")) return state.SkipWithError("no accounts");
    const std::string video = home.path() + "/camera.y4m";
    if (!writeVideo(video)) return state.SkipWithError("no test video (ffmpeg)");
    const auto length = std::chrono::seconds(callSeconds());
    for (auto _ : state) {
        peers::MemberProcess alice, bob;
        const std::string params = peers::MemberProcess::privateServerParams(service, kAppkey).dump();
        const int toneSeconds = int(length.count()) + 30;  // the call and its set-up
        for (auto [member, user, hz] : {std::tuple{&alice, "alice", 300.0}, std::tuple{&bob, "bob", 700.0}}) {
            if (!member->start({"--call-member", params, service.caFile().string(), writeTone(home.path(), hz, toneSeconds),
                                home.path() + "/" + user + "-heard.wav", video}) ||
                member->call("login " + std::string(user) + " pw", "login") != "login ok")
                return state.SkipWithError((std::string(user) + " did not sign in").c_str());
        }
        const auto setup = alice.call("vcall bob", "setup");
        const auto w = setup ? words(*setup) : std::vector<std::string>{};
        if (w.size() != 2 || w[1] == "error") return state.SkipWithError("the call was not placed");
        const std::string sid = w[1];
        const auto status = [&](int s, int reason = 0) {
            return "status " + sid + " " + std::to_string(s) + " " + std::to_string(reason) + " 0";
        };
        if (!saw(bob, 0, status(5)) || bob.call("view " + sid, "view") != "view ok")
            return state.SkipWithError("the call did not ring at bob's");
        bob.command("answer " + sid);
        if (!saw(alice, 0, status(6)) || !saw(bob, 0, status(6)))
            return state.SkipWithError("the call was not answered");

        const auto start = Clock::now();
        const auto warm = start + std::max<Clock::duration>(length / 10, std::chrono::seconds(2));
        std::this_thread::sleep_until(warm);
        struct Side {
            peers::MemberProcess* member;
            const char* name;
            double warm = 0, peak = 0, end = 0;
        } sides[] = {{&alice, "alice"}, {&bob, "bob"}};
        std::printf("resident MiB (alice bob), from warm-up on, every second:\n");
        auto sample = [&](bool print) {
            for (auto& side : sides) {
                side.end = mib(side.member->residentKiB());
                if (side.warm == 0) side.warm = side.end;
                side.peak = std::max(side.peak, side.end);
            }
            if (print) std::printf("  %.2f %.2f\n", sides[0].end, sides[1].end);
        };
        sample(true);
        for (auto next = warm + std::chrono::seconds(1); next < start + length; next += std::chrono::seconds(1)) {
            std::this_thread::sleep_until(next);
            sample(true);
        }
        std::this_thread::sleep_until(start + length);
        sample(true);
        std::fflush(stdout);
        const double afterWarm = std::chrono::duration<double>(Clock::now() - warm).count();
        for (auto& side : sides) {
            const auto stats = side.member->call("stats " + sid, "stats ", std::chrono::seconds(5));
            const auto s = stats ? words(*stats) : std::vector<std::string>{};
            const std::string n = side.name;
            state.counters[n + "_heard_kbps"] = s.size() == 3 ? std::stod(s[1]) : 0;
            state.counters[n + "_drawn"] = s.size() == 3 ? std::stod(s[2]) : 0;
            state.counters[n + "_warm_mib"] = side.warm;
            state.counters[n + "_peak_mib"] = side.peak;
            state.counters[n + "_end_mib"] = side.end;
            state.counters[n + "_growth_mib_per_min"] = afterWarm > 0 ? (side.end - side.warm) * 60 / afterWarm : 0;
        }
        state.counters["call_s"] = double(length.count());
        alice.command("end " + sid + " 3");
        saw(bob, 0, status(0, 3));
    }
}
BENCHMARK(BM_VoiceVideoCallResidentMemory)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "--call-member")
        return serveCallMember(std::vector<std::string>(argv + 2, argv + argc));
    return bench::runAndSummarise(argc, argv, [](const bench::Figures& figures) {
        const char* run = "BM_VoiceVideoCallResidentMemory";
        if (!figures.find(run)) {
            std::printf("\nerror: the voice and video call between two call managers did not run\n");
            return false;
        }
        std::printf("\na voice and video call of %.0f s between two call managers (tones, 288x352 at 15 pictures/s)\n",
                    figures.counter(run, "call_s"));
        std::printf("  %-34s %10s %10s\n", "", "alice", "bob");
        auto row = [&](const char* label, const char* counter) {
            std::printf("  %-34s %10.2f %10.2f\n", label, figures.counter(run, std::string("alice_") + counter),
                        figures.counter(run, std::string("bob_") + counter));
        };
        row("heard, kbps", "heard_kbps");
        row("pictures drawn", "drawn");
        row("resident MiB after warm-up", "warm_mib");
        row("resident MiB, peak", "peak_mib");
        row("resident MiB at the end", "end_mib");
        row("growth MiB per minute", "growth_mib_per_min");
        bool ok = true;
        for (const char* side : {"alice", "bob"}) {
            const double growth = figures.counter(run, std::string(side) + "_end_mib") -
                                  figures.counter(run, std::string(side) + "_warm_mib");
            const bool judged = !shortPass();
            std::printf("  %-34s %10.2f  (%s, goal: within %.0f MiB)\n", (std::string(side) + ": growth after warm-up").c_str(),
                        growth, !judged ? "short pass, not judged" : growth <= kGrowthLimitMiB ? "ok" : "ERROR",
                        kGrowthLimitMiB);
            ok = ok && (!judged || growth <= kGrowthLimitMiB);
            if (figures.counter(run, std::string(side) + "_drawn") <= 0 ||
                figures.counter(run, std::string(side) + "_heard_kbps") <= 0) {
                std::printf("  error: %s did not both hear and see the other side\n", side);
                ok = false;
            }
        }
        return ok;
    });
}
