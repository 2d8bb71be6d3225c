#pragma once
// Placing a number, as the dialer, the call history and the contacts screen do: a number of
// the call-back forms ("1" and 11 characters, or "0" and 11 or 12; characters counted as the
// phone counts them, UTF-16 units) goes to the call-back screen, presented from the calling
// screen, and leaves a call-history row; any other number is offered to the phone's dialler
// ("tel://"; a number a URL cannot carry opens nothing), with no row. Main thread.
#include <memory>
#include <optional>
#include <vector>
#include <string>

#include "phone/QQContactModel.h"
#include "platform/ui/UIViewController.h"

class AppSession;

// The four values a calling screen supplies.
struct QQPlacedNumber {
    std::string test;         // the number to test
    std::string request;      // the number for the call-back request
    std::string recordName;   // the call-history row's name and phone number
    std::string recordPhone;
    std::string dialler;      // the number for the phone's dialler
    // The dialer's call key: the row is built and written on a global queue, named after the
    // last of these contacts (taken on main when the key was pressed) whose cleaned number is
    // the tested one, else by recordName and recordPhone.
    std::optional<std::vector<QQContactModel>> recordFromContacts;
};

bool qualifiesForCallBack(const std::string& number);
void placeNumber(ui::UIViewController& caller, const std::shared_ptr<AppSession>& session, const QQPlacedNumber& number);
