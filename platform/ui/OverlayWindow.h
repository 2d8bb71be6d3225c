#pragma once
// The layer's own alert-level window for a kind of pop-up (alerts, action sheets): screen-sized
// and dimmed, made on first use, key while shown; hiding it gives the key back to the window
// that had it. Main thread.
#include <memory>

namespace ui {

class UIWindow;

class OverlayWindow {
public:
    // Sized to the screen, shown and made key.
    std::shared_ptr<UIWindow> show();
    void hide();
    // Hides and forgets the window (a fresh test app).
    void discard();
    const std::shared_ptr<UIWindow>& window() const { return window_; }

private:
    std::shared_ptr<UIWindow> window_;
    std::weak_ptr<UIWindow> previousKey_;
};

}  // namespace ui
