// Switches and pickers through the Driver: value-changed and didSelect only for a user's
// change, selections kept inside the rows, dates inside their limits.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Settle.h"
#include "platform/i18n/Date.h"
#include "platform/ui/UIDatePicker.h"
#include "platform/ui/UIPickerView.h"
#include "platform/ui/UISwitch.h"
#include "platform/ui/UIViewController.h"
#include "platform/ui/testing/Driver.h"
#include "platform/ui/testing/Script.h"

using namespace ui;
using ui::test::App;
using ui::test::Driver;

namespace {

// Operates a switch, a picker and a date picker as a user would and separates those changes from
// ones made in code. Small recorder objects act as target, data source or delegate, and the tests
// compare their records after each kind of change. Values set by code move the control but leave
// the records alone, while Driver calls and script lines add to them. Out-of-range rows and dates
// are also tried, to show where the selection ends up.
struct Changes : NSObject {
    std::vector<bool> values;
    void changed(const std::shared_ptr<UISwitch>& s) { values.push_back(s->isOn()); }
};

// Serves as data source and delegate at once, with a list the test can swap while the picker holds
// it. After a swap the picker needs reloadAllComponents to follow the new rows.
struct StarList : UIPickerViewDataSource, UIPickerViewDelegate {
    std::vector<std::string> list;
    int asked = 0;
    std::vector<std::pair<long, long>> picked;
    long numberOfComponentsInPickerView(const UIPickerViewRef&) override { return 1; }
    long pickerViewNumberOfRowsInComponent(const UIPickerViewRef&, long) override {
        // Counts the row queries, so the test can tell that connecting the picker asks nothing
        // yet.
        ++asked;
        return long(list.size());
    }
    std::optional<std::string> pickerViewTitleForRowForComponent(const UIPickerViewRef&, long row, long) override {
        // No bounds check here: the row must lie inside the current list.
        return list[std::size_t(row)];
    }
    void pickerViewDidSelectRowInComponent(const UIPickerViewRef&, long row, long component) override { picked.emplace_back(row, component); }
};

}  // namespace

TEST(Switch, ValueChangedOnlyOnUserToggles) {
    App app;
    Driver drv(app);
    auto screen = UIViewController::init();
    auto block = UISwitch::initWithFrame(CGRectMake(261, 20, 10, 10));
    block->setAccessibilityIdentifier("block");
    screen->view()->addSubview(block);
    auto changes = std::make_shared<Changes>();
    block->addTarget(changes, &Changes::changed, UIControlEventValueChanged);
    drv.setRoot(screen);
    EXPECT_EQ(block->frame().size.width, 51);
    EXPECT_EQ(block->frame().size.height, 31);

    block->setOn(true, false);  // the app's own setting posts nothing
    EXPECT_TRUE(changes->values.empty());
    ASSERT_TRUE(drv.toggle("block"));
    ASSERT_TRUE(ui::test::runScriptLine(drv, "toggle block"));
    // Code set the switch on, so the driver's toggle gives false and the script's toggle gives
    // true.
    EXPECT_EQ(changes->values, (std::vector<bool>{false, true}));
    block->setEnabled(false);  // a disabled switch does not move
    // The driver call succeeds even on a disabled switch, so the proof is in the unchanged state
    // and count below.
    ASSERT_TRUE(drv.toggle("block"));
    EXPECT_TRUE(block->isOn());
    EXPECT_EQ(changes->values.size(), 2u);
}

TEST(Picker, AsksLazilyAndCallsDidSelectOnlyForUserPicks) {
    App app;
    Driver drv(app);
    auto screen = UIViewController::init();
    auto picker = UIPickerView::initWithFrame(CGRectMake(0, 300, 320, 0));
    picker->setAccessibilityIdentifier("picker");
    screen->view()->addSubview(picker);
    auto stars = std::make_shared<StarList>();
    picker->setDataSource(stars);
    picker->setDelegate(stars);
    EXPECT_EQ(stars->asked, 0);  // asked when first needed: the list may still change
    stars->list = {"白羊座", "金牛座", "双子座", "巨蟹座"};
    drv.setRoot(screen);
    // The frame was given height 0; the picker uses its own fixed height instead.
    EXPECT_EQ(picker->frame().size.height, UIPickerView::kHeight);
    EXPECT_EQ(picker->selectedRowInComponent(0), 0);  // starts at row 0
    EXPECT_TRUE(drv.findByText("白羊座"));

    picker->selectRow(3, 0, true);
    EXPECT_TRUE(stars->picked.empty());
    ASSERT_TRUE(ui::test::runScriptLine(drv, "pick-row picker 1"));
    // Pairs are row first, then component. The earlier selectRow(3) from code is absent.
    EXPECT_EQ(stars->picked, (std::vector<std::pair<long, long>>{{1, 0}}));
    EXPECT_EQ(picker->selectedRowInComponent(0), 1);
    EXPECT_TRUE(drv.findByText("双子座"));  // a neighbour of the selected row shows

    // Row 1 is selected when the list shrinks to one entry, so the reload has to move the
    // selection to row 0.
    stars->list = {"男"};
    picker->reloadAllComponents();
    EXPECT_EQ(picker->selectedRowInComponent(0), 0);  // kept inside the rows
    picker->selectRow(5, 0, false);
    EXPECT_EQ(picker->selectedRowInComponent(0), 0);
    EXPECT_EQ(picker->selectedRowInComponent(1), -1);
    // The whole test leaves one diagnostic, so pulling the selection in and asking for a missing
    // component do not both add their own.
    ASSERT_EQ(drv.diagnostics().size(), 1u);
    EXPECT_EQ(drv.diagnostics()[0].kind, "picker row out of range");
}

TEST(DatePicker, StartsNowStaysInsideItsLimitsAndSignalsUserChoices) {
    App app;
    Driver drv(app);
    auto screen = UIViewController::init();
    auto picker = UIDatePicker::initWithFrame(CGRectMake(0, 300, 320, 0));
    picker->setAccessibilityIdentifier("birthday");
    picker->setDatePickerMode(UIDatePickerModeDate);
    screen->view()->addSubview(picker);
    int changes = 0;
    struct Counter : NSObject {
        // Borrowed pointer to the test's local count, which must outlive any call to changed().
        int* n;
        explicit Counter(int* n) : n(n) {}
        void changed() { ++*n; }
    };
    auto counter = std::make_shared<Counter>(&changes);
    picker->addTarget(counter, &Counter::changed, UIControlEventValueChanged);
    drv.setRoot(screen);
    EXPECT_EQ(picker->date(), platform::Date::now());

    const platform::Date min(0), max(1'700'000'000);
    picker->setMinimumDate(min);
    picker->setMaximumDate(max);  // now (the test clock) is past the maximum
    EXPECT_EQ(picker->date(), max);
    // 31,536,000 seconds, one year after the epoch, lies between the limits. Neither this nor the
    // earlier pull back to the maximum counts as a user change.
    picker->setDate(platform::Date(86400 * 365));
    EXPECT_EQ(changes, 0);
    // Five seconds before the minimum: the date stops at 0, and the user's choice still signals
    // once.
    ASSERT_TRUE(drv.setDate("birthday", platform::Date(-5)));
    EXPECT_EQ(picker->date(), min);
    EXPECT_EQ(changes, 1);
    // Only the length, ten characters, is compared, so the check holds whichever day the time zone
    // makes of the epoch.
    EXPECT_EQ(picker->displayedText().size(), std::string("1970-01-01").size());
}
