#pragma once
// The store's paid grades and a store owner's figures on the app server: the grades a new store
// account may take and its order (store_setting get_grade/store_own_add), the grades the
// member's store may rise to and the upgrade order (store_up get_grade/store_own_up), the
// owner's counts and amounts (qmr_tuiguang info) and moving the frozen balance to the shop
// balance (balance frozen). Orders are signed over the fields named below; the server prices
// them and they are paid through the wallet's "recharge". POST form values are
// percent-encoded, in the order named. Completions run once on the main queue. Main thread.
#include <optional>
#include <string>
#include <vector>

#include "api/ApiResult.h"
#include "platform/Value.h"

namespace api {

// One grade on offer; values as the server sends them ("sg_price" may end in "元").
struct StoreGrade {
    std::string sg_id, sg_name, sg_price, sg_true;
};

// A grade the member's store may rise to, with the store's current grade.
struct GradeOffer : StoreGrade {
    std::string grade_id, grade_name, grade_price;
};

// A new store account's form.
struct OpeningForm {
    std::string username, password, storeId;  // signed
    std::string passwordConfirm, storeName, fullTime;
    StoreGrade grade;
};

// An upgrade's form: the member's current grade as the screen holds it and the chosen one.
struct UpgradeForm {
    std::string username, storeId;  // signed
    std::string grade_id, grade_name, grade_price;
    std::optional<StoreGrade> grade;  // the chosen grade's fields travel only when one is chosen
};

// The server's answer to an order.
struct PlacedOrder {
    std::string orderSn;
    std::optional<std::string> stat;   // "1": nothing to pay
    std::optional<std::string> money;  // the server's price, when it says
};

// A store owner's figures; absent values are nullopt.
struct OwnerFigures {
    std::optional<std::string> first, second, third, sum;
    std::optional<std::string> salary, cown_totals;
    std::optional<std::string> cown_cash, distrib_cash, team_cash, country_cash, frozen;
    std::optional<std::string> is_distrib, store_name, sg_name;
};

class StoreClient {
public:
    // Grades for a new account (no parameters). noDatas: "datas" is not a list; elements that
    // are not objects are left out.
    void openingGrades(Callback<std::vector<StoreGrade>> done);
    // Signed over username, password, storeid; then password_confirm, store_name, grade,
    // is_fulltime, sg_true, sg_price, sg_name, sg_id unsigned ("grade" is sg_true).
    void openAccount(const OpeningForm& form, Callback<PlacedOrder> done);
    // Grades the store may rise to ("storeid").
    void upgradeOffers(const std::string& storeId, Callback<std::vector<GradeOffer>> done);
    // Signed over username, storeid; then grade_id, grade_name, grade_price and, with a chosen
    // grade, sg_id, sg_name, sg_price, sg_true unsigned.
    void upgrade(const UpgradeForm& form, Callback<PlacedOrder> done);
    // GET member_name, store_id. noDatas: "datas" is not an object.
    void ownerFigures(const std::string& memberName, const std::string& storeId, Callback<OwnerFigures> done);
    // Signed over member_name, store_id, money and the member's session key; the value is the
    // amount moved.
    void transferFrozen(const std::string& memberName, const std::string& storeId, const std::string& key,
                        const std::string& money, Callback<std::string> done);

    static StoreGrade storeGrade(const platform::Value& record);
};

}  // namespace api
