#pragma once
// "附近的人": finds the phone's position once, sends it to the server and lists up to ten
// members near it (nearby_info, page 1). The navigation bar's menu filters by sex or clears
// the member's position (del_place, signed with the member's login key) and leaves. A filter
// chosen before the first fix is kept and sent with it. A row opens the member's profile page
// ("Nearby"). Main thread.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "phone/NearbyUserModel.h"
#include "platform/location/CLLocationManager.h"
#include "platform/ui/UITableViewController.h"

namespace ui {
class ProgressHUD;
class UIButton;
class UIView;
}  // namespace ui
class AppSession;

class NearbyUserViewController : public ui::UITableViewController, public platform::CLLocationManagerDelegate {
public:
    static constexpr double kAuthorizationWaitSeconds = 3;
    static constexpr const char* kHudText = "正在获取附近的人...";

    explicit NearbyUserViewController(std::shared_ptr<AppSession> session);

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

    // "boy", "girl" or "all".
    void getNearbyListWithGender(const std::string& gender);
    void clearDistanceAndExit();
    static bool isLocation();

    // The menu's items in order; choosing one by its title.
    static const std::vector<std::string>& menuTitles();
    void chooseMenuItem(const std::string& title);
    void toggleMenu();
    bool menuShown() const;

    std::shared_ptr<platform::CLLocationManager> locationManager;
    std::shared_ptr<ui::ProgressHUD> get;
    std::string longitudeStr;
    std::string latitudeStr;
    std::vector<std::shared_ptr<NearbyUserCellFrame>> dataArray;

    void locationManagerDidUpdateLocations(const std::shared_ptr<platform::CLLocationManager>&,
                                           const std::vector<platform::CLLocation>& locations) override;

    long tableViewNumberOfRowsInSection(const Table&, long) override;
    std::shared_ptr<ui::UITableViewCell> tableViewCellForRowAtIndexPath(const Table&, const ui::NSIndexPath&) override;
    std::optional<double> tableViewHeightForRowAtIndexPath(const Table&, const ui::NSIndexPath&) override;
    void tableViewDidSelectRowAtIndexPath(const Table&, const ui::NSIndexPath&) override;

private:
    void showLocationAlert();
    void startLocating();
    void requestList(const std::string& gender);
    void buildMenu();
    void menuRowTapped(const std::shared_ptr<ui::UIButton>& row);

    std::shared_ptr<AppSession> session_;
    std::string pendingGender_ = "all";  // sent with the first fix
    std::shared_ptr<ui::UIView> menu_;
    bool alertOnAppear_ = false;
};
