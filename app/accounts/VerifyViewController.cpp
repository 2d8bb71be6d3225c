/*
 * Builds the code-entry screen in viewDidLoad and then runs it from two timers and four alerts.
 * One timer ticks every second and rewrites the remaining time; the other ends the countdown by
 * swapping the label for the resend button. Resending, asking for a call, leaving and moving on
 * after a correct code all pass through an alert kept as a weak reference, and
 * alertViewClickedButtonAtIndex tells them apart to carry out the choice. Replies from the SMS
 * client come back through weak references, so they do nothing once the screen is gone.
 */
#include "accounts/VerifyViewController.h"

#include "accounts/ForgetViewController.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchTimer.h"
#include "platform/foundation/UTF16.h"
#include "platform/ui/UIBarButtonItem.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UIFont.h"
#include "platform/ui/UIImage.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UINavigationBar.h"
#include "platform/ui/UINavigationItem.h"
#include "platform/ui/UITextField.h"
#include "platform/ui/packages/SMSSDKUI.h"

using platform::services::SMSSDK;
using platform::services::SMSSDKError;
using ui::SMSSDKUI;

namespace {

// Outlives the screen, so viewDidLoad puts it back to 0; otherwise the next countdown would start
// where the last one ended.
int verifyCounter = 0;

std::string verifyText(const std::string& key) { return SMSSDKUI::text(key); }

std::shared_ptr<ui::UIView> verifyLine(const std::shared_ptr<ui::UIView>& parent, ui::CGRect frame) {
    auto view = ui::UIView::initWithFrame(frame);
    view->setBackgroundColor(ui::UIColor::lightGrayColor());
    parent->addSubview(view);
    return view;
}

std::shared_ptr<ui::UIButton> verifySystemButton(const std::shared_ptr<ui::UIView>& parent, const char* id, ui::CGRect frame,
                                           const std::string& title) {
    auto button = ui::UIButton::buttonWithType(ui::UIButtonTypeSystem);
    button->setFrame(frame);
    button->setAccessibilityIdentifier(id);
    button->setTitle(title, ui::UIControlStateNormal);
    parent->addSubview(button);
    return button;
}

std::shared_ptr<ui::UILabel> verifyLabel(const std::shared_ptr<ui::UIView>& parent, ui::CGRect frame, const std::string& t,
                                   ui::UIFont font) {
    auto l = ui::UILabel::initWithFrame(frame);
    l->setText(t);
    l->setTextAlignment(ui::NSTextAlignmentCenter);
    l->setFont(font);
    parent->addSubview(l);
    return l;
}

}  // namespace

// Reads 60 after a full countdown; after an early exit it keeps the count of the last tick until
// another screen loads.
int VerifyViewController::countdownCounter() { return verifyCounter; }

// Must be called before the view loads: viewDidLoad writes the number into a label once, and later
// changes reach only the requests and alerts.
void VerifyViewController::setPhone(const std::string& phone, const std::string& areaCode) {
    phone_ = phone;
    areaCode_ = areaCode;
}

