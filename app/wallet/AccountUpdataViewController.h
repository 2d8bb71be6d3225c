#pragma once
// "会员升级": a store owner raises the store's grade: a header with the store name, the account
// and the current grade, the grades on offer, and a signed order for the chosen one handed to
// "PayOpen" with the server's price (else the difference of the two prices, "%.0f"). A submit
// without a chosen grade stops with the hint "请选择账户等级". Main thread.
#include <memory>
#include <string>
#include <vector>

#include "base/BaseViewController.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UIScrollView.h"
#include "platform/ui/packages/ProgressHUD.h"
#include "session/AppSession.h"
#include "wallet/StoreOrder.h"

class AccountUpdataViewController : public BaseViewController {
public:
    static const ui::UIColor& grey();

    explicit AccountUpdataViewController(std::shared_ptr<AppSession> session);

    std::string store_name, store_level;  // set by the opener
    std::string store_id;
    std::string sg_id, sg_name, sg_price, sg_true;
    bool chosen = false;

    void viewDidLoad() override;

    void setScrollViewInterface();
    void setUserinterface();
    void getInternetData();
    void reloadDataWithInterface();
    void selectedLevel(const std::shared_ptr<ui::UIButton>& sender);
    void submitModel();
    void submitData();

    // "%.0f" of the offered price less the current one, both read as double.
    static std::string difference(const std::string& offered, const std::string& current);
    // The submit button's top with n grades.
    static double buttonTop(std::size_t grades) { return 40.5 * double(grades) + 184.5 + 6; }

    std::shared_ptr<ui::UIScrollView> scrollView;
    std::shared_ptr<ui::UILabel> storeName, account, level;
    std::vector<AccountUpModel> modelArray;
    std::vector<std::shared_ptr<ui::UILabel>> titles;
    std::vector<std::shared_ptr<ui::UIImageView>> selects;
    std::vector<std::shared_ptr<ui::UIButton>> buttons;
    std::vector<std::shared_ptr<ui::UIView>> lines;
    std::shared_ptr<ui::UIButton> submitButton;
    std::shared_ptr<ui::ProgressHUD> loadHUD;

private:
    std::vector<std::shared_ptr<ui::UIView>> rows_;
    std::shared_ptr<AppSession> session_;
};
