// The reset flow's local rules: the region -> calling code table (E.164), the region of a
// locale, the zone rule versus the 11-character fallback, the phone-entry screen's zone from
// the device region, and the SMS client's readers of the service's answers.
#include <gtest/gtest.h>

#include "accounts/RegViewController.h"
#include "platform/i18n/Locale.h"
#include "platform/services/SMSSDK.h"
#include "platform/ui/UITextField.h"
#include "platform/ui/testing/Driver.h"
#include "shell/ShellScenes.h"

namespace {

using platform::Value;
using platform::services::SMSSDK;

// A handful of rows is compared by value and every row is then checked for shape, so a typing
// error in an unlisted row is caught only when it breaks the shape.
TEST(ZoneTable, HoldsTheE164CodesOfEveryRegion) {
    const auto& table = RegViewController::zoneTable();
    // The count is pinned, so adding or dropping a region means changing this number too.
    EXPECT_EQ(table.size(), 239u);
    struct Row {
        const char* region;
        const char* code;
    } rows[] = {
        {"CN", "86"}, {"IL", "972"}, {"US", "1"},   {"GB", "44"},  {"HK", "852"}, {"TW", "886"},
        {"RU", "7"},  {"VA", "379"}, {"AN", "599"},
        // Rows whose published table had other codes.
        {"KY", "1"},  {"CY", "357"}, {"GY", "592"}, {"KZ", "7"},   {"PN", "64"},
    };
    for (const auto& r : rows) EXPECT_EQ(table.at(r.region), r.code) << r.region;
    for (const auto& [region, code] : table) {
        EXPECT_EQ(region.size(), 2u);
        // A code is one to three digits with no plus sign; the entry screen shows "+86" where the
        // table holds "86".
        EXPECT_TRUE(!code.empty() && code.size() <= 3 && code.find_first_not_of("0123456789") == std::string::npos)
            << region;
    }
}

// A region counts only when it is two letters. Script, encoding and modifier parts are passed over
// and lower case is raised, so "kk_kz@calendar=x" gives "KZ", while the numeric area in "es_419"
// gives nothing.
TEST(ZoneTable, RegionOfLocale) {
    struct Case {
        const char* identifier;
        const char* region;
    } cases[] = {{"zh_CN", "CN"}, {"en_US.UTF-8", "US"}, {"zh-Hans_HK", "HK"}, {"kk_kz@calendar=x", "KZ"},
                 {"en", ""},      {"C", ""},             {"es_419", ""},       {"", ""}};
    for (const auto& c : cases) EXPECT_EQ(RegViewController::regionOfLocale(c.identifier), c.region) << c.identifier;
}

TEST(ZoneTable, ZoneRuleElseElevenCharacters) {
    // The order of the entries matters: the second "86" rule would accept "12345678901", which the
    // first refuses. The "852" rule has no end anchor, yet "1234a" must fail, so a rule has to
    // match the whole number and not just its start.
    const Value zones = Value::array({
        Value{{"zone", "86"}, {"rule", R"(^0{0,1}(13[0-9]|15[3-9]|15[0-2]|18[0-9]|17[5-8]|145|147)[0-9]{8}$)"}},
        Value{{"zone", "852"}, {"rule", R"(^\d+)"}},
        Value{{"zone", "44"}, {"rule", "(unclosed"}},
        Value{{"zone", "86"}, {"rule", R"(^\d+)"}},  // only the first entry of a zone counts
    });
    struct Case {
        const char* phone;
        const char* zone;
        bool withList;
        bool fits;
    } cases[] = {
        {"13800138000", "86", true, true},
        {"013800138000", "86", true, true},  // 12 characters, the rule's leading 0
        {"12345678901", "86", true, false},  // 11 characters but not the rule
        {"1380013800", "86", true, false},
        {"12345", "852", true, true},
        {"1234a", "852", true, false},
        {"12345678901", "1", true, true},  // a zone the list lacks: 11 characters
        {"1234567890", "1", true, false},
        {"abcdefghijk", "44", true, true},  // a rule that does not compile: 11 characters
        {"12345678901", "86", false, true},
        {"013800138000", "86", false, false},
    };
    // Without the list only the length decides, so "013800138000" fits by the rule's optional 0
    // but fails with its 12 characters once the list is empty.
    for (const auto& c : cases)
        EXPECT_EQ(RegViewController::phoneNumberFitsZone(c.phone, c.zone, c.withList ? zones : Value::array()), c.fits)
            << c.phone << " +" << c.zone << (c.withList ? " list" : " none");
}

// A locale without a region, such as "en", falls back to +86.
TEST(ZoneTable, PhoneEntryShowsTheDeviceRegionsZone) {
    ui::test::App app({.scenes = app::registerAllScenes});
    struct Case {
        const char* locale;
        const char* field;
    } cases[] = {{"zh_CN", "+86"}, {"kk_KZ", "+7"}, {"el_CY", "+357"}, {"en_GB", "+44"}, {"en", "+86"}};
    for (const auto& c : cases) {
        // The locale has to be in place before the view loads, because the field's text is checked
        // right after.
        platform::ScopedLocale locale(c.locale);
        auto screen = ui::makeController<RegViewController>(nullptr);  // lays out only, sends nothing
        screen->loadViewIfNeeded();
        EXPECT_EQ(screen->areaCodeField->text(), c.field) << c.locale;
    }
}

// A status counts only as a JSON number of plausible size in an object: 468 passes through as the
// error, while "468" as text, 99 and 4680 become the bad-answer code. A failing HTTP status
// outweighs a good body.
TEST(SMSAnswers, ErrorsOfTheServicesAnswers) {
    struct Case {
        long http;
        const char* body;
        int code;  // 0: success
    } cases[] = {
        {200, R"({"status":200})", 0},
        {200, R"({"status":468,"error":"wrong code"})", 468},
        {200, R"({"status":"468"})", SMSSDK::kErrorBadAnswer},
        {200, R"({"status":99})", SMSSDK::kErrorBadAnswer},
        {200, R"({"status":4680})", SMSSDK::kErrorBadAnswer},
        {200, R"([1,2])", SMSSDK::kErrorBadAnswer},
        {200, "<html>", SMSSDK::kErrorBadAnswer},
        {500, R"({"status":200})", SMSSDK::kErrorBadAnswer},
        {200, R"({"status":1e400})", SMSSDK::kErrorBadAnswer},
    };
    for (const auto& c : cases) {
        const auto error = SMSSDK::errorOfAnswer(c.http, c.body);
        // No error is mapped to 0 so that success and failure share one column of the table.
        EXPECT_EQ(error ? error->code : 0, c.code) << c.body;
    }
}

// Eight entries go in and two come out. A malformed entry is dropped by itself and does not spoil
// its neighbours.
TEST(SMSAnswers, ZoneListKeepsOnlyWellFormedEntries) {
    // One character over the limit, so the first "1" entry is dropped and the later, shorter one
    // for the same zone is kept.
    const std::string longRule(SMSSDK::kMaxRuleLength + 1, 'x');
    const std::string body = R"({"status":200,"zones":[{"zone":"86","rule":"^\\d+$"},{"zone":"+86","rule":"x"},)"
                             R"({"zone":"12345","rule":"x"},{"zone":"852"},{"zone":44,"rule":"x"},7,)"
                             R"({"zone":"1","rule":")" + longRule + R"("},{"zone":"1","rule":"^\\d{10}$","extra":1}]})";
    const auto zones = SMSSDK::zonesOfAnswer(200, body);
    ASSERT_TRUE(zones);
    // The surviving entries keep their order and lose unknown keys such as "extra". The doubled
    // backslash of the JSON text arrives as a single one.
    EXPECT_EQ(*zones, Value::array({Value{{"zone", "86"}, {"rule", R"(^\d+$)"}},
                                    Value{{"zone", "1"}, {"rule", R"(^\d{10}$)"}}}));
    // A missing list or an error status gives no value at all, which callers can tell from an
    // empty list.
    EXPECT_FALSE(SMSSDK::zonesOfAnswer(200, R"({"status":200})"));
    EXPECT_FALSE(SMSSDK::zonesOfAnswer(200, R"({"status":500,"zones":[]})"));
}

}  // namespace
