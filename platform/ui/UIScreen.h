#pragma once
// The phone's screen: bounds in points (default 320×568; tests set 320×480 or 375×667) and
// scale 2. Main thread.
#include <memory>

#include "platform/ui/CGGeometry.h"
#include "platform/ui/NSObject.h"

namespace ui {

class UIScreen : public NSObject {
public:
    static std::shared_ptr<UIScreen> mainScreen();

    CGRect bounds() const { return bounds_; }
    // The bounds without the 20-point status bar.
    CGRect applicationFrame() const;
    double scale() const { return scale_; }

    // For tests and --ui-screen: the origin stays zero.
    void setSize(CGSize size) { bounds_.size = size; }
    void setScale(double scale) { scale_ = scale; }

private:
    CGRect bounds_ = CGRectMake(0, 0, 320, 568);
    double scale_ = 2;
};

}  // namespace ui
