/*
 * Keeps shared tables of scene factories, nib builders and segues, filled by registration and read
 * back by exact key. Registering a key again replaces its entry. Scenes also have an order list,
 * because a storyboard's initial scene is the first one registered for it. A segue's destination
 * is not checked on registration, so its scene may be added later.
 */
#include "platform/ui/SceneRegistry.h"

#include <algorithm>

#include "platform/ui/Diagnostics.h"

namespace ui {

SceneRegistry& SceneRegistry::shared() {
    static SceneRegistry registry;
    return registry;
}

void SceneRegistry::scene(const std::string& storyboard, const std::string& identifier, SceneFactory factory) {
    const auto key = std::make_pair(storyboard, identifier);
    // A repeated key keeps its first place: registering A, B, then A again leaves A initial, with
    // the new factory.
    if (!scenes_.count(key)) order_.push_back(key);
    scenes_[key] = std::move(factory);
}

void SceneRegistry::nib(const std::string& name, NibBuilder builder) { nibs_[name] = std::move(builder); }

void SceneRegistry::segue(const std::string& storyboard, const std::string& source, const std::string& identifier,
                          SegueKind kind, const std::string& destination) {
    segues_[{storyboard, source, identifier}] = Segue{kind, destination};
}

// The scene map and its order list must be emptied together, or initialScene could name a scene
// that findScene no longer has.
void SceneRegistry::clear() {
    scenes_.clear();
    order_.clear();
    nibs_.clear();
    segues_.clear();
}

// The pointer refers to the stored factory, so it must not be kept across clear().
const SceneRegistry::SceneFactory* SceneRegistry::findScene(const std::string& storyboard,
                                                            const std::string& identifier) const {
    const auto it = scenes_.find({storyboard, identifier});
    return it == scenes_.end() ? nullptr : &it->second;
}

std::optional<std::string> SceneRegistry::initialScene(const std::string& storyboard) const {
    const auto it = std::find_if(order_.begin(), order_.end(), [&](const auto& k) { return k.first == storyboard; });
    if (it == order_.end()) return std::nullopt;
    return it->second;
}

const SceneRegistry::NibBuilder* SceneRegistry::findNib(const std::string& name) const {
    const auto it = nibs_.find(name);
    return it == nibs_.end() ? nullptr : &it->second;
}

std::optional<SceneRegistry::Segue> SceneRegistry::findSegue(const std::string& storyboard, const std::string& source,
                                                             const std::string& identifier) const {
    const auto it = segues_.find({storyboard, source, identifier});
    if (it == segues_.end()) return std::nullopt;
    return it->second;
}

}  // namespace ui
