#pragma once
// A storyboard by name over the scene registry: instantiating a scene runs its factory anew
// and tells the screen its storyboard and identifier. An unknown scene gives null and is
// recorded. Main thread.
#include <memory>
#include <string>

#include "platform/ui/NSObject.h"

namespace ui {

class UIViewController;

class UIStoryboard : public NSObject {
public:
    static std::shared_ptr<UIStoryboard> storyboardWithName(std::string name, const std::shared_ptr<void>& bundle = nullptr);
    explicit UIStoryboard(std::string name) : name_(std::move(name)) {}

    const std::string& name() const { return name_; }
    std::shared_ptr<UIViewController> instantiateViewControllerWithIdentifier(const std::string& identifier);
    // The storyboard's first registered scene.
    std::shared_ptr<UIViewController> instantiateInitialViewController();

private:
    std::string name_;
};

}  // namespace ui
