// The password reset driven as a member would, against the app server and the text-message
// service: phone entry with zones, the binding check and the zone rule, the code by text
// message and by voice call read from the service's outbox, the countdown and the voice offer
// on the clock, code errors, the new password, and a sign-in with it afterwards.
#include <gtest/gtest.h>

#include <algorithm>

#include "AccountsPeerFixture.h"
#include "accounts/ForgetViewController.h"
#include "accounts/LoginViewController.h"
#include "accounts/RegViewController.h"
#include "accounts/VerifyViewController.h"
#include "platform/i18n/Locale.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UINavigationItem.h"
#include "platform/ui/UIStoryboard.h"
#include "platform/ui/UITableView.h"
#include "platform/ui/UITextField.h"
#include "api/transport/RequestManager.h"
#include "session/AppSession.h"
#include "support/PngPixels.h"
#include "support/PngReference.h"

namespace {

using kqtest::AccountsPeer;
using platform::Value;
using ui::SMSSDKUI;
using namespace std::chrono_literals;

// Expected texts are looked up by key, so these checks follow the UI package's wording and do not
// pin it.
std::string t(const std::string& key) { return SMSSDKUI::text(key); }

// The helpers walk the flow one screen at a time: openFlow, requestCode, then submitCode. They
// report failure by a null pointer or false, so a test has to check each result before it goes on.
class Reset : public AccountsPeer {
protected:
    // Opens the flow from the sign-in screen's forgot-password button, or directly with a
    // code method; waits for the zone list.
    std::shared_ptr<RegViewController> openFlow(std::optional<int> method = std::nullopt, bool zonesCome = true) {
        // Only the direct way passes a callback; opened from the sign-in screen, the flow leaves
        // results empty.
        if (!method) {
            drv.setRoot(ui::UIStoryboard::storyboardWithName("Login")->instantiateViewControllerWithIdentifier("Login"));
            if (!drv.tap("forgetBtn")) return nullptr;
        } else {
            // The callback holds this test object, so the flow must not outlive it; TearDown
            // discards the flow.
            RegViewController::showVerificationCodeViewWithMethod(
                AppSession::make(), *method, [this](int type, const std::string& phone, const std::string& zone, auto error) {
                    // The error is kept only as a flag, which lets a test compare the whole record
                    // in one step.
                    results.push_back(Value{{"type", type}, {"phone", phone}, {"zone", zone}, {"error", bool(error)}});
                });
        }
        drv.settle();
        auto entry = flowTopAs<RegViewController>();
        EXPECT_TRUE(entry) << drv.dumpTree();
        // A test that makes the zone list fail passes false here, because this wait would
        // otherwise run its 30 s and fail.
        if (entry && zonesCome) EXPECT_TRUE(drv.waitUntil([&] { return !entry->areaArray.empty(); }, 30s));
        return entry;
    }

    // Types the number, passes the binding check and confirms; returns the code screen.
    std::shared_ptr<VerifyViewController> requestCode(const std::string& phone) {
        // Expects an empty number field on the entry screen and zone 86, since the message
        // compared below has "+86" written into it.
        EXPECT_TRUE(drv.type("telField", phone));
        if (!drv.tap("nextButton")) return nullptr;
        // The alert comes only after the app server has answered the binding check. A refusal by
        // the zone rule is an alert too, and the title check tells the two apart.
        EXPECT_TRUE(drv.waitUntil([&] { return drv.visibleAlert().has_value(); }, 30s)) << drv.dumpTree();
        const auto alert = drv.visibleAlert();
        if (!alert) return nullptr;
        EXPECT_EQ(alert->title, t("surephonenumber"));
        EXPECT_EQ(alert->message, t("willsendthecodeto") + ":+86 " + phone);
        EXPECT_EQ(alert->buttons, (std::vector<std::string>{t("cancel"), t("sure")}));
        if (!drv.tapAlertButton(t("sure"))) return nullptr;
        EXPECT_TRUE(drv.waitUntil([&] { return flowTopAs<VerifyViewController>() != nullptr; }, 30s)) << drv.dumpTree();
        drv.settle();
        return flowTopAs<VerifyViewController>();
    }

    // One second of the clock at a time, as the countdown ticks.
    void tick(int seconds) {
        for (int i = 0; i < seconds; ++i) drv.advance(1);
    }

