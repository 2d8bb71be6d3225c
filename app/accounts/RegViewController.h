#pragma once
// The password reset's phone-entry screen: the calling-code zone of the member's country
// (the device region's, changeable through the country list), the phone number, the app
// server's binding check ("phone_vos" "get_binded" of the "phoneapi" entry), the zone's number
// rule, a confirmation, and the code request of the SMS client (text message or voice call);
// a code on its way opens VerifyViewController. The zone list of the SMS client is fetched at
// most once per calendar day and kept in its data cache. Lives in the flow window of the SMS
// UI layer (opened with showVerificationCodeViewWithMethod). Main thread.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/Value.h"
#include "platform/services/SMSSDK.h"
#include "platform/ui/UIAlertView.h"
#include "platform/ui/UITableView.h"
#include "platform/ui/UITextField.h"
#include "platform/ui/UIViewController.h"
#include "platform/ui/packages/SMSSDKUI.h"

class AppSession;

namespace ui {
class UIButton;
}

class RegViewController : public ui::UIViewController,
                          public ui::UITableViewDataSource,
                          public ui::UITableViewDelegate,
                          public ui::UITextFieldDelegate,
                          public ui::UIAlertViewDelegate,
                          public ui::SMSSDKCountryListDelegate {
public:
    using VerificationResult = ui::SMSSDKUI::Result;

    static constexpr const char* kSaveDateKey = "saveDate";
    static constexpr const char* kZoneCacheKey = "countryCodeArray";
    static constexpr double kToastSeconds = 2;

    // Opens the reset flow in its own window with the code method (0 text message, 1 voice
    // call); `result` hears how it ended.
    static void showVerificationCodeViewWithMethod(std::shared_ptr<AppSession> session, int method,
                                                   VerificationResult result);

    // Region code -> calling code (digits, no "+"); the ITU-T E.164 codes.
    static const std::map<std::string, std::string>& zoneTable();
    // The region of a locale identifier ("zh_CN" -> "CN"), "" when it has none.
    static std::string regionOfLocale(const std::string& identifier);
    // Whether the number passes the zone's check: the first entry of the list with that zone
    // must match it as a whole, else (no entry, an empty list, a rule that does not compile) it
    // must have 11 characters.
    static bool phoneNumberFitsZone(const std::string& phone, const std::string& zone, const platform::Value& zones);

    explicit RegViewController(std::shared_ptr<AppSession> session) : session_(std::move(session)) {}

    std::shared_ptr<ui::UITextField> areaCodeField;
    std::shared_ptr<ui::UITextField> telField;
    std::shared_ptr<ui::UITableView> tableView;
    std::shared_ptr<ui::UIButton> nextButton;
    platform::Value areaArray = platform::Value::array();
    int getCodeMethod = 0;
    VerificationResult verificationCodeResult;
    // {"name", "zone"} once the member picked a country.
    std::optional<platform::Value> chosenCountry;
    std::string defaultCode, defaultCountryName;

    void viewDidLoad() override;
    void touchesBegan(const ui::UITouchSet& touches, const std::shared_ptr<ui::UIEvent>& event) override;

    void setTheLocalAreaCode();
    void nextStep();
    void phoneNumberValidation();
    void getVerificationCodeByMethod(int method, const std::string& phone, const std::string& zone);
    void getVerificationCodeResultHandler(const std::string& phone, const std::string& zone,
                                          const std::shared_ptr<platform::services::SMSSDKError>& error);
    void clickLeftButton();

    long tableViewNumberOfRowsInSection(const Table&, long) override { return 1; }
    std::shared_ptr<ui::UITableViewCell> tableViewCellForRowAtIndexPath(const Table&, const ui::NSIndexPath&) override;
    void tableViewDidSelectRowAtIndexPath(const Table&, const ui::NSIndexPath&) override;
    void countryChosen(const platform::Value& country) override;
    void textFieldDidBeginEditing(const Field& field) override;
    std::optional<bool> textFieldShouldEndEditing(const Field&) override { return true; }
    void alertViewClickedButtonAtIndex(const Alert& alert, long index) override;

private:
    void loadZones();
    std::shared_ptr<AppSession> session_;
    std::string zoneText() const;
    void showToast(const std::string& text);
    void showAlert(const std::string& title, const std::string& message);
};
