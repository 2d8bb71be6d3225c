#pragma once
// Values attached to UI objects from outside their classes, as categories keep associated
// objects: one value per live object, dropped once the object is gone. Main thread.
#include <map>
#include <memory>

#include "platform/ui/NSObject.h"

template <class V>
class Associated {
public:
    // The object's value, made (default) when it has none.
    V& of(const ui::NSObject& object) {
        prune();
        return values_[object.weak_from_this()];
    }
    // Null when the object has none.
    const V* find(const ui::NSObject& object) const {
        auto it = values_.find(object.weak_from_this());
        return it == values_.end() ? nullptr : &it->second;
    }

private:
    void prune() {
        std::erase_if(values_, [](const auto& entry) { return entry.first.expired(); });
    }
    std::map<std::weak_ptr<const ui::NSObject>, V, std::owner_less<>> values_;
};
