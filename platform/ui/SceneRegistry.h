#pragma once
// Storyboards and nibs as C++ factories: scenes by storyboard and identifier (each
// instantiation runs the factory anew), nibs by name (the builder fills an owner — root view,
// outlets, actions — and returns the top-level objects, e.g. cell views), and segues by
// storyboard, source scene and identifier. Each subsystem registers its own with an explicit
// registerXxxScenes(SceneRegistry&) call; nothing registers itself. Main thread.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/ui/NSObject.h"

namespace ui {

class UIViewController;

enum class SegueKind { Show, Present };

class SceneRegistry {
public:
    using SceneFactory = std::function<std::shared_ptr<UIViewController>()>;
    using NibBuilder = std::function<std::vector<std::shared_ptr<NSObject>>(const std::shared_ptr<NSObject>& owner)>;
    struct Segue {
        SegueKind kind;
        std::string destination;  // a scene of the same storyboard
    };

    static SceneRegistry& shared();

    void scene(const std::string& storyboard, const std::string& identifier, SceneFactory factory);
    void nib(const std::string& name, NibBuilder builder);
    void segue(const std::string& storyboard, const std::string& source, const std::string& identifier, SegueKind kind,
               const std::string& destination);
    void clear();

    const SceneFactory* findScene(const std::string& storyboard, const std::string& identifier) const;
    // The storyboard's first registered scene.
    std::optional<std::string> initialScene(const std::string& storyboard) const;
    const NibBuilder* findNib(const std::string& name) const;
    std::optional<Segue> findSegue(const std::string& storyboard, const std::string& source,
                                   const std::string& identifier) const;
    // (storyboard, identifier) of every scene, in registration order.
    const std::vector<std::pair<std::string, std::string>>& scenes() const { return order_; }

private:
    std::map<std::pair<std::string, std::string>, SceneFactory> scenes_;
    std::vector<std::pair<std::string, std::string>> order_;
    std::map<std::string, NibBuilder> nibs_;
    std::map<std::tuple<std::string, std::string, std::string>, Segue> segues_;
};

}  // namespace ui