    // True means that the code was typed and sent off, not that it was right; the verdict comes as
    // an alert.
    bool submitCode(const std::string& code) {
        auto verify = flowTopAs<VerifyViewController>();
        if (!verify) return false;
        verify->verifyCodeField->setText("");
        return drv.type("verifyCodeField", code) && drv.tap("submit");
    }

    std::optional<ui::test::AlertSummary> waitForAlert() {
        // A timeout is not reported here. The caller gets an empty value and has to check it.
        drv.waitUntil([&] { return drv.visibleAlert().has_value(); }, 30s);
        return drv.visibleAlert();
    }

    // A failed check ends only this helper and not the calling test, so callers wait for a toast
    // or the main screen to learn the outcome.
    void signIn(const std::string& phone, const std::string& password) {
        drv.setRoot(ui::UIStoryboard::storyboardWithName("Login")->instantiateViewControllerWithIdentifier("Login"));
        auto login = drv.top<LoginViewController>();
        ASSERT_TRUE(login);
        login->userName->setText("");
        ASSERT_TRUE(drv.type("userName", phone));
        ASSERT_TRUE(drv.type("passWord", password));
        ASSERT_TRUE(drv.tap("loginBtn"));
    }

    // What the service sent to the phone, in order.
    static std::vector<Value> outboxOf(const std::string& phone) {
        // The outbox holds messages to all numbers, so filtering by phone keeps the counts
        // independent of other tests.
        std::vector<Value> out;
        for (const auto& sent : sms_->outbox())
            if (sent["phone"] == phone) out.push_back(sent);
        return out;
    }

    // One record for each call of the callback, so its size shows how often the opener was told.
    std::vector<Value> results;
};

// Walks the whole path once. The parts depend on each other: the countdown checks add up to one
// minute on the same screen, and the code read afterwards is the one finally sent with the new
// password.
TEST_F(Reset, ByTextMessageThenTheNewPasswordSignsInAndTheOldOneIsRefused) {
    const std::string phone = "13600136000";
    // Without this account the binding check would stop the flow at the first screen. Its password
    // is also the one that must fail at the end.
    ASSERT_TRUE(server_->createMember(phone, "oldpass1", kqtest::kTestStoreId));
    // Set before the flow opens, because both the zone shown and the country's name come from the
    // locale.
    platform::ScopedLocale locale("zh_CN");
    auto entry = openFlow();
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->areaCodeField->text(), "+86");
    EXPECT_EQ(entry->navigationItem()->title(), "重置密码");
    EXPECT_EQ(entry->defaultCountryName, "中国");  // the region's name in the device's language
    ASSERT_TRUE(drv.snapshot("reset_phone_entry"));
    EXPECT_TRUE(kqtest::looksLikeReference(drv.snapshots().back(), referenceDir()));
    EXPECT_GT(kqtest::readPngPixels(drv.snapshots().back()).nonUniformShare, 0.01);

    auto verify = requestCode(phone);
    ASSERT_TRUE(verify);
    // The app server sees only the binding check; the code itself is requested from the
    // text-message service.
    EXPECT_EQ(routes(), std::vector<std::string>{"phone_vos/get_binded"});
    // The whole form is compared, so nothing else may be in it. The reset request further down, in
    // contrast, carries "sign" and "encrypt".
    EXPECT_EQ(server_->requests()[0]["form"], (Value{{"store_id", kqtest::kTestStoreId}, {"username", phone}}));
    ASSERT_EQ(outboxOf(phone).size(), 1u);
    EXPECT_EQ(outboxOf(phone)[0]["method"], "text");
    EXPECT_EQ(outboxOf(phone)[0]["zone"], "86");
    // The SMS UI's busy indicator covers the screen for 3 s.
    EXPECT_EQ(drv.hud().value_or(ui::test::TimedText{}).text, t("sendingin"));
    // The flow returns to this screen after the reset, so its button has to be usable again.
    EXPECT_TRUE(entry->nextButton->isEnabled());

