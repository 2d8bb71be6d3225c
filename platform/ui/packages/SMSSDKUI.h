#pragma once
// The user-interface layer of the SMS verification client (the published package's UI part):
// the verification flow's own window, the country list screen, the local country list, the
// resource bundle "SMSSDKUI.bundle" with its string table "Localizable", and a busy indicator
// that removes itself after 3 s. Main thread.
#include <functional>
#include <memory>
#include <string>

#include "platform/Value.h"
#include "platform/services/SMSSDK.h"
#include "platform/ui/UITableView.h"
#include "platform/ui/UIViewController.h"

namespace platform {
class Bundle;
}

namespace ui {

class UIWindow;

class SMSSDKUI {
public:
    // (result type, phone, zone, error): 0, 1 or 2 (2: the member went back).
    using Result = std::function<void(int resultType, const std::string& phone, const std::string& zone,
                                      std::shared_ptr<platform::services::SMSSDKError> error)>;
    // Makes the flow's first screen; it calls `done` to end the flow.
    using ScreenMaker = std::function<std::shared_ptr<UIViewController>(Result done)>;

    static constexpr double kBusySeconds = 3;

    // Opens the flow: a new full-screen window, key and visible above the app's, with an empty
    // root screen that presents the made screen in a navigation controller (animated). When
    // the screen calls `done`, `result` gets the result, the navigation controller is
    // dismissed and, once that is done, the window is discarded and the key goes back.
    static void showVerificationCodeView(ScreenMaker makeScreen, Result result);
    // The flow's window while it is open.
    static std::shared_ptr<UIWindow> flowWindow();
    // Closes an open flow without a result: its screens are dismissed and the window goes.
    static void discardFlow();

    // "SMSSDKUI.bundle" in the main bundle (the main bundle itself when missing).
    static std::shared_ptr<platform::Bundle> bundle();
    // The text of a key of the bundle's "Localizable" table.
    static std::string text(const std::string& key);

    // The property list "country" of the main bundle: {"zone", "rule", "name"} entries; empty
    // when missing.
    static platform::Value localCountryList();
    // The name of the first local entry of the zone; "+<zone>" when none.
    static std::string countryName(const std::string& zone);

    // An indicator over the view with the text, taking touches, gone after kBusySeconds.
    static void showBusyIndicator(const std::shared_ptr<UIView>& view, const std::string& text);
};

class SMSSDKCountryListDelegate {
public:
    virtual ~SMSSDKCountryListDelegate() = default;
    // {"name", "zone"} of the chosen country.
    virtual void countryChosen(const platform::Value&) {}
};

// The country list: one row per zone of the list ("<name>  +<zone>"); a tap chooses the
// country, tells the delegate and closes the screen; "返回" closes it without a choice.
class SMSSDKCountryListViewController : public UIViewController,
                                        public UITableViewDataSource,
                                        public UITableViewDelegate {
public:
    void setAreaArray(platform::Value zones) { areaArray_ = std::move(zones); }
    const platform::Value& areaArray() const { return areaArray_; }
    void setDelegate(const std::shared_ptr<SMSSDKCountryListDelegate>& d) { delegate_ = d; }
    std::shared_ptr<UITableView> tableView() const { return table_; }

    void viewDidLoad() override;
    void back();

    long tableViewNumberOfRowsInSection(const Table&, long) override;
    std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(const Table&, const NSIndexPath&) override;
    void tableViewDidSelectRowAtIndexPath(const Table&, const NSIndexPath&) override;

private:
    platform::Value areaArray_ = platform::Value::array();
    std::weak_ptr<SMSSDKCountryListDelegate> delegate_;
    std::shared_ptr<UITableView> table_;
};

}  // namespace ui
