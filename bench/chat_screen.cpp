// The chat screen on a conversation of 100,000 stored messages: opening it (view loaded, the
// first page of 10 fetched on the screen's queue, its rows built, applied and laid out on
// screen) and loading one older page on pull-down, beside the database page query alone
// (KQConversation loadNumbersOfMessages for the same 10 messages). And 1,000 received texts
// appended to an open, empty chat (formatted on the screen's queue, rows inserted, laid out):
// the app's chat screen (its models and cells) beside the kit's own; the app's bar is 50 ms.
//
// The account database is made once per run in a temp folder with bare sqlite3 on the schema
// the account database creates.
#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <filesystem>
#include <string>

#include "BareSqlite.h"
#include "BenchMain.h"
#include "ChatService/KQChatManager/internal/DirectoryUtils.h"
#include "ChatService/KQChatManager/internal/KQConversationInternal.h"
#include "ChatService/KQChatManager/internal/KQMessagePool.h"
#include "ChatService/KQChatManager/internal/KQModelAccount.h"
#include "ChatService/KQChatManager/types/KQChatText.h"
#include "ChatService/KQChatManager/types/KQConversation.h"
#include "ChatService/KQChatManager/types/KQMessage.h"
#include "ChatService/KQChatManager/types/KQTextMessageBody.h"
#include "chat/ChatViewController.h"
#include "Utility/database/DXDBManager.h"
#include "chatkit/messages/VelkMessageViewController.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Home.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/UITableView.h"
#include "platform/ui/testing/App.h"
#include "platform/ui/testing/Driver.h"
#include "session/AppSession.h"

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kBaseTime = 1700000000000;
constexpr int kMessages = 100000;
constexpr std::int64_t kPage = 10;
const std::string kAccount = "bench";
const std::string kChatter = "c0";

std::string gRoot;

void openAccount() {
    static bool made = false;
    if (!made) {
        DXDBManager::openTessavoDatabaseWithAccount(kAccount);
        DXDBManager::closeTessavoDatabase();
        sqlite3* h = nullptr;
        sqlite3_open((DirectoryUtils::databaseDirectory() + "/" + kAccount + ".db").c_str(), &h);
        sqlite3_exec(h, "PRAGMA synchronous=OFF", nullptr, nullptr, nullptr);
        std::string bodies;
        // One message every 20 s: every third message starts a time row.
        bench::insertMessageRows(h, kMessages, [&](int i) {
            bodies = "[{\"messageBodyType\":1,\"text\":\"message number " + std::to_string(i) + " [:D]\"}]";
            return bench::MessageRow{"m" + std::to_string(i), kChatter, bodies, kBaseTime + std::int64_t(i) * 20000,
                                     true};
        });
        sqlite3_close(h);
        made = true;
    }
    KQModelSetSignedInAccountSource([] { return kAccount; });
    DXDBManager::openTessavoDatabaseWithAccount(kAccount);
}

std::shared_ptr<KQConversation> conversation() {
    auto c = std::make_shared<KQConversation>();
    c->setInternal(KQConversationInternal::initWithChatter(kChatter, KQConversationTypeChat));
    return c;
}

// The screen's pages come from the same query the baseline runs. Nobody is signed in here:
// read acknowledgements would only pile up in the offline store, so none are asked for.
struct Pages : VelkMessageViewControllerDataSource {
    std::shared_ptr<KQConversation> source = conversation();
    std::optional<bool> messageViewControllerShouldSendHasReadAckForMessage(const Screen&, const std::shared_ptr<KQMessage>&,
                                                                           bool) override {
        return false;
    }
    std::optional<Messages> messageViewControllerLoadMessageFromTimestamp(const Screen&, std::int64_t before,
                                                                         std::int64_t count) override {
        return source->loadNumbersOfMessages(std::uint64_t(count), before).value_or(Messages{});
    }
};

struct Opened {
    std::shared_ptr<VelkMessageViewController> screen;
    std::shared_ptr<ui::UINavigationController> nav;
};

