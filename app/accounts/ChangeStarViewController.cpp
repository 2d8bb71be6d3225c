/*
 * Lets the member choose one value and hands it back through a notification, so the pickers need
 * no reference to the screen that opened them. Both classes post under the name "star" and then
 * pop; the receiver tells the values apart by "keyText". In ChangeStarViewController the key
 * chosen at creation sets the title, the rows and that "keyText". initWithKey fills the list
 * before the view loads, because the picker's row count and titles come from it.
 */
#include "accounts/ChangeStarViewController.h"

#include "platform/NotificationCenter.h"
#include "platform/i18n/DateFormatter.h"
#include "platform/ui/UIBarButtonItem.h"
#include "platform/ui/UIDatePicker.h"
#include "platform/ui/UINavigationBar.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/UINavigationItem.h"
#include "platform/ui/UIScreen.h"
#include "platform/ui/packages/NavigationBarHelper.h"

using platform::Value;
using namespace ui;

namespace {

// Shared by both screens, and does nothing outside a navigation controller. The tint is set after
// the reset, so black is the value that stays.
void resetBar(const std::shared_ptr<UINavigationController>& nav) {
    if (!nav) return;
    NavigationBarHelper::reset(nav->navigationBar());
    nav->navigationBar()->setTintColor(UIColor::blackColor());
}

}  // namespace

std::shared_ptr<ChangeStarViewController> ChangeStarViewController::initWithKey(const std::string& key) {
    auto screen = makeController<ChangeStarViewController>();
    screen->key = key;
    // A key other than "star" or "sex" leaves the list empty: the picker then has no rows, and
    // "完成" goes back without posting.
    if (key == "star")
        screen->list = {"白羊座", "金牛座", "双子座", "巨蟹座", "狮子座", "处女座",
                        "天秤座", "天蝎座", "人马座", "摩羯座", "水瓶座", "双鱼座"};
    else if (key == "sex")
        screen->list = {"男", "女"};
    return screen;
}

void ChangeStarViewController::viewDidLoad() {
    view()->setBackgroundColor(UIColor::whiteColor());
    // Each key except "sex" gets the star sign title.
    setTitle(key == "sex" ? "性别" : "星座");
    const double w = UIScreen::mainScreen()->bounds().size.width;
    picker = UIPickerView::initWithFrame(CGRectMake(0, 100, w, UIPickerView::kHeight));
    picker->setAccessibilityIdentifier("picker");
    picker->setDataSource(selfAs<ChangeStarViewController>());
    picker->setDelegate(selfAs<ChangeStarViewController>());
    view()->addSubview(picker);
    navigationItem()->setRightBarButtonItem(UIBarButtonItem::initWithTitle(
        "完成", UIBarButtonItemStylePlain, selfAs<ChangeStarViewController>(), &ChangeStarViewController::doneSomething));
}

void ChangeStarViewController::viewWillAppear(bool) { resetBar(navigationController()); }

std::optional<std::string> ChangeStarViewController::pickerViewTitleForRowForComponent(const UIPickerViewRef&, long row,
                                                                                       long) {
    // The size is cast to long so that the comparison is signed. With an unsigned comparison a row
    // of -1 would turn into a huge number.
    if (row < 0 || row >= long(list.size())) return std::nullopt;
    return list[std::size_t(row)];
}

void ChangeStarViewController::doneSomething() {
    const long row = picker->selectedRowInComponent(0);
    // The range check covers an empty list and a picker with no selected row, for which UIKit
    // returns -1. With key "sex" and row 0, the post carries "男" as "data" and "sex" as "keyText".
    // The pop below happens whether or not anything was posted.
    if (row >= 0 && row < long(list.size()))
        platform::NotificationCenter::defaultCenter().post("star", nullptr,
                                                           Value{{"data", list[std::size_t(row)]}, {"keyText", key}});
    if (auto nav = navigationController()) nav->popViewControllerAnimated(true);
}

void ChangeBirthdayViewController::viewDidLoad() {
    view()->setBackgroundColor(UIColor::whiteColor());
    setTitle("出生日期");
    const double w = UIScreen::mainScreen()->bounds().size.width;
    datePicker = UIDatePicker::initWithFrame(CGRectMake(0, 100, w, 216));
    datePicker->setAccessibilityIdentifier("datePicker");
    // Date mode offers no time of day, which matches the format doneSome writes.
    datePicker->setDatePickerMode(UIDatePickerModeDate);
    view()->addSubview(datePicker);
    navigationItem()->setRightBarButtonItem(UIBarButtonItem::initWithTitle(
        "完成", UIBarButtonItemStylePlain, selfAs<ChangeBirthdayViewController>(), &ChangeBirthdayViewController::doneSome));
}

void ChangeBirthdayViewController::viewWillAppear(bool) { resetBar(navigationController()); }

void ChangeBirthdayViewController::doneSome() {
    platform::DateFormatter formatter;
    // The receiver gets finished text, not a date: 5 March 1990 is posted as "1990-03-05".
    formatter.setDateFormat("yyyy-MM-dd");
    platform::NotificationCenter::defaultCenter().post(
        "star", nullptr, Value{{"keyText", "Birth"}, {"data", formatter.stringFromDate(datePicker->date())}});
    if (auto nav = navigationController()) nav->popViewControllerAnimated(true);
}
