// What lies over and around a screen's content, as a user meets it: the keyboard covers what
// is under it (and a hardware keyboard covers nothing), a table under translucent bars starts
// below them, text fields' side views are views, and section header views are reused.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "Settle.h"
#include "platform/ui/Keyboard.h"
#include "platform/ui/Outlet.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/UINavigationBar.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/UITabBar.h"
#include "platform/ui/UITabBarController.h"
#include "platform/ui/UITableView.h"
#include "platform/ui/UITableViewController.h"
#include "platform/ui/UITableViewHeaderFooterView.h"
#include "platform/ui/UITextField.h"
#include "platform/ui/UIWindow.h"
#include "platform/ui/testing/Driver.h"

using namespace ui;
using ui::test::App;
using ui::test::Driver;
using uitest::settle;

namespace {

// The frames are set against a 568 point screen. A 216 point keyboard starts at 352 and covers low
// (480 to 524) but not middle (300 to 330). One of 300 points starts at 268 and covers both. The
// field at 80 stays clear in either case.
class Form : public UIViewController {
public:
    std::shared_ptr<UITextField> field;
    std::shared_ptr<UIButton> low, middle;
    int taps = 0;
    void viewDidLoad() override {
        field = outlet<UITextField>(view(), "field", CGRectMake(20, 80, 280, 40));
        low = outlet<UIButton>(view(), "low", CGRectMake(20, 480, 280, 44));
        low->setTitle("Go", UIControlStateNormal);
        middle = outlet<UIButton>(view(), "middle", CGRectMake(20, 300, 280, 30));
        low->addTarget(selfAs<Form>(), &Form::tapped, UIControlEventTouchUpInside);
    }
    void tapped() { ++taps; }
};

// Puts the keyboard's height back whatever a test does.
struct KeyboardHeight {
    // The keyboard is one shared object, so a height set by one test would otherwise reach the
    // next.
    ~KeyboardHeight() { Keyboard::shared().setHeight(Keyboard::kHeight); }
};

}  // namespace

TEST(Keyboard, CoversWhatLiesUnderItUntilItGoesDown) {
    // Declared first and so destroyed last, after the driver and the app have gone.
    KeyboardHeight restore;
    App app;
    Driver drv(app);
    auto form = makeController<Form>();
    drv.setRoot(form);
    ASSERT_TRUE(drv.tap("field"));
    ASSERT_TRUE(drv.keyboardVisible());
    ASSERT_TRUE(Keyboard::shared().window() && !Keyboard::shared().window()->isHidden());

    // The button lies under the keys (480 > 568 - 216): the tap lands on the keyboard.
    EXPECT_NONFATAL_FAILURE(drv.tap("low"), "covered by KeyboardView");
    // The covered tap went to the keyboard and did not pass through to the button.
    EXPECT_EQ(form->taps, 0);
    // The keys do not cover the rest of the screen.
    EXPECT_TRUE(drv.tap("middle"));
    EXPECT_TRUE(drv.tap("field"));

    form->field->resignFirstResponder();
    // Settling lets the keyboard finish going down. Its window is checked as hidden only after
    // that.
    drv.settle();
    EXPECT_TRUE(Keyboard::shared().window()->isHidden());
    EXPECT_TRUE(drv.tap("low"));
    EXPECT_EQ(form->taps, 1);
}

TEST(Keyboard, HeightIsSettableAndZeroCoversNothing) {
    KeyboardHeight restore;
    App app;
    Driver drv(app);
    auto form = makeController<Form>();
    drv.setRoot(form);

    Keyboard::shared().setHeight(300);
    ASSERT_TRUE(drv.tap("field"));
    EXPECT_EQ(Keyboard::shared().frame().origin.y, 568 - 300);
    EXPECT_NONFATAL_FAILURE(drv.tap("middle"), "covered by KeyboardView");  // 300-330 lies under 268
    // The keyboard goes down before its height changes, so the next tap on the field brings it up
    // afresh at the new height.
    form->field->resignFirstResponder();
    drv.settle();

    // A hardware keyboard: the field edits, the notifications still come, nothing is covered.
    Keyboard::shared().setHeight(0);
    ASSERT_TRUE(drv.tap("field"));
    // Visible here means that the keyboard is up for an editing field, not that it takes up room:
    // its frame has height 0.
    EXPECT_TRUE(drv.keyboardVisible());
    EXPECT_EQ(Keyboard::shared().frame().size.height, 0);
    EXPECT_TRUE(drv.tap("low"));
    // middle has no target, so this counts the tap on low alone.
    EXPECT_EQ(form->taps, 1);
}

