/*
 * Takes a country code and a phone number and has the SMS service send a verification code to it.
 * A tap on the button runs nextStep, which asks the app server first; phoneNumberValidation then
 * checks the format and asks the user to confirm, and the alert's answer starts the request for
 * the code. When the code is on its way, VerifyViewController is presented. The zone list in
 * areaArray comes from the day's cache, the SMS service or the built-in country list, and serves
 * both the country picker and the format check.
 */
#include "accounts/RegViewController.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <regex>

#include "accounts/VerifyViewController.h"
#include "platform/foundation/UTF16.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/i18n/Date.h"
#include "platform/i18n/DateFormatter.h"
#include "platform/i18n/Locale.h"
#include "platform/ui/UIBarButtonItem.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UIFont.h"
#include "platform/ui/UIImage.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UINavigationBar.h"
#include "platform/ui/UINavigationItem.h"
#include "platform/ui/UIWindow.h"
#include "platform/ui/packages/Toast.h"
#include "base/AppSettings.h"
#include "api/AccountClient.h"
#include "api/AppClients.h"
#include "session/AppSession.h"

using platform::Value;
using platform::services::SMSSDK;
using ui::SMSSDKUI;

namespace {

std::string entryText(const char* key) { return SMSSDKUI::text(key); }

// The year comes first and each part has a fixed width, so two such texts compare in date order as
// plain strings: month "09" sorts before "10". loadZones relies on this.
std::string entryToday() {
    platform::DateFormatter formatter;
    formatter.setDateFormat("yyyy-MM-dd");
    return formatter.stringFromDate(platform::Date::now());
}

// Checks the shape and not the calendar: ten characters, dashes at positions 4 and 7, and
// otherwise just digits or dashes. It guards the string comparison in loadZones, where a saved
// text such as "x" would sort after any day and make the cache look fresh.
bool entryWellFormedDay(const std::string& day) {
    return day.size() == 10 && day[4] == '-' && day[7] == '-' &&
           std::all_of(day.begin(), day.end(), [](char c) { return c == '-' || (c >= '0' && c <= '9'); });
}

// The parent holds the line once it is added, so callers may ignore the result.
std::shared_ptr<ui::UIView> entryLine(const std::shared_ptr<ui::UIView>& parent, ui::CGRect frame) {
    auto view = ui::UIView::initWithFrame(frame);
    view->setBackgroundColor(ui::UIColor::lightGrayColor());
    parent->addSubview(view);
    return view;
}

}  // namespace

