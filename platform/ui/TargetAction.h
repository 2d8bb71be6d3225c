#pragma once
// A target and its action, as controls and recognisers keep them: the target is weak and the
// action runs only while it lives. Actions take no argument or the sender. Main thread.
#include <functional>
#include <memory>

#include "platform/ui/NSObject.h"

namespace ui {

class TargetAction {
public:
    template <class T>
    TargetAction(const std::shared_ptr<T>& target, void (T::*action)())
        : target_(target), call_([action](void* t, const std::shared_ptr<NSObject>&) { (static_cast<T*>(t)->*action)(); }) {}

    template <class T, class S>
    TargetAction(const std::shared_ptr<T>& target, void (T::*action)(const std::shared_ptr<S>&))
        : target_(target), call_([action](void* t, const std::shared_ptr<NSObject>& sender) {
              (static_cast<T*>(t)->*action)(std::dynamic_pointer_cast<S>(sender));
          }) {}

    // A null target matches every one.
    bool hasTarget(const std::shared_ptr<void>& target) const { return !target || sameObject(target_, target); }
    bool isAlive() const { return !target_.expired(); }
    // False when the target is gone.
    bool perform(const std::shared_ptr<NSObject>& sender) const {
        auto target = target_.lock();
        if (!target) return false;
        call_(target.get(), sender);
        return true;
    }

private:
    std::weak_ptr<void> target_;
    std::function<void(void*, const std::shared_ptr<NSObject>&)> call_;
};

}  // namespace ui
