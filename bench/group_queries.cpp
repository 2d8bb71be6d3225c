// The user's group list through the local messaging service on loopback: fetchMyGroupsList
// with 2,000 groups (the REST answer read, the registry rebuilt, every row of the account
// database written), beside the REST fetch of the same list alone. The first fetch, which
// inserts the 2,000 rows, is timed once; the benchmark runs the later ones, which update them.
// Prints milliseconds per fetch and the ratio to the REST fetch.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "SetupMain.h"
#include "ChatService/KQChatManager/KQChatManager.h"
#include "ChatService/KQChatManager/types/KQError.h"
#include "TessaVo.h"
#include "Utility/DNS/KQConfigManager.h"
#include "Utility/IMCommon/XDHttpManager.h"
#include "Utility/IMCommon/XMPPManager/XMPPManager.h"
#include "peers/member/MemberProcess.h"
#include "peers/messaging/MessagingService.h"
#include "platform/Value.h"

namespace {

using platform::Value;
// Builds a signed-in client whose account belongs to a known number of rooms, then times fetching
// that list. The Setup constructor runs the whole chain in order (service, accounts, rooms,
// private server parameters, login, first fetch) and leaves ok false if a step fails. Both
// benchmarks reach that one Setup through the file-level pointer and skip themselves unless it is
// ok. The summary puts their figures beside the first fetch, which Setup timed itself.
constexpr const char* kAppkey = "bench#groups";

// Gives 200 groups when rounds(2) comes back as 1, otherwise 2,000. Set-up, the size checks and
// the item counts call this same function, so they agree on the number.
int groupCount() { return bench::rounds(2) == 1 ? 200 : 2000; }

struct Setup {
    peers::MessagingService service;
    std::shared_ptr<KQChatManager> chat;
    double firstFetchMs = 0;
    bool ok = false;
    Setup() {
        if (!service.start()) {
            std::fprintf(stderr, "messaging service set-up failed: %s\n", service.lastError().c_str());
            return;
        }
        if (!service.createAccount(std::string(kAppkey) + "_alice", "alice-pw")) return;
        if (!service.createAccount(std::string(kAppkey) + "_owner", "owner-pw")) return;
        Value batch = Value::array();
        for (int i = 0; i < groupCount(); ++i) {
            batch.push_back(Value{{"id", "g" + std::to_string(100000 + i)}, {"name", "group " + std::to_string(i)},
                                  {"owner", "owner"}, {"members", {"alice"}}, {"public", i % 2 == 0}});
            // Rooms go out 400 at a time: 2,000 groups make five calls. With 200 groups the size
            // test never holds, and the second condition sends the single short batch at i = 199.
            if (batch.size() == 400 || i + 1 == groupCount()) {
                if (!service.createRooms(kAppkey, batch)) {
                    std::fprintf(stderr, "rooms: %s\n", service.lastError().c_str());
                    return;
                }
                batch = Value::array();
            }
        }
        auto facade = TessaVo::sharedInstance();
        // A true result here means failure and ends set-up. The server parameters and the CA file
        // are put in place before the login below.
        if (facade->registerPrivateServerWithParams(peers::MemberProcess::privateServerParams(service, kAppkey))) return;
        XMPPManager::sharedInstance()->setTrustedCAFile(service.caFile().string());
        chat = facade->chatManager();
        std::shared_ptr<KQError> error;
        if (!chat->loginWithUsername("alice", "alice-pw", &error) || error) return;
        const auto start = std::chrono::steady_clock::now();
        auto groups = chat->fetchMyGroupsListWithError(&error);
        firstFetchMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        // Counts as ready only if the list has exactly the number of rooms created. The null test
        // comes first because groups is dereferenced after it.
        ok = groups && !error && static_cast<int>(groups->size()) == groupCount();
        if (!ok) std::fprintf(stderr, "first fetch gave %zu groups\n", groups ? groups->size() : 0);
    }
};

Setup* setup = nullptr;

void BM_FetchMyGroupsList(benchmark::State& state) {
    if (!setup || !setup->ok) return state.SkipWithError("no service");
    for (auto _ : state) {
        std::shared_ptr<KQError> error;
        auto groups = setup->chat->fetchMyGroupsListWithError(&error);
        // The size is checked on each pass, so a short list ends the run and is not timed as a
        // quick fetch.
        if (!groups || error || static_cast<int>(groups->size()) != groupCount()) return state.SkipWithError("fetch failed");
    }
    state.SetItemsProcessed(state.iterations() * groupCount());
}
BENCHMARK(BM_FetchMyGroupsList)->Iterations(bench::rounds(10))->Unit(benchmark::kMillisecond);

void BM_RestFetchAlone(benchmark::State& state) {
    if (!setup || !setup->ok) return state.SkipWithError("no service");
    // Built once before the loop, so looking up the token is not part of the measured time.
    const Value headers = {{"Authorization", KQConfigManager::shareManager()->restToken()}};
    for (auto _ : state) {
        std::shared_ptr<KQError> error;
        auto answer = XDHttpManager::shareManager()->httpWithApiAfterAppkey("users/alice/joined_chatgroups", 0, headers,
                                                                           Value::object(), 40, 1, &error);
        if (!answer || error) return state.SkipWithError("request failed");
        benchmark::DoNotOptimize(answer);
    }
    state.SetItemsProcessed(state.iterations() * groupCount());
}
BENCHMARK(BM_RestFetchAlone)->Iterations(bench::rounds(10))->Unit(benchmark::kMillisecond);

}  // namespace

// The first-fetch row comes from Setup, because the library's figures cover only the later
// fetches. The summary returns s.ok, so a failed set-up is reported as such.
int main(int argc, char** argv) {
    auto summarise = [](Setup& s, const bench::Figures& figures) {
        bench::printTable("my " + std::to_string(groupCount()) + " groups, per fetch", "ms",
                          {{"REST fetch alone", figures.realTime("BM_RestFetchAlone")},
                           {"fetchMyGroupsList (rows updated)", figures.realTime("BM_FetchMyGroupsList")},
                           {"first fetchMyGroupsList (rows inserted)", s.firstFetchMs}});
        return s.ok;
    };
    // The last callback logs off. chat is still null if set-up returned before the facade handed
    // it over, hence the test.
    return bench::runWithSetup<Setup>(argc, argv, setup, summarise,
                                      [](Setup& s) { if (s.chat) s.chat->logoffWithUnbindDeviceToken(false, nullptr); });
}