    // The countdown and the voice offer, on the clock.
    tick(1);
    // The label shows what is left of 60 s: 59 after the first second, and 30 after 1 + 28 + 1.
    EXPECT_EQ(verify->timeLabel->text(), t("timelablemsg") + "59" + t("second"));
    EXPECT_TRUE(verify->repeatSMSBtn->isHidden());
    tick(28);
    // At 29 s the offer is still hidden and at 30 s it shows, which pins the exact second.
    EXPECT_TRUE(verify->voiceCallButton->isHidden());
    tick(1);
    EXPECT_FALSE(verify->voiceCallButton->isHidden());
    EXPECT_FALSE(verify->voiceCallMsgLabel->isHidden());
    EXPECT_EQ(verify->timeLabel->text(), t("timelablemsg") + "30" + t("second"));
    ASSERT_TRUE(drv.snapshot("reset_verify"));
    EXPECT_TRUE(kqtest::looksLikeReference(drv.snapshots().back(), referenceDir()));
    EXPECT_GT(kqtest::readPngPixels(drv.snapshots().back()).nonUniformShare, 0.01);
    // This makes 59 s in all. The label has to last through its final "1", and only the 60th
    // second swaps it for the resend button.
    tick(29);
    EXPECT_EQ(verify->timeLabel->text(), t("timelablemsg") + "1" + t("second"));
    EXPECT_FALSE(verify->timeLabel->isHidden());
    tick(1);
    EXPECT_TRUE(verify->timeLabel->isHidden());
    EXPECT_FALSE(verify->repeatSMSBtn->isHidden());
    EXPECT_EQ(VerifyViewController::countdownCounter(), 60);
    // Further seconds must leave the counter as it is, which shows that nothing is still counting.
    tick(5);
    EXPECT_EQ(VerifyViewController::countdownCounter(), 60);  // the countdown has ended

    // Code errors: the length locally, a wrong code at the service.
    const std::string code = sms_->lastCode(phone);
    // The short and long codes below count as malformed only because a real code has four
    // characters.
    ASSERT_EQ(code.size(), 4u);
    // Picks a code that cannot be right by chance: "0000", or "1111" when the real one is "0000".
    const std::string wrong = code == "0000" ? "1111" : "0000";
    for (const char* shortCode : {"123", "12345"}) {
        ASSERT_TRUE(submitCode(shortCode));
        // No wait is needed, since the length is checked on the device before anything is sent.
        const auto alert = drv.visibleAlert();
        ASSERT_TRUE(alert);
        EXPECT_EQ(alert->title, t("notice"));
        EXPECT_EQ(alert->message, t("verifycodeformaterror"));
        ASSERT_TRUE(drv.tapAlertButton(t("sure")));
    }
    EXPECT_EQ(smsRequests("verify"), 0);
    // This uses up one try; the right code must still be accepted afterwards.
    ASSERT_TRUE(submitCode(wrong));
    auto alert = waitForAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title, t("verifycodeerrortitle"));
    EXPECT_EQ(alert->message, t("468description"));
    ASSERT_TRUE(drv.tapAlertButton(t("sure")));

    // The right code opens the new-password screen.
    ASSERT_TRUE(submitCode(code));
    alert = waitForAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title, t("verifycoderighttitle"));
    // The new-password screen opens only after this alert has been confirmed.
    ASSERT_TRUE(drv.tapAlertButton(t("sure")));
    ASSERT_TRUE(drv.waitUntil([&] { return flowTopAs<ForgetViewController>() != nullptr; }, 10s));
    auto forget = flowTopAs<ForgetViewController>();
    // The number is handed on from the earlier screens; the member does not type it again.
    EXPECT_EQ(forget->username(), phone);
    EXPECT_FALSE(forget->OKButton->isEnabled());
    ASSERT_TRUE(drv.snapshot("reset_new_password"));
    EXPECT_TRUE(kqtest::looksLikeReference(drv.snapshots().back(), referenceDir()));
    EXPECT_GT(kqtest::readPngPixels(drv.snapshots().back()).nonUniformShare, 0.01);

    // The pair "abc" and "abcd" is both too short and unequal and shows which check runs first.
    // Five equal characters fail on length, and the six of "newpas" pass below.
    struct Case {
        const char* first;
        const char* second;
        const char* toast;
    } cases[] = {
        {"abcdefg", "abcdefh", "两次输入密码不一致"},
        {"abc", "abcd", "两次输入密码不一致"},  // equality first
        {"abcde", "abcde", "密码长度必须大于6位"},
    };
    // Dropping the earlier binding request lets the empty log below prove that the refused forms
    // sent nothing.
    server_->clearRequests();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        forget->textField1->setText("");
        forget->textField2->setText("");
        ASSERT_TRUE(drv.type("textField1", c.first));
        ASSERT_TRUE(drv.pressReturn());  // on to the confirmation field
        ASSERT_TRUE(drv.type("textField2", c.second));
        ASSERT_TRUE(drv.tap("OKButton"));
        EXPECT_EQ(toastTexts(), std::vector<std::string>{c.toast});
        // Each round expects exactly one toast, so the last one has to be gone before the next
        // form is sent.
        clearToasts();
    }
    EXPECT_TRUE(server_->requests().empty());

    forget->textField1->setText("");
    forget->textField2->setText("");
    ASSERT_TRUE(drv.type("textField1", "newpas"));  // six characters pass
    ASSERT_TRUE(drv.type("textField2", "newpas"));
    ASSERT_TRUE(drv.tap("OKButton"));
    ASSERT_TRUE(drv.waitUntil([&] { return toastShown("重置成功"); }, 30s)) << drv.dumpTree();
    drv.settle();
    EXPECT_FALSE(drv.hud());
    // The same entry object is on top again, so both the code screen and the password screen have
    // been taken off.
    EXPECT_TRUE(flowTop() == entry);
    ASSERT_EQ(routes(), std::vector<std::string>{"login/reset_pwd"});
    const Value form = server_->requests()[0]["form"];
    EXPECT_EQ(form["membername"], phone);
    EXPECT_EQ(form["resetpwd"], "newpas");
    // The zone and the code travel with the password because the app server redeems the code
    // itself.
    EXPECT_EQ(form["zone"], "86");
    EXPECT_EQ(form["code"], code);
    EXPECT_TRUE(form.contains("sign") && form.contains("encrypt"));

    // Back closes the flow; the sign-in screen shows again.
    entry->clickLeftButton();  // the bar's back item of the flow's navigation controller
    drv.settle();
    // Closing runs over time, so the window is waited for and not read at once.
    ASSERT_TRUE(drv.waitUntil([&] { return SMSSDKUI::flowWindow() == nullptr; }, 10s));
    EXPECT_TRUE(drv.top<LoginViewController>());

    // The old password is refused, the new one signs in to both services.
    clearToasts();
    signIn(phone, "oldpass1");
    ASSERT_TRUE(drv.waitUntil([&] { return toastShown("用户名或密码错误"); }, 30s));
    clearToasts();
    signIn(phone, "newpas");
    ASSERT_TRUE(drv.waitUntil([&] { return showsMain(); }, 60s)) << drv.dumpTree();
}

