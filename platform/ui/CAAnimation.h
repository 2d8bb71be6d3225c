#pragma once
// Core Animation objects, recorded rather than run: a layer keeps the animations added to it
// (key path, values, duration) and, after duration × repeat count on the clock, removes them
// (when removedOnCompletion) and tells the delegate animationDidStop(finished: true). Removing
// one early tells it (finished: false); an infinite repeat never ends. Main thread.
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "platform/Value.h"
#include "platform/ui/NSObject.h"

namespace ui {

class CAAnimation;

class CAAnimationDelegate {
public:
    virtual ~CAAnimationDelegate() = default;
    virtual void animationDidStart(const std::shared_ptr<CAAnimation>&) {}
    virtual void animationDidStop(const std::shared_ptr<CAAnimation>&, bool /*finished*/) {}
};

inline constexpr const char* kCAFillModeRemoved = "removed";
inline constexpr const char* kCAFillModeForwards = "forwards";

class CAAnimation : public NSObject {
public:
    static std::shared_ptr<CAAnimation> animation() { return std::make_shared<CAAnimation>(); }

    double duration = 0.25;
    double repeatCount = 0;  // 0 plays once; infinity forever
    bool autoreverses = false;
    bool removedOnCompletion = true;
    std::string fillMode = kCAFillModeRemoved;
    std::string timingFunction;  // the name, e.g. "easeInEaseOut"
    std::weak_ptr<CAAnimationDelegate> delegate;

    // How long it plays: duration × repeats (× 2 when autoreversing); infinity for ever.
    double totalDuration() const;
};

class CAPropertyAnimation : public CAAnimation {
public:
    std::string keyPath;
};

class CABasicAnimation : public CAPropertyAnimation {
public:
    static std::shared_ptr<CABasicAnimation> animationWithKeyPath(std::string keyPath);
    platform::Value fromValue;
    platform::Value toValue;
    platform::Value byValue;
};

class CAKeyframeAnimation : public CAPropertyAnimation {
public:
    static std::shared_ptr<CAKeyframeAnimation> animationWithKeyPath(std::string keyPath);
    std::vector<platform::Value> values;
    std::vector<double> keyTimes;
};

class CAAnimationGroup : public CAAnimation {
public:
    static std::shared_ptr<CAAnimationGroup> animation() { return std::make_shared<CAAnimationGroup>(); }
    std::vector<std::shared_ptr<CAAnimation>> animations;
};

}  // namespace ui
