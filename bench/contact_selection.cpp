// Opening the group screens' buddy picker (ContactSelectionViewController) over 2,000 buddies,
// 200 of them locked (members of the group being edited): the engine's buddy list read, the
// letter sections and their order, the locked rows chosen, the strip of chosen tiles and the
// rows laid out on screen; beside an ICU collator sort of the same names alone.
//
// The buddies are the engine's, loaded from the account database as at sign-in. An opening
// that does not show the 2,000 buddies with the 200 locked ones chosen fails its row.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "BenchMain.h"
#include "IcuSortBaseline.h"
#include "ChatService/KQChatManager/KQChatManager.h"
#include "ChatService/KQChatManager/internal/KQModelAccount.h"
#include "ChatService/KQChatManager/types/KQBuddy.h"
#include "TempHome.h"
#include "TessaVo.h"
#include "Utility/database/DXDBManager.h"
#include "chat/ContactSelectionViewController.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/UITableView.h"
#include "platform/ui/testing/App.h"
#include "platform/ui/testing/Driver.h"
#include "session/AppSession.h"

namespace {

constexpr int kBuddies = 2000;
constexpr int kLocked = 200;
const std::string kAccount = "bench";

// User names as the service keeps them: Latin names and phone numbers.
std::vector<std::string> names() {
    const char* latin[] = {"anna", "Bert", "carl", "Dora", "emil", "zed", "Yuki", "li", "wang", "Zhang"};
    std::vector<std::string> out;
    for (int i = 0; i < kBuddies; ++i)
        out.push_back(i % 4 == 0 ? "138" + std::to_string(10000000 + i) : latin[i % 10] + std::to_string(i));
    return out;
}

// Every tenth buddy is locked.
std::vector<std::string> locked() {
    const auto all = names();
    std::vector<std::string> out;
    for (int i = 0; i < kBuddies; i += kBuddies / kLocked) out.push_back(all[std::size_t(i)]);
    return out;
}

// The account database holds the buddies; the engine loads them as it does at sign-in.
bool loadBuddies() {
    KQModelSetSignedInAccountSource([] { return kAccount; });
    if (DXDBManager::openTessavoDatabaseWithAccount(kAccount)) return false;  // an error
    std::vector<std::shared_ptr<KQBuddy>> buddies;
    for (const auto& name : names()) {
        auto buddy = KQBuddy::buddyWithUsername(name);
        buddy->setFollowState(KQBuddyFollowStateBoth);
        buddies.push_back(buddy);
    }
    auto chat = TessaVo::sharedInstance()->chatManager();
    return DXDBManager::sharedInstance()->insertBuddies(buddies) &&
           chat->loadAllBuddiesFromDatabase().size() == std::size_t(kBuddies) &&
           chat->buddyList().size() == std::size_t(kBuddies);
}

bool rowFailed = false;

void fail(benchmark::State& state, const std::string& why) {
    std::fprintf(stderr, "FAILED %s\n", why.c_str());
    rowFailed = true;
    state.SkipWithError(why.c_str());
}

void BM_OpenContactSelection(benchmark::State& state) {
    static const bool loaded = loadBuddies();
    if (!loaded) return fail(state, "the buddies did not load");
    const auto lockedNames = locked();
    ui::test::App app;
    ui::test::Driver drv(app);
    auto session = AppSession::make();
    std::size_t rows = 0, chosen = 0;
    for (auto _ : state) {
        auto screen = ContactSelectionViewController::initWithBlockSelectedUsernames(session, lockedNames);
        drv.setRoot(ui::UINavigationController::initWithRootViewController(screen));
        drv.settle();
        screen->tableView()->layoutIfNeeded();
        state.PauseTiming();
        rows = 0;
        for (const auto& section : screen->dataSource()) rows += section.size();
        chosen = screen->selectedContacts().size();
        drv.setRoot(ui::UIViewController::init());
        drv.settle();
        state.ResumeTiming();
    }
    state.counters["rows"] = double(rows);
    state.counters["locked"] = double(chosen);
    if (rows != std::size_t(kBuddies) || chosen != std::size_t(kLocked))
        fail(state, "contact selection: " + std::to_string(rows) + " rows, " + std::to_string(chosen) + " chosen");
}
BENCHMARK(BM_OpenContactSelection)->Unit(benchmark::kMillisecond);

void BM_ICUCollatorSort(benchmark::State& state) { bench::icuCollatorSort(state, names()); }
BENCHMARK(BM_ICUCollatorSort)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    bench::TempHome home;
    if (!home.made()) return 1;
    const int rc = bench::runAndSummarise(argc, argv, [](const bench::Figures& f) {
        bench::printTable("2,000 buddies, 200 locked", "ms",
                          {{"ICU collator sort of the names (baseline)", f.realTime("BM_ICUCollatorSort")},
                           {"open the contact selection", f.realTime("BM_OpenContactSelection")}});
        return !rowFailed;
    });
    DXDBManager::closeTessavoDatabase();
    return rc;
}
