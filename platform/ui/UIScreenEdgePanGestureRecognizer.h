#pragma once
// A pan that begins only when the touch went down within 20 points of one of its screen
// edges and moves away from that edge more than along it. Main thread.
#include "platform/ui/UIPanGestureRecognizer.h"

namespace ui {

class UIScreenEdgePanGestureRecognizer : public UIPanGestureRecognizer {
public:
    template <class T, class A>
    static std::shared_ptr<UIScreenEdgePanGestureRecognizer> initWithTarget(const std::shared_ptr<T>& target, A action) {
        return makeWithTarget<UIScreenEdgePanGestureRecognizer>(target, action);
    }

    unsigned edges() const { return edges_; }
    void setEdges(unsigned edges) { edges_ = edges; }

    static constexpr double kEdgeWidth = 20;

protected:
    bool canBegin() const override;

private:
    unsigned edges_ = UIRectEdgeNone;
};

}  // namespace ui
