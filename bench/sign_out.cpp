// Signing out from the chat settings screen until the sign-in screen shows: the screen's
// sign-out (the messaging client's sign-off with the device unbound, the apply list emptied,
// "loginStateChange" posted) and the app shell putting the sign-in screen in its window;
// beside the client's asyncLogoffWithUnbindDeviceToken alone on the same local messaging
// service. Each round signs in first (not timed). Real time and the real clock throughout: the
// app runs as the desktop window runs it, with the shell launched from its settings file.
#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "ChatService/KQChatManager/KQChatManager.h"
#include "SetupMain.h"
#include "TessaVo.h"
#include "accounts/LoginViewController.h"
#include "base/AppSettings.h"
#include "chat/SettingsViewController.h"
#include "peers/messaging/MessagingService.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Home.h"
#include "platform/foundation/PropertyList.h"
#include "platform/ui/SceneRegistry.h"
#include "platform/ui/UIApplication.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/UIScreen.h"
#include "platform/ui/UITableViewController.h"
#include "platform/ui/UIWindow.h"
#include "shell/AppDelegate.h"
#include "shell/ShellScenes.h"

namespace {

using Clock = std::chrono::steady_clock;
using platform::Value;

constexpr int kRounds = 20;
constexpr const char* kAppkey = "bench#signout";
constexpr const char* kUser = "alice";
constexpr const char* kPassword = "alice-pw";

bool waitFor(const std::function<bool()>& condition) {
    return platform::RunLoop::main().runUntil(condition, platform::seconds(30));
}

struct Setup {
    peers::MessagingService service;
    std::shared_ptr<AppDelegate> shell;
    std::shared_ptr<KQChatManager> chat;
    bool ok = false;
    Setup() {
        if (!service.start() || !service.createAccount(std::string(kAppkey) + "_" + kUser, kPassword)) {
            std::fprintf(stderr, "messaging service set-up failed: %s\n", service.lastError().c_str());
            return;
        }
        // The app's settings as the desktop window has them; no app server is needed to sign
        // out, so its address is a port nobody listens on.
        const std::string settings = platform::Home::root() + "/settings.plist";
        const Value values{{"signingPermutation", "7302946158"},
                           {"signingCut", 5},
                           {"storeId", "8"},
                           {"appServerRoot", "http://127.0.0.1:9/"},
                           {"messagingAppKey", kAppkey},
                           {"messagingServer", service.clientServerParams()},
                           {"messagingCAFile", service.caFile().string()}};
        if (!platform::PropertyList::writeFile(settings, values)) return;
        AppSettings::setFilePath(settings);
        ui::UIScreen::mainScreen()->setSize({320, 568});
        app::registerAllScenes(ui::SceneRegistry::shared());
        chat = TessaVo::sharedInstance()->chatManager();
        chat->saveAutoLoginEnabledToDB(false);
        shell = std::make_shared<AppDelegate>();
        auto application = ui::UIApplication::sharedApplication();
        application->setDelegate(shell);
        application->launchWithOptions(Value::object());
        ok = static_cast<bool>(signInScreen());
        if (!ok) std::fprintf(stderr, "the launch did not show the sign-in screen\n");
    }
    ~Setup() {
        if (shell) shell->window()->setRootViewController(nullptr);
        ui::UIApplication::sharedApplication()->setDelegate(nullptr);
        AppSettings::setFilePath("");
    }

    // The sign-in screen when the window shows it (at the top of the "Login" scene's navigation).
    std::shared_ptr<LoginViewController> signInScreen() const {
        const auto nav = std::dynamic_pointer_cast<ui::UINavigationController>(shell->window()->rootViewController());
        return nav ? std::dynamic_pointer_cast<LoginViewController>(nav->topViewController()) : nullptr;
    }
    bool signIn() {
        std::shared_ptr<KQError> error;
        return chat->loginWithUsername(kUser, kPassword, &error) && !error &&
               chat->loginState() == KQChatManager::kLoginStateLoggedIn;
    }
};

Setup* setup = nullptr;
bool rowFailed = false;

void fail(benchmark::State& state, const std::string& why) {
    std::fprintf(stderr, "FAILED %s\n", why.c_str());
    rowFailed = true;
    state.SkipWithError(why.c_str());
}

// Rounds of: sign in (not timed), then `signOut` timed until it reports done.
void timeSignOuts(benchmark::State& state, const char* row, const std::function<void()>& prepare,
                  const std::function<bool()>& signOut) {
    if (!setup || !setup->ok) return fail(state, std::string(row) + ": no service");
    std::vector<double> times;
    for (auto _ : state) {
        if (!setup->signIn()) return fail(state, std::string(row) + ": sign-in failed");
        prepare();
        const auto start = Clock::now();
        const bool done = signOut();
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if (!done) return fail(state, std::string(row) + ": the sign-out did not finish");
        if (setup->chat->loginState() != KQChatManager::kLoginStateIdle)
            return fail(state, std::string(row) + ": still signed in");
        times.push_back(ms);
        state.SetIterationTime(ms / 1000);
    }
    state.counters["median_ms"] = bench::median(times);
}

void BM_SettingsSignOut(benchmark::State& state) {
    std::shared_ptr<SettingsViewController> screen;
    const auto window = setup ? setup->shell->window() : nullptr;
    timeSignOuts(
        state, "settings screen",
        [&] {
            screen = ui::makeController<SettingsViewController>(setup->shell->session(), ui::UITableViewStylePlain);
            window->setRootViewController(ui::UINavigationController::initWithRootViewController(screen));
            window->layoutIfNeeded();
        },
        [&] {
            screen->logoutAction();
            if (!waitFor([] { return setup->signInScreen() != nullptr; })) return false;
            window->layoutIfNeeded();
            return setup->signInScreen()->isViewLoaded();
        });
}
BENCHMARK(BM_SettingsSignOut)->Iterations(bench::rounds(kRounds))->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ClientLogoff(benchmark::State& state) {
    timeSignOuts(
        state, "client", [] {},
        [] {
            bool done = false;
            std::shared_ptr<KQError> failure;
            setup->chat->asyncLogoffWithUnbindDeviceToken(
                true,
                [&](const std::optional<Value>&, std::shared_ptr<KQError> error) {
                    failure = std::move(error);
                    done = true;
                },
                platform::DispatchQueue::main());
            return waitFor([&] { return done; }) && !failure;
        });
}
BENCHMARK(BM_ClientLogoff)->Iterations(bench::rounds(kRounds))->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    auto summarise = [](Setup& s, const bench::Figures& f) {
        auto median = [&](const char* name) { return f.counter(name, "median_ms"); };
        bench::printTable("sign-out, device unbound (median)", "ms",
                          {{"asyncLogoffWithUnbindDeviceToken (baseline)", median("BM_ClientLogoff")},
                           {"settings screen to the sign-in screen", median("BM_SettingsSignOut")}});
        return s.ok && !rowFailed;
    };
    return bench::runWithSetup<Setup>(argc, argv, setup, summarise);
}
