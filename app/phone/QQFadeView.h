#pragma once
// A shimmering text line: a back label in one colour under a front label in another that shows
// only under a bright band sweeping left to right. The labels and the band's mask are made when
// the view is put into a superview; setters apply at once to labels that exist. The launch
// screen's CopyiPhoneFadeView is this view under its other name. Main thread.
#include <memory>
#include <optional>
#include <string>

#include "platform/ui/CALayer.h"
#include "platform/ui/UIColor.h"
#include "platform/ui/UIFont.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UIView.h"

class QQFadeView : public ui::UIView {
public:
    const std::string& text() const { return text_; }
    void setText(std::string text);
    ui::NSTextAlignment alignment() const { return alignment_; }
    void setAlignment(ui::NSTextAlignment alignment);
    void setBackColor(ui::UIColor colour);
    void setForeColor(ui::UIColor colour);
    void setFont(ui::UIFont font);

    std::shared_ptr<ui::UILabel> backLabel, frontLabel;
    // The front label's mask: a band clear, opaque, clear at 0.25, 0.5, 0.75 of the width,
    // resting with its position at (-0.25 × width, 0.5 × height).
    std::shared_ptr<ui::CALayer> maskLayer;
    ui::CGPoint maskPosition{0, 0};

    // Sweeps the band across once every `seconds`, for ever ("transform.translation.x" from 0
    // to 1.5 × width on the mask).
    void QQFadeWithDuration(double seconds);

    void didMoveToSuperview() override;

private:
    void apply();
    std::string text_;
    ui::NSTextAlignment alignment_ = ui::NSTextAlignmentLeft;
    std::optional<ui::UIColor> backColor_, foreColor_;
    std::optional<ui::UIFont> font_;
};

using CopyiPhoneFadeView = QQFadeView;