// Maps two-letter upper-case region codes to calling codes without the plus sign. Several regions
// can share a code, as AU, CX and CC share "61", so a region cannot be found from its code. The
// map is built on the first call and deliberately never freed, which keeps the returned reference
// valid until the process ends, even while other static objects are being destroyed.
const std::map<std::string, std::string>& RegViewController::zoneTable() {
    // ITU-T E.164 calling codes; the regions of the North American Numbering Plan have "1".
    static const auto* table = new std::map<std::string, std::string>{
        {"IL", "972"}, {"AF", "93"},  {"AL", "355"}, {"DZ", "213"}, {"AS", "1"},   {"AD", "376"}, {"AO", "244"},
        {"AI", "1"},   {"AG", "1"},   {"AR", "54"},  {"AM", "374"}, {"AW", "297"}, {"AU", "61"},  {"AT", "43"},
        {"AZ", "994"}, {"BS", "1"},   {"BH", "973"}, {"BD", "880"}, {"BB", "1"},   {"BY", "375"}, {"BE", "32"},
        {"BZ", "501"}, {"BJ", "229"}, {"BM", "1"},   {"BT", "975"}, {"BA", "387"}, {"BW", "267"}, {"BR", "55"},
        {"IO", "246"}, {"BG", "359"}, {"BF", "226"}, {"BI", "257"}, {"KH", "855"}, {"CM", "237"}, {"CA", "1"},
        {"CV", "238"}, {"KY", "1"},   {"CF", "236"}, {"TD", "235"}, {"CL", "56"},  {"CN", "86"},  {"CX", "61"},
        {"CO", "57"},  {"KM", "269"}, {"CG", "242"}, {"CK", "682"}, {"CR", "506"}, {"HR", "385"}, {"CU", "53"},
        {"CY", "357"}, {"CZ", "420"}, {"DK", "45"},  {"DJ", "253"}, {"DM", "1"},   {"DO", "1"},   {"EC", "593"},
        {"EG", "20"},  {"SV", "503"}, {"GQ", "240"}, {"ER", "291"}, {"EE", "372"}, {"ET", "251"}, {"FO", "298"},
        {"FJ", "679"}, {"FI", "358"}, {"FR", "33"},  {"GF", "594"}, {"PF", "689"}, {"GA", "241"}, {"GM", "220"},
        {"GE", "995"}, {"DE", "49"},  {"GH", "233"}, {"GI", "350"}, {"GR", "30"},  {"GL", "299"}, {"GD", "1"},
        {"GP", "590"}, {"GU", "1"},   {"GT", "502"}, {"GN", "224"}, {"GW", "245"}, {"GY", "592"}, {"HT", "509"},
        {"HN", "504"}, {"HU", "36"},  {"IS", "354"}, {"IN", "91"},  {"ID", "62"},  {"IQ", "964"}, {"IE", "353"},
        {"IT", "39"},  {"JM", "1"},   {"JP", "81"},  {"JO", "962"}, {"KZ", "7"},   {"KE", "254"}, {"KI", "686"},
        {"KW", "965"}, {"KG", "996"}, {"LV", "371"}, {"LB", "961"}, {"LS", "266"}, {"LR", "231"}, {"LI", "423"},
        {"LT", "370"}, {"LU", "352"}, {"MG", "261"}, {"MW", "265"}, {"MY", "60"},  {"MV", "960"}, {"ML", "223"},
        {"MT", "356"}, {"MH", "692"}, {"MQ", "596"}, {"MR", "222"}, {"MU", "230"}, {"YT", "262"}, {"MX", "52"},
        {"MC", "377"}, {"MN", "976"}, {"ME", "382"}, {"MS", "1"},   {"MA", "212"}, {"MM", "95"},  {"NA", "264"},
        {"NR", "674"}, {"NP", "977"}, {"NL", "31"},  {"AN", "599"}, {"NC", "687"}, {"NZ", "64"},  {"NI", "505"},
        {"NE", "227"}, {"NG", "234"}, {"NU", "683"}, {"NF", "672"}, {"MP", "1"},   {"NO", "47"},  {"OM", "968"},
        {"PK", "92"},  {"PW", "680"}, {"PA", "507"}, {"PG", "675"}, {"PY", "595"}, {"PE", "51"},  {"PH", "63"},
        {"PL", "48"},  {"PT", "351"}, {"PR", "1"},   {"QA", "974"}, {"RO", "40"},  {"RW", "250"}, {"WS", "685"},
        {"SM", "378"}, {"SA", "966"}, {"SN", "221"}, {"RS", "381"}, {"SC", "248"}, {"SL", "232"}, {"SG", "65"},
        {"SK", "421"}, {"SI", "386"}, {"SB", "677"}, {"ZA", "27"},  {"GS", "500"}, {"ES", "34"},  {"LK", "94"},
        {"SD", "249"}, {"SR", "597"}, {"SZ", "268"}, {"SE", "46"},  {"CH", "41"},  {"TJ", "992"}, {"TH", "66"},
        {"TG", "228"}, {"TK", "690"}, {"TO", "676"}, {"TT", "1"},   {"TN", "216"}, {"TR", "90"},  {"TM", "993"},
        {"TC", "1"},   {"TV", "688"}, {"UG", "256"}, {"UA", "380"}, {"AE", "971"}, {"GB", "44"},  {"US", "1"},
        {"UY", "598"}, {"UZ", "998"}, {"VU", "678"}, {"WF", "681"}, {"YE", "967"}, {"ZM", "260"}, {"ZW", "263"},
        {"BO", "591"}, {"BN", "673"}, {"CC", "61"},  {"CD", "243"}, {"CI", "225"}, {"FK", "500"}, {"GG", "44"},
        {"VA", "379"}, {"HK", "852"}, {"IR", "98"},  {"IM", "44"},  {"JE", "44"},  {"KP", "850"}, {"KR", "82"},
        {"LA", "856"}, {"LY", "218"}, {"MO", "853"}, {"MK", "389"}, {"FM", "691"}, {"MD", "373"}, {"MZ", "258"},
        {"PS", "970"}, {"PN", "64"},  {"RE", "262"}, {"RU", "7"},   {"BL", "590"}, {"SH", "290"}, {"KN", "1"},
        {"LC", "1"},   {"MF", "590"}, {"PM", "508"}, {"VC", "1"},   {"ST", "239"}, {"SO", "252"}, {"SJ", "47"},
        {"SY", "963"}, {"TW", "886"}, {"TZ", "255"}, {"TL", "670"}, {"VE", "58"},  {"VN", "84"},  {"VG", "1"},
        {"VI", "1"},
    };
    return *table;
}

