/*
 * Shows the daily sign-in with the reward amount, the sign button and two sheets of rules. Loading
 * builds the views and then starts two independent request chains: the sign-in state fills the
 * amount, the button and the streak sheet, while the month limit check leads to either the month
 * rules or an error sheet. Pressing the button sends the state request again with its flag set to
 * true. The sheets are built when replies come and are only presented on a tap. Replies run
 * against a weak reference and stop when the screen is gone.
 */
#include "accounts/SigninViewController.h"

#include <cctype>
#include <cfloat>
#include <cmath>

#include "accounts/MemberCornerSupport.h"
#include "api/AppClients.h"
#include "api/MemberClient.h"
#include "session/AppSession.h"
#include "platform/foundation/LenientNumber.h"
#include "platform/ui/NSStringDrawing.h"
#include "platform/ui/UIAlertAction.h"
#include "platform/ui/UIAlertController.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UIImage.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UIScreen.h"
#include "platform/ui/UITextField.h"
#include "platform/ui/packages/ProgressHUD.h"

using platform::Value;
using namespace ui;

namespace {

// The height is left open, so text wider than maxWidth wraps and the result grows downwards.
CGSize signinTextSize(const std::string& text, double fontSize, double maxWidth) {
    return sizeWithFont(text, UIFont::systemFontOfSize(fontSize), CGSize{maxWidth, FLT_MAX},
                        NSLineBreakByWordWrapping);
}

std::string entryText(const Value& entry, const char* key) {
    if (!entry.is_object() || !entry.contains(key)) return "(null)";
    const Value& v = entry[key];
    if (v.is_string()) return v.get<std::string>();
    if (v.is_null()) return "<null>";
    return v.dump();
}

}  // namespace

SigninViewController::SigninViewController(std::shared_ptr<AppSession> session) : session_(std::move(session)) {}

std::shared_ptr<SigninViewController> SigninViewController::initWithUserName(std::shared_ptr<AppSession> session,
                                                                             const std::string& name) {
    auto screen = makeController<SigninViewController>(std::move(session));
    screen->userName = name;
    return screen;
}

bool SigninViewController::boolValue(const Value& value) {
    if (value.is_boolean()) return value.get<bool>();
    if (value.is_number()) return platform::lenientDouble(value) != 0;
    if (!value.is_string()) return false;
    const std::string& s = value.get_ref<const std::string&>();
    // Text follows the rule of NSString's boolValue: skip leading blanks, one sign and zeros, then
    // look at a single character. " +007" stops at 7 and is true; "0" runs off the end and is
    // false, as are "no" and "-0.5", which stops at the point.
    size_t i = 0;
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    while (i < s.size() && s[i] == '0') ++i;
    return i < s.size() && std::string("YyTt123456789").find(s[i]) != std::string::npos;
}

void SigninViewController::viewDidLoad() {
    // The views must exist before the requests start, because the replies write to the amount
    // label and the sign button without a null test.
    initUserInterface();
    // Kept as a member because the reply has to hide it: setUserInterface does so on an answer,
    // failedHint on a lost connection.
    loadPro = membercorner::busy(view(), "正在请求签到数据...");
    checkMonthLimit();
    loadSignNetData();
}

