#pragma once
// A view's layer: properties only (corner radius, border, shadow, clipping, the contents
// picture) plus the recorded animations (see CAAnimation.h). Main thread.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/CAAnimation.h"
#include "platform/ui/CGGeometry.h"
#include "platform/ui/NSObject.h"
#include "platform/ui/UIColor.h"

namespace ui {

class UIImage;

class CALayer : public NSObject {
public:
    static std::shared_ptr<CALayer> layer() { return std::make_shared<CALayer>(); }

    double cornerRadius = 0;
    double borderWidth = 0;
    std::optional<UIColor> borderColor = UIColor::blackColor();
    std::optional<UIColor> shadowColor = UIColor::blackColor();
    CGSize shadowOffset{0, -3};
    double shadowOpacity = 0;
    double shadowRadius = 3;
    bool masksToBounds = false;
    // A picture the layer shows stretched over its bounds, under the view's own content.
    std::shared_ptr<UIImage> contents;

    // A new animation under an existing key replaces (and stops) the old one. A null key is "".
    void addAnimation(const std::shared_ptr<CAAnimation>& animation, const std::string& key);
    std::shared_ptr<CAAnimation> animationForKey(const std::string& key) const;
    std::vector<std::string> animationKeys() const;
    void removeAnimationForKey(const std::string& key);
    void removeAllAnimations();

private:
    std::map<std::string, std::shared_ptr<CAAnimation>> animations_;
    void stopped(const std::string& key, const std::shared_ptr<CAAnimation>& animation);
};

}  // namespace ui
