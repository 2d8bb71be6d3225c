// The app's start and sign-in on loopback, median of 10 each:
// - cold launch to the sign-in screen shown: the app program started headless until its UI
//   script sees the sign-in button and it has exited, beside starting and ending /bin/true;
// - sign-in tap to "Main": from the tap on the sign-in button to the main tab screen as root
//   (signed request, messaging sign-in, root swap), beside the same work done bare: the two
//   HTTP requests (signed sign-in and session cookie) and the chat manager's sign-in.
// Prints the medians and the ratios.
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

#include "BenchMain.h"
#include "TempHome.h"
#include "ChatService/KQChatManager/KQChatManager.h"
#include "TessaVo.h"
#include "Utility/IMCommon/XMPPManager/XMPPManager.h"
#include "Utility/database/DXDBManager.h"
#include "accounts/LoginViewController.h"
#include "peers/appserver/AppServer.h"
#include "peers/messaging/MessagingService.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Home.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/net/HTTPRequest.h"
#include "platform/ui/SceneRegistry.h"
#include "platform/ui/UIScreen.h"
#include "platform/ui/UIStoryboard.h"
#include "platform/ui/UITabBarController.h"
#include "platform/ui/UITextField.h"
#include "platform/ui/UIWindow.h"
#include "platform/ui/testing/Driver.h"
#include "base/AppSettings.h"
#include "api/transport/DownloadManager.h"
#include "api/transport/EncryptionAlgorithmGI.h"
#include "shell/ShellScenes.h"

// Compares the app's launch and sign-in with the bare work beneath them, all against services this
// process starts itself. main builds one Setup, publishes it through the global pointer and runs
// the benchmarks, which find their services, chat manager and window there. Each benchmark hands
// its step to timeRounds, which times it by hand and leaves the median in a counter; the summary
// in main reads those counters back by name. The sign-in benchmarks share one messaging session,
// so each round must end signed off before the next begins.
extern "C" char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using platform::Value;

// An even count, so the median is the mean of the fifth and sixth sorted times. bench::rounds
// turns it into 1 in the short pass.
constexpr int kRounds = 10;
// Goes into both the settings file and the messaging registration in this process; the two must
// agree.
constexpr const char* kAppkey = "bench#launch";
constexpr const char* kPhone = "13800138000";
constexpr const char* kPassword = "bench-pw-1";
constexpr const char* kStoreId = "8";

// Everything the benchmarks share. Members are destroyed in reverse order, so the window and chat
// manager go first and the app server goes before the messaging service whose REST address it was
// given.
struct Setup {
    std::string home;
    std::string settings;
    peers::MessagingService service;
    std::unique_ptr<peers::AppServer> server;
    std::shared_ptr<KQChatManager> chat;
    std::shared_ptr<ui::UIWindow> window;
    // Set only by the constructor's last line. A failed step returns early and leaves it false,
    // which makes timeRounds skip its benchmark and main return 1.
    bool ok = false;

    // With an empty root the "appServerRoot" key is left out altogether, not written as an empty
    // string. The service must be started before this is called, since its connection parameters
    // go in.
    Value settingsValues(const std::string& root) const {
        Value v{{"signingPermutation", "5820931746"},
                {"signingCut", 3},
                {"storeId", kStoreId},
                {"messagingAppKey", kAppkey},
                {"messagingCAFile", service.caFile().string()},
                {"messagingServer", service.clientServerParams()}};
        if (!root.empty()) v["appServerRoot"] = root;
        return v;
    }

