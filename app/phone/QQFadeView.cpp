#include "phone/QQFadeView.h"

#include <cstdint>
#include <limits>

using namespace ui;

void QQFadeView::setText(std::string text) {
    text_ = std::move(text);
    apply();
}
void QQFadeView::setAlignment(NSTextAlignment alignment) {
    alignment_ = alignment;
    apply();
}
void QQFadeView::setBackColor(UIColor colour) {
    backColor_ = colour;
    apply();
}
void QQFadeView::setForeColor(UIColor colour) {
    foreColor_ = colour;
    apply();
}
void QQFadeView::setFont(UIFont font) {
    font_ = font;
    apply();
}

void QQFadeView::apply() {
    for (const auto& label : {backLabel, frontLabel}) {
        if (!label) continue;
        label->setText(text_);
        label->setTextAlignment(alignment_);
        if (font_) label->setFont(*font_);
    }
    if (backLabel && backColor_) backLabel->setTextColor(*backColor_);
    if (frontLabel && foreColor_) frontLabel->setTextColor(*foreColor_);
}

void QQFadeView::didMoveToSuperview() {
    UIView::didMoveToSuperview();
    // New labels each time the view moves, as the band's view always has.
    if (backLabel) backLabel->removeFromSuperview();
    if (frontLabel) frontLabel->removeFromSuperview();
    backLabel = UILabel::initWithFrame(bounds());
    frontLabel = UILabel::initWithFrame(bounds());
    addSubview(backLabel);
    addSubview(frontLabel);
    maskLayer = CALayer::layer();
    maskPosition = CGPointMake(-0.25 * bounds().size.width, 0.5 * bounds().size.height);
    // The UI layer draws no layer masks: the front label, visible only under the moving band,
    // is left undrawn and the line shows in its back colour.
    frontLabel->setHidden(true);
    apply();
}

void QQFadeView::QQFadeWithDuration(double seconds) {
    if (!maskLayer) return;
    auto sweep = CABasicAnimation::animationWithKeyPath("transform.translation.x");
    sweep->fromValue = 0;
    sweep->toValue = 1.5 * bounds().size.width;
    sweep->duration = seconds;
    // 2^63 as a float: for ever in practice.
    sweep->repeatCount = static_cast<float>(std::numeric_limits<std::int64_t>::max());
    sweep->removedOnCompletion = false;
    sweep->fillMode = kCAFillModeForwards;
    maskLayer->addAnimation(sweep, "");
}