// Opening directly with a method also records what the opener is told, which is checked at the
// end.
TEST_F(Reset, ByVoiceCallWithoutVoiceOfferAndAResendReplacesTheCode) {
    const std::string phone = "13600136001";
    ASSERT_TRUE(server_->createMember(phone, "oldpass1", kqtest::kTestStoreId));
    platform::ScopedLocale locale("zh_CN");
    auto entry = openFlow(platform::services::SMSGetCodeMethodVoice);
    ASSERT_TRUE(entry);
    auto verify = requestCode(phone);
    ASSERT_TRUE(verify);
    ASSERT_EQ(outboxOf(phone).size(), 1u);
    EXPECT_EQ(outboxOf(phone).back()["method"], "voice");
    const std::string first = sms_->lastCode(phone);
    // Well past the 30 s at which a text code gets its voice offer.
    tick(45);
    EXPECT_TRUE(verify->voiceCallButton->isHidden());  // never offered for a voice code

    // "wait" on the leave confirmation keeps the screen and its countdown.
    ASSERT_TRUE(drv.tap(t("back")));  // the code screen's own bar
    auto alert = drv.visibleAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title, t("notice"));
    EXPECT_EQ(alert->message, t("codedelaymsg"));
    ASSERT_TRUE(drv.tapAlertButton(t("wait")));
    // Together with the 45 s above this makes the full minute. The resend button shows on time
    // only if the leave confirmation neither stopped nor restarted the countdown.
    tick(15);
    EXPECT_FALSE(verify->repeatSMSBtn->isHidden());

    // Asking again sends a new code by text message; the first one is no longer good.
    ASSERT_TRUE(drv.tap("repeatSMSBtn"));
    alert = drv.visibleAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title, t("surephonenumber"));
    EXPECT_EQ(alert->message, t("cannotgetsmsmsg") + ":" + phone);
    ASSERT_TRUE(drv.tapAlertButton(t("sure")));
    // The second message is awaited because the code read below must be the new one.
    ASSERT_TRUE(drv.waitUntil([&] { return outboxOf(phone).size() == 2; }, 30s));
    EXPECT_EQ(outboxOf(phone).back()["method"], "text");
    drv.settle();
    // A resend that works shows no alert; an alert here would be the send error.
    EXPECT_FALSE(drv.visibleAlert());
    const std::string second = sms_->lastCode(phone);
    // Two random codes can be equal, and then the first one would rightly be accepted, so this
    // part is skipped.
    if (first != second) {
        ASSERT_TRUE(submitCode(first));
        alert = waitForAlert();
        ASSERT_TRUE(alert);
        EXPECT_EQ(alert->message, t("468description"));
        ASSERT_TRUE(drv.tapAlertButton(t("sure")));
    }
    ASSERT_TRUE(submitCode(second));
    alert = waitForAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title, t("verifycoderighttitle"));
    ASSERT_TRUE(drv.tapAlertButton(t("sure")));
    ASSERT_TRUE(drv.waitUntil([&] { return flowTopAs<ForgetViewController>() != nullptr; }, 10s));
    ASSERT_TRUE(drv.type("textField1", "voicepass"));
    ASSERT_TRUE(drv.type("textField2", "voicepass"));
    ASSERT_TRUE(drv.tap("OKButton"));
    ASSERT_TRUE(drv.waitUntil([&] { return toastShown("重置成功"); }, 30s));
    drv.settle();
    // After the reset the flow is back at its start but still open; leaving it is a separate step.
    EXPECT_TRUE(flowTop() == entry);

    // Leaving: the opener hears type 2 with the phone and zone, and the flow closes.
    entry->clickLeftButton();
    drv.settle();
    ASSERT_TRUE(drv.waitUntil([&] { return SMSSDKUI::flowWindow() == nullptr; }, 10s));
    // Exactly one call: the opener is not told when the password changes and again when the flow
    // closes.
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0], (Value{{"type", 2}, {"phone", phone}, {"zone", "86"}, {"error", false}}));
}