    // The steps depend on each other: the app server needs the settings file and the messaging
    // service's HTTP port, the member needs the running server, and the window comes after the
    // scenes are registered.
    explicit Setup(std::string homePath) : home(std::move(homePath)), settings(home + "/AppSettings.plist") {
        if (!service.start()) { fail("messaging service: " + service.lastError()); return; }
        if (!platform::PropertyList::writeFile(settings, settingsValues(""))) { fail("settings"); return; }
        peers::AppServerOptions options;
        options.settingsFile = settings;
        options.messagingRestURL = "http://127.0.0.1:" + std::to_string(service.httpPort());
        server = std::make_unique<peers::AppServer>(options);
        if (!server->start()) { fail("app server: " + server->lastError()); return; }
        // Second write of the same file: the server had to be started from it before its own root
        // could be added. The launched app and this process both use this fuller version.
        platform::PropertyList::writeFile(settings, settingsValues(server->serverRoot()));
        if (!server->createMember(kPhone, kPassword, kStoreId, "Bench")) { fail(server->lastError()); return; }
        AppSettings::setFilePath(settings);
        auto facade = TessaVo::sharedInstance();
        Value params = service.clientServerParams();
        params["TESSAVO_APPKEY"] = kAppkey;
        // Returns an error object, so a true result here means failure.
        if (facade->registerPrivateServerWithParams(params)) { fail("messaging registration"); return; }
        XMPPManager::sharedInstance()->setTrustedCAFile(service.caFile().string());
        chat = facade->chatManager();
        app::registerAllScenes(ui::SceneRegistry::shared());
        window = ui::UIWindow::initWithFrame(ui::UIScreen::mainScreen()->bounds());
        window->makeKeyAndVisible();
        ok = true;
    }
    void fail(const std::string& why) { std::fprintf(stderr, "set-up failed: %s\n", why.c_str()); }
};

// The benchmarks are registered before main runs and take no arguments of their own, so they reach
// the set-up through this. It is null outside main's inner block.
Setup* setup = nullptr;

// Runs the main run loop while waiting, so work queued on it goes on; blocking the thread instead
// would hold that work up. Callers take false as a failed round.
bool waitFor(const std::function<bool()>& condition) {
    return platform::RunLoop::main().runUntil(condition, platform::seconds(60));
}

// Ends a session so that the next round signs in from nothing. The database is closed even when
// the log-off reports an error, and success also needs the connection to have dropped, not just
// the call to have returned.
bool signOff() {
    std::shared_ptr<KQError> error;
    setup->chat->logoffWithUnbindDeviceToken(false, &error);
    DXDBManager::closeTessavoDatabase();
    return !error && waitFor([] { return !XMPPManager::sharedInstance()->isConnected(); });
}

// One timed round per iteration; `after` runs untimed. Records the median.
void timeRounds(benchmark::State& state, const char* failure, const std::function<bool()>& round,
                const std::function<bool()>& before = nullptr, const std::function<bool()>& after = nullptr) {
    // Checked before any callback runs, so the callbacks may use `setup` without testing it.
    if (!setup || !setup->ok) return state.SkipWithError("no services");
    std::vector<double> times;
    for (auto _ : state) {
        if (before && !before()) return state.SkipWithError("preparation failed");
        const auto start = Clock::now();
        const bool ok = round();
        // The clock is read before `ok` is tested, so only the round itself is in the figure. A
        // failed round drops the whole benchmark: the reporter ignores runs with an error and the
        // table shows "n/a".
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if (!ok) return state.SkipWithError(failure);
        times.push_back(ms);
        // The library wants seconds: 250 ms is passed as 0.25. The benchmarks need UseManualTime
        // for this value to count, which also keeps `before` and `after` out of it.
        state.SetIterationTime(ms / 1000);
        if (after && !after()) return state.SkipWithError("clean-up failed");
    }
    // The library's own time is the mean over the rounds; the summary uses this counter instead,
    // so one slow round weighs little.
    state.counters["median_ms"] = bench::median(times);
}

// Runs a program to its end and returns its exit code, 127 if it could not be started or 128 if it
// did not exit normally. `args` is taken by value because argv needs writable strings.
int spawnAndWait(std::vector<std::string> args, const std::vector<std::string>& extraEnv) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The extra variables come first, so a lookup that stops at the first match finds them before
    // an inherited one of the same name. The list is completed before pointers into it are taken,
    // since growing it could move the strings.
    std::vector<std::string> env = extraEnv;
    for (char** e = environ; *e; ++e) env.push_back(*e);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawn does not search PATH, so the first argument must be a path to the program.
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) return 127;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

