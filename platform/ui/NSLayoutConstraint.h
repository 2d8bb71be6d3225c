#pragma once
// A layout constraint (item.attribute relation other.attribute × multiplier + constant) and the
// small resolver that gives constrained views their frames. Constraints are objects that a view
// installs (addConstraint), removes and lists; a setter that governs a size replaces its one
// constraint. Main thread.
//
// The resolver covers the forms the kit writes: the first item is the view placed; the second
// is nothing (a size), its superview, a sibling, any view in the same installed tree, or the
// item itself (height = width). Per axis, two of edge, far edge, size and centre fix a frame;
// with one position and no size the view takes its fitting size: the size of a child pinned
// on both sides plus those insets, else its intrinsic size (a label wraps at the width it may
// take), else its current size. "≤" caps a size, "≥" floors it. Attributes nothing fixes keep
// the frame they have, and the view is reported once in ui::diagnostics().
#include <memory>
#include <vector>

#include "platform/ui/CGGeometry.h"
#include "platform/ui/NSObject.h"

namespace ui {

class UIView;

enum NSLayoutAttribute {
    NSLayoutAttributeNotAnAttribute = 0,
    NSLayoutAttributeLeft = 1,
    NSLayoutAttributeRight,
    NSLayoutAttributeTop,
    NSLayoutAttributeBottom,
    NSLayoutAttributeLeading,
    NSLayoutAttributeTrailing,
    NSLayoutAttributeWidth,
    NSLayoutAttributeHeight,
    NSLayoutAttributeCenterX,
    NSLayoutAttributeCenterY,
};

enum NSLayoutRelation {
    NSLayoutRelationLessThanOrEqual = -1,
    NSLayoutRelationEqual = 0,
    NSLayoutRelationGreaterThanOrEqual = 1,
};

class NSLayoutConstraint : public NSObject {
public:
    // constraintWithItem:attribute:relatedBy:toItem:attribute:multiplier:constant:
    static std::shared_ptr<NSLayoutConstraint> constraintWithItem(const std::shared_ptr<UIView>& item,
                                                                  NSLayoutAttribute attribute,
                                                                  NSLayoutRelation relation,
                                                                  const std::shared_ptr<UIView>& toItem,
                                                                  NSLayoutAttribute toAttribute, double multiplier,
                                                                  double constant);

    std::shared_ptr<UIView> firstItem() const { return firstItem_.lock(); }
    NSLayoutAttribute firstAttribute() const { return firstAttribute_; }
    NSLayoutRelation relation() const { return relation_; }
    std::shared_ptr<UIView> secondItem() const { return secondItem_.lock(); }
    NSLayoutAttribute secondAttribute() const { return secondAttribute_; }
    double multiplier() const { return multiplier_; }
    double constant() const { return constant_; }
    // Changing the constant asks the installing view for a new layout.
    void setConstant(double constant);
    bool isActive() const { return active_; }
    void setActive(bool active) { active_ = active; }

    // The view it is installed on (set by addConstraint).
    std::shared_ptr<UIView> installedOn() const { return owner_.lock(); }
    void setInstalledOn(const std::shared_ptr<UIView>& view) { owner_ = view; }

private:
    std::weak_ptr<UIView> firstItem_;
    std::weak_ptr<UIView> secondItem_;
    std::weak_ptr<UIView> owner_;
    NSLayoutAttribute firstAttribute_ = NSLayoutAttributeNotAnAttribute;
    NSLayoutAttribute secondAttribute_ = NSLayoutAttributeNotAnAttribute;
    NSLayoutRelation relation_ = NSLayoutRelationEqual;
    double multiplier_ = 1;
    double constant_ = 0;
    bool active_ = true;
};

namespace layout {
// Gives the first items of the constraints installed on `view` and below it their frames.
// Runs in the layout pass of `view`, after its layoutSubviews.
void resolveConstraints(UIView& view);
// The size `view` takes when nothing fixes it, at most `maxWidth` wide.
CGSize fittingSize(UIView& view, double maxWidth);
}  // namespace layout

}  // namespace ui
