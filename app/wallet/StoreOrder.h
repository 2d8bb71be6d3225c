#pragma once
// What the two grade screens (a new store account, an upgrade) share: the grade records, the
// text hint, and handing a placed order to the order payment screen "PayOpen". Main thread.
#include <memory>
#include <string>

#include "api/StoreClient.h"
#include "platform/ui/UIColor.h"
#include "platform/ui/UIView.h"
#include "platform/ui/UIViewController.h"

using AccountLevelModel = api::StoreGrade;
using AccountUpModel = api::GradeOffer;

namespace store_order {

inline constexpr double kHintSeconds = 3;

// A text-only indicator on `view`, 150 below the centre, gone after `seconds`.
void showText(const std::shared_ptr<ui::UIView>& view, const std::string& text, double seconds = kHintSeconds);

// The price text without "元".
std::string withoutYuan(std::string price);

// Pushes "PayOpen" from `from`'s navigation stack: titled "支付", bottom bar hidden, paying
// `orderSn` through the module's "recharge" ("store_setting" or "store_up").
void pushPayment(const std::shared_ptr<ui::UIViewController>& from, const std::string& orderSn,
                 const std::string& money, const std::string& module);

}  // namespace store_order
