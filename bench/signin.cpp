// Sign-in to the local messaging service on loopback, median of 20 each: a bare sign-in of
// our XMPP stream (TCP, STARTTLS, SCRAM-SHA-1, binding) beside libstrophe's and gloox's
// doing the same against the same service, and the chat manager's loginWithUsername call
// to signed in (REST token grant, account database, XMPP sign-in) beside the bare stream.
// Prints the medians and the ratios to our bare stream.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <vector>

#include "BenchMain.h"
#include "ChatService/KQChatManager/KQChatManager.h"
#include "PeerClients.h"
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
    double cpu = 0;
    for (auto _ : state) {
        std::shared_ptr<KQError> error;
        const double cpuStart = bench::processCpuSeconds();
        const auto start = Clock::now();
        auto info = setup->chat->loginWithUsername("alice", "alice-pw", &error);
        const double ms = msSince(start);
        cpu += bench::processCpuSeconds() - cpuStart;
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
    state.counters["median_ms"] = bench::median(times);
    state.counters["cpu_ms"] = times.empty() ? 0 : cpu * 1e3 / static_cast<double>(times.size());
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
    double cpu = 0;
    for (auto _ : state) {
        auto stream = XMPPStream::stream();
        auto events = std::make_shared<StreamEvents>();
        stream->setHostName(service.host());
        stream->setHostPort(static_cast<std::uint16_t>(service.c2sPort()));
        stream->setMyJID(XMPPJID::jidWithString("bob@" + service.domain() + "/bench"));
        stream->setStartTLSPolicy(XMPPStreamStartTLSPolicyRequired);
        stream->setTrustedCAFile(service.caFile().string());
        stream->addDelegate(events, platform::DispatchQueue::main());
        const double cpuStart = bench::processCpuSeconds();
        const auto start = Clock::now();
        bool ok = stream->connectWithTimeout(30) && wait([&] { return events->connected || events->disconnected; }) &&
                  events->connected && stream->authenticateWithPassword("bob-pw") &&
                  wait([&] { return events->authenticated || events->disconnected; }) && events->authenticated;
        const double ms = msSince(start);
        cpu += bench::processCpuSeconds() - cpuStart;
        if (!ok) {
            state.SkipWithError("stream sign-in failed");
            return;
        }
        times.push_back(ms);
        state.SetIterationTime(ms / 1000);
        stream->disconnect();
        wait([&] { return events->disconnected; });
    }
    state.counters["median_ms"] = bench::median(times);
    state.counters["cpu_ms"] = times.empty() ? 0 : cpu * 1e3 / static_cast<double>(times.size());
}
BENCHMARK(BM_BareStreamSignIn)->Iterations(kRounds)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_LibstropheSignIn(benchmark::State& state) {
    if (!setup || !setup->ok) {
        state.SkipWithError("no service");
        return;
    }
    bench::StropheLoop loop;
    bench::StropheClient client(loop, setup->service, "bob", "bob-pw", "strophe");
    std::vector<double> times;
    double cpu = 0;
    for (auto _ : state) {
        const double cpuStart = bench::processCpuSeconds();
        const auto start = Clock::now();
        const bool ok = client.signIn();
        const double ms = msSince(start);
        cpu += bench::processCpuSeconds() - cpuStart;
        if (!ok) {
            state.SkipWithError("libstrophe sign-in failed");
            return;
        }
        times.push_back(ms);
        state.SetIterationTime(ms / 1000);
        client.signOut();
    }
    state.counters["median_ms"] = bench::median(times);
    state.counters["cpu_ms"] = times.empty() ? 0 : cpu * 1e3 / static_cast<double>(times.size());
}
BENCHMARK(BM_LibstropheSignIn)->Iterations(kRounds)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_GlooxSignIn(benchmark::State& state) {
    if (!setup || !setup->ok) {
        state.SkipWithError("no service");
        return;
    }
    bench::GlooxClient client(setup->service, "bob", "bob-pw", "gloox");
    std::vector<double> times;
    double cpu = 0;
    for (auto _ : state) {
        const double cpuStart = bench::processCpuSeconds();
        const auto start = Clock::now();
        const bool ok = client.signIn();
        const double ms = msSince(start);
        cpu += bench::processCpuSeconds() - cpuStart;
        if (!ok) {
            state.SkipWithError("gloox sign-in failed");
            return;
        }
        times.push_back(ms);
        state.SetIterationTime(ms / 1000);
        client.signOut();
    }
    state.counters["median_ms"] = bench::median(times);
    state.counters["cpu_ms"] = times.empty() ? 0 : cpu * 1e3 / static_cast<double>(times.size());
}
BENCHMARK(BM_GlooxSignIn)->Iterations(kRounds)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    std::string home = (std::filesystem::temp_directory_path() / "tessavo-bench-XXXXXX").string();
    if (!::mkdtemp(home.data())) return 1;
    platform::Home::setRoot(home);
    platform::UserDefaults::resetStandardUserDefaults();

    int rc = 1;
    {
        Setup s;
        setup = &s;
        rc = bench::runAndSummarise(argc, argv, [&](const bench::Figures& figures) {
            auto median = [&](const char* name) { return figures.counter(name, "median_ms"); };
            const double bare = median("BM_BareStreamSignIn");
            bench::printTable("sign-in, TCP + STARTTLS + SCRAM-SHA-1 + bind", "median ms",
                              {{"XMPPStream (ours)", bare},
                               {"libstrophe", median("BM_LibstropheSignIn")},
                               {"gloox", median("BM_GlooxSignIn")}});
            auto cpu = [&](const char* name) { return figures.counter(name, "cpu_ms"); };
            bench::printTable("client CPU per sign-in, all threads", "mean ms",
                              {{"XMPPStream (ours)", cpu("BM_BareStreamSignIn")},
                               {"libstrophe", cpu("BM_LibstropheSignIn")},
                               {"gloox", cpu("BM_GlooxSignIn")}});
            bench::printTable("sign-in through the chat manager", "median ms",
                              {{"bare XMPPStream", bare},
                               {"KQChatManager (token, database, XMPP)", median("BM_ChatManagerSignIn")}});
            return s.ok;
        });
        setup = nullptr;
    }
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
    return rc;
}
