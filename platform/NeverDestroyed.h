#pragma once
// A process-wide object that is never destroyed: queued work and threads may still use it
// while the process exits, after static destructors have run. Declare it as a function-local
// static; it is built on first use (thread-safe, as every local static) and lives on in its
// own storage, so no destructor ever runs and nothing is leaked on the heap.
//
//   std::shared_ptr<Foo> Foo::sharedInstance() {
//       static platform::NeverDestroyed<std::shared_ptr<Foo>> instance(std::make_shared<Foo>());
//       return *instance;
//   }
#include <new>
#include <utility>

namespace platform {

template <class T>
class NeverDestroyed {
public:
    template <class... Args>
    explicit NeverDestroyed(Args&&... args) {
        ::new (static_cast<void*>(storage_)) T(std::forward<Args>(args)...);
    }
    NeverDestroyed(const NeverDestroyed&) = delete;
    NeverDestroyed& operator=(const NeverDestroyed&) = delete;

    T& get() { return *std::launder(reinterpret_cast<T*>(storage_)); }
    T& operator*() { return get(); }
    T* operator->() { return &get(); }

private:
    alignas(T) unsigned char storage_[sizeof(T)];
};

}  // namespace platform
