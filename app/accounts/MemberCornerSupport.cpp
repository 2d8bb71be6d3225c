/*
 * Builds the web addresses of a member's pictures, reads loosely typed values as text, and puts
 * three kinds of indicator on a view. The functions are free-standing and keep no state of their
 * own. Both hints schedule their own hiding, while a busy indicator stays until its caller hides
 * it through the returned pointer.
 */
#include "accounts/MemberCornerSupport.h"

#include "platform/foundation/UserDefaults.h"
#include "platform/ui/UIImage.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/packages/ProgressHUD.h"
#include "base/AppSettings.h"

using platform::Value;

namespace membercorner {

// A number under the key keeps its JSON form, so 12 gives "12"; true, an array or a nested object
// gives nullopt.
std::optional<std::string> text(const Value& object, const std::string& key) {
    if (!object.is_object()) return std::nullopt;
    const auto it = object.find(key);
    if (it == object.end()) return std::nullopt;
    if (it->is_string()) return it->get<std::string>();
    if (it->is_number()) return it->dump();
    return std::nullopt;
}

std::string defaultText(const std::string& key) {
    return platform::UserDefaults::standardUserDefaults().stringForKey(key).value_or("");
}

// Nothing is put between the parts, so the server root has to end with a slash.
std::string avatarURL(const std::string& name) {
    return AppSettings::current()->serverRoot() + "data/upload/mobile/useravatar/" + name;
}

std::string wallURL(const std::string& name) {
    return AppSettings::current()->serverRoot() + "data/upload/mobile/userbgwall/" + name;
}

std::shared_ptr<ui::ProgressHUD> textHint(const std::shared_ptr<ui::UIView>& view, const std::string& text,
                                          double secs) {
    if (!view) return nullptr;
    auto hud = ui::ProgressHUD::showHUDAddedTo(view, true);
    hud->setMode(ui::ProgressHUDMode::Text);
    hud->setLabelText(text);
    hud->setMargin(10);
    hud->setYOffset(150);
    hud->setUserInteractionEnabled(false);  // touches pass through a hint
    hud->setRemoveFromSuperViewOnHide(true);
    hud->hide(true, secs);
    return hud;
}

// The indicator made here is not on the view yet, so it is added before it is shown. The image
// appears because the mode is CustomView.
std::shared_ptr<ui::ProgressHUD> imageHint(const std::shared_ptr<ui::UIView>& view, const std::string& text,
                                           const std::string& image, double secs) {
    if (!view) return nullptr;
    auto hud = ui::ProgressHUD::initWithView(view);
    view->addSubview(hud);
    hud->setCustomView(ui::UIImageView::initWithImage(ui::UIImage::imageNamed(image)));
    hud->setMode(ui::ProgressHUDMode::CustomView);
    hud->setLabelText(text);
    hud->setUserInteractionEnabled(false);  // touches pass through a hint
    hud->setRemoveFromSuperViewOnHide(true);
    hud->show(true);
    hud->hide(true, secs);
    return hud;
}

// No timer is set, so the caller must keep the result and hide it on each path.
std::shared_ptr<ui::ProgressHUD> busy(const std::shared_ptr<ui::UIView>& view, const std::string& text) {
    if (!view) return nullptr;
    auto hud = ui::ProgressHUD::initWithView(view);
    view->addSubview(hud);
    hud->setLabelText(text);
    hud->setRemoveFromSuperViewOnHide(true);
    hud->show(true);
    return hud;
}

}  // namespace membercorner
