#pragma once
// Test helpers: drain the main queue (and the layout pass) without waiting, advance the manual
// clock, record notifications by name, compare rects.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/NotificationCenter.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/ui/CGGeometry.h"

namespace uitest {

inline void expectRectNear(ui::CGRect a, ui::CGRect b) {
    EXPECT_NEAR(a.origin.x, b.origin.x, 1e-9);
    EXPECT_NEAR(a.origin.y, b.origin.y, 1e-9);
    EXPECT_NEAR(a.size.width, b.size.width, 1e-9);
    EXPECT_NEAR(a.size.height, b.size.height, 1e-9);
}

// Runs the main queue until nothing is left to run now.
inline void settle() {
    while (platform::RunLoop::main().runOnce()) {
    }
}

inline void advance(platform::ScopedManualClock& clock, double s) {
    clock->advanceSeconds(s);
    settle();
}

// Records the names of the notifications posted while it lives (those of `names`).
class PostLog {
public:
    explicit PostLog(std::vector<std::string> names) {
        for (auto& name : names)
            tokens_.push_back(platform::NotificationCenter::defaultCenter().addObserver(
                name, nullptr, nullptr, [this](const platform::Notification& n) { posted.push_back(n.name); }));
    }
    ~PostLog() {
        for (auto t : tokens_) platform::NotificationCenter::defaultCenter().removeObserver(t);
    }
    std::vector<std::string> posted;

private:
    std::vector<platform::NotificationCenter::ObserverToken> tokens_;
};

}  // namespace uitest
