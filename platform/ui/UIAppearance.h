#pragma once
// The appearance proxy: T::appearance() records setter calls, in the order made across every
// proxy, and replays them on each new instance of T or a subclass once: when makeView has
// built it (so later explicit sets win), or else before it first joins a window. A proxy takes
// the setters T inherits. value() answers class-level code with what a new T would be given:
// the last call of that setter on T's proxy or on the proxy of a class T derives from. Main
// thread.
//
//   UINavigationBar::appearance().set(&UINavigationBar::setBarTintColor, UIColor::redColor());
#include <any>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

namespace ui {

class UIView;

namespace appearance {
// Tells whether the class whose pointer `thrower` throws derives from (or is) a proxy's class.
using Thrower = void (*)();
using ClassTest = bool (*)(Thrower);
// One recorded call: applies itself when the view is of its class.
void record(std::function<void(UIView&)> call);
// The same, with what value() needs to find it.
void record(std::function<void(UIView&)> call, std::string key, ClassTest test, std::any arguments);
// The arguments of the last call of `key` whose class `thrower`'s class derives from.
const std::any* lastArguments(const std::string& key, Thrower thrower);
// Bumped by every record and reset.
unsigned long generation();
// Replays every recorded call that matches the view, in order.
void replay(UIView& view);
// Forgets every recorded call and last value (a fresh test app).
void reset();
void addResetter(std::function<void()> resetter);
}  // namespace appearance

template <class T>
class UIAppearance {
public:
    static UIAppearance& shared() {
        static UIAppearance& proxy = *[] {
            auto* made = new UIAppearance();
            appearance::addResetter([made] { made->cache_.clear(); });
            return made;
        }();
        return proxy;
    }

    template <class B, class... P, class... A>
    void set(void (B::*setter)(P...), A&&... args) {
        static_assert(std::is_base_of_v<B, T>, "a setter of the class or of one it derives from");
        static_assert(sizeof...(P) == sizeof...(A), "one argument per setter parameter");
        auto bound = std::tuple<std::decay_t<P>...>(std::forward<A>(args)...);
        appearance::record(
            [setter, bound](UIView& view) {
                if (auto* target = dynamic_cast<T*>(&view))
                    std::apply([&](const auto&... a) { (target->*setter)(a...); }, bound);
            },
            key(setter), &isBase, bound);
    }

    // The first argument of the last call of this setter that a new T would be given, if any.
    template <class B, class... P>
    auto value(void (B::*setter)(P...)) const
        -> std::optional<std::tuple_element_t<0, std::tuple<std::decay_t<P>...>>> {
        if (cacheGeneration_ != appearance::generation()) {
            cache_.clear();
            cacheGeneration_ = appearance::generation();
        }
        const std::string k = key(setter);
        auto it = cache_.find(k);
        if (it == cache_.end()) {
            const std::any* found = appearance::lastArguments(k, &throwSelf);
            it = cache_.emplace(k, found ? *found : std::any()).first;
        }
        if (!it->second.has_value()) return std::nullopt;
        return std::get<0>(std::any_cast<const std::tuple<std::decay_t<P>...>&>(it->second));
    }

private:
    UIAppearance() = default;
    template <class M>
    static std::string key(M member) {
        std::string bytes(sizeof member, '\0');
        std::memcpy(bytes.data(), &member, sizeof member);
        return bytes;
    }
    static void throwSelf() { throw static_cast<T*>(nullptr); }
    static bool isBase(appearance::Thrower thrower) {
        try {
            thrower();
        } catch (T*) {
            return true;
        } catch (...) {
        }
        return false;
    }
    mutable std::map<std::string, std::any> cache_;
    mutable unsigned long cacheGeneration_ = ~0ul;
};

}  // namespace ui
