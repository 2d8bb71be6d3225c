#include "platform/ui/UIAppearance.h"

#include <vector>

#include "platform/ui/UIView.h"

namespace ui::appearance {

namespace {

std::vector<std::function<void(UIView&)>>& calls() {
    static std::vector<std::function<void(UIView&)>> list;
    return list;
}

std::vector<std::function<void()>>& resetters() {
    static std::vector<std::function<void()>> list;
    return list;
}

}  // namespace

void record(std::function<void(UIView&)> call) { calls().push_back(std::move(call)); }

void replay(UIView& view) {
    const auto list = calls();  // a setter may record nothing, but stay safe
    for (const auto& call : list) call(view);
}

void reset() {
    calls().clear();
    for (const auto& r : resetters()) r();
}

void addResetter(std::function<void()> resetter) { resetters().push_back(std::move(resetter)); }

}  // namespace ui::appearance