void drain(const std::shared_ptr<VelkMessageViewController>& screen) {
    bool done = false;
    screen->whenQueueDrained([&] { done = true; });
    platform::RunLoop::main().runUntil([&] { return done; }, std::chrono::seconds(30));
}

// After the newest message, so that the first page is the newest ten.
void setClock(ui::test::App& app) {
    app.clock().setSecondsSince1970(double(kBaseTime) / 1000 + double(kMessages) * 20 + 60);
}

Opened open(ui::test::Driver& driver, const std::shared_ptr<Pages>& pages) {
    Opened o;
    o.screen = VelkMessageViewController::initWithConversationChatter(AppSession::make(), kChatter, 0);
    o.screen->setDataSource(pages);
    o.nav = ui::UINavigationController::initWithRootViewController(o.screen);
    driver.setRoot(o.nav);
    drain(o.screen);
    o.screen->tableView->layoutIfNeeded();
    return o;
}

void BM_OpenConversation(benchmark::State& state) {
    openAccount();
    ui::test::App app;
    setClock(app);
    ui::test::Driver driver(app);
    auto pages = std::make_shared<Pages>();
    std::size_t rows = 0;
    for (auto _ : state) {
        auto o = open(driver, pages);
        rows = o.screen->dataArray().size();
        state.PauseTiming();
        driver.setRoot(ui::UIViewController::init());
        o = {};
        KQMessagePool::clearPool();
        state.ResumeTiming();
    }
    state.counters["rows"] = double(rows);
}
BENCHMARK(BM_OpenConversation)->Unit(benchmark::kMicrosecond);

void BM_LoadOlderPage(benchmark::State& state) {
    openAccount();
    ui::test::App app;
    setClock(app);
    ui::test::Driver driver(app);
    auto pages = std::make_shared<Pages>();
    auto o = open(driver, pages);
    int loaded = 0;
    for (auto _ : state) {
        // A fresh screen every 50 pages keeps the list at a phone's length.
        if (++loaded % 50 == 0) {
            state.PauseTiming();
            driver.setRoot(ui::UIViewController::init());
            o = {};
            KQMessagePool::clearPool();
            o = open(driver, pages);
            state.ResumeTiming();
        }
        o.screen->tableViewDidTriggerHeaderRefresh();
        drain(o.screen);
        o.screen->tableView->layoutIfNeeded();
    }
    state.counters["rows"] = double(o.screen->dataArray().size());
}
BENCHMARK(BM_LoadOlderPage)->Unit(benchmark::kMicrosecond);

// The page query alone, walking back from the newest message the same way.
void BM_PageQueryAlone(benchmark::State& state) {
    openAccount();
    auto c = conversation();
    std::int64_t before = kBaseTime + std::int64_t(kMessages) * 20000;
    int loaded = 0;
    std::size_t rows = 0;
    for (auto _ : state) {
        if (++loaded % 50 == 0) {
            state.PauseTiming();
            before = kBaseTime + std::int64_t(kMessages) * 20000;
            KQMessagePool::clearPool();
            state.ResumeTiming();
        }
        auto page = c->loadNumbersOfMessages(std::uint64_t(kPage), before).value_or(KQConversation::MessageList{});
        rows = page.size();
        if (!page.empty()) before = page.front()->timestamp();
    }
    state.counters["rows"] = double(rows);
}
BENCHMARK(BM_PageQueryAlone)->Unit(benchmark::kMicrosecond);

constexpr int kReceived = 1000;
constexpr double kAppendBarMs = 50;
const std::string kEmptyChatter = "c1";

// Received texts of the empty chat, one every 20 s, a face code in each.
std::vector<std::shared_ptr<KQMessage>> receivedTexts() {
    std::vector<std::shared_ptr<KQMessage>> out;
    for (int i = 0; i < kReceived; ++i) {
        auto m = KQMessage::initMessageWithID(
            "r" + std::to_string(i), kEmptyChatter, kAccount,
            {KQTextMessageBody::initWithChatObject(KQChatText::initWithText("answer " + std::to_string(i) + " [:D]"))});
        m->setConversationChatter(kEmptyChatter);
        m->setTimestamp(kBaseTime + std::int64_t(kMessages + i) * 20000);
        out.push_back(std::move(m));
    }
    return out;
}

