/*
 * Fills the labels of a nib-built page once its view has loaded, from string entries of the main
 * bundle's Info.plist and two fixed texts. The outlets are weak, so each write first locks its
 * label and skips one that is gone. The navigation bar is handled apart from this, on each
 * appearance and only when a navigation controller holds the page.
 */
#include "accounts/AboutUsViewController.h"

#include "platform/foundation/Bundle.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/packages/NavigationBarHelper.h"

using namespace ui;

namespace {

// A text of the bundle's Info.plist ("" when missing).
std::string infoText(const std::string& key) {
    auto value = platform::Bundle::mainBundle()->objectForInfoDictionaryKey(key);
    // An entry that exists but isn't a string also gives "", so its label is set to an empty text.
    return value && value->is_string() ? value->get<std::string>() : std::string();
}

void setText(const std::weak_ptr<UILabel>& label, std::string text) {
    if (auto l = label.lock()) l->setText(std::move(text));
}

}  // namespace

std::shared_ptr<AboutUsViewController> AboutUsViewController::init() {
    return makeController<AboutUsViewController>();
}

void AboutUsViewController::viewWillAppear(bool animated) {
    UIViewController::viewWillAppear(animated);
    if (auto nav = navigationController()) NavigationBarHelper::reset(nav->navigationBar());
}

void AboutUsViewController::viewDidLoad() {
    UIViewController::viewDidLoad();
    setTitle("关于");
    if (auto button = checkLevel.lock()) button->setHidden(true);
    setText(editionLabel, infoText("CFBundleShortVersionString"));
    setText(AppName, "Varomelt");
    // The build's brand texts.
    setText(slogan, infoText("TVBrandSlogan"));
    setText(copyrightCompany, infoText("TVCopyrightCompany"));
    setText(copyrightData, infoText("TVCopyright"));
    setText(copyrightRegion, infoText("TVCompanyEnglishName"));
}
