#pragma once
// Toasts: a short text in a dark rounded box over a view, gone after `secs` on the clock.
// Toasts shown at one position while others are up stack away from the edge (from the
// bottom upwards, from the top downwards, from the centre downwards); each is removed at its
// own expiry. A text already up at that position is not stacked again: the one up stays (for
// the longer of the two times) and is returned. Empty text shows nothing. Toasts let touches
// through. Main thread.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/ui/UIView.h"

namespace ui {

class UILabel;

enum class ToastPosition { Top, Center, Bottom };

class ToastView : public UIView {
public:
    static constexpr double kPadding = 10;
    static constexpr double kSpacing = 10;
    static constexpr double kEdgeInset = 10;

    const std::string& text() const { return text_; }
    ToastPosition position() const { return position_; }
    // Seconds until it goes.
    double remainingTime() const;

    void initialize() override;
    void configure(std::string text, ToastPosition position, double secs);
    // Stays `secs` from now.
    void extend(double secs);
    // Leaves its view at its expiry, checked `secs` from now.
    void removeWhenDue(double secs);

private:
    std::shared_ptr<UILabel> label_;
    std::string text_;
    ToastPosition position_ = ToastPosition::Bottom;
    platform::TimePoint expiresAt_{};
};

// Null for empty text.
std::shared_ptr<ToastView> makeToast(const std::shared_ptr<UIView>& view, const std::string& text, double secs,
                                     ToastPosition position = ToastPosition::Bottom);
// The toasts up on a view, oldest first.
std::vector<std::shared_ptr<ToastView>> toastsOnView(const std::shared_ptr<UIView>& view);

}  // namespace ui
