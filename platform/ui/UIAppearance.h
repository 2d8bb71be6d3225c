#pragma once
// The appearance proxy: T::appearance() records setter calls, in the order made across every
// proxy, and replays them on each new instance of T or a subclass once: when makeView has
// built it (so later explicit sets win), or else before it first joins a window. It keeps the
// last arguments per setter for class-level code. Main thread.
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

namespace ui {

class UIView;

namespace appearance {
// One recorded call: applies itself when the view is of its class.
void record(std::function<void(UIView&)> call);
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
            appearance::addResetter([made] { made->last_.clear(); });
            return made;
        }();
        return proxy;
    }

    template <class... P, class... A>
    void set(void (T::*setter)(P...), A&&... args) {
        static_assert(sizeof...(P) == sizeof...(A), "one argument per setter parameter");
        auto bound = std::tuple<std::decay_t<P>...>(std::forward<A>(args)...);
        last_[key(setter)] = bound;
        appearance::record([setter, bound](UIView& view) {
            if (auto* target = dynamic_cast<T*>(&view))
                std::apply([&](const auto&... a) { (target->*setter)(a...); }, bound);
        });
    }

    // The first argument of the last call of this setter, if any.
    template <class... P>
    auto value(void (T::*setter)(P...)) const
        -> std::optional<std::tuple_element_t<0, std::tuple<std::decay_t<P>...>>> {
        const auto it = last_.find(key(setter));
        if (it == last_.end()) return std::nullopt;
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
    std::map<std::string, std::any> last_;
};

}  // namespace ui