// Returns an empty string when the identifier names no two-letter region; setTheLocalAreaCode then
// finds nothing in the table and keeps the field's first value.
std::string RegViewController::regionOfLocale(const std::string& identifier) {
    // "zh_CN", "zh-Hans_CN", "en_US.UTF-8", "en_US@calendar=...": the part after the last
    // "_" or "-" before any "." or "@", when it is two letters.
    const std::string base = identifier.substr(0, identifier.find_first_of(".@"));
    // The last separator counts because a script may stand before the region: "zh-Hans_CN" is cut
    // at the underscore and gives "CN". Without a "." or "@" the whole identifier is searched.
    const auto cut = base.find_last_of("_-");
    if (cut == std::string::npos) return {};
    std::string region = base.substr(cut + 1);
    // The length test turns away scripts and numeric areas: "zh-Hans" leaves "Hans" and "es_419"
    // leaves "419", and both give an empty result. The casts are needed because isalpha and
    // toupper are undefined for negative char values.
    if (region.size() != 2 || !std::isalpha(static_cast<unsigned char>(region[0])) ||
        !std::isalpha(static_cast<unsigned char>(region[1])))
        return {};
    // The keys of zoneTable are upper case, so "en_us" has to become "US" to be found.
    for (auto& c : region) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return region;
}

// Decides by the rule of the first entry whose zone equals the given one. With no list, no such
// entry or no usable rule, the number has to be 11 units long. The zone comes without its plus
// sign, as zoneText gives it.
bool RegViewController::phoneNumberFitsZone(const std::string& phone, const std::string& zone, const Value& zones) {
    if (zones.is_array()) {
        for (const auto& entry : zones) {
            if (!entry.is_object() || entry.value("zone", "") != zone) continue;
            const auto rule = entry.find("rule");
            // Leaves the loop instead of going on: once the zone is found, a missing rule means
            // the length check, and later entries for the same zone are not looked at.
            if (rule == entry.end() || !rule->is_string()) break;
            try {
                // The rule has to cover the whole number. With "1[0-9]{10}", 11 digits starting
                // with 1 pass, and one more digit or a space fails.
                return std::regex_match(phone, std::regex(rule->get<std::string>()));
            } catch (const std::exception&) {
                break;  // a rule that does not compile (or runs away): the length check
            }
        }
    }
    // Counted in UTF-16 units, as the phone does.
    return platform::utf16Length(phone) == 11;
}

// Hands SMSSDKUI a factory instead of a finished screen. The caller's result goes to SMSSDKUI, and
// the screen gets the callback that SMSSDKUI passes to the factory; clickLeftButton reports
// through that one. The factory holds the session, so it stays alive for as long as the factory
// does.
void RegViewController::showVerificationCodeViewWithMethod(std::shared_ptr<AppSession> session, int method,
                                                           VerificationResult result) {
    SMSSDKUI::showVerificationCodeView(
        [session, method](VerificationResult done) {
            auto screen = ui::makeController<RegViewController>(session);
            screen->getCodeMethod = method;
            screen->verificationCodeResult = std::move(done);
            return screen;
        },
        std::move(result));
}

