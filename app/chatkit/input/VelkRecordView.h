#pragma once
// The hold-to-talk overlay: a microphone picture that follows the recording level (one of
// the level frames, quietest first, re-read every 0.05 s on the clock while the finger is
// down) and a one-line hint: how to cancel while the finger is on the record button, and a
// red "let go to cancel" once it is dragged outside. Main thread.
#include <memory>
#include <string>
#include <vector>

#include "platform/dispatch/DispatchTimer.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UIView.h"

class VelkRecordView : public ui::UIView {
public:
    static constexpr double kLevelInterval = 0.05;

    static std::shared_ptr<VelkRecordView> initWithFrame(ui::CGRect frame);
    ~VelkRecordView() override;
    void initialize() override;

    // Class-wide defaults, taken by overlays made afterwards.
    static void setDefaultVoiceMessageAnimationImages(std::vector<std::string> names);
    static void setDefaultUpCancelText(std::string text);
    static void setDefaultLoosenCancelText(std::string text);

    const std::vector<std::string>& voiceMessageAnimationImages() const { return images_; }
    void setVoiceMessageAnimationImages(std::vector<std::string> names) { images_ = std::move(names); }
    const std::string& upCancelText() const { return upCancelText_; }
    // Shown at once.
    void setUpCancelText(std::string text);
    const std::string& loosenCancelText() const { return loosenCancelText_; }
    void setLoosenCancelText(std::string text) { loosenCancelText_ = std::move(text); }

    const std::shared_ptr<ui::UIImageView>& levelView() const { return levelView_; }
    const std::shared_ptr<ui::UILabel>& hintLabel() const { return hintLabel_; }
    bool isTiming() const { return timer_ != nullptr; }

    void recordButtonTouchDown();
    void recordButtonTouchUpInside();
    void recordButtonTouchUpOutside();
    void recordButtonDragInside();
    void recordButtonDragOutside();
    // One tick: the frame for the voice device manager's recording level.
    void setVoiceImage();

private:
    void stopTimer();

    std::vector<std::string> images_;
    std::string upCancelText_, loosenCancelText_;
    std::shared_ptr<ui::UIImageView> levelView_;
    std::shared_ptr<ui::UILabel> hintLabel_;
    std::shared_ptr<platform::DispatchTimer> timer_;
};