TEST(TextField, SideViewsAreSubviewsShownByTheirModes) {
    App app;
    Driver drv(app);
    auto form = makeController<Form>();
    drv.setRoot(form);
    auto icon = UIImageView::initWithFrame(CGRectMake(0, 0, 40, 40));
    icon->setAccessibilityIdentifier("icon");
    auto clear = UIButton::buttonWithType(UIButtonTypeCustom);
    clear->setFrame(CGRectMake(0, 0, 30, 30));
    clear->setAccessibilityIdentifier("clear");
    int cleared = 0;
    // A local class cannot use the test's own variables, so the count is reached through a
    // pointer, which has to be set before the first tap.
    struct Clearer : NSObject {
        int* n;
        void clear() { ++*n; }
    };
    auto clearer = std::make_shared<Clearer>();
    clearer->n = &cleared;
    clear->addTarget(clearer, &Clearer::clear, UIControlEventTouchUpInside);
    form->field->setLeftView(icon);
    form->field->setLeftViewMode(UITextFieldViewModeAlways);
    form->field->setRightView(clear);
    form->field->setRightViewMode(UITextFieldViewModeWhileEditing);
    // The side views are put in place by layout, so their frames and visibility are checked only
    // after settling.
    drv.settle();

    EXPECT_EQ(icon->superview(), form->field);
    uitest::expectRectNear(icon->frame(), CGRectMake(0, 0, 40, 40));
    EXPECT_EQ(drv.find("icon"), icon);
    // find() passes over hidden views, so a null result here does not mean that the button has
    // left the field. The next line asks the view itself.
    EXPECT_EQ(drv.find("clear"), nullptr);  // hidden until editing
    EXPECT_TRUE(clear->isHidden());

    // The icon takes no touches: a tap on it edits the field; then the right view shows.
    ASSERT_TRUE(drv.tap(icon));
    EXPECT_TRUE(form->field->isEditing());
    ASSERT_EQ(drv.find("clear"), clear);
    // The field is 280 × 40: a 30 point view ends at the right edge with x = 280 - 30 = 250, and
    // is centred with y = (40 - 30) / 2 = 5.
    uitest::expectRectNear(clear->frame(), CGRectMake(250, 5, 30, 30));
    // The button lies inside the field but takes its own touches, so the tap reaches its target
    // and not the field.
    EXPECT_TRUE(drv.tap("clear"));
    EXPECT_EQ(cleared, 1);

    // Replacing a side view takes the old one out of the tree.
    form->field->setLeftView(nullptr);
    EXPECT_EQ(icon->superview(), nullptr);
}

namespace {

class Numbers : public UITableViewController {
public:
    long tableViewNumberOfRowsInSection(const Table&, long) override { return 40; }
    std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(const Table& t, const NSIndexPath& ip) override {
        auto cell = t->dequeueReusableCellWithIdentifier("n");
        if (!cell) cell = makeCell<UITableViewCell>(UITableViewCellStyleDefault, "n");
        // Set on each call, because a reused cell still shows the number of the row it served
        // before.
        cell->textLabel()->setText("number " + std::to_string(ip.row));
        return cell;
    }
    // -1 stands for no selection, since 0 is a real row and the one the test taps.
    int selected = -1;
    void tableViewDidSelectRowAtIndexPath(const Table&, const NSIndexPath& ip) override { selected = int(ip.row); }
};

}  // namespace

