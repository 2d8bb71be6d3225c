#pragma once
// "账号开户": a member opens a new paid store account: store name, the account's mobile number
// and password (twice), full or part time, and a grade from the server's list. The form is
// checked in order, the order sent signed, and the server's order handed to "PayOpen" (none
// when the server says there is nothing to pay). Main thread.
#include <memory>
#include <string>
#include <vector>

#include "base/BaseViewController.h"
#include "platform/NotificationCenter.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UIScrollView.h"
#include "platform/ui/UITextField.h"
#include "platform/ui/packages/ProgressHUD.h"
#include "session/AppSession.h"
#include "wallet/StoreOrder.h"

class OpenAccountViewController : public BaseViewController, public ui::UIScrollViewDelegate {
public:
    static const ui::UIColor& accent();

    explicit OpenAccountViewController(std::shared_ptr<AppSession> session);
    ~OpenAccountViewController() override;

    void viewDidLoad() override;

    void loadLevelData();
    void setUserinterFace();
    void replace();
    void selectedFull();
    void selectedNoFull();
    void selectedLevel(const std::shared_ptr<ui::UIButton>& sender);
    void submit();
    void hideKeb();
    void openAccountInternet();
    void showText();
    void scrollViewDidScroll(const Scroll&) override;

    // The first failing check's hint in order, "" when the form may be sent. `mobile` is the
    // filtered number.
    static std::string check(const std::string& storeName, const std::string& mobile, const std::string& password,
                             const std::string& confirmation, const std::string& fullTime,
                             const std::string& storeLevel);
    // The height of the form's content with n grades.
    static double contentHeight(double width, std::size_t grades) { return 41.0 * grades + 312 + width / 3; }

    std::shared_ptr<ui::UIScrollView> scrollView;
    std::vector<AccountLevelModel> fiveArray;
    std::vector<std::shared_ptr<ui::UILabel>> fiveTitles;
    std::vector<std::shared_ptr<ui::UIButton>> fiveButtons;
    std::shared_ptr<ui::UITextField> oneField;
    std::vector<std::shared_ptr<ui::UITextField>> twoFields;
    std::shared_ptr<ui::UIButton> threeButton, threeBut, submitButton;
    bool isFull = false, isHelfFull = false;
    std::string isFullTime;
    std::string storeLevel;
    std::string sg_id, sg_name, sg_price;
    std::string order_sn;
    std::string errorText;
    std::shared_ptr<ui::ProgressHUD> loadHUD;

private:
    void setChoice(const std::shared_ptr<ui::UIButton>& button, bool chosen);
    std::vector<std::shared_ptr<ui::UIView>> formViews_;  // what the form put on the scroll view
    std::shared_ptr<AppSession> session_;
    platform::NotificationCenter::ObserverToken showObserver_ = 0, hideObserver_ = 0;
};
