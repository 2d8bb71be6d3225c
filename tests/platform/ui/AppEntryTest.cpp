// Entering the app from outside: another app opening it with a URL (the newest open-URL method
// the delegate implements, by system version) and SIGTERM ending in applicationWillTerminate.
#include <gtest/gtest.h>

#include <signal.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/NotificationCenter.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/ui/UIApplication.h"
#include "platform/ui/UIDevice.h"
#include "platform/ui/testing/Driver.h"

using namespace ui;
using ui::test::App;
using ui::test::Driver;

namespace {

// Implements the open-URL methods named in `implemented` ("options", "source", "handle").
struct OpenURLDelegate : UIApplicationDelegate {
    explicit OpenURLDelegate(std::string implemented) : implemented(std::move(implemented)) {}
    std::string implemented;
    std::vector<std::string> calls;
    // An empty optional stands for a method the delegate does not have, so the next older one can
    // be tried; true means the URL was handled. The name is looked up as a substring, which works
    // because none of the three names contains another.
    std::optional<bool> answer(const char* name, std::string detail) {
        if (implemented.find(name) == std::string::npos) return std::nullopt;
        // The inner parentheses build a std::string first; name is a plain character pointer and
        // could not be added to a literal.
        calls.push_back(name + (" " + detail));
        return true;
    }
    std::optional<bool> applicationOpenURLOptions(const App&, const std::string& url, const platform::Value& options) override {
        // The empty default is used when the options carry no source application.
        return answer("options", url + " " + options.value(UIApplicationOpenURLOptionsSourceApplicationKey, ""));
    }
    std::optional<bool> applicationOpenURLSourceApplicationAnnotation(const App&, const std::string& url, const std::string& source,
                                                                      const platform::Value&) override {
        return answer("source", url + " " + source);
    }
    std::optional<bool> applicationHandleOpenURL(const App&, const std::string& url) override { return answer("handle", url); }
};

}  // namespace

TEST(AppEntry, OpenURLGoesToTheNewestMethodTheDelegateImplements) {
    App app;
    Driver drv(app);
    // The device is shared by the whole process, so its version is kept here and put back at the
    // end.
    const std::string version = UIDevice::currentDevice()->systemVersion();
    struct Case {
        std::string systemVersion, implemented;
        std::vector<std::string> calls;
    };
    const std::string url = "wx123://pay/?returnKey=&ret=0";
    // With all three methods present, 9.3 picks options and 8.4 picks source. On 10.0 without
    // options the call falls back to source, and with only handle the calling app's identifier is
    // not passed on. With none, no call is made.
    const std::vector<Case> cases = {
        {"9.3", "options source handle", {"options " + url + " com.tencent.xin"}},
        {"8.4", "options source handle", {"source " + url + " com.tencent.xin"}},
        {"10.0", "source handle", {"source " + url + " com.tencent.xin"}},
        {"9.3", "handle", {"handle " + url}},
        {"9.3", "", {}},
    };
    for (const auto& c : cases) {
        UIDevice::currentDevice()->setSystemVersion(c.systemVersion);
        auto delegate = std::make_shared<OpenURLDelegate>(c.implemented);
        UIApplication::sharedApplication()->setDelegate(delegate);
        // The result has to be true exactly when some method took the URL.
        EXPECT_EQ(drv.openURLIntoApp(url, "com.tencent.xin"), !c.calls.empty()) << c.systemVersion << " " << c.implemented;
        EXPECT_EQ(delegate->calls, c.calls) << c.systemVersion << " " << c.implemented;
    }
    UIApplication::sharedApplication()->setDelegate(nullptr);
    UIDevice::currentDevice()->setSystemVersion(version);
}

TEST(AppEntry, SigtermCallsWillTerminateAndEndsTheMainLoop) {
    struct Terminating : UIApplicationDelegate {
        // Points at the test's own vector, which must outlive the delegate.
        std::vector<std::string>* log;
        explicit Terminating(std::vector<std::string>* log) : log(log) {}
        bool applicationDidFinishLaunchingWithOptions(const App&, const platform::Value&) override {
            // Posted to the main queue, so the signal is raised only after this method has
            // returned and the loop handles its blocks.
            platform::DispatchQueue::main()->async([] { ::raise(SIGTERM); });
            return true;
        }
        void applicationWillTerminate(const App&) override { log->push_back("willTerminate"); }
    };
    std::vector<std::string> log;
    // Writes to the same log as the delegate, so the order of the two shows.
    auto token = platform::NotificationCenter::defaultCenter().addObserver(
        UIApplicationWillTerminateNotification, nullptr, nullptr, [&](const platform::Notification& n) { log.push_back(n.name); });
    // A safety bound: a loop nothing stops ends the test as a failure instead of hanging.
    // The block stays queued after the test; it acts only while the test runs.
    auto timedOut = std::make_shared<bool>(false);
    // The block holds both flags by shared pointer, so they stay valid when it runs after this
    // function has returned.
    auto running = std::make_shared<bool>(true);
    platform::DispatchQueue::main()->after(platform::seconds(20), [timedOut, running] {
        if (!*running) return;
        *timedOut = true;
        platform::RunLoop::main().stop();
    });
    char name[] = "app";
    char* argv[] = {name, nullptr};
    // Blocks until the main loop ends and then returns here instead of ending the process, which
    // lets the checks below run.
    const int status = UIApplicationMain(1, argv, [&] { return std::make_shared<Terminating>(&log); });
    *running = false;
    // The observer refers to the local log, so it must be removed before the test returns.
    platform::NotificationCenter::defaultCenter().removeObserver(token);
    UIApplication::sharedApplication()->setDelegate(nullptr);
    EXPECT_FALSE(*timedOut);
    EXPECT_EQ(status, 0);
    // The delegate is told first, then the notification goes out, each exactly once.
    EXPECT_EQ(log, (std::vector<std::string>{"willTerminate", UIApplicationWillTerminateNotification}));
    // The handler is gone with the loop: the default action is back.
    struct sigaction now {};
    ::sigaction(SIGTERM, nullptr, &now);
    // With a null new action, the sigaction call above only reads the current handler and changes
    // nothing.
    EXPECT_EQ(now.sa_handler, SIG_DFL);
}