// Positions are fixed numbers counted down from top and fitted to the view's width at load time.
// The bar, notice, country row, number row and button follow each other downwards, so a change to
// one height means moving those below it.
void RegViewController::viewDidLoad() {
    view()->setBackgroundColor(ui::UIColor::whiteColor());
    const double top = 20, w = view()->bounds().size.width;
    auto self = selfAs<RegViewController>();

    auto bar = ui::makeView<ui::UINavigationBar>(ui::CGRectMake(0, top, w, 44));
    bar->setItems({ui::UINavigationItem::initWithTitle("")});
    view()->addSubview(bar);
    navigationItem()->setLeftBarButtonItem(
        ui::UIBarButtonItem::initWithTitle(entryText("back"), ui::UIBarButtonItemStyleBordered, self,
                                           &RegViewController::clickLeftButton));
    navigationItem()->setTitle("重置密码");

    auto notice = ui::UILabel::initWithFrame(ui::CGRectMake(15, top + 56, w - 30, 50));
    notice->setText(entryText("labelnotice"));
    notice->setNumberOfLines(0);
    notice->setTextAlignment(ui::NSTextAlignmentCenter);
    notice->setFont(ui::UIFont::fontWithName("Helvetica", 16));
    notice->setTextColor(ui::UIColor::darkGrayColor());
    view()->addSubview(notice);

    tableView = ui::UITableView::initWithFrame(ui::CGRectMake(10, top + 106, w - 20, 45), ui::UITableViewStylePlain);
    tableView->setAccessibilityIdentifier("tableView");
    tableView->setSeparatorStyle(ui::UITableViewCellSeparatorStyleNone);
    view()->addSubview(tableView);
    entryLine(view(), ui::CGRectMake(10, top + 154, w - 20, 1));

    // The two fields share w - 30 as one quarter and three quarters. For a width of 320 the code
    // field is 72.5 wide and runs from 10 to 82.5; the number field starts at 92.5, is 217.5 wide
    // and ends at 310, in line with the separators. The height is 20 / 4 + 40 = 45.
    const double fieldWidth = (w - 30) / 4, fieldHeight = top / 4 + 40;
    areaCodeField = ui::makeView<ui::UITextField>(ui::CGRectMake(10, top + 155, fieldWidth, fieldHeight));
    areaCodeField->setAccessibilityIdentifier("areaCodeField");
    // The starting value for a device whose region is not in zoneTable; setTheLocalAreaCode
    // replaces it otherwise.
    areaCodeField->setText("+86");
    areaCodeField->setTextAlignment(ui::NSTextAlignmentCenter);
    areaCodeField->setFont(ui::UIFont::fontWithName("Helvetica", 18));
    areaCodeField->setKeyboardType(ui::UIKeyboardTypePhonePad);
    view()->addSubview(areaCodeField);
    entryLine(view(), ui::CGRectMake(10 + fieldWidth + 1, top + 155, 1, fieldHeight));

    telField = ui::makeView<ui::UITextField>(ui::CGRectMake(fieldWidth + 20, top + 155, (w - 30) * 3 / 4, fieldHeight));
    telField->setAccessibilityIdentifier("telField");
    telField->setPlaceholder(entryText("telfield"));
    telField->setKeyboardType(ui::UIKeyboardTypePhonePad);
    telField->setClearButtonMode(ui::UITextFieldViewModeWhileEditing);
    view()->addSubview(telField);
    entryLine(view(), ui::CGRectMake(10, top + 155 + fieldHeight, w - 20, 1));

    nextButton = ui::UIButton::buttonWithType(ui::UIButtonTypeSystem);
    nextButton->setFrame(ui::CGRectMake(10, top + 220, w - 20, 42));
    nextButton->setAccessibilityIdentifier("nextButton");
    nextButton->setTitle(entryText("nextbtn"), ui::UIControlStateNormal);
    nextButton->setTitleColor(ui::UIColor::whiteColor(), ui::UIControlStateNormal);
    nextButton->setBackgroundImage(ui::UIImage::imageNamed("bg_login"), ui::UIControlStateNormal);
    nextButton->setBackgroundImage(ui::UIImage::imageNamed("bg_login"), ui::UIControlStateSelected);
    nextButton->addTarget(self, &RegViewController::nextStep, ui::UIControlEventTouchUpInside);
    view()->addSubview(nextButton);

    tableView->setDataSource(self);
    tableView->setDelegate(self);
    areaCodeField->setDelegate(self);
    telField->setDelegate(self);

    // Runs after the fields are built because it writes into areaCodeField. It also sets the
    // country name that the table's cell shows until the user picks a country.
    setTheLocalAreaCode();
    loadZones();
}

// Asks the SMS service for the zone list unless one was saved today. The saved day alone is not
// enough: when the cache holds no array, the list is fetched again. After a failed fetch neither
// cache nor day is written, so the next load of the screen tries again.
void RegViewController::loadZones() {
    auto& defaults = platform::UserDefaults::standardUserDefaults();
    const auto saved = defaults.stringForKey(kSaveDateKey);
    // Fewer than one whole day from the start of the saved day to the start of today.
    if (saved && entryWellFormedDay(*saved) && *saved >= entryToday()) {
        const auto cached = SMSSDK::cacheObject(kZoneCacheKey);
        if (cached && cached->is_array()) {
            areaArray = *cached;
            return;
        }
    }
    std::weak_ptr<RegViewController> weak = selfAs<RegViewController>();
    SMSSDK::getZone([weak](std::shared_ptr<platform::services::SMSSDKError> error, const Value& zones) {
        if (error || !zones.is_array()) return;  // numbers are checked by length until a list is known
        // The list is stored before the day, so the day is not recorded ahead of the list it
        // vouches for. Both are written even if the screen has closed by then, which spares the
        // next one the request; just areaArray needs the screen.
        SMSSDK::setCacheObject(zones, kZoneCacheKey);
        platform::UserDefaults::standardUserDefaults().setObject(kSaveDateKey, entryToday());
        if (auto self = weak.lock()) self->areaArray = zones;
    });
}

