/*
 * Keeps one progress indicator per controller in a side table, and shows short hints that are not
 * remembered anywhere. showHudInView fills the table and hideHud looks the indicator up there;
 * showHint works on a window, so it needs no controller and its text can outlast the screen that
 * asked for it.
 */
#include "base/UIViewController+HUD.h"

#include "platform/ui/UIApplication.h"
#include "platform/ui/UIScreen.h"
#include "platform/ui/UIWindow.h"
#include "base/Associated.h"

using namespace ui;

namespace {

Associated<std::shared_ptr<ProgressHUD>>& huds() {
    static Associated<std::shared_ptr<ProgressHUD>> table;
    return table;
}

constexpr double kHintSeconds = 2;

}  // namespace

std::shared_ptr<ProgressHUD> HUD(const UIViewController& controller) {
    const auto* hud = huds().find(controller);
    return hud ? *hud : nullptr;
}

void showHudInView(UIViewController& controller, const std::shared_ptr<UIView>& view, const std::string& hint) {
    auto hud = ProgressHUD::initWithView(view);
    hud->setLabelText(hint);
    if (view) view->addSubview(hud);
    hud->show(true);
    // Replaces the remembered indicator, and hideHud reaches only this latest one, so hide one
    // before showing the next.
    huds().of(controller) = hud;
}

void hideHud(UIViewController& controller) {
    if (auto hud = HUD(controller)) hud->hide(true);
}

void showHint(const std::string& hint) { showHint(hint, 0); }

void showHint(const std::string& hint, double yOffset) {
    auto app = UIApplication::sharedApplication();
    std::shared_ptr<UIView> window = app->delegate() ? app->delegate()->window() : nullptr;
    if (!window) window = app->keyWindow();
    if (!window) return;
    auto hud = ProgressHUD::showHUDAddedTo(window, true);
    hud->setUserInteractionEnabled(false);
    hud->setMode(ProgressHUDMode::Text);
    hud->setLabelText(hint);
    hud->setMargin(10);
    // A yOffset of 20 gives 220 on a 568-point-high screen and 170 on others.
    hud->setYOffset((UIScreen::mainScreen()->bounds().size.height == 568 ? 200 : 150) + yOffset);
    hud->setRemoveFromSuperViewOnHide(true);
    // The call returns at once; the hint goes away by itself after the delay.
    hud->hide(true, kHintSeconds);
}
