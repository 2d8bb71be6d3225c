// Reloading 1,000 chatrooms in the two chatroom lists, each beside building the same rows' texts
// alone:
//   every chatroom of the application (ChatroomListViewController): the fetch from the local
//   messaging service (one answer, page size -1), the rows replaced and laid out on screen;
//   the member's own chatrooms (MyChatroomListViewController): the once-joined store read,
//   sorted by name without case, the rows laid out on screen.
// A reload that does not end with the 1,000 rooms, in their order, fails its row.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "ChatService/KQChatManager/KQChatManager.h"
#include "ChatService/KQChatManager/types/KQChatroom.h"
#include "ChatService/KQChatManager/types/KQCursorResult.h"
#include "SetupMain.h"
#include "TessaVo.h"
#include "Utility/IMCommon/XMPPManager/XMPPManager.h"
#include "base/UIViewController+HUD.h"
#include "chat/ChatroomListViewController.h"
#include "chat/MyChatroom.h"
#include "chat/MyChatroomListViewController.h"
#include "peers/member/MemberProcess.h"
#include "peers/messaging/MessagingService.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/UITableView.h"
#include "platform/ui/testing/App.h"
#include "platform/ui/testing/Driver.h"
#include "session/AppSession.h"

namespace {

// Times two chatroom list screens against building their row titles alone. One Setup starts a
// local messaging service, creates the rooms and signs a member in; the benchmarks reach it
// through a global pointer and skip themselves when it is absent or not ok. Each screen benchmark
// puts a controller into a test UI app, reloads it in the timed loop and checks the resulting rows
// afterwards. A failed check sets a shared flag, which the summary combines with the set-up's
// state to give the final result.
constexpr int kRooms = 1000;
constexpr const char* kAppkey = "bench#rooms";

// Names in mixed case; every tenth room has none and shows its id.
std::string roomName(int i) {
    // Covers rooms 0, 10, 20 and so on, 100 of the 1,000, so the title code also has to handle an
    // empty name.
    if (i % 10 == 0) return "";
    const char* words[] = {"lobby", "Music", "films", "Travel", "books", "Games", "cooking"};
    // The number counts down while the index goes up, and the words mix cases, so the rooms are
    // not made in sorted order: room 1 is "Music 999" and room 7 is "lobby 993".
    return words[i % 7] + std::string(" ") + std::to_string(kRooms - i);
}
// Starting at 100000 keeps the ids equally long, from room100000 to room100999, so comparing them
// as text gives the same order as the index.
std::string roomId(int i) { return "room" + std::to_string(100000 + i); }

// Set-up runs in a fixed order: service, account, rooms, registration, sign-in. It stops at the
// first of the early failures with ok still false. The service is a member declared before chat,
// so it still exists when the destructor signs off.
struct Setup {
    peers::MessagingService service;
    std::shared_ptr<KQChatManager> chat;
    bool ok = false;
    Setup() {
        // The service knows the account by the app key and the name joined with an underscore,
        // here "bench#rooms_alice", while the sign-in below passes the plain name.
        if (!service.start() || !service.createAccount(std::string(kAppkey) + "_alice", "alice-pw")) {
            std::fprintf(stderr, "messaging service set-up failed: %s\n", service.lastError().c_str());
            return;
        }
        auto rooms = platform::Value::array();
        for (int i = 0; i < kRooms; ++i)
            rooms.push_back(platform::Value{{"id", roomId(i)},
                                            {"name", roomName(i)},
                                            {"description", "about " + roomId(i)},
                                            {"owner", "alice"},
                                            {"members", platform::Value::array()},
                                            {"roomtype", "chatroom"},
                                            {"maxusers", 50}});
        // The rooms go in as one array before anyone signs in, so the first fetch of a list
        // already finds them all.
        if (!service.createRooms(kAppkey, rooms)) {
            std::fprintf(stderr, "chatrooms not made: %s\n", service.lastError().c_str());
            return;
        }
        auto facade = TessaVo::sharedInstance();
        // Registration points the client at the local service and comes before the chat manager is
        // taken from the facade and used.
        auto error = facade->registerPrivateServerWithParams(peers::MemberProcess::privateServerParams(service, kAppkey));
        // Has to be set before the sign-in below, which is the first call here to log in to the
        // local service.
        XMPPManager::sharedInstance()->setTrustedCAFile(service.caFile().string());
        chat = facade->chatManager();
        std::shared_ptr<KQError> signInError;
        // A registration error ends the test before any login is tried. A login counts only if it
        // returns true and also leaves no error behind.
        ok = !error && chat->loginWithUsername("alice", "alice-pw", &signInError) && !signInError;
        if (!ok) std::fprintf(stderr, "sign-in failed\n");
    }
    ~Setup() {
        // chat stays null when the service, the account or the rooms failed, and then there is
        // nobody to sign off.
        if (!chat) return;
        std::shared_ptr<KQError> error;
        chat->logoffWithUnbindDeviceToken(false, &error);
    }
};

// Handed to bench::runWithSetup in main. The benchmarks test both the pointer and ok before using
// it.
Setup* setup = nullptr;
// Once set it stays set, so one bad row makes the whole run fail even if later rows succeed.
bool rowFailed = false;

// SkipWithError marks the benchmark as failed but does not leave the function, so callers write
// "return fail(...)" to stop there.
void fail(benchmark::State& state, const std::string& why) {
    std::fprintf(stderr, "FAILED %s\n", why.c_str());
    rowFailed = true;
    state.SkipWithError(why.c_str());
}

// A UI app over the signed-in engine, its clock at the wall clock's time.
struct Screen {
    ui::test::App app;
    // Built from app, so it must stay declared after it; members are made in this order and
    // destroyed in reverse.
    ui::test::Driver drv{app};
    Screen() { app.clock().setSecondsSince1970(static_cast<double>(std::time(nullptr))); }
    void show(const std::shared_ptr<ui::UIViewController>& screen) {
        // The screen is wrapped in a navigation controller, and settling afterwards lets the
        // pending UI work finish before the caller goes on.
        drv.setRoot(ui::UINavigationController::initWithRootViewController(screen));
        drv.settle();
    }
    ~Screen() {
        // Takes the screen down and lets the UI settle while the driver and the app still exist.
        drv.setRoot(nullptr);
        drv.settle();
    }
};

// Waits for the fetch the last reload started: its indicator hides when the answer is in.
bool fetched(ui::test::Driver& drv, const ui::UIViewController& screen) {
    // No indicator counts as a failure, and so does one still showing after 30 seconds; both give
    // false.
    const auto hud = HUD(screen);
    return hud && drv.waitUntil([&] { return !hud->isShowing(); }, std::chrono::seconds(30));
}

void BM_ReloadAllChatrooms(benchmark::State& state) {
    if (!setup || !setup->ok) return state.SkipWithError("no service");
    Screen ui;
    auto screen = ChatroomListViewController::make(AppSession::make());
    ui.show(screen);
    // The fetch started by showing the screen has to end before timing begins, or its answer could
    // be mistaken for that of the first timed reload.
    if (!fetched(ui.drv, *screen)) return fail(state, "all chatrooms: the first fetch did not end");
    for (auto _ : state) {
        screen->reloadDataSource();
        if (!fetched(ui.drv, *screen)) return fail(state, "all chatrooms: the fetch did not end");
        // Laying out inside the loop puts the cost of the visible rows into the figure, not just
        // the fetch and the replaced data.
        screen->tableView->layoutIfNeeded();
    }
    const auto& rooms = screen->chatrooms();
    const long rows = screen->tableView->numberOfRowsInSection(0);
    // Checked once, on the state left by the last reload. The model, the table's row count and the
    // visible cells are looked at separately, so data that arrived without reaching the screen
    // fails too.
    if (rooms.size() != kRooms || rows != kRooms || screen->tableView->visibleCells().empty())
        return fail(state, "all chatrooms: " + std::to_string(rows) + " rows of " + std::to_string(kRooms));
    state.counters["rows"] = double(rows);
}
BENCHMARK(BM_ReloadAllChatrooms)->Unit(benchmark::kMillisecond);

// The baseline: the same rooms' texts from the rooms as the service gave them.
void BM_AllChatroomTexts(benchmark::State& state) {
    if (!setup || !setup->ok) return state.SkipWithError("no service");
    // A page size of -1 asks for the whole list in one answer. The error is not collected: a null
    // result leaves the vector empty and the count check below reports it.
    const auto result = setup->chat->fetchChatroomsFromServerWithCursor(std::nullopt, -1, nullptr);
    std::vector<std::shared_ptr<KQChatroom>> rooms;
    if (result)
        for (const auto& item : result->list())
            if (const auto* room = std::get_if<std::shared_ptr<KQChatroom>>(&item); room && *room) rooms.push_back(*room);
    if (rooms.size() != kRooms) return fail(state, "room texts: " + std::to_string(rooms.size()) + " rooms fetched");
    std::vector<std::string> texts;
    for (auto _ : state) {
        // clear keeps the vector's capacity, so after the first pass the loop no longer pays for
        // growing it.
        texts.clear();
        for (const auto& room : rooms) texts.push_back(ChatroomListViewController::titleOf(*room));
        benchmark::DoNotOptimize(texts.data());
    }
}
BENCHMARK(BM_AllChatroomTexts)->Unit(benchmark::kMicrosecond);

// Writes an id-to-name object under the key derived from the signed-in chat manager. Rooms without
// a name are stored with an empty string.
void storeOnceJoined() {
    auto rooms = platform::Value::object();
    for (int i = 0; i < kRooms; ++i) rooms[roomId(i)] = roomName(i);
    auto& defaults = platform::UserDefaults::standardUserDefaults();
    defaults.setObject(MyChatroom::storeKey(*setup->chat), rooms);
    defaults.synchronize();
}

// Compares byte by byte in lower case, so "films" comes before "Games", although a plain
// comparison puts the capital first. The parameters are unsigned char because tolower is undefined
// for negative values, which bytes of non-ASCII text can be.
bool lessIgnoringCase(const std::string& a, const std::string& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](unsigned char x, unsigned char y) {
        return std::tolower(x) < std::tolower(y);
    });
}