void BM_ColdLaunchToSignInScreen(benchmark::State& state) {
    // The app program must lie in the same folder as this benchmark's own executable.
    const std::string app = (fs::read_symlink("/proc/self/exe").parent_path() / "tessavo").string();
    const std::string script = setup ? setup->home + "/launch.uiscript" : "";
    // The temporary stream is closed at the end of the statement, so the script is fully on disk
    // before the app reads it. The test only guards the pointer; timeRounds reports a missing
    // set-up.
    if (setup) std::ofstream(script) << "wait-text 登录 30\n";
    int round = 0;
    timeRounds(state, "the app did not show the sign-in screen", [&] {
        // A new home each round (launch-0, launch-1 and so on), so a launch finds no files left by
        // the one before.
        const std::string appHome = setup->home + "/launch-" + std::to_string(round++);
        fs::create_directories(appHome);
        return spawnAndWait({app, "--ui-script", script}, {"TESSAVO_HOME=" + appHome,
                                                          "TESSAVO_APP_SETTINGS=" + setup->settings}) == 0;
    });
}
// The fixed count becomes part of the run's name, as in
// "BM_ColdLaunchToSignInScreen/iterations:10/manual_time". Figures::find still matches the plain
// name because a "/" follows it.
BENCHMARK(BM_ColdLaunchToSignInScreen)->Iterations(bench::rounds(kRounds))->UseManualTime()->Unit(benchmark::kMillisecond);

// Uses the same spawnAndWait as the app launch, so the cost of starting and reaping a process is
// in both figures.
void BM_BareProcess(benchmark::State& state) {
    timeRounds(state, "/bin/true failed", [] { return spawnAndWait({"/bin/true"}, {}) == 0; });
}
BENCHMARK(BM_BareProcess)->Iterations(bench::rounds(kRounds))->UseManualTime()->Unit(benchmark::kMillisecond);

// Typing the account and password is preparation; the time runs from the tap. Afterwards the round
// waits for the sign-in key, removes it and signs off, so a late reply cannot put a key into the
// next round.
void BM_SignInTapToMain(benchmark::State& state) {
    ui::test::Driver drv;
    timeRounds(
        state, "the sign-in did not reach Main",
        [&] {
            // False when the button could not be tapped, which fails the round at once instead of
            // waiting out the time limit.
            if (!drv.tap("loginBtn")) return false;
            return waitFor([&] {
                // The cast gives null while the sign-in screen is still the root, so the wait goes
                // on until the swap.
                auto root = std::dynamic_pointer_cast<ui::UITabBarController>(setup->window->rootViewController());
                return root && root->storyboardIdentifier() == "Main";
            });
        },
        [&] {
            // Drops the remembered account and builds a new sign-in screen, so no round sees the
            // fields or state of the last one.
            platform::UserDefaults::standardUserDefaults().removeObjectForKey("username");
            setup->window->setRootViewController(
                ui::UIStoryboard::storyboardWithName("Login")->instantiateViewControllerWithIdentifier("Login"));
            drv.settle();
            return drv.type("userName", kPhone) && drv.type("passWord", kPassword);
        },
        [&] {
            // The cookie's reply has come before the next round.
            return waitFor([] { return LoginViewController::signInKey().has_value(); }) &&
                   (LoginViewController::removeSignInKey(), signOff());
        });
    // Releases the last round's screen while the services are still up.
    setup->window->setRootViewController(nullptr);
}
BENCHMARK(BM_SignInTapToMain)->Iterations(bench::rounds(kRounds))->UseManualTime()->Unit(benchmark::kMillisecond);