// Fills in the country from the device's locale: "en_US" gives region "US", code "1" and the field
// text "+1".
void RegViewController::setTheLocalAreaCode() {
    const std::string region = regionOfLocale(platform::Locale::current().identifier());
    const auto& table = zoneTable();
    const auto found = table.find(region);
    if (found == table.end()) {
        // A region without a calling code: the field keeps its "+86" and no default is set.
        defaultCode.clear();
        defaultCountryName.clear();
        return;
    }
    areaCodeField->setText("+" + found->second);
    defaultCode = found->second;
    icu::UnicodeString name;
    // The region's name in the device's own language.
    const icu::Locale device(platform::Locale::current().identifier().c_str());
    // The device locale is passed twice in effect, as the place to name and as the language to
    // name it in. If ICU yields no name, the region code itself is shown.
    device.getDisplayCountry(device, name);
    std::string utf8;
    name.toUTF8String(utf8);
    defaultCountryName = utf8.empty() ? region : utf8;
}

std::shared_ptr<ui::UITableViewCell> RegViewController::tableViewCellForRowAtIndexPath(const Table& table,
                                                                                       const ui::NSIndexPath&) {
    auto cell = table->dequeueReusableCellWithIdentifier("UITableViewCell");
    if (!cell) cell = ui::UITableViewCell::initWithStyle(ui::UITableViewCellStyleValue1, "UITableViewCell");
    cell->textLabel()->setText(entryText("countrylable"));
    cell->textLabel()->setTextColor(ui::UIColor::darkGrayColor());
    // A country picked by the user wins over the one from the locale. The text is set on each
    // call, so a reused cell cannot show an earlier choice.
    cell->detailTextLabel()->setText(chosenCountry ? chosenCountry->value("name", "") : defaultCountryName);
    cell->detailTextLabel()->setTextColor(ui::UIColor::blackColor());
    cell->setAccessoryType(ui::UITableViewCellAccessoryDisclosureIndicator);
    cell->setBackgroundColor(ui::UIColor::clearColor());
    return cell;
}

void RegViewController::tableViewDidSelectRowAtIndexPath(const Table&, const ui::NSIndexPath&) {
    auto list = ui::makeController<ui::SMSSDKCountryListViewController>();
    list->setDelegate(selfAs<RegViewController>());
    // The built-in list is kept in areaArray and not just shown, so phoneNumberFitsZone works from
    // it too. A list arriving later from loadZones replaces it.
    if (areaArray.empty()) areaArray = SMSSDKUI::localCountryList();
    list->setAreaArray(areaArray);
    presentViewController(list, true);
}

// Keeps the whole entry because the cell reads its name later; the reload is what makes the row
// show it. An entry without a zone leaves a lone "+" in the field, which zoneText turns into an
// empty string.
void RegViewController::countryChosen(const Value& country) {
    chosenCountry = country;
    areaCodeField->setText("+" + country.value("zone", ""));
    tableView->reloadData();
}

// The area code is not meant to be typed: the field gives up editing as soon as it starts, and its
// text changes through the country list. The number field has the same delegate and is left alone.
void RegViewController::textFieldDidBeginEditing(const Field& field) {
    if (field == areaCodeField) view()->endEditing(true);
}

void RegViewController::touchesBegan(const ui::UITouchSet&, const std::shared_ptr<ui::UIEvent>&) {
    view()->endEditing(true);
}

// Turns the shown "+86" into "86", the form used by the zone entries and passed to the SMS
// service. One leading plus is removed, and a text without it is returned unchanged.
std::string RegViewController::zoneText() const {
    std::string zone = areaCodeField->text();
    if (!zone.empty() && zone.front() == '+') zone.erase(0, 1);
    return zone;
}

