#pragma once
// The password reset's code screen: the code the SMS client sent, a 60-second countdown
// after which the member may ask again, after 30 s of a text-message code the offer of a
// voice call, and the check of the typed code by the SMS client. A right code opens
// ForgetViewController with the account name, the phone's zone and the verified code. The two
// timers run on the main run loop and hold the screen while they run; leaving through the
// leave confirmation stops them. Main thread.
#include <memory>
#include <string>

#include "platform/services/SMSSDK.h"
#include "platform/ui/UIAlertView.h"
#include "platform/ui/UIViewController.h"

class AppSession;

namespace platform {
class DispatchTimer;
}
namespace ui {
class UIButton;
class UILabel;
class UITextField;
}  // namespace ui

class VerifyViewController : public ui::UIViewController, public ui::UIAlertViewDelegate {
public:
    // Seconds of the countdown, and the second the voice call is offered.
    static constexpr int kCountdownSeconds = 60;
    static constexpr int kVoiceOfferSecond = 30;
    static constexpr std::size_t kCodeLength = 4;

    explicit VerifyViewController(std::shared_ptr<AppSession> session) : session_(std::move(session)) {}

    // The countdown counter, one for the whole program.
    static int countdownCounter();

    void setPhone(const std::string& phone, const std::string& areaCode);
    const std::string& phone() const { return phone_; }
    const std::string& areaCode() const { return areaCode_; }

    std::string username;
    int getCodeMethod = 0;
    std::shared_ptr<ui::UITextField> verifyCodeField;
    std::shared_ptr<ui::UILabel> timeLabel;
    std::shared_ptr<ui::UIButton> repeatSMSBtn;
    std::shared_ptr<ui::UILabel> voiceCallMsgLabel;
    std::shared_ptr<ui::UIButton> voiceCallButton;

    void viewDidLoad() override;
    // A screen no longer presented (dismissed, or its flow closed) stops its timers.
    void viewDidDisappear(bool animated) override;
    void touchesBegan(const ui::UITouchSet& touches, const std::shared_ptr<ui::UIEvent>& event) override;

    void submit();
    void CannotGetSMS();
    void tryVoiceCall();
    void updateTime();
    void showRepeatButton();
    void clickLeftButton();
    void alertViewClickedButtonAtIndex(const Alert& alert, long index) override;

private:
    void stopTimers();
    void showErrorAlert(const std::string& titleKey, const std::shared_ptr<platform::services::SMSSDKError>& error);

    std::shared_ptr<AppSession> session_;
    std::string phone_, areaCode_;
    std::string verifiedCode_;
    std::shared_ptr<platform::DispatchTimer> timer1_, timer2_;
    std::weak_ptr<ui::UIAlertView> resendAlert_, leaveAlert_, successAlert_, voiceAlert_;
};