void SigninViewController::initUserInterface() {
    setTitle("签到");
    view()->setBackgroundColor(UIColor::whiteColor());
    // The box takes two fifths of the screen width, and most of the layout hangs on it. At a width
    // of 375 it is 150 wide and starts at x 112.5.
    const double w = UIScreen::mainScreen()->bounds().size.width, a = w * 2 / 5;
    const UIColor grey = UIColor::lightGrayColor();

    backgroundImage = UIImageView::initWithFrame(CGRectMake((w - a) / 2, 84, a, a));
    backgroundImage->setImage(UIImage::imageNamed("pic_checkbox"));
    view()->addSubview(backgroundImage);
    const CGRect box = backgroundImage->frame();

    // Two thirds down the box with 10 points free on either side: for a box of 150 at y 84 the
    // line lies at y 184 and is 130 wide.
    lineImage = UIImageView::initWithFrame(
        CGRectMake(box.origin.x + 10, box.origin.y + box.size.height * 2 / 3, box.size.width - 20, 1));
    lineImage->setImage(UIImage::imageNamed("pic_check_underline"));
    view()->addSubview(lineImage);
    const CGRect line = lineImage->frame();

    const CGSize flagSize = signinTextSize("签到领话费", 17, a);
    flag = UITextField::initWithFrame(
        CGRectMake((w - flagSize.width) / 2, line.origin.y + 2, flagSize.width, flagSize.height));
    flag->setText("签到领话费");
    flag->setFont(UIFont::systemFontOfSize(17));
    flag->setTextColor(grey);
    flag->setTextAlignment(NSTextAlignmentCenter);
    // This text field serves as a plain label; disabled, it takes no taps and opens no keyboard.
    flag->setEnabled(false);
    view()->addSubview(flag);

    // The sample text fixes the label's width, and the sign button takes its width, height and
    // distance from that, so a longer sample would also enlarge and move the button.
    const CGSize muchSize = signinTextSize("9.99", 40, a);
    much = UILabel::initWithFrame(CGRectMake((w - muchSize.width) / 2, box.origin.y + box.size.height / 3,
                                             muchSize.width, muchSize.height));
    much->setAccessibilityIdentifier("much");
    much->setText("0.00");
    much->setFont(UIFont::systemFontOfSize(40));
    much->setTextColor(grey);
    much->setTextAlignment(NSTextAlignmentCenter);
    view()->addSubview(much);
    const CGRect m = much->frame();

    rmbImage = UIImageView::initWithFrame(
        CGRectMake(line.origin.x + line.size.width / 12 - 6, m.origin.y + m.size.height / 2 - 10, 12, 21));
    rmbImage->setImage(UIImage::imageNamed("ic_rmb"));
    view()->addSubview(rmbImage);

    const CGSize daySize = signinTextSize("/天", 15, a);
    day = UILabel::initWithFrame(CGRectMake(line.origin.x + line.size.width - daySize.width,
                                            line.origin.y - daySize.height - 3, daySize.width, daySize.height));
    day->setText("/天");
    day->setFont(UIFont::systemFontOfSize(15));
    day->setTextColor(grey);
    day->setTextAlignment(NSTextAlignmentCenter);
    view()->addSubview(day);

    signButton = UIButton::buttonWithType(UIButtonTypeCustom);
    // Centred under the box, as wide as the amount label and half as high, with a gap of the same
    // half. A label of 80 gives a button of 80 by 40, 40 below the box.
    signButton->setFrame(CGRectMake(box.origin.x + box.size.width / 2 - m.size.width / 2,
                                    box.origin.y + box.size.height + m.size.width / 2, m.size.width,
                                    m.size.width / 2));
    signButton->setAccessibilityIdentifier("signButton");
    for (auto state : {UIControlStateNormal, UIControlStateHighlighted}) {
        signButton->setTitle("签到", state);
        signButton->setBackgroundImage(UIImage::imageNamed("bg_gradient_check"), state);
    }
    signButton->addTarget(selfAs<SigninViewController>(), &SigninViewController::signin, UIControlEventTouchUpInside);
    view()->addSubview(signButton);

    const auto sheetButton = [&](double y, const char* image, const char* id, void (SigninViewController::*action)()) {
        auto b = UIButton::buttonWithType(UIButtonTypeCustom);
        // Both buttons have a fixed size and are centred. The first spans y 347 to 440, which
        // leaves 2 points before the second at 442.
        b->setFrame(CGRectMake((w - 367.5) / 2, y, 367.5, 93));
        b->setAccessibilityIdentifier(id);
        b->setImage(UIImage::imageNamed(image), UIControlStateNormal);
        b->setImage(UIImage::imageNamed(image), UIControlStateHighlighted);
        b->addTarget(selfAs<SigninViewController>(), action, UIControlEventTouchUpInside);
        view()->addSubview(b);
        return b;
    };
    monthBack = sheetButton(347, "pic_phoneback", "monthBack", &SigninViewController::showMonth);
    signRuels = sheetButton(442, "pic_signinrules", "signRuels", &SigninViewController::showRuels);
}

