// Sign-in to the local messaging service on loopback: the time from the chat manager's
// loginWithUsername call to signed in (REST token grant, account database, XMPP sign-in),
// median of 20, beside a bare sign-in of our XMPP stream alone (TCP, STARTTLS, SASL and
// binding) in the same program. Prints both medians and the ratio chat manager / stream.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <vector>

#include "ChatService/KQChatManager/KQChatManager.h"
#include "TessaVo.h"
#include "Utility/IMCommon/XMPPManager/XMPPManager.h"
#include "peers/messaging/MessagingService.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Home.h"
#include "platform/foundation/UserDefaults.h"
#include "xmpp/XMPPStream.h"

namespace {

constexpr int kRounds = 20;
constexpr const char* kAppkey = "bench#signin";

struct Setup {
    peers::MessagingService service;
    std::shared_ptr<KQChatManager> chat;
    bool ok = false;
    Setup() {
        if (!service.start() || !service.createAccount(std::string(kAppkey) + "_alice", "alice-pw") ||
            !service.createAccount("bob", "bob-pw")) {
            std::fprintf(stderr, "messaging service set-up failed: %s\n", service.lastError().c_str());
            return;
        }
        auto facade = TessaVo::sharedInstance();
        auto error = facade->registerPrivateServerWithParams(platform::Value{
            {"TESSAVO_APPKEY", kAppkey},
            {"TESSAVO_API_ADDRESS", "127.0.0.1:" + std::to_string(service.httpPort())},
            {"TESSAVO_IM_ADDRESS", service.host()},
            {"TESSAVO_IM_PORT", std::to_string(service.c2sPort())},
            {"TESSAVO_CHAT_DOMAIN", service.domain()},
            {"TESSAVO_GROUP_DOMAIN", service.mucDomain()},
            {"TESSAVO_CONFIG_USEHTTPS", false},
        });
        XMPPManager::sharedInstance()->setTrustedCAFile(service.caFile().string());
        chat = facade->chatManager();
        ok = !error;
    }
};

Setup* setup = nullptr;

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

using Clock = std::chrono::steady_clock;
double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void BM_ChatManagerSignIn(benchmark::State& state) {
    if (!setup || !setup->ok) {
        state.SkipWithError("no service");
        return;
    }
    std::vector<double> times;
    for (auto _ : state) {
        std::shared_ptr<KQError> error;
        const auto start = Clock::now();
        auto info = setup->chat->loginWithUsername("alice", "alice-pw", &error);
        const double ms = msSince(start);
        if (!info) {
            state.SkipWithError("sign-in failed");
            return;
        }
        times.push_back(ms);
        state.SetIterationTime(ms / 1000);
        setup->chat->logoffWithUnbindDeviceToken(false, &error);
        if (error) {
            state.SkipWithError("sign-off failed");
            return;
        }
        // The session has ended before the next round.
        platform::RunLoop::main().runUntil([] { return !XMPPManager::sharedInstance()->isConnected(); },
                                           platform::seconds(30));
    }
    state.counters["median_ms"] = median(times);
}
BENCHMARK(BM_ChatManagerSignIn)->Iterations(kRounds)->UseManualTime()->Unit(benchmark::kMillisecond);

struct StreamEvents : XMPPStreamDelegate {
    bool connected = false, authenticated = false, disconnected = false;
    void xmppStreamDidConnect(XMPPStream&) override { connected = true; }
    void xmppStreamDidAuthenticate(XMPPStream&) override { authenticated = true; }
    void xmppStreamDidNotAuthenticate(XMPPStream&, const XMPPElementPtr&) override { disconnected = true; }
    void xmppStreamDidDisconnectWithError(XMPPStream&, const XMPPErrorPtr&) override { disconnected = true; }
};

void BM_BareStreamSignIn(benchmark::State& state) {
    if (!setup || !setup->ok) {
        state.SkipWithError("no service");
        return;
    }
    auto& service = setup->service;
    auto wait = [](const std::function<bool()>& condition) {
        return platform::RunLoop::main().runUntil(condition, platform::seconds(30));
    };
    std::vector<double> times;
    for (auto _ : state) {
        auto stream = XMPPStream::stream();
        auto events = std::make_shared<StreamEvents>();
        stream->setHostName(service.host());
        stream->setHostPort(static_cast<std::uint16_t>(service.c2sPort()));
        stream->setMyJID(XMPPJID::jidWithString("bob@" + service.domain() + "/bench"));
        stream->setStartTLSPolicy(XMPPStreamStartTLSPolicyRequired);
        stream->setTrustedCAFile(service.caFile().string());
        stream->addDelegate(events, platform::DispatchQueue::main());
        const auto start = Clock::now();
        bool ok = stream->connectWithTimeout(30) && wait([&] { return events->connected || events->disconnected; }) &&
                  events->connected && stream->authenticateWithPassword("bob-pw") &&
                  wait([&] { return events->authenticated || events->disconnected; }) && events->authenticated;
        const double ms = msSince(start);
        if (!ok) {
            state.SkipWithError("stream sign-in failed");
            return;
        }
        times.push_back(ms);
        state.SetIterationTime(ms / 1000);
        stream->disconnect();
        wait([&] { return events->disconnected; });
    }
    state.counters["median_ms"] = median(times);
}
BENCHMARK(BM_BareStreamSignIn)->Iterations(kRounds)->UseManualTime()->Unit(benchmark::kMillisecond);

class SummaryReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            auto it = run.counters.find("median_ms");
            if (it != run.counters.end()) medians[run.benchmark_name()] = it->second.value;
        }
    }
    std::map<std::string, double> medians;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    std::string home = (std::filesystem::temp_directory_path() / "tessavo-bench-XXXXXX").string();
    if (!::mkdtemp(home.data())) return 1;
    platform::Home::setRoot(home);
    platform::UserDefaults::resetStandardUserDefaults();

    int rc = 1;
    {
        Setup s;
        setup = &s;
        SummaryReporter reporter;
        benchmark::RunSpecifiedBenchmarks(&reporter);
        benchmark::Shutdown();
        setup = nullptr;

        double chat = 0, bare = 0;
        for (const auto& [name, value] : reporter.medians) {
            if (name.rfind("BM_ChatManagerSignIn", 0) == 0) chat = value;
            if (name.rfind("BM_BareStreamSignIn", 0) == 0) bare = value;
        }
        std::printf("\n%-52s %10.2f ms\n", "chat manager sign-in (token, database, XMPP), median", chat);
        std::printf("%-52s %10.2f ms\n", "bare stream sign-in (TCP, TLS, SASL, bind), median", bare);
        std::printf("%-52s %10.2f\n", "ratio chat manager / bare stream", bare > 0 ? chat / bare : 0.0);
        rc = s.ok ? 0 : 1;
    }
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
    return rc;
}
