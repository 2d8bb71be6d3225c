// Sign-in to the local messaging service on loopback, median of 20 each: a bare sign-in of
// our XMPP stream (TCP, STARTTLS, SCRAM-SHA-1, binding) beside libstrophe's and gloox's
// doing the same against the same service, and the chat manager's loginWithUsername call
// to signed in (REST token grant, account database, XMPP sign-in) beside the bare stream,
// with its two REST requests alone. Prints the medians, the client's and the service's CPU
// per sign-in, and the ratios to our bare stream.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <utility>
#include <vector>

#include "SetupMain.h"
#include "ChatService/KQChatManager/KQChatManager.h"
#include "ChatService/KQPushManager/KQPushManager.h"
#include "PeerClients.h"
#include "TessaVo.h"
#include "Utility/DNS/KQConfigManager.h"
#include "Utility/IMCommon/XMPPManager/XMPPManager.h"
#include "peers/member/MemberProcess.h"
#include "peers/messaging/MessagingService.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Home.h"
#include "platform/foundation/UserDefaults.h"
#include "xmpp/XMPPStream.h"

namespace {

// Measures how long a sign-in takes and how much CPU the client and the service spend on it, for
// the chat manager, its two REST requests, a bare XMPPStream and two peer libraries. One Setup
// holds the service and its accounts, and the benchmark functions reach it through a global
// pointer. Each benchmark gives timeSignIns a sign-in and a sign-out function, which it runs in
// turn before storing the median time and mean CPU as counters. main reads the counters by
// benchmark name and prints them as tables, so renaming a benchmark means changing main too.
constexpr int kRounds = 20;
constexpr const char* kAppkey = "bench#signin";
constexpr const char* kUser = "alice";
constexpr const char* kPassword = "alice-pw";

// Starts the service, then points the app's facade at it. An early return leaves `ok` false, which
// timeSignIns and the exit result both test, so a failed set-up skips the rows instead of timing
// them.
struct Setup {
    peers::MessagingService service;
    std::shared_ptr<KQChatManager> chat;
    bool ok = false;
    Setup() {
        // The chat manager's account carries the app key as a prefix, "bench#signin_alice",
        // although loginWithUsername is given plain "alice". "bob" has no prefix because the bare
        // stream and the peer clients sign in with the account name itself.
        if (!service.start() || !service.createAccount(std::string(kAppkey) + "_" + kUser, kPassword) ||
            !service.createAccount("bob", "bob-pw")) {
            std::fprintf(stderr, "messaging service set-up failed: %s\n", service.lastError().c_str());
            return;
        }
        auto facade = TessaVo::sharedInstance();
        auto error = facade->registerPrivateServerWithParams(peers::MemberProcess::privateServerParams(service, kAppkey));
        // The sign-in runs over TLS against the local service's own CA, so the manager has to be
        // given that CA file before the first sign-in.
        XMPPManager::sharedInstance()->setTrustedCAFile(service.caFile().string());
        chat = facade->chatManager();
        ok = !error;
    }
};

// Passed to bench::runWithSetup in main. It can be null, so a benchmark that uses it outside the
// functions it gives to timeSignIns must test it first.
Setup* setup = nullptr;

using Clock = std::chrono::steady_clock;

// One sign-in per round, timed from the call to signed in, with the client's CPU (all its
// threads) and the service's (its process) over that time; `signOut` ends the session before
// the next round. Stops at the first failure.
void timeSignIns(benchmark::State& state, const char* failure, const std::function<bool()>& signIn,
                 const std::function<bool()>& signOut) {
    if (!setup || !setup->ok) {
        state.SkipWithError("no service");
        return;
    }
    std::vector<double> times;
    double cpu = 0, serviceCpu = 0;
    for (auto _ : state) {
        // The CPU readings are taken outside the two clock readings, so their own cost does not
        // count in the wall time.
        const double cpuStart = bench::processCpuSeconds();
        const double serviceCpuStart = setup->service.cpuSeconds();
        const auto start = Clock::now();
        const bool ok = signIn();
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        cpu += bench::processCpuSeconds() - cpuStart;
        serviceCpu += setup->service.cpuSeconds() - serviceCpuStart;
        // A failure returns before the counters are set, so a row that broke off leaves no median
        // built from part of its rounds.
        if (!ok) {
            state.SkipWithError(failure);
            return;
        }
        times.push_back(ms);
        // The library wants seconds: a round of 12.5 ms is passed on as 0.0125.
        state.SetIterationTime(ms / 1000);
        // The sign-off comes after the time and both CPU figures are taken, so none of them
        // includes it.
        if (!signOut()) {
            state.SkipWithError("sign-off failed");
            return;
        }
    }
    state.counters["median_ms"] = bench::median(times);
    // At least 1, so the divisions below cannot be by zero. With 0.05 s of CPU over 20 rounds,
    // cpu_ms is 0.05 * 1000 / 20 = 2.5.
    const double rounds = static_cast<double>(std::max<std::size_t>(times.size(), 1));
    state.counters["cpu_ms"] = cpu * 1e3 / rounds;
    state.counters["service_cpu_ms"] = serviceCpu * 1e3 / rounds;
}

void BM_ChatManagerSignIn(benchmark::State& state) {
    timeSignIns(
        state, "chat manager sign-in failed",
        [] {
            std::shared_ptr<KQError> error;
            // Success is judged by the returned value alone; the error object is not looked at.
            return setup->chat->loginWithUsername(kUser, kPassword, &error) != nullptr;
        },
        [] {
            std::shared_ptr<KQError> error;
            // `false` signs off without unbinding the device token.
            setup->chat->logoffWithUnbindDeviceToken(false, &error);
            // The session has ended before the next round.
            return !error && platform::RunLoop::main().runUntil(
                                 [] { return !XMPPManager::sharedInstance()->isConnected(); }, platform::seconds(30));
        });
}
// UseManualTime makes the library report the times given to SetIterationTime, which is what keeps
// the sign-off out of the result. The other rows here depend on it in the same way.
BENCHMARK(BM_ChatManagerSignIn)->Iterations(bench::rounds(kRounds))->UseManualTime()->Unit(benchmark::kMillisecond);

// The chat-manager sign-in's two REST requests alone, for its breakdown: the token grant
// (without the write of the token to the settings file, which the sign-in does beside) and
// the push options' fetch with a granted token.
void BM_TokenGrant(benchmark::State& state) {
    // Receives the token's write from the fetch, so that the timed call does not include it. It
    // lives outside both functions because the sign-in fills it and the sign-out runs it.
    std::function<void()> persist;
    timeSignIns(
        state, "token grant failed",
        [&] {
            std::shared_ptr<KQError> error;
            KQConfigManager::shareManager()->fetchTokenWithUsername(kUser, kPassword, &error, &persist);
            return !error;
        },
        [&] {
            // Emptied before it is called, so a write from one round cannot run again in a later
            // one.
            if (persist) std::exchange(persist, nullptr)();
            return true;
        });
}
BENCHMARK(BM_TokenGrant)->Iterations(bench::rounds(kRounds))->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_PushOptionsFetch(benchmark::State& state) {
    std::shared_ptr<KQError> grantError;
    // One grant before the rounds, not timed, since the fetch needs a token. Without a working
    // set-up it is left out, and timeSignIns then reports the missing service.
    if (setup && setup->ok) KQConfigManager::shareManager()->fetchTokenWithUsername(kUser, kPassword, &grantError);
    if (grantError) return state.SkipWithError("token grant failed");
    timeSignIns(
        state, "push options fetch failed",
        [] {
            std::shared_ptr<KQError> error;
            KQPushManager::sharedInstance()->fetchIgnoreGroupIdsWithError(&error);
            return !error;
        },
        [] { return true; });
}
BENCHMARK(BM_PushOptionsFetch)->Iterations(bench::rounds(kRounds))->UseManualTime()->Unit(benchmark::kMillisecond);

// Turns the stream's callbacks into flags that the waits poll. The callbacks are delivered on the
// main queue and the waits run the main run loop, so the flags need no lock. A refused password
// also sets `disconnected`, which ends the wait at once instead of after 30 seconds.
struct StreamEvents : XMPPStreamDelegate {
    bool connected = false, authenticated = false, disconnected = false;
    void xmppStreamDidConnect(XMPPStream&) override { connected = true; }
    void xmppStreamDidAuthenticate(XMPPStream&) override { authenticated = true; }
    void xmppStreamDidNotAuthenticate(XMPPStream&, const XMPPElementPtr&) override { disconnected = true; }
    void xmppStreamDidDisconnectWithError(XMPPStream&, const XMPPErrorPtr&) override { disconnected = true; }
};

void BM_BareStreamSignIn(benchmark::State& state) {
    auto wait = [](const std::function<bool()>& condition) {
        return platform::RunLoop::main().runUntil(condition, platform::seconds(30));
    };
    // Kept outside the two functions so that the sign-out can close the stream the sign-in opened.
    std::shared_ptr<XMPPStream> stream;
    std::shared_ptr<StreamEvents> events;
    timeSignIns(
        state, "stream sign-in failed",
        [&] {
            auto& service = setup->service;
            stream = XMPPStream::stream();
            // New for each round, so that flags left from the last session cannot satisfy this
            // round's waits.
            events = std::make_shared<StreamEvents>();
            stream->setHostName(service.host());
            stream->setHostPort(static_cast<std::uint16_t>(service.c2sPort()));
            stream->setMyJID(XMPPJID::jidWithString("bob@" + service.domain() + "/bench"));
            // TLS is demanded here so that the row covers the STARTTLS step its table names.
            stream->setStartTLSPolicy(XMPPStreamStartTLSPolicyRequired);
            stream->setTrustedCAFile(service.caFile().string());
            stream->addDelegate(events, platform::DispatchQueue::main());
            // The steps run in order and the first false one ends the sign-in. Each wait also
            // stops on `disconnected`, so the flag is tested again after it: a connection refused
            // gives disconnected = true and connected = false, and no password is sent.
            return stream->connectWithTimeout(30) && wait([&] { return events->connected || events->disconnected; }) &&
                   events->connected && stream->authenticateWithPassword("bob-pw") &&
                   wait([&] { return events->authenticated || events->disconnected; }) && events->authenticated;
        },
        [&] {
            stream->disconnect();
            return wait([&] { return events->disconnected; });
        });
}
BENCHMARK(BM_BareStreamSignIn)->Iterations(bench::rounds(kRounds))->UseManualTime()->Unit(benchmark::kMillisecond);

// The same sign-in by a peer library's client (see PeerClients.h).
template <class Client>
void peerSignIns(benchmark::State& state, Client& client, const char* failure) {
    timeSignIns(state, failure, [&] { return client.signIn(); },
                [&] {
                    client.signOut();
                    return true;
                });
}

void BM_LibstropheSignIn(benchmark::State& state) {
    // Tested here as well as in timeSignIns, because the client's constructor already reads
    // setup->service.
    if (!setup) return state.SkipWithError("no service");
    // Declared before the client that is built on it, so it is destroyed after the client.
    bench::StropheLoop loop;
    bench::StropheClient client(loop, setup->service, "bob", "bob-pw", "strophe");
    peerSignIns(state, client, "libstrophe sign-in failed");
}
BENCHMARK(BM_LibstropheSignIn)->Iterations(bench::rounds(kRounds))->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_GlooxSignIn(benchmark::State& state) {
    if (!setup) return state.SkipWithError("no service");
    bench::GlooxClient client(setup->service, "bob", "bob-pw", "gloox");
    peerSignIns(state, client, "gloox sign-in failed");
}
BENCHMARK(BM_GlooxSignIn)->Iterations(bench::rounds(kRounds))->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    auto summarise = [](Setup& s, const bench::Figures& figures) {
        auto median = [&](const char* name) { return figures.counter(name, "median_ms"); };
        const double bare = median("BM_BareStreamSignIn");
        bench::printTable("sign-in, TCP + STARTTLS + SCRAM-SHA-1 + bind", "median ms",
                          {{"XMPPStream (ours)", bare},
                           {"libstrophe", median("BM_LibstropheSignIn")},
                           {"gloox", median("BM_GlooxSignIn")}});
        // CPU figures are means over the rounds while times are medians, hence the different units
        // in the table headings.
        auto cpu = [&](const char* name) { return figures.counter(name, "cpu_ms"); };
        bench::printTable("client CPU per sign-in, all threads", "mean ms",
                          {{"XMPPStream (ours)", cpu("BM_BareStreamSignIn")},
                           {"libstrophe", cpu("BM_LibstropheSignIn")},
                           {"gloox", cpu("BM_GlooxSignIn")}});
        auto serviceCpu = [&](const char* name) { return figures.counter(name, "service_cpu_ms"); };
        bench::printTable("messaging service CPU per sign-in", "mean ms",
                          {{"XMPPStream (ours)", serviceCpu("BM_BareStreamSignIn")},
                           {"libstrophe", serviceCpu("BM_LibstropheSignIn")},
                           {"gloox", serviceCpu("BM_GlooxSignIn")},
                           {"KQChatManager", serviceCpu("BM_ChatManagerSignIn")}});
        bench::printTable("client CPU per chat-manager sign-in, all threads", "mean ms",
                          {{"bare XMPPStream", cpu("BM_BareStreamSignIn")},
                           {"KQChatManager", cpu("BM_ChatManagerSignIn")}});
        bench::printTable("parts of the chat-manager sign-in", "median ms",
                          {{"token grant (REST)", median("BM_TokenGrant")},
                           {"push options fetch (REST)", median("BM_PushOptionsFetch")}});
        bench::printTable("their service CPU", "mean ms",
                          {{"token grant (REST)", serviceCpu("BM_TokenGrant")},
                           {"push options fetch (REST)", serviceCpu("BM_PushOptionsFetch")}});
        bench::printTable("sign-in through the chat manager", "median ms",
                          {{"bare XMPPStream", bare},
                           {"KQChatManager (token, database, XMPP)", median("BM_ChatManagerSignIn")},
                           // The service runs on one thread: its CPU during the sign-in is a
                           // floor under the sign-in's time, whatever the client does.
                           {"  its service CPU alone (a floor)", serviceCpu("BM_ChatManagerSignIn")}});
        // Reflects the set-up only; a row that was skipped later does not change it.
        return s.ok;
    };
    return bench::runWithSetup<Setup>(argc, argv, setup, summarise);
}
