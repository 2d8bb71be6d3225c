/*
 * Keeps a layer's animations by key, times their end, and links layers into a tree. addAnimation
 * stores an animation, tells its delegate that it started and sets a main-queue timer for the end;
 * when that fires, stopped() finishes the animation if it is still the one under its key. The
 * remove methods take entries out before they tell the delegates. A layer owns its sublayers and
 * refers back to its superlayer weakly, so the two links have to change together.
 */
#include "platform/ui/CALayer.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/ui/Diagnostics.h"

namespace ui {

namespace {

void tellStopped(const std::shared_ptr<CAAnimation>& animation, bool finished) {
    if (auto d = animation->delegate.lock()) d->animationDidStop(animation, finished);
}

}  // namespace

void CALayer::addAnimation(const std::shared_ptr<CAAnimation>& animation, const std::string& key) {
    assertMainThread("addAnimation");
    if (!animation) return;
    // The replaced animation's delegate hears finished: false before the new one is told it
    // started.
    removeAnimationForKey(key);
    animations_[key] = animation;
    if (auto d = animation->delegate.lock()) d->animationDidStart(animation);
    const double total = animation->totalDuration();
    // An animation repeated for ever, or longer than a timer can count (a repeat count of 2^63), never ends.
    if (std::isinf(total) || total > 1e9) return;
    // Weak references, so that a waiting timer keeps neither the layer nor the animation alive.
    std::weak_ptr<CALayer> weakSelf = selfAs<CALayer>();
    std::weak_ptr<CAAnimation> weakAnimation = animation;
    platform::DispatchQueue::main()->after(platform::seconds(total), [weakSelf, weakAnimation, key] {
        auto self = weakSelf.lock();
        auto animation = weakAnimation.lock();
        if (!self || !animation) return;
        const auto it = self->animations_.find(key);
        if (it == self->animations_.end() || it->second != animation) return;  // removed or replaced
        self->stopped(key, animation);
    });
}

void CALayer::stopped(const std::string& key, const std::shared_ptr<CAAnimation>& animation) {
    // Otherwise the entry stays, and animationForKey still finds it after the end.
    if (animation->removedOnCompletion) animations_.erase(key);
    tellStopped(animation, true);
}

std::shared_ptr<CAAnimation> CALayer::animationForKey(const std::string& key) const {
    const auto it = animations_.find(key);
    return it == animations_.end() ? nullptr : it->second;
}

std::vector<std::string> CALayer::animationKeys() const {
    std::vector<std::string> keys;
    for (const auto& entry : animations_) keys.push_back(entry.first);
    return keys;
}

void CALayer::removeAnimationForKey(const std::string& key) {
    const auto it = animations_.find(key);
    if (it == animations_.end()) return;
    // Holds the animation past the erase, since its delegate is still to be told.
    auto animation = it->second;
    animations_.erase(it);
    tellStopped(animation, false);
}

void CALayer::removeAllAnimations() {
    // The map is emptied before any delegate is told, so one that adds or removes animations in
    // its callback does not disturb the loop.
    auto all = std::move(animations_);
    animations_.clear();
    for (auto& entry : all) tellStopped(entry.second, false);
}

void CALayer::addSublayer(const std::shared_ptr<CALayer>& layer) {
    assertMainThread("addSublayer");
    if (!layer || layer.get() == this) return;
    // Keeps a layer under one superlayer at most; adding a layer that is already here moves it to
    // the end of the list.
    layer->removeFromSuperlayer();
    layer->superlayer_ = selfAs<CALayer>();
    sublayers_.push_back(layer);
}

void CALayer::removeFromSuperlayer() {
    assertMainThread("removeFromSuperlayer");
    auto parent = superlayer_.lock();
    superlayer_.reset();
    if (!parent) return;
    auto& list = parent->sublayers_;
    for (auto it = list.begin(); it != list.end(); ++it)
        if (it->get() == this) {
            list.erase(it);
            break;
        }
}

}  // namespace ui