TEST(ScrollInsets, ATableUnderTranslucentBarsStartsBelowThemAndItsFirstRowCanBeTapped) {
    // The top value of 64 is a 20 point status bar and a 44 point navigation bar, and the bottom
    // value of 49 is the tab bar. Both are 0 when the view already starts below an opaque bar or
    // when the adjustment is off.
    const struct {
        const char* name;
        bool translucent, adjusts, inTabs;
        double top, bottom;
    } cases[] = {
        {"translucent bar", true, true, false, 64, 0},
        {"translucent bar and tab bar", true, true, true, 64, 49},
        {"opaque bar: the view is below it", false, true, false, 0, 0},
        {"adjustment off", true, false, false, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        App app;
        Driver drv(app);
        auto list = makeController<Numbers>();
        // This and the bar's translucency are chosen before the controller becomes the root, so
        // the first layout already works with them.
        list->setAutomaticallyAdjustsScrollViewInsets(c.adjusts);
        auto nav = UINavigationController::initWithRootViewController(list);
        nav->navigationBar()->setTranslucent(c.translucent);
        if (c.inTabs) {
            auto tabs = UITabBarController::init();
            tabs->setViewControllers({nav});
            drv.setRoot(tabs);
        } else {
            drv.setRoot(nav);
        }
        auto table = list->tableView();
        EXPECT_EQ(table->contentInset().top, c.top);
        EXPECT_EQ(table->contentInset().bottom, c.bottom);
        // Resting at minus the inset puts row 0 just below the bar. At offset 0 it would lie
        // underneath.
        EXPECT_EQ(table->contentOffset().y, -c.top);
        auto first = drv.findByText("number 0");
        ASSERT_TRUE(first);
        // Row 0 is clear of the bar either through the inset or because an opaque bar pushes the
        // view down. In the remaining case it spans 0 to 44 under a bar that reaches to 64, and
        // the tap is refused.
        if (c.adjusts || !c.translucent) {
            EXPECT_TRUE(drv.tap(first));
            EXPECT_EQ(list->selected, 0);
        } else {
            EXPECT_NONFATAL_FAILURE(drv.tap(first), "covered by");
        }
        // The last row can be scrolled above the tab bar.
        if (c.bottom > 0)
            EXPECT_EQ(table->maximumContentOffset().y, 40 * 44 + 49 - table->bounds().size.height);
    }
}

namespace {

// Counts how often a view is handed out again. It inherits the base constructors so that the table
// can create it from the registered class.
class CountingHeader : public UITableViewHeaderFooterView {
public:
    using UITableViewHeaderFooterView::UITableViewHeaderFooterView;
    void prepareForReuse() override { ++reuses; }
    int reuses = 0;
};

// 60 sections of 3 rows, each with a header view from the registered class, or a title.
class Sections : public UITableViewDataSource, public UITableViewDelegate {
public:
    // Chooses between two exclusive answers: with titles the view callback gives null and the
    // title is used, and without them the title callback gives nothing.
    bool titles = false;
    // The addresses serve to tell views apart and do not keep them alive.
    std::set<UIView*> made;
    std::optional<long> numberOfSectionsInTableView(const Table&) override { return 60; }
    long tableViewNumberOfRowsInSection(const Table&, long) override { return 3; }
    std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(const Table& t, const NSIndexPath&) override {
        auto cell = t->dequeueReusableCellWithIdentifier("r");
        return cell ? cell : makeCell<UITableViewCell>(UITableViewCellStyleDefault, "r");
    }
    std::optional<std::string> tableViewTitleForHeaderInSection(const Table&, long s) override {
        if (!titles) return std::nullopt;
        return "title " + std::to_string(s);
    }
    std::optional<double> tableViewHeightForHeaderInSection(const Table&, long) override { return 30; }
    std::shared_ptr<UIView> tableViewViewForHeaderInSection(const Table& t, long s) override {
        if (titles) return nullptr;
        auto header = t->dequeueReusableHeaderFooterViewWithIdentifier("h");
        if (!header) return nullptr;
        made.insert(header.get());
        // A reused header still carries the text of its former section, so it is set on each
        // request.
        header->textLabel()->setText("section " + std::to_string(s));
        return header;
    }
};

// Cells are subviews of the table as well, so the cast picks out the headers. The pointers are not
// owned and hold only as long as the views do.
std::set<UIView*> headerViews(const UITableView& table) {
    std::set<UIView*> out;
    for (const auto& v : table.subviews())
        if (dynamic_cast<UITableViewHeaderFooterView*>(v.get())) out.insert(v.get());
    return out;
}

}  // namespace

TEST(TableHeaders, ViewsThatScrollOutAreReusedForRegisteredAndTitleHeaders) {
    for (bool titles : {false, true}) {
        SCOPED_TRACE(titles ? "title headers" : "registered header class");
        App app;
        Driver drv(app);
        auto sections = std::make_shared<Sections>();
        sections->titles = titles;
        auto table = UITableView::initWithFrame(app.window()->bounds(), UITableViewStyleGrouped);
        // The class has to be registered before the table asks for headers, since the dequeue call
        // makes a view only for an identifier it knows.
        table->registerClassForHeaderFooterViewReuseIdentifier<CountingHeader>("h");
        table->setDataSource(sections);
        table->setDelegate(sections);
        app.window()->addSubview(table);
        settle();
        std::set<UIView*> all = headerViews(*table);
        EXPECT_FALSE(all.empty());
        // 60 sections of 30 + 3 × 44 points: scrolled end to end, a screenful of views serves.
        const double end = table->contentSize().height - table->bounds().size.height;
        // Steps of 100 are shorter than a section's 162 points, so no header is skipped. The last
        // step is 9100 of 9152, where section 59, whose header is at 9558, is already on screen.
        for (double y = 0; y <= end; y += 100) {
            table->setContentOffset({0, y});
            settle();
            for (auto* v : headerViews(*table)) all.insert(v);
        }
        // A 568 point screen shows about four sections of 162 points. The limit of 8 leaves some
        // room but is far from one view for each of the 60 sections.
        EXPECT_LE(all.size(), 8u);
        ASSERT_TRUE(drv.findByText(titles ? "title 59" : "section 59"));
        if (!titles) {
            // The views the data source was given are as many as those seen in the table, so no
            // further headers were made on the side.
            EXPECT_EQ(sections->made.size(), all.size());
            int reuses = 0;
            // The cast is sound in this mode alone, where the headers come from the class
            // registered as "h". A title header need not be a CountingHeader.
            for (auto* v : all) reuses += static_cast<CountingHeader*>(v)->reuses;
            // 60 sections served by at most 8 views mean at least 60 - 8 = 52 reuses.
            EXPECT_GT(reuses, 50);
        }
        // Unregistered identifiers give nothing.
        EXPECT_EQ(table->dequeueReusableHeaderFooterViewWithIdentifier("nothing"), nullptr);
    }
}
