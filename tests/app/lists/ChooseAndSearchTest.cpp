// The choose screen: records sorted into the locale's letter sections with an index of the
// filled ones, single picks through the callback, multi-picks through editing mode handed to
// the delegate; the search display controller's results table and the kit's search bar.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "chatkit/lists/KQChooseViewController.h"
#include "chatkit/lists/KQSearchBar.h"
#include "chatkit/lists/KQSearchDisplayController.h"
#include "platform/i18n/Locale.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/testing/Driver.h"

namespace {

using namespace ui;
using Records = KQChooseViewController::Records;

// A record that does not hold a std::string makes any_cast throw, so a wrong record type fails the
// test instead of being skipped.
std::vector<std::string> names(const Records& records) {
    std::vector<std::string> out;
    for (const auto& r : records) out.push_back(std::any_cast<std::string>(r));
    return out;
}

// Plays both sides of the chooser's delegate: it supplies the records and takes the picks. Each
// finish adds one list to `finished`, so tests can check how often it was called as well as with
// what.
class People : public KQChooseViewDelegate {
public:
    // The mix covers the sorting cases: both letter cases, an accented letter, a leading digit and
    // a script outside the Latin letters.
    std::vector<std::string> people{"bert", "Anna", "carl", "Ärni", "42nd", "abby", "中国"};
    std::vector<std::vector<std::string>> finished;
    // Returned to the chooser as the answer to a finished pick: true lets the screen close, false
    // keeps it open.
    bool close = true;
    std::optional<Records> viewControllerLoadDataSource(const Screen&) override {
        Records out;
        for (const auto& p : people) out.emplace_back(p);
        return out;
    }
    std::optional<bool> viewControllerDidFinishSelectedSources(const Screen&, const Records& picked) override {
        finished.push_back(names(picked));
        return close;
    }
};

class ChooseScreen : public ::testing::Test {
protected:
    // The string block and the delegate are set before the chooser is pushed, because the first
    // load happens as the screen comes up; the tests find filled sections without loading
    // themselves.
    void SetUp() override {
        chooser->objectComparisonStringBlock = [](const std::any& r) { return std::any_cast<std::string>(r); };
        chooser->setDelegate(people);
        // Named rows, so that the pictures show who is where.
        chooser->cellForRowAtIndexPath = [this](const std::shared_ptr<UITableView>& t, const NSIndexPath& ip) {
            // The table has no cell to hand back until one can be reused, so a new one is made
            // under the same identifier for later reuse.
            auto cell = t->dequeueReusableCellWithIdentifier("Named");
            if (!cell) cell = UITableViewCell::initWithStyle(UITableViewCellStyleDefault, "Named");
            cell->textLabel()->setText(
                std::any_cast<std::string>(chooser->dataSource()[std::size_t(ip.section)][std::size_t(ip.row)]));
            return cell;
        };
        drv.setSnapDir(std::filesystem::absolute("snapshots").string());
        // A plain screen lies under the chooser, so that closing has somewhere to go back to and
        // shows as a change of the top screen.
        nav = UINavigationController::initWithRootViewController(std::make_shared<UIViewController>());
        drv.setRoot(nav);
        nav->pushViewController(chooser, false);
        drv.settle();
    }
    // Titles and sections run in parallel, so a title's position is also its section's index. An
    // unknown title does not fail: its position is the number of titles, which is the trailing
    // section. After an appending load, only the first set of sections is reached.
    std::vector<std::string> section(const std::string& title) {
        const auto& titles = chooser->sectionTitles();
        const auto at = std::find(titles.begin(), titles.end(), title) - titles.begin();
        return names(chooser->dataSource()[std::size_t(at)]);
    }

