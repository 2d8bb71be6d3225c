#pragma once
// The About page, pushed from the me tab's "关于" row: titled "关于", it shows the app's name
// "Varomelt", its short version, the brand slogan and the rights lines; the update button is
// hidden. Its view comes from the nib "AboutUsViewController" (registerShellScenes). Every
// appearance resets the navigation bar's custom colour. Main thread.
#include <memory>

#include "platform/ui/UIButton.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UIViewController.h"

class AboutUsViewController : public ui::UIViewController {
public:
    static std::shared_ptr<AboutUsViewController> init();

    // Outlets (the nib sets them; the view holds them).
    std::weak_ptr<ui::UILabel> editionLabel, editionForNowLabel, AppName, slogan, copyrightCompany, copyrightData,
        copyrightRegion;
    std::weak_ptr<ui::UIButton> checkLevel;

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
};
