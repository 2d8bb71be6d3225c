#pragma once
// A fresh UI app for one test: a temporary home (removed after), a manual clock, the screen
// size, the scenes registered anew, no appearance proxies, alerts, sheets, album photos,
// switched-off picker sources, cached pictures, installed web pages or diagnostics left from
// before, and a key, visible, screen-sized main window. Main thread.
#include <functional>
#include <memory>
#include <string>

#include "platform/Clock.h"
#include "platform/ui/CGGeometry.h"

namespace ui {
class SceneRegistry;
class UIWindow;
}  // namespace ui

namespace ui::test {

struct AppOptions {
    CGSize screen{320, 568};
    std::function<void(SceneRegistry&)> scenes;
};

class App {
public:
    explicit App(AppOptions options = {});
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    const std::string& home() const { return home_; }
    platform::ManualClock& clock() { return clock_.clock(); }
    const std::shared_ptr<UIWindow>& window() const { return window_; }
    // How many URLs the application had opened before this app started.
    std::size_t openedURLsBefore() const { return urlsBefore_; }

private:
    platform::ScopedManualClock clock_;
    std::string home_, previousHome_;
    CGSize previousScreen_;
    std::shared_ptr<UIWindow> window_;
    std::size_t urlsBefore_ = 0;
};

}  // namespace ui::test
