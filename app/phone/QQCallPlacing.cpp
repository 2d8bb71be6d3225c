/*
 * Decides how a number is placed and carries it out. qualifiesForCallBack looks at the first
 * character and the length; placeNumber then either presents the call-back screen and writes a
 * history row, or asks in an alert whether to hand the number to the phone's dialler. Nothing here
 * waits for the server's answer, so the row records the attempt, not its success. The tested,
 * requested, recorded and dialled texts are separate values and may differ.
 */
#include "phone/QQCallPlacing.h"

#include <cctype>

#include "phone/QQCallBackViewController.h"
#include "base/NSString+AdditionToPinyin.h"
#include "platform/Clock.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/UTF16.h"
#include "platform/ui/UIAlertAction.h"
#include "platform/ui/UIAlertController.h"
#include "platform/ui/UIApplication.h"
#include "session/AppSession.h"
#include "session/DatabaseManager.h"
#include "session/QQCallHistoryModel.h"

using namespace ui;

namespace {

// The characters a URL carries as they are (RFC 3986), and escapes "%XX"; anything else (a
// blank, a Chinese character) makes no URL, as the phone's URL parser refuses it.
bool urlCanCarry(const std::string& text) {
    static const std::string kAllowed =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~:/?#[]@!$&'()*+,;=";
    const auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%') {
            // The length test comes first, so neither hex read can pass the end: "%4" has size 2
            // and stops at 0 + 2 >= 2, while "%41" has size 3 and goes on to its digits.
            if (i + 2 >= text.size() || !hex(text[i + 1]) || !hex(text[i + 2])) return false;
            i += 2;
        } else if (kAllowed.find(text[i]) == std::string::npos) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool qualifiesForCallBack(const std::string& number) {
    const std::size_t length = platform::utf16Length(number);
    // The first character picks the rule, and what follows is not checked to be digits. An empty
    // number matches neither prefix and gives false.
    if (number.rfind("1", 0) == 0) return length == 11;
    if (number.rfind("0", 0) == 0) return length == 11 || length == 12;
    return false;
}

void placeNumber(UIViewController& caller, const std::shared_ptr<AppSession>& session, const QQPlacedNumber& number) {
    if (qualifiesForCallBack(number.test)) {
        auto screen = makeController<QQCallBackViewController>(session);
        std::weak_ptr<QQCallBackViewController> weak = screen;
        const std::string request = number.request;
        // The request waits until the screen is up. The closure holds its own copy of the number,
        // as the caller's struct may be a temporary, and a weak pointer, so a screen already gone
        // sends nothing.
        caller.presentViewController(screen, true, [weak, request] {
            if (auto s = weak.lock()) s->sendCallBackRequestWithNumber(request);
        });
        const double now = platform::Clock::current()->secondsSince1970();
        auto database = session->database();
        if (!number.recordFromContacts) {
            database->insertCallHistoryWithModel(QQCallHistoryModel::callRecord(number.recordName, number.recordPhone, now));
            return;
        }
        // Cleaning the contacts' numbers one by one is kept off main. The closure has copies of
        // what it needs, with the time taken above, so the row keeps the moment of the press
        // however late the queue runs it.
        platform::DispatchQueue::global()->async(
            [database, number, now] {
                std::string name = number.recordName, phone = number.recordPhone;
                for (const auto& c : *number.recordFromContacts)
                    if (QQFilterPhoneNumber(c.phoneNumber.value_or("")) == number.test) {
                        name = c.name.value_or("");
                        phone = c.phoneNumber.value_or("");
                    }
                database->insertCallHistoryWithModel(QQCallHistoryModel::callRecord(name, phone, now));
            });
        return;
    }
    const std::string dialler = number.dialler;
    auto alert = UIAlertController::alertControllerWithTitle("提示", "是否使用本机呼叫：" + dialler + " ?",
                                                             UIAlertControllerStyleAlert);
    alert->addAction(UIAlertAction::actionWithTitle("呼叫", UIAlertActionStyleDefault,
                                                    [dialler](const std::shared_ptr<UIAlertAction>&) {
                                                        if (!urlCanCarry(dialler)) return;
                                                        if (auto app = UIApplication::sharedApplication())
                                                            app->openURL("tel://" + dialler);
                                                    }));
    alert->addAction(UIAlertAction::actionWithTitle("取消", UIAlertActionStyleCancel, nullptr));
    caller.presentViewController(alert, true);
}
