/*
 * Works out how long an animation plays, which CALayer::addAnimation uses to time its end, and
 * builds the two kinds of animation tied to a key path.
 */
#include "platform/ui/CAAnimation.h"

namespace ui {

double CAAnimation::totalDuration() const {
    // A zero or negative count plays once.
    const double repeats = repeatCount > 0 ? repeatCount : 1;
    if (std::isinf(repeats)) return INFINITY;
    // 0.5 s, 3 repeats and autoreversing give 3 s.
    return duration * repeats * (autoreverses ? 2 : 1);
}

std::shared_ptr<CABasicAnimation> CABasicAnimation::animationWithKeyPath(std::string keyPath) {
    auto a = std::make_shared<CABasicAnimation>();
    a->keyPath = std::move(keyPath);
    return a;
}

std::shared_ptr<CAKeyframeAnimation> CAKeyframeAnimation::animationWithKeyPath(std::string keyPath) {
    auto a = std::make_shared<CAKeyframeAnimation>();
    a->keyPath = std::move(keyPath);
    return a;
}

}  // namespace ui