void VerifyViewController::viewDidLoad() {
    const double top = 20, w = view()->bounds().size.width;
    const auto root = view();
    auto self = selfAs<VerifyViewController>();
    root->setBackgroundColor(ui::UIColor::whiteColor());

    auto bar = ui::makeView<ui::UINavigationBar>(ui::CGRectMake(0, top, w, 44));
    auto item = ui::UINavigationItem::initWithTitle(verifyText("verifycode"));
    auto back = ui::UIBarButtonItem::initWithTitle(verifyText("back"), ui::UIBarButtonItemStyleBordered, self,
                                                   &VerifyViewController::clickLeftButton);
    item->setLeftBarButtonItem(back);
    bar->setItems({item});
    root->addSubview(bar);

    verifyLabel(root, ui::CGRectMake(15, top + 53, w - 30, 21), verifyText("verifylabel"), ui::UIFont::fontWithName("Helvetica", 17));
    verifyLabel(root, ui::CGRectMake(15, top + 82, w - 30, 21), "+" + areaCode_ + " " + phone_,
          ui::UIFont::fontWithName("Helvetica", 17));
    verifyLine(root, ui::CGRectMake(10, top + 110, w - 20, 1));
    auto codeLabel = ui::UILabel::initWithFrame(ui::CGRectMake(20, top + 111, 80, 46));
    codeLabel->setText(verifyText("Code"));
    root->addSubview(codeLabel);
    verifyLine(root, ui::CGRectMake(91, top + 111, 1, 46));
    verifyCodeField = ui::makeView<ui::UITextField>(ui::CGRectMake(91, top + 111, w - 100, 46));
    verifyCodeField->setAccessibilityIdentifier("verifyCodeField");
    verifyCodeField->setTextAlignment(ui::NSTextAlignmentCenter);
    verifyCodeField->setPlaceholder(verifyText("verifycode"));
    verifyCodeField->setFont(ui::UIFont::fontWithName("Helvetica", 18));
    verifyCodeField->setKeyboardType(ui::UIKeyboardTypePhonePad);
    verifyCodeField->setClearButtonMode(ui::UITextFieldViewModeWhileEditing);
    root->addSubview(verifyCodeField);
    verifyLine(root, ui::CGRectMake(10, top + 158, w - 20, 1));

    // Shares its place with repeatSMSBtn below, so just one of the two may be visible;
    // showRepeatButton makes the swap.
    timeLabel = verifyLabel(root, ui::CGRectMake(15, top + 169, w - 30, 40), verifyText("timelabel"),
                      ui::UIFont::fontWithName("Helvetica", 15));
    timeLabel->setAccessibilityIdentifier("timeLabel");
    timeLabel->setNumberOfLines(0);
    timeLabel->setTextColor(ui::UIColor::lightGrayColor());
    repeatSMSBtn = verifySystemButton(root, "repeatSMSBtn", ui::CGRectMake(15, top + 169, w - 30, 30), verifyText("repeatsms"));
    repeatSMSBtn->addTarget(self, &VerifyViewController::CannotGetSMS, ui::UIControlEventTouchUpInside);
    repeatSMSBtn->setHidden(true);

    auto submitButton = verifySystemButton(root, "submit", ui::CGRectMake(15, top + 220, w - 30, 42), verifyText("submit"));
    submitButton->setTitleColor(ui::UIColor::whiteColor(), ui::UIControlStateNormal);
    submitButton->setBackgroundImage(ui::UIImage::imageNamed("bg_login"), ui::UIControlStateNormal);
    submitButton->addTarget(self, &VerifyViewController::submit, ui::UIControlEventTouchUpInside);

    // The voice call label and button start hidden; updateTime reveals them halfway through the
    // countdown, and only when the code was requested as a text message.
    voiceCallMsgLabel = verifyLabel(root, ui::CGRectMake(15, top + 268, w - 30, 25), verifyText("voiceCallMsgLabel"),
                              ui::UIFont::fontWithName("Helvetica-Bold", 15));
    voiceCallMsgLabel->setAccessibilityIdentifier("voiceCallMsgLabel");
    voiceCallMsgLabel->setHidden(true);
    voiceCallButton = verifySystemButton(root, "voiceCallButton", ui::CGRectMake(15, top + 300, w - 30, 42),
                                   verifyText("try voice call"));
    voiceCallButton->setTitleColor(ui::UIColor::whiteColor(), ui::UIControlStateNormal);
    voiceCallButton->setBackgroundImage(ui::UIImage::imageNamed("bg_login"), ui::UIControlStateNormal);
    voiceCallButton->addTarget(self, &VerifyViewController::tryVoiceCall, ui::UIControlEventTouchUpInside);
    voiceCallButton->setHidden(true);

    // Should the view load again, the earlier timers must go first, or two sets of ticks would
    // advance the one counter.
    stopTimers();
    verifyCounter = 0;
    // The timers hold the screen while they run, as the run loop's timers hold their target.
    timer1_ = platform::DispatchTimer::create(platform::DispatchQueue::main());
    // Works as a one-shot despite its repeat interval, because showRepeatButton cancels it on the
    // first firing.
    timer1_->setTimer(platform::seconds(kCountdownSeconds), platform::seconds(kCountdownSeconds));
    timer1_->setEventHandler([self] { self->showRepeatButton(); });
    timer1_->resume();
    timer2_ = platform::DispatchTimer::create(platform::DispatchQueue::main());
    timer2_->setTimer(platform::seconds(1), platform::seconds(1));
    timer2_->setEventHandler([self] { self->updateTime(); });
    timer2_->resume();
    SMSSDKUI::showBusyIndicator(root, verifyText("sendingin"));
}

