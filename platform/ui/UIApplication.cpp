#include "platform/ui/UIApplication.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/NotificationCenter.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/ui/Diagnostics.h"
#include "platform/ui/UIScreen.h"
#include "platform/ui/UIWindow.h"

namespace ui {

std::shared_ptr<UIApplication> UIApplication::sharedApplication() {
    static const std::shared_ptr<UIApplication> app = [] {
        auto made = std::make_shared<UIApplication>();
        installSharedApplication(made);
        return made;
    }();
    return app;
}

void UIApplication::post(const char* name) {
    platform::NotificationCenter::defaultCenter().post(name, selfAs<UIApplication>());
}

void UIApplication::launchWithOptions(const platform::Value& options) {
    assertMainThread("launch");
    auto self = selfAs<UIApplication>();
    state_ = UIApplicationStateInactive;
    if (delegate_) delegate_->applicationDidFinishLaunchingWithOptions(self, options);
    post(UIApplicationDidFinishLaunchingNotification);
    becomeActive();
}

void UIApplication::resignActive() {
    if (state_ != UIApplicationStateActive) return;
    if (delegate_) delegate_->applicationWillResignActive(selfAs<UIApplication>());
    post(UIApplicationWillResignActiveNotification);
    state_ = UIApplicationStateInactive;
}

void UIApplication::enterBackground() {
    if (state_ == UIApplicationStateBackground) return;
    resignActive();
    state_ = UIApplicationStateBackground;
    if (delegate_) delegate_->applicationDidEnterBackground(selfAs<UIApplication>());
    post(UIApplicationDidEnterBackgroundNotification);
}

void UIApplication::enterForeground() {
    if (state_ != UIApplicationStateBackground) return;
    if (delegate_) delegate_->applicationWillEnterForeground(selfAs<UIApplication>());
    post(UIApplicationWillEnterForegroundNotification);
    state_ = UIApplicationStateInactive;
    becomeActive();
}

void UIApplication::becomeActive() {
    if (state_ == UIApplicationStateActive) return;
    state_ = UIApplicationStateActive;
    if (delegate_) delegate_->applicationDidBecomeActive(selfAs<UIApplication>());
    post(UIApplicationDidBecomeActiveNotification);
}

void UIApplication::terminate() {
    if (delegate_) delegate_->applicationWillTerminate(selfAs<UIApplication>());
    post(UIApplicationWillTerminateNotification);
}

std::vector<std::shared_ptr<UIWindow>> UIApplication::windows() const {
    std::vector<std::shared_ptr<UIWindow>> out;
    for (const auto& weak : windows_)
        if (auto w = weak.lock()) out.push_back(std::move(w));
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a->windowLevel() < b->windowLevel(); });
    return out;
}

void UIApplication::addWindow(const std::shared_ptr<UIWindow>& window) {
    std::erase_if(windows_, [](const auto& w) { return w.expired(); });
    windows_.push_back(window);
}

bool UIApplication::canOpenURL(const std::string& url) const {
    const auto colon = url.find(':');
    return colon != std::string::npos && colon > 0;
}

bool UIApplication::openURL(const std::string& url) {
    if (!canOpenURL(url)) return false;
    openedURLs_.push_back(url);
    return true;
}

std::shared_ptr<UIResponder> UIApplication::nextResponder() const {
    return std::dynamic_pointer_cast<UIResponder>(delegate_);
}

namespace {

UIScriptHost& scriptHost() {
    static UIScriptHost host;
    return host;
}

}  // namespace

void setScriptHost(UIScriptHost host) { scriptHost() = std::move(host); }

int UIApplicationMain(int argc, char** argv, const std::function<std::shared_ptr<UIApplicationDelegate>()>& makeDelegate) {
    UIScriptOptions script;
    bool scripted = false;
    for (int i = 1; i < argc; ++i) {
        const bool hasValue = i + 1 < argc;
        double w = 0, h = 0;
        if (std::strcmp(argv[i], "--ui-screen") == 0 && hasValue) {
            if (std::sscanf(argv[++i], "%lfx%lf", &w, &h) == 2 && w > 0 && h > 0) UIScreen::mainScreen()->setSize({w, h});
        } else if (std::strcmp(argv[i], "--ui-script") == 0 && hasValue) {
            script.scriptPath = argv[++i];
            scripted = true;
        } else if (std::strcmp(argv[i], "--ui-repl") == 0) {
            script.repl = true;
            scripted = true;
        } else if (std::strcmp(argv[i], "--ui-snap-dir") == 0 && hasValue) {
            script.snapDir = argv[++i];
        }
    }
    if (scripted && !scriptHost()) {
        std::fprintf(stderr, "--ui-script and --ui-repl need a script host in this program\n");
        return 2;
    }
    auto app = UIApplication::sharedApplication();
    app->setDelegate(makeDelegate ? makeDelegate() : nullptr);
    app->launchWithOptions(platform::Value::object());
    if (auto delegate = app->delegate(); delegate && !app->keyWindow())
        if (auto window = delegate->window()) window->makeKeyAndVisible();
    int status = 0;
    if (scripted)
        platform::DispatchQueue::main()->async([&] {
            status = scriptHost()(script);
            platform::RunLoop::main().stop();
        });
    platform::RunLoop::main().run();
    return status;
}

}  // namespace ui