// Shows nothing when the view is in no window, for instance when a reply comes while the screen is
// off display.
void RegViewController::showToast(const std::string& text) {
    if (auto window = view()->window()) ui::makeToast(window, text, kToastSeconds, ui::ToastPosition::Center);
}

// Has no delegate, unlike the confirmation in phoneNumberValidation, so closing this alert does
// not reach alertViewClickedButtonAtIndex and cannot request a code.
void RegViewController::showAlert(const std::string& title, const std::string& message) {
    ui::UIAlertView::initWithTitle(title, message, nullptr, entryText("sure"))->show();
}

// The server is asked before the number's format is checked, and the format check runs when an ok
// reply comes back. The screen is held weakly, so a reply after it has gone is dropped.
void RegViewController::nextStep() {
    std::weak_ptr<RegViewController> weak = selfAs<RegViewController>();
    session_->clients().account->bindingCheck(
        AppSettings::current()->storeId(), telField->text(), [weak](const api::Result<api::Done>& reply) {
            auto self = weak.lock();
            if (!self) return;
            if (reply.ok()) self->phoneNumberValidation();
            // The server's refusal; else no answer, or one that is not JSON: the retry hint.
            else self->showToast(reply.failure == api::Failure::fail ? reply.errorText : "请稍后再试");
        });
}

// Reads the fields anew when the server's reply arrives, so the check and the confirmation both
// use what they hold at that moment. A number that fails the check ends here, with the button
// still usable.
void RegViewController::phoneNumberValidation() {
    if (!phoneNumberFitsZone(telField->text(), zoneText(), areaArray)) {
        showAlert(entryText("notice"), entryText("errorphonenumber"));
        return;
    }
    ui::UIAlertView::initWithTitle(entryText("surephonenumber"),
                                   entryText("willsendthecodeto") + ":" + areaCodeField->text() + " " + telField->text(),
                                   selfAs<RegViewController>(), entryText("cancel"), {entryText("sure")})
        ->show();
    // Keeps a second request from starting while the confirmation or the sending is under way.
    // Cancelling enables the button again, and so does getVerificationCodeResultHandler on success
    // and failure alike.
    nextButton->setEnabled(false);
}

// Index 0 is the cancel button and 1 is "sure", the first of the other buttons. Just the
// confirmation alert names this screen as its delegate, so no other alert has to be told apart
// here.
void RegViewController::alertViewClickedButtonAtIndex(const Alert&, long index) {
    // A cancelled confirmation gives the button back, so the member can try again.
    if (index != 1) {
        nextButton->setEnabled(true);
        return;
    }
    getVerificationCodeByMethod(getCodeMethod, telField->text(), zoneText());
}

void RegViewController::getVerificationCodeByMethod(int method, const std::string& phone, const std::string& zone) {
    if (method != platform::services::SMSGetCodeMethodSMS && method != platform::services::SMSGetCodeMethodVoice)
        return;
    std::weak_ptr<RegViewController> weak = selfAs<RegViewController>();
    // The phone and zone are captured as sent, so the result handler passes on the number the code
    // went to, even if the fields have changed since.
    SMSSDK::getVerificationCodeByMethod(method, phone, zone, "",
                                        [weak, phone, zone](std::shared_ptr<platform::services::SMSSDKError> error) {
                                            if (auto self = weak.lock())
                                                self->getVerificationCodeResultHandler(phone, zone, error);
                                        });
}

void RegViewController::getVerificationCodeResultHandler(const std::string& phone, const std::string& zone,
                                                         const std::shared_ptr<platform::services::SMSSDKError>& error) {
    nextButton->setEnabled(true);
    if (error) {
        // The message is looked up by the error code: a code of 457 gives the key
        // "457description". Each code the service can return therefore needs a text under such a
        // key to be explained to the user.
        showAlert(entryText("codesenderrtitle"), entryText((std::to_string(error->code) + "description").c_str()));
        return;
    }
    auto verify = ui::makeController<VerifyViewController>(session_);
    // The next screen gets the same sending method, and the phone and zone the code was requested
    // for, before it is presented.
    verify->getCodeMethod = getCodeMethod;
    verify->setPhone(phone, zone);
    verify->username = telField->text();
    presentViewController(verify, true);
}

// The screen does not dismiss itself; it reports the current number and zone, with no error, to
// the callback it was given. Without a callback the tap has no effect.
void RegViewController::clickLeftButton() {
    if (verificationCodeResult) verificationCodeResult(2, telField->text(), zoneText(), nullptr);
}
