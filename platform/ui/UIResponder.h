#pragma once
// The responder chain: a view's next responder is its controller (when it is one's root
// view), else its superview; a window's is the application; the application's is its
// delegate when that is a responder. One first responder at a time; when it changes the
// keyboard shows or hides (UITextField asks for it), and moving between fields posts
// nothing. Touches not handled go up the chain. Main thread.
#include <memory>
#include <set>

#include "platform/ui/CGGeometry.h"
#include "platform/ui/NSObject.h"

namespace ui {

class UIView;
class UIWindow;

class UITouch : public NSObject {
public:
    UITouch(std::shared_ptr<UIView> view, std::shared_ptr<UIWindow> window, CGPoint locationInWindow, int tapCount = 1)
        : view_(std::move(view)), window_(std::move(window)), location_(locationInWindow), tapCount_(tapCount) {}
    std::shared_ptr<UIView> view() const { return view_.lock(); }
    std::shared_ptr<UIWindow> window() const { return window_.lock(); }
    int tapCount() const { return tapCount_; }
    // In the view's coordinates (the window's when null).
    CGPoint locationInView(const std::shared_ptr<UIView>& view) const;

private:
    std::weak_ptr<UIView> view_;
    std::weak_ptr<UIWindow> window_;
    CGPoint location_;
    int tapCount_;
};

class UIEvent : public NSObject {
public:
    explicit UIEvent(std::set<std::shared_ptr<UITouch>> touches) : touches_(std::move(touches)) {}
    const std::set<std::shared_ptr<UITouch>>& allTouches() const { return touches_; }

private:
    std::set<std::shared_ptr<UITouch>> touches_;
};

using UITouchSet = std::set<std::shared_ptr<UITouch>>;

class UIResponder : public NSObject {
public:
    virtual std::shared_ptr<UIResponder> nextResponder() const { return nullptr; }

    virtual bool canBecomeFirstResponder() const { return false; }
    virtual bool canResignFirstResponder() const { return true; }
    // Resigns the current first responder first (false when it refuses).
    virtual bool becomeFirstResponder();
    virtual bool resignFirstResponder();
    bool isFirstResponder() const;
    static std::shared_ptr<UIResponder> currentFirstResponder();

    // The default passes them to the next responder.
    virtual void touchesBegan(const UITouchSet& touches, const std::shared_ptr<UIEvent>& event);
    virtual void touchesEnded(const UITouchSet& touches, const std::shared_ptr<UIEvent>& event);
    virtual void touchesCancelled(const UITouchSet& touches, const std::shared_ptr<UIEvent>& event);

protected:
    // True for responders that type text (the keyboard is up while one is first responder).
    virtual bool showsKeyboard() const { return false; }
    // Run inside becomeFirstResponder / resignFirstResponder once the change is made, before
    // the keyboard follows it.
    virtual void didBecomeFirstResponder() {}
    virtual void didResignFirstResponder() {}
    // True while the first responder resigns because another is taking over.
    static bool isHandingOverFirstResponder();
};

}  // namespace ui