// Cancelling and dropping the timers also breaks the ownership cycle of screen, timer and handler,
// without which the screen would never be freed. The null checks make repeated calls harmless, as
// when both the leave confirmation and viewDidDisappear get here.
void VerifyViewController::stopTimers() {
    if (timer2_) timer2_->cancel();
    if (timer1_) timer1_->cancel();
    timer1_.reset();
    timer2_.reset();
}

// One tick per second. The first tick raises the counter from 0 to 1 and shows 59; the 59th shows
// 1.
void VerifyViewController::updateTime() {
    const int before = verifyCounter++;
    // True from the 60th tick, when before is 59: the ticking ends here and the label never shows
    // 0. The counter has already moved to 60 by then.
    if (before > kCountdownSeconds - 2) {
        if (timer2_) timer2_->cancel();
        timer2_.reset();
        return;
    }
    timeLabel->setText(verifyText("timelablemsg") + std::to_string(kCountdownSeconds - verifyCounter) + verifyText("second"));
    // Equality makes the offer appear once, on the 30th tick, when the label also reads 30.
    if (verifyCounter == kVoiceOfferSecond && getCodeMethod == platform::services::SMSGetCodeMethodSMS) {
        voiceCallMsgLabel->setHidden(false);
        voiceCallButton->setHidden(false);
    }
}

void VerifyViewController::showRepeatButton() {
    timeLabel->setHidden(true);
    repeatSMSBtn->setHidden(false);
    if (timer1_) timer1_->cancel();
    timer1_.reset();
}

// While ForgetViewController covers this screen, it still has its presenter, so the countdown goes
// on underneath.
void VerifyViewController::viewDidDisappear(bool animated) {
    UIViewController::viewDidDisappear(animated);
    if (!presentingViewController()) stopTimers();
}

void VerifyViewController::touchesBegan(const ui::UITouchSet&, const std::shared_ptr<ui::UIEvent>&) {
    view()->endEditing(true);
}

// The message is looked up by error code: code 5 gives the key "5description", and a missing error
// gives "0description". With no delegate set, closing this alert never reaches
// alertViewClickedButtonAtIndex.
void VerifyViewController::showErrorAlert(const std::string& titleKey, const std::shared_ptr<SMSSDKError>& error) {
    ui::UIAlertView::initWithTitle(verifyText(titleKey), verifyText(std::to_string(error ? error->code : 0) + "description"),
                                   nullptr, verifyText("sure"))
        ->show();
}

// A code of the wrong length is turned down locally, without a request. Otherwise the SMS client
// decides, and the answer arrives in the completion.
void VerifyViewController::submit() {
    view()->endEditing(true);
    const std::string code = verifyCodeField->text();
    // Counted in UTF-16 units, as the phone does.
    if (platform::utf16Length(code) != kCodeLength) {
        ui::UIAlertView::initWithTitle(verifyText("notice"), verifyText("verifycodeformaterror"), nullptr, verifyText("sure"))->show();
        return;
    }
    std::weak_ptr<VerifyViewController> weak = selfAs<VerifyViewController>();
    SMSSDK::commitVerificationCode(code, phone_, areaCode_, [weak, code](std::shared_ptr<SMSSDKError> error) {
        auto self = weak.lock();
        if (!self) return;
        if (error) {
            self->showErrorAlert("verifycodeerrortitle", error);
            return;
        }
        // Keeps the code that was actually checked, not the field's present text, which may have
        // been edited while the request ran. The alert handler passes it on to the reset screen.
        self->verifiedCode_ = code;
        auto alert = ui::UIAlertView::initWithTitle(verifyText("verifycoderighttitle"), verifyText("verifycoderightmsg"), self,
                                                    verifyText("sure"));
        self->successAlert_ = alert;
        alert->show();
    });
}

