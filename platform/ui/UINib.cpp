/*
 * Looks up a nib's builder by name in the shared registry and runs it with the owner. The lookup
 * happens at each instantiation, so a nib object can be made before its builder is registered.
 */
#include "platform/ui/UINib.h"

#include "platform/ui/Diagnostics.h"
#include "platform/ui/SceneRegistry.h"

namespace ui {

std::shared_ptr<UINib> UINib::nibWithNibName(std::string name, const std::shared_ptr<void>&) {
    return std::make_shared<UINib>(std::move(name));
}

std::vector<std::shared_ptr<NSObject>> UINib::instantiateWithOwner(const std::shared_ptr<NSObject>& owner) const {
    return loadNibNamed(name_, owner);
}

std::vector<std::shared_ptr<NSObject>> UINib::loadNibNamed(const std::string& name, const std::shared_ptr<NSObject>& owner) {
    const auto* builder = SceneRegistry::shared().findNib(name);
    if (!builder) {
        diagnose("missing nib", name);
        return {};
    }
    return (*builder)(owner);
}

}  // namespace ui