void SigninViewController::failedHint(const std::shared_ptr<ProgressHUD>& indicator) {
    // The month requests have no HUD of their own and pass null, so for them only the hint
    // appears.
    if (indicator) indicator->hide(true);
    membercorner::imageHint(view(), "连接超时，请检查网络", "CheckError", kHintSeconds);
}

void SigninViewController::loadSignNetData() {
    if (userName.empty()) return;
    std::weak_ptr<SigninViewController> weak = selfAs<SigninViewController>();
    session_->clients().member->signIn(
        membercorner::defaultText("doublestoreid"), userName, false, [weak](const api::Result<api::SignInState>& reply) {
            auto self = weak.lock();
            if (!self) return;
            // Only a lost connection ends here. Any other reply, a refusal included, goes on with
            // the value it carries, so that the HUD is hidden and the streak sheet gets built.
            if (reply.failure == api::Failure::network) {
                self->failedHint(self->loadPro);
                return;
            }
            const auto& state = reply.value;
            // Stored before setRuelsBGView runs, since that method takes its rows from this
            // member.
            self->is_sign = state.entries;
            self->setUserInterface(state.entries, state.olddays, boolValue(state.todaysign));
            self->setRuelsBGView();
        });
}

void SigninViewController::setUserInterface(const Value& entries, const Value& olddays, bool signedToday) {
    // Anything but a list counts as empty, which puts every index out of range and shows "0.00".
    const long long count = entries.is_array() ? static_cast<long long>(entries.size()) : 0;
    long long index;
    if (signedToday) {
        // Once signed, the streak is taken to include today, so a streak of 3 shows the third
        // entry, index 2. A streak of 0 gives -1, which the range check below catches.
        index = static_cast<long long>(std::trunc(std::fabs(platform::lenientDouble(olddays)) - 1));
    } else {
        const long long days = platform::lenientInteger(olddays);
        // Before signing, the amount shown is the one to be won next: after 3 days that is index
        // 3, the fourth entry. A completed list starts over, so 7 days with 7 entries give index
        // 0.
        index = days == count ? 0 : days;
    }
    // An index outside the list (a streak the rewards do not cover) shows no reward.
    const bool inRange = index >= 0 && index < count;
    // An entry that is no object, or has no "money", yields null and leaves the label blank,
    // unlike an index out of range, which shows "0.00".
    const Value money = inRange && entries[index].is_object() ? entries[index].value("money", Value()) : Value();
    // Text is shown as sent, so "0.50" keeps its last zero, while a number is printed by dump and
    // 0.50 would read 0.5.
    much->setText(inRange ? (money.is_string() ? money.get<std::string>() : money.is_number() ? money.dump() : "")
                          : "0.00");
    setSigned(signedToday);
    if (loadPro) loadPro->hide(true);
}

void SigninViewController::setSigned(bool done) {
    // The title is set for the normal state as well because UIKit falls back to it for a disabled
    // button, and that is the state in which the signed title is seen.
    for (auto state : {UIControlStateNormal, UIControlStateHighlighted}) signButton->setTitle(done ? "已签到" : "签到", state);
    signButton->setEnabled(!done);
}

void SigninViewController::setRuelsBGView() {
    alertController = UIAlertController::alertControllerWithTitle("签到规则", "连续签到得话费!",
                                                                  UIAlertControllerStyleActionSheet);
    alertController->addAction(UIAlertAction::actionWithTitle("确定", UIAlertActionStyleCancel, nullptr));
    for (const auto& entry : is_sign) {
        auto action = UIAlertAction::actionWithTitle(
            "连续签到" + entryText(entry, "days") + "天,可得￥" + entryText(entry, "money") + "奖励!",
            UIAlertActionStyleDefault, nullptr);
        // The rows are plain text lines; disabled, they cannot close the sheet, which leaves that
        // to the cancel action.
        action->setEnabled(false);
        alertController->addAction(action);
    }
}

void SigninViewController::checkMonthLimit() {
    std::weak_ptr<SigninViewController> weak = selfAs<SigninViewController>();
    session_->clients().member->monthLimit(membercorner::defaultText("doublestoreid"), [weak](const api::Result<bool>& reply) {
        auto self = weak.lock();
        if (!self) return;
        if (reply.failure == api::Failure::network) {
            self->failedHint(nullptr);
            return;
        }
        // True goes on to the rules and a refusal puts the server's text into the sheet. An answer
        // of false that is no refusal builds nothing, and showMonth then has no sheet to present.
        if (reply.value) self->loadMonthBack();
        else if (reply.failure == api::Failure::fail) self->buildMonthError(reply.errorText);
    });
}

