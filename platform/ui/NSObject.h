#pragma once
// The root of the UI layer's objects: views, controllers, images, recognisers and alerts are
// shared_ptr<T> of an NSObject subclass; back references (superview, delegate, target) are
// weak_ptr. Destructors stand in for dealloc and never call shared_from_this.
#include <memory>
#include <string>

namespace ui {

class NSObject : public std::enable_shared_from_this<NSObject> {
public:
    virtual ~NSObject() = default;
    // The dynamic class name without namespaces ("LoginViewController").
    std::string className() const;

protected:
    NSObject() = default;
    // This object as a T (for a T that derives from NSObject).
    template <class T>
    std::shared_ptr<T> selfAs() {
        return std::static_pointer_cast<T>(shared_from_this());
    }
    template <class T>
    std::shared_ptr<const T> selfAs() const {
        return std::static_pointer_cast<const T>(shared_from_this());
    }
};

// Compares two weak or shared references by the object they point to (null equals null).
template <class A, class B>
bool sameObject(const A& a, const B& b) {
    return !a.owner_before(b) && !b.owner_before(a);
}

}  // namespace ui