    // Declared before the app and the chooser, so the locale is in force when they are built and
    // until they are destroyed. The expected sections depend on it.
    platform::ScopedLocale locale{"en_US"};
    test::App app;
    test::Driver drv{app};
    std::shared_ptr<People> people = std::make_shared<People>();
    std::shared_ptr<KQChooseViewController> chooser = KQChooseViewController::initWithNibName();
    std::shared_ptr<UINavigationController> nav;
};

TEST_F(ChooseScreen, SectionsByLetterWithAnIndexOfTheFilledOnes) {
    // Without an order the records keep the order they came in.
    EXPECT_EQ(section("A"), (std::vector<std::string>{"Anna", "Ärni", "abby"}));
    EXPECT_EQ(section("B"), (std::vector<std::string>{"bert"}));
    // Neither a digit nor a Chinese character belongs to a letter of this locale, so both land in
    // the last titled section.
    EXPECT_EQ(section("#"), (std::vector<std::string>{"42nd", "中国"}));
    // 26 letters, "#", and the trailing section no record reaches.
    ASSERT_EQ(chooser->dataSource().size(), chooser->sectionTitles().size() + 1);
    EXPECT_TRUE(chooser->dataSource().back().empty());
    const auto table = chooser->tableView();
    // Only sections with records are indexed: three under A, one each under B and C and two under
    // "#" account for all seven people.
    EXPECT_EQ(table->sectionIndexTitles(), (std::vector<std::string>{"A", "B", "C", "#"}));
    EXPECT_TRUE(table->headerViewForSection(0));
    EXPECT_FALSE(table->headerViewForSection(3));  // D: empty, no header
    // An empty string and a missing one both give -1, not the "#" section.
    EXPECT_EQ(chooser->sectionForString(std::string("")), -1);
    EXPECT_EQ(chooser->sectionForString(std::nullopt), -1);
    // Z is the 26th letter, hence index 25 counted from zero.
    EXPECT_EQ(chooser->sectionForString(std::string("zoe")), 25);
    EXPECT_TRUE(drv.snapshot("choose-list"));

    // With an order; with every index shown; without the string block every section is empty.
    chooser->comparisonObjectSelector = [](const std::any& a, const std::any& b) {
        // Plain byte order, not the locale's: "A" (65) sorts before "a" (97), and the first UTF-8
        // byte of "Ä" is above both. That gives Anna, abby, Ärni.
        return std::any_cast<std::string>(a) < std::any_cast<std::string>(b);
    };
    // Loading appends a new set of sections to those already there, so the old ones are cleared
    // first.
    chooser->dataSource().clear();
    chooser->setShowAllIndex(true);
    chooser->loadDataSource();
    drv.settle();
    EXPECT_EQ(section("A"), (std::vector<std::string>{"Anna", "abby", "Ärni"}));
    EXPECT_EQ(table->sectionIndexTitles().size(), chooser->sectionTitles().size());
    chooser->objectComparisonStringBlock = nullptr;
    chooser->loadDataSource();  // appends
    // 26 letters, "#" and the trailing section make 28, so two loads give 56. The loop below
    // starts at 28, the first section of the second load.
    ASSERT_EQ(chooser->dataSource().size(), 2 * (chooser->sectionTitles().size() + 1));
    for (std::size_t s = chooser->sectionTitles().size() + 1; s < chooser->dataSource().size(); ++s)
        EXPECT_TRUE(chooser->dataSource()[s].empty());
}

TEST_F(ChooseScreen, MultiPickInEditingModeGoesToTheDelegateThenTheScreenCloses) {
    const auto table = chooser->tableView();
    // The same button has two roles: the first tap starts editing mode, the next one ends it and
    // hands over the picks.
    ASSERT_TRUE(drv.tap(chooser->chooseButton()));
    EXPECT_TRUE(table->isEditing());
    ASSERT_TRUE(drv.selectRow(table, {1, 0}));  // bert
    ASSERT_TRUE(drv.selectRow(table, {0, 2}));  // abby
    ASSERT_TRUE(drv.selectRow(table, {0, 0}));  // Anna
    ASSERT_TRUE(drv.selectRow(table, {0, 2}));  // abby again: unpicked
    // Picks are kept in the order of the taps, not of the rows. The list grows to bert, abby,
    // Anna, and the second tap on abby takes her out of the middle.
    EXPECT_EQ(chooser->selectedIndexPaths(), (std::vector<NSIndexPath>{{1, 0}, {0, 0}}));
    EXPECT_TRUE(drv.snapshot("choose-list-picking"));

    // The delegate says no: the screen stays; then yes: it closes.
    people->close = false;
    ASSERT_TRUE(drv.tap(chooser->chooseButton()));
    EXPECT_FALSE(table->isEditing());
    EXPECT_EQ(people->finished, (std::vector<std::vector<std::string>>{{"bert", "Anna"}}));
    EXPECT_EQ(nav->topViewController(), chooser);
    people->close = true;
    // Finishes directly instead of through the button. The delegate now agrees, so the screen
    // closes.
    chooser->doneAction(nullptr);
    drv.settle();
    EXPECT_NE(nav->topViewController(), chooser);
}

TEST_F(ChooseScreen, ASinglePickCallbackTakesTheTap) {
    std::vector<std::string> tapped;
    // With this callback set, a tap hands over the record itself and nothing is added to the
    // selected paths.
    chooser->didSelectRowAtIndexPathCompletion = [&](const std::any& r) { tapped.push_back(std::any_cast<std::string>(r)); };
    ASSERT_TRUE(drv.selectRow(chooser->tableView(), {2, 0}));
    EXPECT_EQ(tapped, (std::vector<std::string>{"carl"}));
    EXPECT_TRUE(chooser->selectedIndexPaths().empty());
}

TEST(KitSearch, ResultsTableWithAndWithoutCallbacksAndTheRestyledBar) {
    test::App app;
    test::Driver drv(app);
    drv.setSnapDir(std::filesystem::absolute("snapshots").string());
    auto screen = std::make_shared<UIViewController>();
    drv.setRoot(screen);
    auto bar = KQSearchBar::initWithFrame(CGRectMake(0, 20, 320, 44));
    screen->view()->addSubview(bar);
    // The kit's bar drops the background view that a search bar otherwise draws behind its field.
    for (const auto& v : bar->subviews()) EXPECT_NE(v->className(), "UISearchBarBackground");
    const auto field = bar->searchField();
    ASSERT_TRUE(field);
    // An inset of 8 points on each side of the 320 by 44 bar: 320 - 16 = 304 and 44 - 16 = 28.
    EXPECT_EQ(field->frame(), CGRectMake(8, 8, 304, 28));
    EXPECT_EQ(field->layer()->cornerRadius, 6);
    bar->setCancelButtonTitle("Nope");  // no button yet: nothing happens
    field->setAccessibilityIdentifier("search");

    auto search = KQSearchDisplayController::initWithSearchBar(bar, screen);
    EXPECT_EQ(search->editingStyle(), UITableViewCellEditingStyleDelete);
    // The controller serves its own results table, which is why filling its results source is
    // enough to produce rows.
    EXPECT_EQ(search->searchResultsDataSource(), search);
    const std::vector<std::string> all{"anna", "annie", "bert"};
    // The filtering is a function set from outside, because a local struct cannot reach the test's
    // variables and the filter needs the controller.
    struct Filter : UISearchDisplayDelegate {
        std::function<void(const std::string&)> apply;
        std::optional<bool> searchDisplayControllerShouldReloadTableForSearchString(const Controller&,
                                                                                   const std::string& text) override {
            apply(text);
            // True asks for the results table to be reloaded with what `apply` has just put in the
            // source.
            return true;
        }
    };
    auto filter = std::make_shared<Filter>();
    filter->apply = [&](const std::string& text) {
        // Emptied on each call, so that matches for an earlier text do not pile up. For "ann" it
        // leaves anna and annie, and bert drops out.
        search->resultsSource().clear();
        for (const auto& n : all)
            if (n.find(text) != std::string::npos) search->resultsSource().emplace_back(n);
    };
    search->setDelegate(filter);
    ASSERT_TRUE(drv.type("search", "ann"));
    // The same call as before typing, but now the search is active and the button exists, so the
    // title shows.
    bar->setCancelButtonTitle("Done");
    EXPECT_TRUE(drv.findByText("Done"));
    const auto table = search->searchResultsTableView();
    drv.settle();
    // No callbacks: empty rows of 50 points that cannot be edited.
    ASSERT_EQ(table->numberOfRowsInSection(0), 2);
    EXPECT_EQ(table->rectForRowAtIndexPath({0, 1}).size.height, 50);
    EXPECT_FALSE(table->canEditRowAtIndexPath({0, 0}));
    EXPECT_EQ(drv.rows(table)[0].texts, std::vector<std::string>{});

    // Callbacks answer cells, heights, editing and taps.
    std::vector<std::string> tapped;
    search->setCellForRowAtIndexPathCompletion([&](const std::shared_ptr<UITableView>&, const NSIndexPath& ip) {
        auto cell = UITableViewCell::initWithStyle(UITableViewCellStyleDefault, "");
        cell->textLabel()->setText(std::any_cast<std::string>(search->resultsSource()[std::size_t(ip.row)]));
        return cell;
    });
    search->setHeightForRowAtIndexPathCompletion([](const auto&, const auto&) { return 60.0; });
    // Only the first row may be edited, so the two checks below prove that the row's path reaches
    // the callback.
    search->setCanEditRowAtIndexPath([](const auto&, const NSIndexPath& ip) { return ip.row == 0; });
    search->setDidSelectRowAtIndexPathCompletion([&](const auto&, const NSIndexPath& ip) {
        tapped.push_back(std::any_cast<std::string>(search->resultsSource()[std::size_t(ip.row)]));
    });
    // The table was laid out before the callbacks were set, so it has to ask again for cells and
    // heights.
    table->reloadData();
    drv.settle();
    EXPECT_EQ(table->rectForRowAtIndexPath({0, 1}).size.height, 60);
    EXPECT_TRUE(table->canEditRowAtIndexPath({0, 0}));
    EXPECT_FALSE(table->canEditRowAtIndexPath({0, 1}));
    EXPECT_TRUE(drv.snapshot("search-results"));
    // Found by its text, which works only because the cell callback now fills the labels. Row 1 of
    // the results source is annie.
    ASSERT_TRUE(drv.tap("annie"));
    EXPECT_EQ(tapped, std::vector<std::string>{"annie"});
}

}  // namespace
