#pragma once
// The pushed chat screens' back button: "back.png" in a 44-point square at the left of the
// navigation bar, sending `action` to the screen.
#include <memory>
#include <string>

#include "platform/ui/UIBarButtonItem.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UIImage.h"
#include "platform/ui/UINavigationItem.h"

template <class Screen>
void setBackBarButton(const std::shared_ptr<Screen>& screen, const std::string& identifier, void (Screen::*action)()) {
    auto back = ui::UIButton::buttonWithType(ui::UIButtonTypeCustom);
    back->setFrame(ui::CGRectMake(0, 0, 44, 44));
    back->setImage(ui::UIImage::imageNamed("back.png"), ui::UIControlStateNormal);
    back->setAccessibilityIdentifier(identifier);
    back->addTarget(screen, action, ui::UIControlEventTouchUpInside);
    screen->navigationItem()->setLeftBarButtonItem(ui::UIBarButtonItem::initWithCustomView(back));
}
