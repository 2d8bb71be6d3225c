#pragma once
// Gesture recognisers: targets are weak; the delegate may refuse to begin. The window's touch
// delivery offers a tap to the recognisers of the views from the touched one upwards; the
// first willing one fires, and with cancelsTouchesInView (the default) the views do not get
// the touches. Presses and drags come as a TouchSequence (down, moves, up): every recogniser
// on the way up gets them, and the first to begin takes the sequence; the others go back to
// possible. Main thread.
#include <memory>
#include <optional>
#include <vector>

#include "platform/ui/CGGeometry.h"
#include "platform/ui/NSObject.h"
#include "platform/ui/TargetAction.h"

namespace ui {

class TouchSequence;
class UIGestureRecognizer;
class UITouch;
class UIView;

enum UIGestureRecognizerState {
    UIGestureRecognizerStatePossible,
    UIGestureRecognizerStateBegan,
    UIGestureRecognizerStateChanged,
    UIGestureRecognizerStateEnded,
    UIGestureRecognizerStateCancelled,
    UIGestureRecognizerStateFailed,
    UIGestureRecognizerStateRecognized = UIGestureRecognizerStateEnded,
};

class UIGestureRecognizerDelegate {
public:
    virtual ~UIGestureRecognizerDelegate() = default;
    // nullopt: not implemented (begins).
    virtual std::optional<bool> gestureRecognizerShouldBegin(const std::shared_ptr<UIGestureRecognizer>&) {
        return std::nullopt;
    }
    virtual std::optional<bool> gestureRecognizerShouldReceiveTouch(const std::shared_ptr<UIGestureRecognizer>&,
                                                                    const std::shared_ptr<UITouch>&) {
        return std::nullopt;
    }
};

class UIGestureRecognizer : public NSObject {
public:
    template <class T, class A>
    void addTarget(const std::shared_ptr<T>& target, A action) {
        targets_.emplace_back(target, action);
    }
    // Null removes every target.
    void removeTarget(const std::shared_ptr<void>& target);

    std::shared_ptr<UIView> view() const { return view_.lock(); }
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool enabled) { enabled_ = enabled; }
    UIGestureRecognizerState state() const { return state_; }
    bool cancelsTouchesInView() const { return cancelsTouchesInView_; }
    void setCancelsTouchesInView(bool cancels) { cancelsTouchesInView_ = cancels; }
    std::shared_ptr<UIGestureRecognizerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<UIGestureRecognizerDelegate>& delegate) { delegate_ = delegate; }
    // Where the last touch was, in the view's coordinates (the window's when null).
    CGPoint locationInView(const std::shared_ptr<UIView>& view) const;

    // The window's delivery: true when this recogniser took the tap (and fired).
    virtual bool recognizeTap(const std::shared_ptr<UITouch>& touch);
    // A touch sequence's delivery (TouchSequence.h); the default ignores them.
    virtual void touchDown(const std::shared_ptr<UITouch>&) {}
    virtual void touchMoved(const std::shared_ptr<UITouch>&) {}
    virtual void touchUp(const std::shared_ptr<UITouch>&) {}
    // Back to possible: another recogniser took the sequence, or it ended. A gesture that had
    // begun is cancelled (its targets see the cancelled state).
    virtual void reset();
    // True between began and ended.
    bool isActive() const {
        return state_ == UIGestureRecognizerStateBegan || state_ == UIGestureRecognizerStateChanged;
    }
    // Set by UIView::addGestureRecognizer.
    void setView(const std::shared_ptr<UIView>& view) { view_ = view; }
    // Set by the touch sequence while it runs.
    void setSequence(const std::shared_ptr<TouchSequence>& sequence) { sequence_ = sequence; }

protected:
    // initWithTarget:action: for every kind R.
    template <class R, class T, class A>
    static std::shared_ptr<R> makeWithTarget(const std::shared_ptr<T>& target, A action) {
        auto r = std::make_shared<R>();
        if (target) r->addTarget(target, action);
        return r;
    }
    // Asks the delegate, then fires the targets with the state set.
    bool fire(const std::shared_ptr<UITouch>& touch, UIGestureRecognizerState state);
    // Starts a gesture of a sequence: enabled, canBegin, the delegate agrees and no other
    // recogniser has taken the sequence. Fires the targets with `state` (began for continuous
    // gestures, ended for discrete ones, which then go back to possible).
    bool beginGesture(const std::shared_ptr<UITouch>& touch, UIGestureRecognizerState state);
    // Fires the targets with the state of a running gesture (changed, ended, cancelled).
    void sendState(const std::shared_ptr<UITouch>& touch, UIGestureRecognizerState state);
    // A subclass's own rule for beginning (e.g. a pan that must start at an edge).
    virtual bool canBegin() const { return true; }
    const std::shared_ptr<UITouch>& lastTouch() const { return lastTouch_; }

private:
    void performTargets();

    std::weak_ptr<TouchSequence> sequence_;
    std::vector<TargetAction> targets_;
    std::weak_ptr<UIView> view_;
    std::weak_ptr<UIGestureRecognizerDelegate> delegate_;
    std::shared_ptr<UITouch> lastTouch_;
    UIGestureRecognizerState state_ = UIGestureRecognizerStatePossible;
    bool enabled_ = true;
    bool cancelsTouchesInView_ = true;
};

}  // namespace ui
