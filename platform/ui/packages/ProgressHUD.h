#pragma once
// A progress HUD over a view: it covers the view's bounds and, while its interaction is on
// (the default), takes every touch meant for what is under it; hints turn interaction off.
// Modes: indeterminate (a spinner), determinate (progress), custom view and text only; a
// label and details label, margin, offsets. hide(animated, afterDelay) runs on the clock; a
// hidden HUD fades (recorded) and leaves its view when removeFromSuperViewOnHide is set (the
// class helpers set it). hideAllHUDsForView hides every HUD directly on a view. The box is a
// dark rounded view (black at 0.8, radius 10) under the white texts, with a large white
// spinner in the progress modes, so a picture of the screen shows it. Main thread.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/ui/UIView.h"

namespace ui {

class ProgressHUD;
class UILabel;

enum class ProgressHUDMode { Indeterminate, Determinate, CustomView, Text };

class ProgressHUDDelegate {
public:
    virtual ~ProgressHUDDelegate() = default;
    virtual void hudWasHidden(const std::shared_ptr<ProgressHUD>&) {}
};

class ProgressHUD : public UIView {
public:
    static constexpr double kFadeDuration = 0.3;

    // A HUD over the view, shown, removed from it when hidden.
    static std::shared_ptr<ProgressHUD> showHUDAddedTo(const std::shared_ptr<UIView>& view, bool animated);
    static bool hideHUDForView(const std::shared_ptr<UIView>& view, bool animated);
    // How many were hidden.
    static std::size_t hideAllHUDsForView(const std::shared_ptr<UIView>& view, bool animated);
    // The top-most showing HUD directly on the view.
    static std::shared_ptr<ProgressHUD> HUDForView(const std::shared_ptr<UIView>& view);
    static std::vector<std::shared_ptr<ProgressHUD>> allHUDsForView(const std::shared_ptr<UIView>& view);
    // Not yet added: the caller adds it and calls show.
    static std::shared_ptr<ProgressHUD> initWithView(const std::shared_ptr<UIView>& view);

    ProgressHUDMode mode() const { return mode_; }
    void setMode(ProgressHUDMode mode);
    std::string labelText() const;
    void setLabelText(std::string text);
    std::string detailsLabelText() const;
    void setDetailsLabelText(std::string text);
    double margin() const { return margin_; }
    void setMargin(double margin) { margin_ = margin; setNeedsLayout(); }
    double xOffset() const { return xOffset_; }
    void setXOffset(double offset) { xOffset_ = offset; setNeedsLayout(); }
    double yOffset() const { return yOffset_; }
    void setYOffset(double offset) { yOffset_ = offset; setNeedsLayout(); }
    double progress() const { return progress_; }
    void setProgress(double progress) { progress_ = progress; }
    const std::shared_ptr<UIView>& customView() const { return customView_; }
    void setCustomView(std::shared_ptr<UIView> view);
    bool removeFromSuperViewOnHide() const { return removeOnHide_; }
    void setRemoveFromSuperViewOnHide(bool remove) { removeOnHide_ = remove; }
    bool dimBackground() const { return dimBackground_; }
    void setDimBackground(bool dim) { dimBackground_ = dim; }
    std::shared_ptr<ProgressHUDDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<ProgressHUDDelegate>& delegate) { delegate_ = delegate; }
    void setCompletionBlock(std::function<void()> block) { completion_ = std::move(block); }

    void show(bool animated);
    void hide(bool animated);
    void hide(bool animated, double afterDelay);
    // Shown and not yet hidden.
    bool isShowing() const { return showing_; }
    // Seconds until a delayed hide, if one is pending.
    std::optional<double> remainingTime() const;
    // The box in the middle (label, details, indicator).
    CGRect boxFrame() const { return box_; }

    void initialize() override;
    void layoutSubviews() override;

private:
    void finishHide();

    ProgressHUDMode mode_ = ProgressHUDMode::Indeterminate;
    std::shared_ptr<UILabel> label_, details_;
    std::shared_ptr<UIView> boxView_;  // the dark rounded ground of the box
    std::shared_ptr<UIView> indicator_, customView_;
    double margin_ = 20, xOffset_ = 0, yOffset_ = 0, progress_ = 0;
    bool removeOnHide_ = false, dimBackground_ = false, showing_ = false;
    std::optional<platform::TimePoint> hideAt_;
    std::uint64_t hideGeneration_ = 0;
    CGRect box_ = CGRectZero;
    std::weak_ptr<ProgressHUDDelegate> delegate_;
    std::function<void()> completion_;
};

}  // namespace ui