// The voice call offered at 30 s, a failing resend, and a code voided by wrong tries.
TEST_F(Reset, VoiceOfferSendErrorsAndTooManyWrongCodes) {
    const std::string phone = "13600136004";
    ASSERT_TRUE(server_->createMember(phone, "oldpass1", kqtest::kTestStoreId));
    platform::ScopedLocale locale("zh_CN");
    ASSERT_TRUE(openFlow());
    auto verify = requestCode(phone);
    ASSERT_TRUE(verify);
    // The voice button cannot be tapped earlier, since it stays hidden for the first 30 s.
    tick(30);
    ASSERT_TRUE(drv.tap("voiceCallButton"));
    auto alert = drv.visibleAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title, t("verificationByVoiceCallConfirm"));
    EXPECT_EQ(alert->message, t("willsendthecodeto") + ": +86 " + phone);
    // The buttons stand in the reverse order of the number confirmation, where cancel comes first.
    EXPECT_EQ(alert->buttons, (std::vector<std::string>{t("sure"), t("cancel")}));
    ASSERT_TRUE(drv.tapAlertButton(t("cancel")));
    // Cancelling sends nothing, so the count is still the single text message from the start.
    EXPECT_EQ(outboxOf(phone).size(), 1u);
    ASSERT_TRUE(drv.tap("voiceCallButton"));
    ASSERT_TRUE(drv.tapAlertButton(t("sure")));
    ASSERT_TRUE(drv.waitUntil([&] { return outboxOf(phone).size() == 2; }, 30s));
    EXPECT_EQ(outboxOf(phone).back()["method"], "voice");

    // The service refuses a further code: the send-error alert with the code's text.
    ASSERT_TRUE(sms_->setFault("code", peers::SmsService::kErrorTooManyCodes));
    ASSERT_TRUE(drv.tap("voiceCallButton"));
    ASSERT_TRUE(drv.tapAlertButton(t("sure")));
    alert = waitForAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title, t("codesenderrtitle"));
    // The text is looked up by the service's error code, here 477; the other refusals use keys of
    // the same form.
    EXPECT_EQ(alert->message, t("477description"));
    ASSERT_TRUE(drv.tapAlertButton(t("sure")));
    sms_->clearFaults();

    // Wrong codes void the code: then even the right one is refused.
    const std::string code = sms_->lastCode(phone);
    const std::string wrong = code == "0000" ? "1111" : "0000";
    // Each of the allowed tries must still answer "wrong code". Only the submission after them,
    // although it is right, gets the different text for a code that is no longer valid.
    for (int i = 0; i < peers::SmsService::kMaxTries; ++i) {
        ASSERT_TRUE(submitCode(wrong));
        alert = waitForAlert();
        ASSERT_TRUE(alert);
        EXPECT_EQ(alert->message, t("468description"));
        ASSERT_TRUE(drv.tapAlertButton(t("sure")));
    }
    ASSERT_TRUE(submitCode(code));
    alert = waitForAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title, t("verifycodeerrortitle"));
    EXPECT_EQ(alert->message, t("467description"));
    ASSERT_TRUE(drv.tapAlertButton(t("sure")));
    // The refused code leaves the member on the code screen.
    EXPECT_FALSE(flowTopAs<ForgetViewController>());
}

