#pragma once
// A nib by name over the scene registry: instantiating runs its builder with the owner and
// returns the top-level objects. A missing nib gives nothing and is recorded. Main thread.
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/NSObject.h"

namespace ui {

class UINib : public NSObject {
public:
    static std::shared_ptr<UINib> nibWithNibName(std::string name, const std::shared_ptr<void>& bundle = nullptr);
    explicit UINib(std::string name) : name_(std::move(name)) {}
    const std::string& name() const { return name_; }
    std::vector<std::shared_ptr<NSObject>> instantiateWithOwner(const std::shared_ptr<NSObject>& owner) const;
    // NSBundle's loadNibNamed:owner:options:.
    static std::vector<std::shared_ptr<NSObject>> loadNibNamed(const std::string& name,
                                                               const std::shared_ptr<NSObject>& owner);

private:
    std::string name_;
};

}  // namespace ui