// The sign-in and cookie requests as two plain POSTs of the same forms.
void BM_BareHTTPRequests(benchmark::State& state) {
    // Gives nothing for a failed transfer or a status other than 200, so the caller has one test
    // for both.
    const auto post = [](const std::string& address, const Value& form) -> std::optional<Value> {
        platform::net::HTTPRequest request(address);
        request.setRequestMethod("POST");
        request.addRequestHeader("Content-Type", "application/x-www-form-urlencoded; charset=utf-8");
        request.setPostBody(platform::dataFromString(DownloadManager::formBody(form)));
        request.startSynchronous();
        if (request.failed() || request.responseStatusCode() != 200) return std::nullopt;
        return platform::parseJSON(request.responseString());
    };
    timeRounds(state, "a bare request failed", [&] {
        const auto reply = post(DownloadManager::addressOf("mobile/index.php", "login", "index"),
                                EncryptionAlgorithmGI::defaultAlgorithm()->encryptWithData(
                                    Value{{"username", kPhone}, {"password", kPassword}, {"client", "ios"}, {"storeid", kStoreId}}));
        if (!reply || (*reply)["result"] != "ok") return false;
        // The cookie form is filled from the first reply, so the requests have to run one after
        // the other.
        const Value& datas = (*reply)["datas"];
        const auto cookie = post(DownloadManager::addressOf("mobile/index.php", "chat", "set_cookie"),
                                 Value{{"username", datas["username"]}, {"key", datas["key"]},
                                       {"storeid", datas["store_id"]}, {"ver", "1.0.0"}});
        return cookie && (*cookie)["result"] == "ok";
    });
}
BENCHMARK(BM_BareHTTPRequests)->Iterations(bench::rounds(kRounds))->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_BareMessagingSignIn(benchmark::State& state) {
    timeRounds(
        state, "messaging sign-in failed",
        [] {
            std::shared_ptr<KQError> error;
            // The messaging account is the phone number followed by the store id, here
            // "138001380008". An empty result is the failure; the error object is not read.
            return setup->chat->loginWithUsername(std::string(kPhone) + kStoreId, kPassword, &error) != std::nullopt;
        },
        nullptr, signOff);
}
BENCHMARK(BM_BareMessagingSignIn)->Iterations(bench::rounds(kRounds))->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    bench::TempHome home;
    if (!home.made()) return 1;
    int rc = 1;
    {
        // The inner block makes the set-up end before `home` does, so the services and window are
        // gone when the temporary folder is removed.
        Setup s(home.path());
        setup = &s;
        rc = bench::runAndSummarise(argc, argv, [&](const bench::Figures& figures) {
            auto median = [&](const char* name) { return figures.counter(name, "median_ms"); };
            bench::printTable("start to exit", "median ms",
                              {{"/bin/true", median("BM_BareProcess")},
                               {"app, cold launch to the sign-in screen", median("BM_ColdLaunchToSignInScreen")}});
            // The two parts are timed apart and their medians added. With 40 ms and 60 ms the
            // baseline is 100, the part rows show ratios 0.40 and 0.60, and a tap taking 150 ms
            // shows 1.50.
            const double bare = median("BM_BareHTTPRequests") + median("BM_BareMessagingSignIn");
            bench::printTable("sign-in on loopback", "median ms",
                              {{"bare: two HTTP requests + messaging sign-in", bare},
                               {"  the two HTTP requests", median("BM_BareHTTPRequests")},
                               {"  the messaging sign-in", median("BM_BareMessagingSignIn")},
                               {"sign-in screen: tap to Main", median("BM_SignInTapToMain")}});
            // A failed set-up gives exit code 1 here; a single skipped benchmark does not.
            return s.ok;
        });
        // Cleared before `s` is destroyed at the end of the block, so the pointer never outlives
        // the set-up; the settings path is reset too, as its file is about to be removed.
        setup = nullptr;
        AppSettings::setFilePath("");
    }
    return rc;
}
