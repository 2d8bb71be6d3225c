// The phone-contacts import of 2,000 persons with 2 numbers each from the vCard file to
// "LoadContactsCompleted", with the registration check against the app server peer on
// loopback (at most 27 requests), beside the same import rewriting the contact archive after
// every person as the phone's did. Prints both and the ratio; bar 3 s.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "BenchMain.h"
#include "TempHome.h"
#include "base/AppSettings.h"
#include "peers/appserver/AppServer.h"
#include "phone/QQContactsImport.h"
#include "phone/QQFirstSectionHelper.h"
#include "platform/NotificationCenter.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/PropertyList.h"
#include "platform/services/ABAddressBook.h"
#include "session/AppSession.h"

namespace {

using namespace std::chrono_literals;
using platform::Value;

// The short pass (CI) imports a tenth: the baseline's archive rewrites grow with the square.
int persons() { return bench::rounds(10) == 1 ? 200 : 2000; }

// What both import rows share. Members are destroyed in reverse order, so the session goes first,
// then the server, and the home folder last, when neither can still need it.
struct Fixture {
    bench::TempHome home;
    std::unique_ptr<peers::AppServer> server;
    std::shared_ptr<AppSession> session;
    bool ready = false;

    // The settings are written twice because the server is given the file before it starts, while
    // its root is added only once it runs. If the start fails, the constructor returns early with
    // session null and ready false, so callers must test ready first.
    Fixture() {
        const std::string settings = home.path() + "/settings.plist";
        Value values{{"signingPermutation", "7302946158"}, {"signingCut", 5}, {"storeId", "8"}};
        platform::PropertyList::writeFile(settings, values);
        peers::AppServerOptions options;
        options.settingsFile = settings;
        server = std::make_unique<peers::AppServer>(options);
        if (!server->start()) return;
        values["appServerRoot"] = server->serverRoot();
        platform::PropertyList::writeFile(settings, values);
        AppSettings::setFilePath(settings);
        // Family names over many letters (pinyin initials of common surnames and Latin names).
        static const char* const kFamily[] = {"张", "王", "李", "赵", "陈", "刘", "杨", "黄", "周", "吴",
                                              "徐", "孙", "马", "朱", "胡", "郭", "何", "高", "林", "罗",
                                              "Evans", "Ohara", "Quinn", "Ueda", "Vance", "Xu", "9Lives"};
        std::ofstream out(platform::services::ABAddressBook::filePath());
        // Person 0 gets +86 139-1000-0000 and 13700001000. With at most 2,000 persons, 1000 + i
        // ends at 2999 and stays four digits, so the numbers keep their length and none occurs
        // twice.
        for (int i = 0; i < persons(); ++i) {
            out << "BEGIN:VCARD\r\nVERSION:3.0\r\nN:" << kFamily[i % std::size(kFamily)] << ";小" << i
                << ";;;\r\nTEL;TYPE=CELL:+86 139-" << 1000 + i << "-0000\r\nTEL:1370000" << 1000 + i
                << "\r\nEND:VCARD\r\n";
        }
        session = AppSession::make();
        // The stream closes when the constructor returns, before runImport can start an import.
        ready = static_cast<bool>(out);
    }
};

// Built on the first call and reused by the other row, so both import the same persons. runImport
// calls it ahead of its loop, which keeps the setup untimed.
Fixture& fixture() {
    static Fixture f;
    return f;
}

void runImport(benchmark::State& state, bool perPerson) {
    auto& f = fixture();
    if (!f.ready) return state.SkipWithError("the app server peer did not start");
    std::atomic<int> done{0};
    auto token = platform::NotificationCenter::defaultCenter().addObserver(
        QQContactsImport::kCompletedNotification, nullptr, nullptr, [&](const platform::Notification&) { ++done; });
    for (auto _ : state) {
        // The count is read before the start, so a completion posted while start is still running
        // is noticed too.
        const int before = done.load();
        QQFirstSectionHelper::sharedHelper().reset();
        QQContactsImport::start(f.session, {}, {.rewritePerPerson = perPerson});
        // The main run loop turns here until the observer has counted one more completion. The 900
        // s limit keeps a missing notification from hanging the run.
        if (!platform::RunLoop::main().runUntil([&] { return done.load() > before; }, 900s))
            state.SkipWithError("the import did not finish");
    }
    // The observer captures done by reference, so it must be gone before this function returns.
    platform::NotificationCenter::defaultCenter().removeObserver(token);
}

void BM_ContactsImport(benchmark::State& state) { runImport(state, false); }
void BM_ContactsImportPerPersonRewrite(benchmark::State& state) { runImport(state, true); }
// Real time is reported because the import waits on the server and the run loop, which CPU time
// would leave out.
BENCHMARK(BM_ContactsImportPerPersonRewrite)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_ContactsImport)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    return bench::runAndSummarise(argc, argv, [](const bench::Figures& f) {
        const auto* rewrite = f.find("BM_ContactsImportPerPersonRewrite");
        const auto* once = f.find("BM_ContactsImport");
        const std::string title = std::to_string(persons()) + " persons x 2 numbers, vCard to LoadContactsCompleted";
        bench::printTable(title, "ms",
                          {{"archive rewritten after every person (baseline)", rewrite ? rewrite->realTime : 0},
                           {"each archive written once", once ? once->realTime : 0}});
        // The ratio needs both rows and a divisor above zero: 30000 ms against 1500 ms prints
        // 20.0x.
        if (rewrite && once && once->realTime > 0)
            std::printf("  ratio %.1fx\n  bar 3 s: %s\n", rewrite->realTime / once->realTime,
                        persons() < 2000 ? "not judged (short pass)" : once->realTime <= 3000 ? "met" : "MISSED");
        return true;
    });
}
