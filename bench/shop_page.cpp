// The shop's home page from the app server peer: a web view's loadRequest until the page's
// pixels are the view's layer contents (the page engine, WebKitGTK, behind the UI layer's web
// view), beside WebKitGTK alone loading the same page and taking the same snapshot. Both on a
// virtual X server the program starts; one web view each, reused from round to round.
#include <benchmark/benchmark.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "BenchMain.h"
#include "peers/appserver/AppServer.h"
#include "platform/foundation/PropertyList.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/ui/CALayer.h"
#include "platform/ui/UIScreen.h"
#include "platform/ui/UIWebView.h"
#include "platform/ui/UIWindow.h"
#include "platform/ui/web/WebKitEngine.h"
#include "support/VirtualDisplay.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRounds = 10;
constexpr int kWidth = 375, kHeight = 667;

// Everything both benchmarks share, brought up in order of need: display, engine, settings file,
// server, then window and web view. display is declared first so that it is destroyed last, after
// all that draws on it.
struct Setup {
    kqtest::VirtualDisplay display;
    std::filesystem::path home;
    std::unique_ptr<peers::AppServer> server;
    std::string page;
    std::shared_ptr<ui::UIWindow> window;
    std::shared_ptr<ui::UIWebView> web;
    // Set only by the constructor's last statement, so any early return leaves it false and the
    // benchmarks skip.
    bool ok = false;

    // The process id in the directory name keeps two runs at the same time apart.
    Setup() : home(std::filesystem::temp_directory_path() / ("bench-shop-" + std::to_string(::getpid()))) {
        std::string why;
        std::filesystem::create_directories(home);
        // The engine is started only if the display came up, and why then holds the message of
        // whichever failed.
        if (!display.start(&why) || !ui::web::startWebKitEngine(&why)) { fail(why); return; }
        const auto settings = home / "AppSettings.plist";
        // Written before the server is created, which is given this path in its options.
        platform::PropertyList::writeFile(settings.string(),
                                          platform::Value{{"signingPermutation", "5820931746"}, {"signingCut", 3}});
        peers::AppServerOptions options;
        options.settingsFile = settings;
        server = std::make_unique<peers::AppServer>(options);
        if (!server->start()) { fail("app server: " + server->lastError()); return; }
        page = server->serverRoot() + "application/mobile.php?s=/index/index/store_id/1";
        window = ui::UIWindow::initWithFrame(ui::CGRectMake(0, 0, kWidth, kHeight));
        window->makeKeyAndVisible();
        web = ui::UIWebView::initWithFrame(ui::CGRectMake(0, 0, kWidth, kHeight));
        window->addSubview(web);
        ok = true;
    }
    // Takes things down in reverse: view, window, server, and then the directory the server's
    // settings lie in. The error_code form of remove_all reports failure without throwing, which
    // matters in a destructor.
    ~Setup() {
        web.reset();
        window.reset();
        server.reset();
        std::error_code ec;
        std::filesystem::remove_all(home, ec);
    }
    void fail(const std::string& why) { std::fprintf(stderr, "set-up failed: %s\n", why.c_str()); }
};

// A global because benchmark functions receive nothing but their state. main sets it before the
// run and deletes it after.
Setup* setup = nullptr;