void BM_ReloadMyChatrooms(benchmark::State& state) {
    if (!setup || !setup->ok) return state.SkipWithError("no service");
    Screen ui;
    // The store is filled before the controller is made, so its first load already sees the 1,000
    // rooms.
    storeOnceJoined();
    auto screen = MyChatroomListViewController::make(AppSession::make());
    ui.show(screen);
    for (auto _ : state) {
        // Unlike the other list, nothing is waited for here: the rooms come from the local store,
        // and the layout follows directly.
        screen->reloadDataSource();
        screen->tableView->layoutIfNeeded();
    }
    const auto& rooms = screen->chatrooms();
    const bool sorted = std::is_sorted(rooms.begin(), rooms.end(), [](const auto& a, const auto& b) {
        return lessIgnoringCase(a->chatroomName, b->chatroomName);
    });
    // The rooms are counted in section 1 of this table, whereas the other list has them in section
    // 0. Names that are equal without case may stand in either order and still pass as sorted.
    if (rooms.size() != kRooms || screen->tableView->numberOfRowsInSection(1) != kRooms || !sorted)
        return fail(state, "my chatrooms: " + std::to_string(rooms.size()) + " rooms, " +
                               (sorted ? "in order" : "out of order"));
    state.counters["rows"] = double(rooms.size());
}
BENCHMARK(BM_ReloadMyChatrooms)->Unit(benchmark::kMillisecond);