// Asks for confirmation of the number before resending. Here "cancel" is button 0 and "sure" is
// button 1.
void VerifyViewController::CannotGetSMS() {
    auto alert = ui::UIAlertView::initWithTitle(verifyText("surephonenumber"), verifyText("cannotgetsmsmsg") + ":" + phone_,
                                                selfAs<VerifyViewController>(), verifyText("cancel"), {verifyText("sure")});
    resendAlert_ = alert;
    alert->show();
}

// The buttons are the other way round from the resend alert: "sure" is button 0 and "cancel" is
// button 1, so the handler tests for a different index.
void VerifyViewController::tryVoiceCall() {
    auto alert = ui::UIAlertView::initWithTitle(verifyText("verificationByVoiceCallConfirm"),
                                                verifyText("willsendthecodeto") + ": +" + areaCode_ + " " + phone_,
                                                selfAs<VerifyViewController>(), verifyText("sure"), {verifyText("cancel")});
    voiceAlert_ = alert;
    alert->show();
}

// Button 0 leaves and button 1 stays, so the countdown keeps running while the question is open.
void VerifyViewController::clickLeftButton() {
    auto alert = ui::UIAlertView::initWithTitle(verifyText("notice"), verifyText("codedelaymsg"), selfAs<VerifyViewController>(),
                                                verifyText("back"), {verifyText("wait")});
    leaveAlert_ = alert;
    alert->show();
}

// Finds the alert by identity, not by title, so each alert that names this screen as delegate
// needs its own weak member and its own branch here. The index tests depend on the button order
// given where the alert was created.
void VerifyViewController::alertViewClickedButtonAtIndex(const Alert& alert, long index) {
    std::weak_ptr<VerifyViewController> weak = selfAs<VerifyViewController>();
    // Runs only within this call, so it may use this directly; the completion outlives the call
    // and therefore holds the weak reference. Success is silent, and only an error brings up an
    // alert.
    const auto sendAgain = [this, weak](int method) {
        SMSSDK::getVerificationCodeByMethod(method, phone_, areaCode_, "", [weak](std::shared_ptr<SMSSDKError> error) {
            if (auto self = weak.lock(); self && error) self->showErrorAlert("codesenderrtitle", error);
        });
    };
    if (alert == resendAlert_.lock()) {
        if (index == 1) sendAgain(platform::services::SMSGetCodeMethodSMS);
    } else if (alert == leaveAlert_.lock()) {
        if (index == 0) {
            auto self = selfAs<VerifyViewController>();
            // The completion holds the screen until the dismissal has finished, then stops the
            // timers.
            dismissViewControllerAnimated(true, [self] { self->stopTimers(); });
        }
    } else if (alert == successAlert_.lock()) {
        // No index test is needed, since the success alert has a single button. The phone's zone
        // and the verified code go along because the reset request sends both.
        auto forget = ui::makeController<ForgetViewController>(session_);
        forget->setUsername(username);
        forget->setVerification(areaCode_, verifiedCode_);
        // The account name is set again once the presentation is complete, from a copy taken now.
        presentViewController(forget, true, [forget, name = username] { forget->setUsername(name); });
    } else if (alert == voiceAlert_.lock()) {
        if (index == 0) sendAgain(platform::services::SMSGetCodeMethodVoice);
    }
}