// Times each round itself and publishes the median, so one slow round, such as a first load,
// weighs less than it would in a mean. A failed set-up or a failed round ends the benchmark with
// an error.
void timeRounds(benchmark::State& state, const std::function<bool()>& round) {
    if (!setup || !setup->ok) return state.SkipWithError("no display, engine or app server");
    std::vector<double> times;
    for (auto _ : state) {
        const auto start = Clock::now();
        if (!round()) return state.SkipWithError("the page did not come");
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    // main looks the figure up by this key, so the two must stay the same.
    state.counters["median_ms"] = bench::median(times);
}

// Ours: loadRequest until the layer holds the page's pixels and the load has finished.
void BM_ShopHomeToUILayer(benchmark::State& state) {
    timeRounds(state, [] {
        auto web = setup->web;
        // The view is reused, so the last round's pixels must go first, or the wait below would
        // find contents at once.
        web->layer()->contents = nullptr;
        web->loadRequest(ui::NSURLRequest(setup->page));
        // Runs the main loop for up to 30 seconds until three things hold together: pixels are
        // there, loading has ended and the title is the shop page's. A different page doesn't
        // count.
        return platform::RunLoop::main().runUntil(
            [web] { return web->layer()->contents != nullptr && !web->isLoading() && web->pageTitle() == "商城首页"; },
            platform::seconds(30));
    });
}
BENCHMARK(BM_ShopHomeToUILayer)->Iterations(bench::rounds(kRounds))->Unit(benchmark::kMillisecond);

// The engine alone: a WebKitWebView in an off-screen window loads the page, then the snapshot.
struct Bare {
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    bool finished = false;
    cairo_surface_t* snapshot = nullptr;
    bool snapped = false;

    Bare() {
        // An ephemeral context keeps its website data off the disk, so one run leaves nothing for
        // the next.
        view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(webkit_web_context_new_ephemeral()));
        window = gtk_offscreen_window_new();
        gtk_widget_set_size_request(GTK_WIDGET(view), kWidth, kHeight);
        gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
        gtk_widget_show_all(window);
        // The plus turns the lambda into a plain function pointer for the C callback. It can't
        // capture, so the object comes in as data.
        g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                             if (event == WEBKIT_LOAD_FINISHED) static_cast<Bare*>(data)->finished = true;
                         }),
                         this);
    }
    ~Bare() { gtk_widget_destroy(window); }
    bool round(const std::string& page) {
        // Both flags must be cleared before the load starts, or spin would return at once on the
        // last round's values.
        finished = snapped = false;
        webkit_web_view_load_uri(view, page.c_str());
        if (!spin([this] { return finished; })) return false;
        webkit_web_view_get_snapshot(
            view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                auto* self = static_cast<Bare*>(data);
                // The surface belongs to the caller, and round destroys it after the wait. It is
                // null if the snapshot failed, which round reports as false.
                self->snapshot = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
                self->snapped = true;
            },
            this);
        if (!spin([this] { return snapped; }) || !snapshot) return false;
        cairo_surface_destroy(snapshot);
        snapshot = nullptr;
        return true;
    }
    // Handles main context events until done or until 30 seconds have passed. Each iteration may
    // block for an event, so the deadline is looked at between events. done is asked once more at
    // the end, so a condition met by the last event still counts.
    static bool spin(const std::function<bool()>& done) {
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        while (!done() && Clock::now() < deadline) g_main_context_iteration(nullptr, TRUE);
        return done();
    }
};

void BM_EngineAloneLoadAndSnapshot(benchmark::State& state) {
    // Made on the first call, when the set-up has already run. If that failed it is null, but
    // timeRounds then skips before the lambda could use it.
    static Bare* bare = setup && setup->ok ? new Bare : nullptr;  // lives with the process
    timeRounds(state, [] { return bare->round(setup->page); });
}
BENCHMARK(BM_EngineAloneLoadAndSnapshot)->Iterations(bench::rounds(kRounds))->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    setup = new Setup;
    const int rc = bench::runAndSummarise(argc, argv, [](const bench::Figures& f) {
        const auto* alone = f.find("BM_EngineAloneLoadAndSnapshot");
        const auto* ours = f.find("BM_ShopHomeToUILayer");
        // Gives 0 when the benchmark is absent or has no median, as after a skip.
        const double a = alone ? alone->counters.count("median_ms") ? alone->counters.at("median_ms") : 0 : 0;
        const double o = ours ? ours->counters.count("median_ms") ? ours->counters.at("median_ms") : 0 : 0;
        bench::printTable("the shop home page, load to pixels (median of the rounds)", "ms",
                          {{"WebKitGTK alone: load, snapshot (baseline)", a},
                           {"web view: loadRequest to the layer's pixels", o}});
        std::printf("ratio web view / engine alone: %.2f\n", bench::ratio(o, a));
        // True only if both benchmarks produced a figure.
        return a > 0 && o > 0;
    });
    delete setup;
    return rc;
}