bool appendRowsWrong = false;

// Nobody is signed in here: read acknowledgements would only pile up in the offline store, so
// neither screen asks for them (the kit's keeps its default models; the app's its own).
struct NoAcks : VelkMessageViewControllerDataSource {
    std::optional<bool> messageViewControllerShouldSendHasReadAckForMessage(const Screen&, const std::shared_ptr<KQMessage>&,
                                                                           bool) override {
        return false;
    }
};
struct AppChatNoAcks : ChatViewController {
    using ChatViewController::ChatViewController;
    std::optional<bool> messageViewControllerShouldSendHasReadAckForMessage(const VelkMessageViewControllerDataSource::Screen&, const std::shared_ptr<KQMessage>&,
                                                                           bool) override {
        return false;
    }
};

// Arg 0: the kit's chat screen; 1: the app's.
void BM_AppendReceived(benchmark::State& state) {
    openAccount();
    ui::test::App app;
    app.clock().setSecondsSince1970(double(kBaseTime) / 1000 + double(kMessages + kReceived) * 20 + 60);
    ui::test::Driver driver(app);
    const auto messages = receivedTexts();
    const auto noAcks = std::make_shared<NoAcks>();
    std::size_t rows = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::shared_ptr<VelkMessageViewController> screen;
        if (state.range(0)) {
            screen = VelkMessageViewController::makeWithChatter<AppChatNoAcks>(AppSession::make(), kEmptyChatter, 0);
        } else {
            screen = VelkMessageViewController::initWithConversationChatter(AppSession::make(), kEmptyChatter, 0);
            screen->setDataSource(noAcks);
        }
        auto nav = ui::UINavigationController::initWithRootViewController(screen);
        driver.setRoot(nav);
        drain(screen);
        state.ResumeTiming();
        for (const auto& m : messages) screen->didReceiveMessage(m);
        drain(screen);
        screen->tableView->layoutIfNeeded();
        state.PauseTiming();
        rows = screen->dataArray().size();
        driver.setRoot(ui::UIViewController::init());
        nav = nullptr;
        screen = nullptr;
        KQMessagePool::clearPool();
        state.ResumeTiming();
    }
    // Every text is a row, with its time rows.
    if (rows <= std::size_t(kReceived)) {
        appendRowsWrong = true;
        state.SkipWithError("the received texts are not all rows");
    }
    state.counters["rows"] = double(rows);
}
BENCHMARK(BM_AppendReceived)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    gRoot = (fs::temp_directory_path() / ("tessavo-bench-chat-" + std::to_string(::getpid()))).string();
    fs::create_directories(gRoot);
    platform::Home::setRoot(gRoot);
    const int rc = bench::runAndSummarise(argc, argv, [](const bench::Figures& f) {
        const double query = f.realTime("BM_PageQueryAlone");
        bench::printTable("chat screen, 100,000-message conversation, pages of 10", "us",
                          {{"page query alone (baseline)", query},
                           {"open the screen (first page on screen)", f.realTime("BM_OpenConversation")},
                           {"older page on pull-down", f.realTime("BM_LoadOlderPage")}});
        const double app = f.realTime("BM_AppendReceived/1");
        bench::printTable("1,000 received texts appended to an open chat", "ms",
                          {{"the kit's chat screen (baseline)", f.realTime("BM_AppendReceived/0")},
                           {"the app's chat screen", app}});
        // Reported, not failed: the short pass runs under the sanitizers.
        std::printf("\napp chat screen append: %.2f ms, bar %.0f ms: %s\n", app, kAppendBarMs,
                    app > 0 && app <= kAppendBarMs ? "met" : "missed");
        return !appendRowsWrong;
    });
    DXDBManager::closeTessavoDatabase();
    fs::remove_all(gRoot);
    return rc;
}