void BM_MyChatroomTexts(benchmark::State& state) {
    if (!setup || !setup->ok) return state.SkipWithError("no service");
    std::vector<std::shared_ptr<MyChatroom>> rooms;
    // The same ids and names as in the store, turned into objects before timing, so the loop
    // covers the titles alone.
    for (int i = 0; i < kRooms; ++i) rooms.push_back(MyChatroom::chatroomWithId(roomId(i), roomName(i)));
    std::vector<std::string> texts;
    for (auto _ : state) {
        texts.clear();
        for (const auto& room : rooms) texts.push_back(MyChatroomListViewController::titleOf(*room));
        benchmark::DoNotOptimize(texts.data());
    }
}
BENCHMARK(BM_MyChatroomTexts)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    auto summarise = [](Setup& s, const bench::Figures& f) {
        // The reloads are registered in milliseconds and the baselines in microseconds, so the
        // reload times are multiplied by 1000 to share one unit: 1.5 ms is shown as 1500 us.
        bench::printTable("1,000 chatrooms of the application", "us",
                          {{"row texts alone (baseline)", f.realTime("BM_AllChatroomTexts")},
                           {"ChatroomListViewController reload (fetch)", f.realTime("BM_ReloadAllChatrooms") * 1000}});
        bench::printTable("1,000 once-joined chatrooms", "us",
                          {{"row texts alone (baseline)", f.realTime("BM_MyChatroomTexts")},
                           {"MyChatroomListViewController reload", f.realTime("BM_ReloadMyChatrooms") * 1000}});
        // Both parts are needed: ok covers the set-up, rowFailed the checks made inside the
        // benchmarks.
        return s.ok && !rowFailed;
    };
    return bench::runWithSetup<Setup>(argc, argv, setup, summarise);
}
