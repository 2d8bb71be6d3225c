#pragma once
// "选择位置": the publisher's place picker. It takes the device's position, asks the map place
// search for points of interest around it (twenty top-level categories, nearest first) and
// lists the city, then each place with its province, city and district. Choosing the city hands
// back the city; choosing a place "province city district name·address". With location services
// off an alert closes it; an undetermined authorisation is asked first. It always dismisses
// itself. The search's key is the configured "mapSearchKey". Main thread.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/BaseViewController.h"
#include "platform/location/CLLocationManager.h"
#include "platform/location/PlaceSearch.h"
#include "platform/ui/UITableView.h"

class QQLocationViewController : public BaseViewController,
                                 public platform::CLLocationManagerDelegate,
                                 public platform::PlaceSearchDelegate,
                                 public ui::UITableViewDataSource,
                                 public ui::UITableViewDelegate {
public:
    static constexpr const char* kTypes =
        "汽车服务|汽车销售|汽车维修|摩托车服务|餐饮服务|购物服务|生活服务|体育休闲服务|医疗保健服务|住宿服务|风景名胜|"
        "商务住宅|政府机构及社会团体|科教文化服务|交通设施服务|金融保险服务|公司企业|道路附属设施|地名地址信息|公共设施";

    std::function<void(const std::string&)> callBack;
    std::vector<platform::PointOfInterest> dataSource;

    const std::shared_ptr<platform::PlaceSearch>& search() const { return search_; }
    const std::shared_ptr<platform::CLLocationManager>& locationManager() const { return locationManager_; }
    const std::shared_ptr<ui::UITableView>& tableView();
    const std::shared_ptr<ui::UIView>& customView();

    void viewDidLoad() override;
    void backBtnClick();
    // The text handed back for a row.
    std::string choiceForRow(long row) const;

    void locationManagerDidChangeAuthorizationStatus(const std::shared_ptr<platform::CLLocationManager>&,
                                                    platform::CLAuthorizationStatus status) override;
    void locationManagerDidUpdateLocations(const std::shared_ptr<platform::CLLocationManager>&,
                                           const std::vector<platform::CLLocation>& locations) override;
    void onPlaceSearchDone(const platform::PlaceAroundSearchRequest&,
                           const std::vector<platform::PointOfInterest>& pois) override;

    long tableViewNumberOfRowsInSection(const Table&, long) override;
    std::shared_ptr<ui::UITableViewCell> tableViewCellForRowAtIndexPath(const Table&, const ui::NSIndexPath&) override;
    void tableViewDidSelectRowAtIndexPath(const Table&, const ui::NSIndexPath&) override;

private:
    std::shared_ptr<platform::PlaceSearch> search_;
    std::shared_ptr<platform::CLLocationManager> locationManager_;
    std::shared_ptr<ui::UITableView> tableView_;
    std::shared_ptr<ui::UIView> customView_;
};
