#include "phone/QQCallPlacing.h"

#include "phone/QQCallBackViewController.h"
#include "platform/Clock.h"
#include "platform/foundation/UTF16.h"
#include "platform/ui/UIAlertAction.h"
#include "platform/ui/UIAlertController.h"
#include "platform/ui/UIApplication.h"
#include "session/AppSession.h"
#include "session/DatabaseManager.h"
#include "session/QQCallHistoryModel.h"

using namespace ui;

bool qualifiesForCallBack(const std::string& number) {
    const std::size_t length = platform::utf16Length(number);
    if (number.rfind("1", 0) == 0) return length == 11;
    if (number.rfind("0", 0) == 0) return length == 11 || length == 12;
    return false;
}

void placeNumber(UIViewController& caller, const std::shared_ptr<AppSession>& session, const QQPlacedNumber& number) {
    if (qualifiesForCallBack(number.test)) {
        auto screen = makeController<QQCallBackViewController>(session);
        std::weak_ptr<QQCallBackViewController> weak = screen;
        const std::string request = number.request;
        caller.presentViewController(screen, true, [weak, request] {
            if (auto s = weak.lock()) s->sendCallBackRequestWithNumber(request);
        });
        session->database()->insertCallHistoryWithModel(QQCallHistoryModel::callRecord(
            number.recordName, number.recordPhone, platform::Clock::current()->secondsSince1970()));
        return;
    }
    const std::string dialler = number.dialler;
    auto alert = UIAlertController::alertControllerWithTitle("提示", "是否使用本机呼叫：" + dialler + " ?",
                                                             UIAlertControllerStyleAlert);
    alert->addAction(UIAlertAction::actionWithTitle("呼叫", UIAlertActionStyleDefault,
                                                    [dialler](const std::shared_ptr<UIAlertAction>&) {
                                                        if (auto app = UIApplication::sharedApplication())
                                                            app->openURL("tel://" + dialler);
                                                    }));
    alert->addAction(UIAlertAction::actionWithTitle("取消", UIAlertActionStyleCancel, nullptr));
    caller.presentViewController(alert, true);
}
