#pragma once
// The call-back waiting screen: presented full screen by a screen that places a number of the
// call-back forms, it asks the app server to ring the member's own phone and connect it to the
// number, and waits with a moving signal picture until the phone rings (the app resigns
// active: the screen closes and posts "DismissFromCallBack"). 20 s after each acceptance
// without that, a dialog offers to retry, wait again or cancel. Main thread.
#include <memory>
#include <optional>
#include <string>

#include "platform/NotificationCenter.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/UIViewController.h"

class AppSession;
class QQFadeView;

namespace platform {
class DispatchTimer;
}

class QQCallBackViewController : public ui::UIViewController {
public:
    explicit QQCallBackViewController(std::shared_ptr<AppSession> session);
    ~QQCallBackViewController() override;

    // Outlets of the screen's layout.
    std::weak_ptr<QQFadeView> smallLabel, bigLabel;
    std::weak_ptr<ui::UIImageView> signalImg, topAdImg, bottomAdImg;
    ui::CGPoint originCenter{0, 0};
    // The number exactly as last handed to sendCallBackRequestWithNumber ("重试" sends it again).
    std::string againNumber;

    void loadView() override;
    void viewDidLoad() override;
    void viewWillDisappear(bool animated) override;

    void sendCallBackRequestWithNumber(const std::string& number);
    void cancelBtnClick();
    void dealCallBack(const std::optional<std::string>& message);
    void tryDialingAgain();
    void loadAdImage();
    void configureFadeViews();
    void addTimer();
    void dealAnimation();
    void didReceiveNotification();

    bool succeeded() const { return succeed_; }
    bool isDisappearing() const { return willDisappear_; }

    static constexpr double kCallBackWaitSeconds = 20;

private:
    void presentAlert(std::optional<std::string> title, std::optional<std::string> message,
                      std::vector<std::pair<std::string, std::function<void()>>> actions, long cancelIndex = -1);
    void scheduleCheck();

    std::shared_ptr<AppSession> session_;
    std::shared_ptr<platform::DispatchTimer> timer_;
    std::optional<platform::NotificationCenter::ObserverToken> resignObserver_;
    bool succeed_ = false;
    bool willDisappear_ = false;
};
