/*
 * Keeps one ordered list of recorded setter calls for all proxies, replays it on a view, and
 * searches it for a setter's latest arguments. A counter that moves with each change tells the
 * proxies when their cached answers are stale.
 */
#include "platform/ui/UIAppearance.h"

#include <vector>

#include "platform/ui/UIView.h"

namespace ui::appearance {

namespace {

struct Call {
    std::function<void(UIView&)> apply;
    std::string key;
    ClassTest test = nullptr;
    std::any arguments;
};

std::vector<Call>& calls() {
    static std::vector<Call> list;
    return list;
}

std::vector<std::function<void()>>& resetters() {
    static std::vector<std::function<void()>> list;
    return list;
}

unsigned long& counter() {
    static unsigned long n = 0;
    return n;
}

}  // namespace

void record(std::function<void(UIView&)> call) {
    calls().push_back({std::move(call), {}, nullptr, {}});
    ++counter();
}

void record(std::function<void(UIView&)> call, std::string key, ClassTest test, std::any arguments) {
    calls().push_back({std::move(call), std::move(key), test, std::move(arguments)});
    ++counter();
}

const std::any* lastArguments(const std::string& key, Thrower thrower) {
    const auto& list = calls();
    // Goes from newest to oldest, so the last matching call wins. Entries recorded without a class
    // test are passed over.
    for (auto it = list.rbegin(); it != list.rend(); ++it)
        if (it->test && it->key == key && it->test(thrower)) return &it->arguments;
    return nullptr;
}

unsigned long generation() { return counter(); }

void replay(UIView& view) {
    const auto list = calls();  // a setter may record nothing, but stay safe
    for (const auto& call : list) call.apply(view);
}

void reset() {
    calls().clear();
    // Counts on instead of returning to 0, so an old generation number can't come round again and
    // match.
    ++counter();
    for (const auto& r : resetters()) r();
}

void addResetter(std::function<void()> resetter) { resetters().push_back(std::move(resetter)); }

}  // namespace ui::appearance