// The leave confirmation's "back" closes the code screen and stops its timers.
TEST_F(Reset, LeavingTheCodeScreenStopsItsTimers) {
    const std::string phone = "13600136002";
    ASSERT_TRUE(server_->createMember(phone, "oldpass1", kqtest::kTestStoreId));
    platform::ScopedLocale locale("zh_CN");
    auto entry = openFlow();
    ASSERT_TRUE(entry);
    auto verify = requestCode(phone);
    ASSERT_TRUE(verify);
    tick(10);
    entry.reset();
    // This only brings up the confirmation; the screen goes when "back" is chosen there.
    verify->clickLeftButton();
    ASSERT_TRUE(drv.tapAlertButton(t("back")));
    drv.settle();
    EXPECT_TRUE(flowTopAs<RegViewController>());
    // The counter is static and can be read after the screen has gone. Reading it after leaving
    // and again 5 s later shows whether a timer still runs.
    const int counter = VerifyViewController::countdownCounter();
    tick(5);
    EXPECT_EQ(VerifyViewController::countdownCounter(), counter);
    // The weak pointer does not keep the screen alive. If a timer or callback still held the
    // screen, it would not expire after the test drops its own pointer.
    std::weak_ptr<VerifyViewController> gone = verify;
    verify.reset();
    drv.settle();
    EXPECT_TRUE(gone.expired());
}

