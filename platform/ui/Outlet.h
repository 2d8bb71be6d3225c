#pragma once
// An outlet made in code: a T with the frame, named by its accessibilityIdentifier (so tests
// find it by name) and added to the parent. Main thread.
#include <memory>
#include <string>

#include "platform/ui/UIView.h"

namespace ui {

template <class T, class... Args>
std::shared_ptr<T> outlet(const std::shared_ptr<UIView>& parent, std::string name, CGRect frame, Args&&... args) {
    auto view = makeView<T>(frame, std::forward<Args>(args)...);
    view->setAccessibilityIdentifier(std::move(name));
    if (parent) parent->addSubview(view);
    return view;
}

}  // namespace ui
