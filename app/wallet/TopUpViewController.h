#pragma once
// The phone-credit top-up screen "话费充值": two panes side by side in a paged scroll view,
// chosen by two tab buttons with an underline. The card pane sends the member name and a
// prepaid card's password (enciphered by the wallet client) to the app server; the online
// pane picks or types an amount and opens the payment screen "payOnline" with it as typed.
// Main thread.
#include <memory>
#include <string>
#include <vector>

#include "base/BaseViewController.h"
#include "platform/NotificationCenter.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/UIScrollView.h"
#include "platform/ui/UITextField.h"
#include "platform/ui/packages/ProgressHUD.h"
#include "session/AppSession.h"

class TopUpViewController : public BaseViewController,
                            public ui::UIScrollViewDelegate,
                            public ui::UITextFieldDelegate {
public:
    static constexpr double kHintSeconds = 3;
    // The fixed amounts, in button order.
    static const std::vector<std::string>& amounts();

    TopUpViewController(std::shared_ptr<AppSession> session, std::string userName);
    ~TopUpViewController() override;
    // initWithUsername:.
    static std::shared_ptr<TopUpViewController> initWithUsername(std::shared_ptr<AppSession> session,
                                                                 std::string userName);

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;

    void topUpToCard(const std::shared_ptr<ui::UIButton>& sender);
    void topUpToOnline(const std::shared_ptr<ui::UIButton>& sender);
    void payNow(const std::shared_ptr<ui::UIButton>& sender);
    void selectNow(const std::shared_ptr<ui::UIButton>& sender);
    void payNowToOnline(const std::shared_ptr<ui::UIButton>& sender);
    void textIsChange();
    // 0 the card pane, 1 the online pane; anything else does nothing.
    void reloadUserInterfaceWithWhere(long where);
    void tapGestureAction();
    void hideLoadHUD();

    void scrollViewDidScroll(const Scroll& scrollView) override;
    std::optional<bool> textFieldShouldReturn(const Field& field) override;

    std::string userName;
    std::vector<std::shared_ptr<ui::UIButton>> buttonAry;
    std::shared_ptr<ui::UIButton> pay;
    std::shared_ptr<ui::ProgressHUD> hud;
    std::shared_ptr<ui::UIButton> topUpCard, topUpOnline;
    std::shared_ptr<ui::UIImageView> sliderView;
    std::weak_ptr<ui::UIScrollView> scrollView;
    std::weak_ptr<ui::UIView> buttonBGView, cardView, onlineView;
    std::weak_ptr<ui::UITextField> UserFieldForCard, CardNumberForCard, UserFieldForOnline, MuchFieldForOnline;

private:
    void loadPanes();
    void configTheUserInterface();
    void hint(const std::string& text, const std::string& image);
    // The tab's title colours: the chosen one dark, the other light grey.
    void markTab(long where);

    std::shared_ptr<AppSession> session_;
    platform::NotificationCenter::ObserverToken textObserver_ = 0;
    // The views the weak outlets name, held as the nib's owner would hold them.
    std::shared_ptr<ui::UIView> root_;
};