// What the app server does with a reset: only a signed request with the right code of the
// phone changes anything, and a code is good for one reset.
TEST_F(Reset, TheServerRedeemsTheCodeBeforeItChangesThePassword) {
    // The flow serves only to have a real code sent. The resets then go straight to the server, so
    // none of the screens' own checks stand in the way.
    const std::string phone = "13600136003";
    ASSERT_TRUE(server_->createMember(phone, "oldpass1", kqtest::kTestStoreId));
    platform::ScopedLocale locale("zh_CN");
    auto entry = openFlow();
    ASSERT_TRUE(entry);
    ASSERT_TRUE(requestCode(phone));
    const std::string code = sms_->lastCode(phone);
    const std::string wrong = code == "0000" ? "1111" : "0000";

    // Turns the asynchronous call into a plain one by running the app until the answer arrives. A
    // missing answer becomes a null value, which equals none of the expected texts.
    const auto reset = [&](const std::string& zone, const std::string& c, const std::string& pw) {
        std::optional<Value> answer;
        bool done = false;
        RequestManager::shareInstance()->resetPassword(phone, pw, zone, c, [&](const std::optional<Value>& r) {
            answer = r;
            done = true;
        });
        EXPECT_TRUE(drv.waitUntil([&] { return done; }, 30s));
        return answer.value_or(Value());
    };
    // Tells which password is in force now, without going through the sign-in screen.
    const auto signsIn = [&](const std::string& pw) {
        std::optional<Value> answer;
        bool done = false;
        RequestManager::shareInstance()->login(phone, pw, [&](const std::optional<Value>& r) {
            answer = r;
            done = true;
        });
        EXPECT_TRUE(drv.waitUntil([&] { return done; }, 30s));
        return answer && answer->value("result", "") == "ok";
    };

    // Three refusals: a wrong code, the right code under another zone, and no code, which has a
    // text of its own. None of them may use up the code, as the valid reset further down still
    // needs it.
    EXPECT_EQ(reset("86", wrong, "changed1")["datas"]["errorText"], "验证码错误或已失效");
    EXPECT_EQ(reset("852", code, "changed1")["datas"]["errorText"], "验证码错误或已失效");
    EXPECT_EQ(reset("86", "", "changed1")["datas"]["errorText"], "请输入验证码");
    // A refusal must also leave the old password working, which an error text alone would not
    // prove.
    EXPECT_TRUE(signsIn("oldpass1"));

    // Not signed: refused whatever it carries.
    bool done = false;
    std::optional<std::string> text;
    // Posted directly, without "sign" and "encrypt" but with the right phone, zone and code, so
    // the missing signature is what is left for the server to refuse.
    DownloadManager::post(DownloadManager::addressOf(DownloadManager::kMainEntryPoint, "login", "reset_pwd"),
                          DownloadManager::formBody(Value{{"membername", phone},
                                                          {"resetpwd", "changed1"},
                                                          {"storeid", kqtest::kTestStoreId},
                                                          {"zone", "86"},
                                                          {"code", code}}),
                          [&](const DownloadReply& r) {
                              text = r.text;
                              done = true;
                          });
    ASSERT_TRUE(drv.waitUntil([&] { return done; }, 30s));
    ASSERT_TRUE(text);
    // A reply that is not JSON becomes a null value and fails this check too.
    EXPECT_EQ(platform::parseJSON(*text).value_or(Value())["result"], "fail");
    EXPECT_TRUE(signsIn("oldpass1"));

    // Works although four attempts came before it, so neither the refusals nor the unsigned
    // request spent the code.
    EXPECT_EQ(reset("86", code, "changed1")["result"], "ok");
    EXPECT_TRUE(signsIn("changed1"));
    EXPECT_FALSE(signsIn("oldpass1"));
    // Used up: the same code cannot reset again.
    EXPECT_EQ(reset("86", code, "changed2")["datas"]["errorText"], "验证码错误或已失效");
    // The second reset was refused with another password, and the one from the first must still
    // hold.
    EXPECT_TRUE(signsIn("changed1"));
}

// Goes through the checks in the order the screen makes them: binding first, then the zone rule,
// then the confirmation, and last the service's own refusal.
TEST_F(Reset, BindingCheckZoneRuleAndCodeRequestErrors) {
    platform::ScopedLocale locale("zh_CN");
    auto entry = openFlow();
    ASSERT_TRUE(entry);

    // Not bound: the server's top-level text.
    ASSERT_TRUE(drv.type("telField", "13500135999"));
    ASSERT_TRUE(drv.tap("nextButton"));
    ASSERT_TRUE(drv.waitUntil([&] { return !drv.toasts().empty(); }, 30s));
    EXPECT_EQ(toastTexts(), std::vector<std::string>{"该手机号未绑定账号"});
    clearToasts();
    // No answer from the server.
    ASSERT_TRUE(server_->setFault("phone_vos", "get_binded", "status500"));
    // The number is still in the field, so tapping again repeats the binding check for it.
    ASSERT_TRUE(drv.tap("nextButton"));
    ASSERT_TRUE(drv.waitUntil([&] { return !drv.toasts().empty(); }, 30s));
    EXPECT_EQ(toastTexts(), std::vector<std::string>{"请稍后再试"});
    clearToasts();
    server_->clearFaults();

    // A bound number that the zone's rule refuses.
    ASSERT_TRUE(server_->createMember("12345678901", "oldpass1", kqtest::kTestStoreId));
    entry->telField->setText("");
    ASSERT_TRUE(drv.type("telField", "12345678901"));
    ASSERT_TRUE(drv.tap("nextButton"));
    auto alert = waitForAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title, t("notice"));
    EXPECT_EQ(alert->message, t("errorphonenumber"));
    EXPECT_EQ(alert->buttons, std::vector<std::string>{t("sure")});
    ASSERT_TRUE(drv.tapAlertButton(t("sure")));
    EXPECT_TRUE(outboxOf("12345678901").empty());

    // Without a zone list the 11 characters pass; the service then refuses the number.
    entry->areaArray = Value::array();
    ASSERT_TRUE(drv.tap("nextButton"));
    alert = waitForAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title, t("surephonenumber"));
    // Cancel sends nothing.
    ASSERT_TRUE(drv.tapAlertButton(t("cancel")));
    // The binding check has passed by now, so this shows that no code is requested before the
    // member agrees.
    EXPECT_EQ(smsRequests("code"), 0);
    EXPECT_TRUE(entry->nextButton->isEnabled());
    ASSERT_TRUE(drv.tap("nextButton"));
    ASSERT_TRUE(waitForAlert());
    ASSERT_TRUE(drv.tapAlertButton(t("sure")));
    // Waits for both, because the request is logged before its answer can show as an alert.
    ASSERT_TRUE(drv.waitUntil([&] { return smsRequests("code") == 1 && drv.visibleAlert().has_value(); }, 30s));
    alert = drv.visibleAlert();
    EXPECT_EQ(alert->title, t("codesenderrtitle"));
    EXPECT_EQ(alert->message, t("457description"));
    ASSERT_TRUE(drv.tapAlertButton(t("sure")));
    // After a failed request the member stays on this screen and can try again.
    EXPECT_TRUE(entry->nextButton->isEnabled());
    EXPECT_FALSE(flowTopAs<VerifyViewController>());
}