void SigninViewController::loadMonthBack() {
    std::weak_ptr<SigninViewController> weak = selfAs<SigninViewController>();
    session_->clients().member->monthRules(membercorner::defaultText("doublestoreid"),
                                           [weak](const api::Result<Value>& reply) {
                                               auto self = weak.lock();
                                               if (!self) return;
                                               if (reply.failure == api::Failure::network) {
                                                   self->failedHint(nullptr);
                                                   return;
                                               }
                                               // Unlike in checkMonthLimit, every failure other
                                               // than a lost connection ends in the error sheet.
                                               if (reply.ok()) {
                                                   self->monthBacks = reply.value;
                                                   self->reloadMonthBack();
                                               } else {
                                                   self->buildMonthError(reply.errorText);
                                               }
                                           });
}

void SigninViewController::reloadMonthBack() {
    monthController = UIAlertController::alertControllerWithTitle("月返规则", "每月返回话费额度",
                                                                  UIAlertControllerStyleActionSheet);
    monthController->addAction(UIAlertAction::actionWithTitle("确定", UIAlertActionStyleCancel, nullptr));
    // An entry with months 2 and minute 100 becomes the row "第2个月,可得100分钟奖励!".
    for (const auto& entry : monthBacks) {
        auto action = UIAlertAction::actionWithTitle(
            "第" + entryText(entry, "months") + "个月,可得" + entryText(entry, "minute") + "分钟奖励!",
            UIAlertActionStyleDefault, nullptr);
        action->setEnabled(false);
        monthController->addAction(action);
    }
}

// Takes the place of the rules sheet, so showMonth needs no case of its own for errors. The text
// is a disabled row and cancel is the only choice.
void SigninViewController::buildMonthError(const std::string& text) {
    monthController = UIAlertController::alertControllerWithTitle("月返规则", "", UIAlertControllerStyleActionSheet);
    auto action = UIAlertAction::actionWithTitle(text, UIAlertActionStyleDefault, nullptr);
    action->setEnabled(false);
    monthController->addAction(action);
    monthController->addAction(UIAlertAction::actionWithTitle("取消", UIAlertActionStyleCancel, nullptr));
}

void SigninViewController::signin() {
    // Disabled before the request goes out, so a second tap cannot send a second sign-in while the
    // first is pending.
    signButton->setEnabled(false);
    signingPro = membercorner::busy(view(), "正在签到...");
    signinInternetDate();
}

void SigninViewController::signinInternetDate() {
    if (userName.empty()) return;
    std::weak_ptr<SigninViewController> weak = selfAs<SigninViewController>();
    // The flag true asks for the sign-in itself, where loadSignNetData passes false to read the
    // state.
    session_->clients().member->signIn(
        membercorner::defaultText("doublestoreid"), userName, true, [weak](const api::Result<api::SignInState>& reply) {
            auto self = weak.lock();
            if (!self) return;
            if (reply.failure == api::Failure::network) {
                // The button stays disabled until the screen opens again.
                self->failedHint(self->signingPro);
                return;
            }
            if (self->signingPro) self->signingPro->hide(true);
            if (reply.ok()) {
                membercorner::imageHint(self->view(), "签到成功", "Checkmark", kHintSeconds);
                // The amount can stay as it is: a streak of 3 pointed to index 3 before signing,
                // and a streak of 4 that includes today gives 4 - 1 = 3 as well.
                self->setSigned(true);
            } else {
                membercorner::imageHint(self->view(), reply.errorText, "CheckError", kHintSeconds);
                // Enables the button that signin disabled, so the member can try again after a
                // refusal.
                self->setSigned(false);
            }
        });
}

void SigninViewController::showRuels() {
    // Nothing to show before the sign data came.
    if (alertController) presentViewController(alertController, true);
}

void SigninViewController::showMonth() {
    // Null until the month limit or month rules reply has built a sheet; a tap before that does
    // nothing.
    if (monthController) presentViewController(monthController, true);
}
