// An online top-up on loopback, from the tap on the payment screen's Alipay row to the result
// alert "订单支付成功": the order asked of the app server peer and signed there with the
// merchant's RSA key, checked by the Alipay stand-in answering at once, its paid notice to the app
// server, the return into the app, the signed order-state query and the alert. Beside it, one
// signed request of the request layer to the same app server (that order-state query alone).
// Prints both and the ratio.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <optional>

#include "BenchMain.h"
#include "TempHome.h"
#include "api/AppClients.h"
#include "api/WalletClient.h"
#include "base/AppSettings.h"
#include "peers/appserver/AppServer.h"
#include "platform/Clock.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/services/AlipayOrderSignature.h"
#include "platform/services/PaymentApps.h"
#include "platform/ui/UIApplication.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/UITableView.h"
#include "platform/ui/testing/App.h"
#include "platform/ui/testing/Driver.h"
#include "session/AppSession.h"
#include "shell/AppDelegate.h"
#include "wallet/PayOnlineViewController.h"

namespace {

using namespace std::chrono_literals;
using platform::Value;
using platform::services::PaymentApps;

constexpr const char* kMember = "13800138055";
constexpr const char* kMerchantKey = "bench-merchant-key";

struct Fixture {
    bench::TempHome home;
    std::unique_ptr<peers::AppServer> server;
    std::string publicKey;
    bool ready = false;

    Fixture() {
        const auto keys = platform::services::AlipayOrderSignature::makeKeyPair();
        if (!keys) return;
        publicKey = keys->publicPem;
        const std::string settings = home.path() + "/settings.plist";
        Value values{{"signingPermutation", "7302946158"}, {"signingCut", 5},          {"storeId", "8"},
                     {"paymentMerchantKey", kMerchantKey}, {"alipayPrivateKey", keys->privatePem},
                     {"alipayPublicKey", keys->publicPem}};
        platform::PropertyList::writeFile(settings, values);
        peers::AppServerOptions options;
        options.settingsFile = settings;
        server = std::make_unique<peers::AppServer>(options);
        if (!server->start() || !server->createMember(kMember, "secret99", "8", "Ann")) return;
        values["appServerRoot"] = server->serverRoot();
        platform::PropertyList::writeFile(settings, values);
        AppSettings::setFilePath(settings);
        ready = true;
    }

    // The signed-in member, in the user defaults of the home in force.
    static void signedIn() {
        auto& d = platform::UserDefaults::standardUserDefaults();
        d.setObject("username", kMember);
        d.setObject("keyUsername", kMember);
        d.setObject("doublestoreid", "8");
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_OnlineTopUpTapToAlert(benchmark::State& state) {
    auto& f = fixture();
    if (!f.ready) return state.SkipWithError("the app server peer did not start");
    ui::test::App app{{.screen = {320, 568}, .scenes = {}}};
    ui::test::Driver drv(app);
    // The app's own home and clock: the member signed in there, the clock at the real time (the
    // server checks a signed request's time).
    app.clock().setSecondsSince1970(platform::SystemClock().secondsSince1970());
    Fixture::signedIn();
    auto delegate = std::make_shared<AppDelegate>();
    ui::UIApplication::sharedApplication()->setDelegate(delegate);
    PaymentApps::reset();
    PaymentApps::setReturnToApp([&](const std::string& url) { drv.openURLIntoApp(url, "payment"); });
    PaymentApps::setMerchantNotice(PaymentApps::httpMerchantNotice(
        f.server->serverRoot() + "mobile/index.php?act=recharge&op=notify", kMerchantKey));
    PaymentApps::setAlipayPublicKey(f.publicKey);
    for (auto _ : state) {
        auto screen = ui::makeController<PayOnlineViewController>(delegate->session());
        screen->setMoney("10");
        auto nav = ui::makeController<ui::UINavigationController>();
        nav->setViewControllers({ui::makeController<ui::UIViewController>(), screen});
        drv.setRoot(nav);
        drv.settle();
        const auto start = std::chrono::steady_clock::now();
        drv.selectRow(screen->tableView(), ui::NSIndexPath::indexPathForRow(2, 0));
        const bool shown = drv.waitUntil([&] { return drv.visibleAlert().has_value(); }, 30s);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (!shown || drv.visibleAlert()->message != "订单支付成功") {
            state.SkipWithError(shown ? ("the alert read " + drv.visibleAlert()->message).c_str() : "no result alert");
            break;
        }
        drv.tapAlertButton(0);
        drv.settle();
    }
    PaymentApps::setReturnToApp(nullptr);
    PaymentApps::setMerchantNotice(nullptr);
    ui::UIApplication::sharedApplication()->setDelegate(nullptr);
}
BENCHMARK(BM_OnlineTopUpTapToAlert)->Unit(benchmark::kMillisecond)->UseManualTime();

void BM_SignedRequest(benchmark::State& state) {
    auto& f = fixture();
    if (!f.ready) return state.SkipWithError("the app server peer did not start");
    const Value orders = f.server->walletState()["orders"];
    const std::string order = orders.is_object() && !orders.empty() ? orders.begin().key() : "TU0";
    Fixture::signedIn();
    auto session = AppSession::make();
    for (auto _ : state) {
        std::optional<api::Result<bool>> answer;
        session->clients().wallet->orderPaid(order, [&](const api::Result<bool>& r) { answer = r; });
        if (!platform::RunLoop::main().runUntil([&] { return answer.has_value(); }, 30s) || !answer->ok()) {
            state.SkipWithError("the order-state query failed");
            break;
        }
    }
}
BENCHMARK(BM_SignedRequest)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    return bench::runAndSummarise(argc, argv, [](const bench::Figures& f) {
        const auto* topUp = f.find("BM_OnlineTopUpTapToAlert");
        const auto* request = f.find("BM_SignedRequest");
        bench::printTable("online top-up by Alipay on loopback", "ms",
                          {{"one signed request, order-state query (baseline)", request ? request->realTime : 0},
                           {"tap on the Alipay row to the result alert", topUp ? topUp->realTime : 0}});
        if (topUp && request && request->realTime > 0)
            std::printf("  ratio %.1fx (a top-up is the order, the notice and the state query: three requests)\n",
                        topUp->realTime / request->realTime);
        return true;
    });
}