TEST_F(Reset, ZoneListIsFetchedOncePerCalendarDay) {
    platform::ScopedLocale locale("zh_CN");
    ASSERT_TRUE(openFlow());
    EXPECT_EQ(smsRequests("zones"), 1);
    // The stored copy is what the next opening on the same day has to use.
    const auto cached = platform::services::SMSSDK::cacheObject(RegViewController::kZoneCacheKey);
    ASSERT_TRUE(cached && cached->is_array() && !cached->empty());
    EXPECT_EQ((*cached)[0], (Value{{"zone", "86"}, {"rule", R"(^0{0,1}(13[0-9]|15[3-9]|15[0-2]|18[0-9]|17[5-8]|145|147)[0-9]{8}$)"}}));
    SMSSDKUI::discardFlow();

    auto again = openFlow();
    ASSERT_TRUE(again);
    // The count stays at 1 while the list is filled, so it came from the cache.
    EXPECT_EQ(smsRequests("zones"), 1);
    EXPECT_EQ(again->areaArray, *cached);
    SMSSDKUI::discardFlow();

    // The clock starts at the real time of day, so only a full day is sure to land on the next
    // date. A few hours would cross midnight in some runs and not in others.
    drv.advance(24 * 3600);
    ASSERT_TRUE(openFlow());
    EXPECT_EQ(smsRequests("zones"), 2);
    SMSSDKUI::discardFlow();

    // A failing zone list leaves the list empty; the country list then shows the local one,
    // and a pick sets the zone.
    ASSERT_TRUE(sms_->setFault("zones", 500));
    // Moves to another date again, since on the same day the cached list would hide the fault.
    drv.advance(24 * 3600);
    auto entry = openFlow(std::nullopt, false);
    ASSERT_TRUE(entry);
    // The third request shows that the screen did ask again; an empty list alone could also mean
    // that it never tried.
    ASSERT_TRUE(drv.waitUntil([&] { return smsRequests("zones") == 3; }, 30s));
    // The list from the day before is not used in place of the failed one.
    EXPECT_TRUE(entry->areaArray.empty());
    ASSERT_TRUE(drv.selectRow(entry->tableView, ui::NSIndexPath{0, 0}));
    drv.settle();
    auto list = flowTopAs<ui::SMSSDKCountryListViewController>();
    ASSERT_TRUE(list);
    // Opening the country list fills the entry screen's own list as well, so the two show the same
    // data.
    EXPECT_EQ(entry->areaArray, SMSSDKUI::localCountryList());
    // Confirms that the second entry is 852 before row 1 is picked below.
    EXPECT_EQ(list->areaArray()[1]["zone"], "852");
    ASSERT_TRUE(drv.selectRow(list->tableView(), ui::NSIndexPath{0, 1}));
    drv.settle();
    EXPECT_TRUE(flowTop() == entry);
    EXPECT_EQ(entry->areaCodeField->text(), "+852");
    const auto rows = drv.rows(entry->tableView);
    ASSERT_EQ(rows.size(), 1u);
    auto texts = rows[0].texts;
    // Both sides are sorted, so the check does not depend on the order in which the row's labels
    // are listed.
    std::sort(texts.begin(), texts.end());
    auto expected = std::vector<std::string>{t("countrylable"), "中国香港"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(texts, expected);
}

}  // namespace
