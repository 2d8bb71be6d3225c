#pragma once
// A view's layer: properties only (corner radius, border, shadow, clipping, the contents
// picture), the recorded animations (see CAAnimation.h) and sublayers, each drawn with its own
// contents in its frame over the layer's contents. Main thread.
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
    // Where the layer lies in its superlayer (a view's own layer lies over the whole view).
    CGRect frame{};

    void addSublayer(const std::shared_ptr<CALayer>& layer);
    void removeFromSuperlayer();
    const std::vector<std::shared_ptr<CALayer>>& sublayers() const { return sublayers_; }
    std::shared_ptr<CALayer> superlayer() const { return superlayer_.lock(); }

    // A new animation under an existing key replaces (and stops) the old one. A null key is "".
    void addAnimation(const std::shared_ptr<CAAnimation>& animation, const std::string& key);
    std::shared_ptr<CAAnimation> animationForKey(const std::string& key) const;
    std::vector<std::string> animationKeys() const;
    void removeAnimationForKey(const std::string& key);
    void removeAllAnimations();

private:
    std::map<std::string, std::shared_ptr<CAAnimation>> animations_;
    std::vector<std::shared_ptr<CALayer>> sublayers_;
    std::weak_ptr<CALayer> superlayer_;
    void stopped(const std::string& key, const std::shared_ptr<CAAnimation>& animation);
};

}  // namespace ui
