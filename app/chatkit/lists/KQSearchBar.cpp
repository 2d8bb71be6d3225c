/*
 * Restyles the platform search bar by picking its parts out of the direct subviews, by class name
 * for the background and field and by type for the cancel button.
 */
#include "chatkit/lists/KQSearchBar.h"

#include "platform/ui/UIButton.h"

using namespace ui;

std::shared_ptr<KQSearchBar> KQSearchBar::initWithFrame(CGRect frame) { return makeView<KQSearchBar>(frame); }

void KQSearchBar::initialize() {
    UISearchBar::initialize();
    const CGRect bounds = this->bounds();
    // The loop walks a copy of the list, so taking the background out does not disturb the
    // iteration.
    for (const auto& view : std::vector(subviews())) {
        const std::string name = view->className();
        if (name == "UISearchBarBackground") {
            view->removeFromSuperview();
        } else if (name == "UISearchBarTextField") {
            auto field = std::static_pointer_cast<UITextField>(view);
            field->setBorderStyle(UITextBorderStyleNone);
            // Worked out once from the starting bounds: a 320 by 44 bar gives a field of 304 by
            // 28.
            field->setFrame(CGRectMake(8, 8, bounds.size.width - 16, bounds.size.height - 16));
            field->layer()->cornerRadius = 6;
            field->setClipsToBounds(true);
            field->setBackgroundColor(UIColor::whiteColor());
        }
    }
}

void KQSearchBar::setCancelButtonTitle(const std::string& title) {
    for (const auto& view : subviews())
        if (auto button = std::dynamic_pointer_cast<UIButton>(view)) {
            button->setTitle(title, UIControlStateNormal);
            return;
        }
}
