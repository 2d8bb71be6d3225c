// Table editing and finding: a left swipe shows the delete confirmation of an editable row and
// its button commits the delete; multi-pick in editing mode; the section index; the indexed
// collation's letters; the search bar and the search display controller.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Settle.h"
#include "platform/i18n/Locale.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UILocalizedIndexedCollation.h"
#include "platform/ui/UISearchBar.h"
#include "platform/ui/UISearchController.h"
#include "platform/ui/UISearchDisplayController.h"
#include "platform/ui/UITableView.h"
#include "platform/ui/UIViewController.h"
#include "platform/ui/UIWindow.h"
#include "platform/ui/testing/Driver.h"

using namespace ui;
using ui::test::App;
using ui::test::Driver;
using uitest::settle;

namespace {

// Gives a path as section.row, so {0, 1} becomes "0.1", the form used in the log entries and in
// the expected lists.
std::string str(const NSIndexPath& ip) { return std::to_string(ip.section) + "." + std::to_string(ip.row); }

// Named rows in sections; rows listed in `editable` can be edited with `style`.
class Names : public UITableViewDataSource, public UITableViewDelegate {
public:
    // Outer index is the section, inner index the row. A committed delete erases from here, so
    // this is the state the table must agree with afterwards.
    std::vector<std::vector<std::string>> sections;
    // Left empty, it makes the source answer nullopt for the index titles instead of an empty
    // list.
    std::vector<std::string> index;
    // Holds row texts, not paths, so a row keeps its permission when a delete above it shifts its
    // path. Rows with equal text share one entry.
    std::set<std::string> editable;
    // One style for all rows, read afresh at each question, so a test can change it between two
    // taps without touching the table.
    UITableViewCellEditingStyle style = UITableViewCellEditingStyleDelete;
    // Commits, selections and deselections in the order the table reports them.
    std::vector<std::string> log;

    std::optional<long> numberOfSectionsInTableView(const Table&) override { return long(sections.size()); }
    long tableViewNumberOfRowsInSection(const Table&, long s) override { return long(sections[std::size_t(s)].size()); }
    // Builds a new cell on each call and never dequeues, so no text or selection of an earlier row
    // can carry over. The path is used unchecked and must lie within sections.
    Cell tableViewCellForRowAtIndexPath(const Table&, const NSIndexPath& ip) override {
        auto cell = UITableViewCell::initWithStyle(UITableViewCellStyleDefault, "");
        cell->textLabel()->setText(sections[std::size_t(ip.section)][std::size_t(ip.row)]);
        return cell;
    }
    // Looks the row's text up in editable, so an unlisted row gets an explicit false, not nullopt.
    std::optional<bool> tableViewCanEditRowAtIndexPath(const Table&, const NSIndexPath& ip) override {
        return editable.count(sections[std::size_t(ip.section)][std::size_t(ip.row)]) > 0;
    }
    std::optional<UITableViewCellEditingStyle> tableViewEditingStyleForRowAtIndexPath(const Table&,
                                                                                     const NSIndexPath&) override {
        return style;
    }
    // Changes the source first and the table second: the row must be gone from sections before
    // deleteRowsAtIndexPaths, or a table that counts its rows again would still find the old
    // number. For {0, 1} of ann, bob, cid it logs "commit 1 0.1" and leaves ann, cid.
    void tableViewCommitEditingStyleForRowAtIndexPath(const Table& t, UITableViewCellEditingStyle s,
                                                      const NSIndexPath& ip) override {
        // The style is an enum and is printed as its number, so a delete reads "commit 1". The
        // path is the one the row had before the erase.
        log.push_back("commit " + std::to_string(s) + " " + str(ip));
        // Must be a reference: erasing from a copy would leave the row in sections.
        auto& rows = sections[std::size_t(ip.section)];
        rows.erase(rows.begin() + ip.row);
        t->deleteRowsAtIndexPaths({ip}, UITableViewRowAnimationFade);
    }
    std::optional<std::vector<std::string>> sectionIndexTitlesForTableView(const Table&) override {
        if (index.empty()) return std::nullopt;
        return index;
    }
    void tableViewDidSelectRowAtIndexPath(const Table&, const NSIndexPath& ip) override { log.push_back("select " + str(ip)); }
    void tableViewDidDeselectRowAtIndexPath(const Table&, const NSIndexPath& ip) override {
        log.push_back("deselect " + str(ip));
    }
};

// Makes one object both data source and delegate of a table that fills the window. It settles
// before returning because cells are made in the layout pass, and callers fetch cells straight
// away.
std::shared_ptr<UITableView> tableIn(App& app, const std::shared_ptr<Names>& names) {
    auto table = UITableView::initWithFrame(app.window()->bounds());
    table->setDataSource(names);
    table->setDelegate(names);
    app.window()->addSubview(table);
    settle();
    return table;
}

// Reads the labels of the cells on screen, not the source, so it shows what the table really
// displays. Rows scrolled out of view are missing from the result.
std::vector<std::string> texts(const UITableView& table) {
    std::vector<std::string> out;
    for (const auto& ip : table.indexPathsForVisibleRows()) out.push_back(table.cellForRowAtIndexPath(ip)->textLabel()->text());
    return out;
}

}  // namespace

// One table goes through four swipes in turn, and each part starts from the state the last one
// left. "cid" is kept out of editable to serve as the row that refuses.
TEST(TableEditing, ASwipedEditableRowConfirmsAndItsButtonCommitsTheDelete) {
    App app;
    Driver driver(app);
    auto names = std::make_shared<Names>();
    names->sections = {{"ann", "bob", "cid"}};
    names->editable = {"ann", "bob"};
    auto table = tableIn(app, names);

    // Not editable: a swipe shows nothing and selects nothing.
    ASSERT_TRUE(driver.swipe(table->cellForRowAtIndexPath({0, 2}), "left"));
    EXPECT_FALSE(table->indexPathForDeleteConfirmation());
    EXPECT_TRUE(names->log.empty());

    ASSERT_TRUE(driver.swipe(table->cellForRowAtIndexPath({0, 1}), "left"));
    // Asserted, not just expected, since the lines after it dereference the confirming cell.
    ASSERT_EQ(table->indexPathForDeleteConfirmation(), (NSIndexPath{0, 1}));
    const auto confirmation = table->cellForRowAtIndexPath({0, 1})->deleteConfirmationView();
    ASSERT_TRUE(confirmation);
    EXPECT_EQ(confirmation->className(), "UITableViewCellDeleteConfirmationView");
    // A tap elsewhere puts it away without selecting.
    ASSERT_TRUE(driver.tap(table->cellForRowAtIndexPath({0, 0})));
    EXPECT_FALSE(table->indexPathForDeleteConfirmation());
    EXPECT_TRUE(names->log.empty());

    // The tap on row 0 closed the first confirmation, so the row has to be swiped again to bring
    // its button back.
    ASSERT_TRUE(driver.swipe(table->cellForRowAtIndexPath({0, 1}), "left"));
    ASSERT_TRUE(driver.tap("Delete"));
    EXPECT_EQ(names->log, (std::vector<std::string>{"commit 1 0.1"}));
    // With "bob" erased, "cid" has moved up from 0.2 to 0.1. Both rows are still shown by cells
    // that match the source.
    EXPECT_EQ(texts(*table), (std::vector<std::string>{"ann", "cid"}));
    // This is the animation that Names passes on when it commits, so it proves the row went
    // through deleteRowsAtIndexPaths.
    EXPECT_EQ(table->lastRowAnimation(), UITableViewRowAnimationFade);
    EXPECT_FALSE(table->indexPathForDeleteConfirmation());

    // In editing mode a swipe shows no confirmation.
    table->setEditing(true, false);
    // "ann" is editable and has the delete style, so editing mode is the one thing left that can
    // hold the confirmation back.
    ASSERT_TRUE(driver.swipe(table->cellForRowAtIndexPath({0, 0}), "left"));
    EXPECT_FALSE(table->indexPathForDeleteConfirmation());
}

// Picking depends on the combined insert and delete style together with editing mode. The test
// first has both, then takes away the style, then the mode.
TEST(TableEditing, EditingModeMultiPicksRowsOfTheInsertDeleteStyleOnly) {
    App app;
    Driver driver(app);
    auto names = std::make_shared<Names>();
    names->sections = {{"ann", "bob", "cid"}};
    names->editable = {"ann", "bob", "cid"};
    // Combining two enumerators with | gives an integer, so the cast is needed to store it in
    // style.
    names->style = static_cast<UITableViewCellEditingStyle>(UITableViewCellEditingStyleInsert | UITableViewCellEditingStyleDelete);
    auto table = tableIn(app, names);
    table->setEditing(true, true);
    settle();
    for (const auto& cell : table->visibleCells()) {
        EXPECT_TRUE(cell->isEditing());
        EXPECT_TRUE(cell->showsPickControl());
        // An x above 0 means the content has moved right, which leaves room for the pick control
        // at the row's left.
        EXPECT_GT(cell->contentView()->frame().origin.x, 0);
    }
    ASSERT_TRUE(driver.tap("ann"));
    ASSERT_TRUE(driver.tap("cid"));
    ASSERT_TRUE(driver.tap("ann"));
    // Taps toggle here: the second tap on "ann" takes its pick back. The tap on "cid" adds no
    // "deselect 0.0", as single selection would, so two rows were picked at once.
    EXPECT_EQ(names->log, (std::vector<std::string>{"select 0.0", "select 0.2", "deselect 0.0"}));
    EXPECT_EQ(table->indexPathsForSelectedRows(), (std::vector<NSIndexPath>{{0, 2}}));

    // Rows of the delete style do not select while editing.
    names->log.clear();
    // No reload follows, so the table has to ask for the style again at the next tap for this
    // change to count.
    names->style = UITableViewCellEditingStyleDelete;
    ASSERT_TRUE(driver.tap("bob"));
    EXPECT_TRUE(names->log.empty());
    // Leaving editing mode drops the picks and the pick circles.
    table->setEditing(false, false);
    // Row 0.2 was still picked up to this point, so the empty list is the work of leaving editing
    // mode.
    EXPECT_TRUE(table->indexPathsForSelectedRows().empty());
    for (const auto& cell : table->visibleCells()) EXPECT_FALSE(cell->showsPickControl());
    // The source still answers with the delete style, yet the row selects: that style blocks a tap
    // during editing and not outside it.
    ASSERT_TRUE(driver.tap("bob"));
    EXPECT_EQ(names->log, (std::vector<std::string>{"select 0.1"}));
}

TEST(TableEditing, TheSectionIndexShowsItsTitlesAndATapScrollsToTheSection) {
    App app;
    Driver driver(app);
    auto names = std::make_shared<Names>();
    // Six sections of six equal rows, such as six times "A-name". The suffix keeps the row texts
    // different from the bare letters of the index titles.
    for (char c = 'A'; c <= 'F'; ++c) names->sections.push_back(std::vector<std::string>(6, std::string(1, c) + "-name"));
    names->index = {"A", "B", "C", "D", "E", "F"};
    auto table = tableIn(app, names);
    EXPECT_EQ(table->sectionIndexTitles(), names->index);
    auto c = driver.findByText("C");
    ASSERT_TRUE(c);
    ASSERT_TRUE(driver.tap(c));
    // Sections A and B lie above C, so its top is at 2 × 6 × 44 = 528. The source gives no header
    // titles, so no header height enters the sum.
    EXPECT_DOUBLE_EQ(table->contentOffset().y, 2 * 6 * 44.0);
    // The last sections cannot come to the top: the table stops at its end.
    ASSERT_TRUE(driver.tap(driver.findByText("F")));
    // The content is 36 × 44 = 1584 points high, and 1584 - 568 = 1016 is the last offset that
    // fills the window. Section F would start at 1320, beyond that.
    EXPECT_DOUBLE_EQ(table->contentOffset().y, 6 * 6 * 44.0 - 568);
    // The source now answers nullopt. The reload makes the table take that up, and the settle lets
    // the layout pass remove the labels.
    names->index.clear();
    table->reloadData();
    settle();
    EXPECT_TRUE(table->sectionIndexTitles().empty());
    EXPECT_FALSE(driver.findByText("C"));
}

TEST(IndexedCollation, LettersWithATrailingHashThatTakesEverythingElse) {
    auto collation = UILocalizedIndexedCollation::collationForLocale("en_US");
    const auto& titles = collation->sectionTitles();
    // Asserted because titles[25] below would read past the end of a shorter list.
    ASSERT_EQ(titles.size(), 27u);
    EXPECT_EQ(titles.front(), "A");
    EXPECT_EQ(titles[25], "Z");
    EXPECT_EQ(titles.back(), "#");
    // The cases cover both letter cases, an accent that falls back to its base letter, digits, an
    // empty string and other scripts. "_x" goes to "#" although a letter follows, so the start of
    // the text decides.
    const struct {
        const char* text;
        const char* title;
    } cases[] = {{"ALICE", "A"}, {"alice", "A"}, {"Émile", "E"}, {"ZOE", "Z"}, {"42", "#"}, {"", "#"},
                 {"中国", "#"},  {"😀", "#"},     {"_x", "#"}};
    // sectionForString gives an index into titles. Looking the title up lets each case name a
    // letter instead of a number.
    for (const auto& c : cases)
        EXPECT_EQ(titles[std::size_t(collation->sectionForString(c.text))], c.title) << c.text;
    // The same collation object for the same locale; the current one follows the locale.
    EXPECT_EQ(collation, UILocalizedIndexedCollation::collationForLocale("en_US"));
    // Must be a named local: a temporary would be destroyed at the end of this line, before the
    // current collation is asked for.
    platform::ScopedLocale locale("en_US");
    EXPECT_EQ(UILocalizedIndexedCollation::currentCollation(), collation);
}

namespace {

// Acts as search delegate and as data source of the results table. The delegate half refills shown
// before it answers, so a reload that follows already counts the new matches.
class SearchRecorder : public UISearchDisplayDelegate, public UITableViewDataSource {
public:
    // all stays as it is, while shown holds the matches of the latest text and is what the table's
    // rows are read from.
    std::vector<std::string> all{"anna", "bert", "carl", "annie"}, shown;
    std::vector<std::string> log;
    // Passed back unchanged as the answer to each search. Left empty it gives no opinion, and the
    // test shows that the results are then reloaded.
    std::optional<bool> reload;
    std::optional<bool> searchDisplayControllerShouldReloadTableForSearchString(const Controller&,
                                                                               const std::string& text) override {
        log.push_back("search " + text);
        // Without this the matches of earlier texts would pile up.
        shown.clear();
        // Matches anywhere in the name and keeps the order of all: "ann" gives anna and annie. An
        // empty text is found in every name, so it would show all four.
        for (const auto& name : all)
            if (name.find(text) != std::string::npos) shown.push_back(name);
        return reload;
    }
    void searchDisplayControllerWillBeginSearch(const Controller&) override { log.push_back("begin"); }
    void searchDisplayControllerDidEndSearch(const Controller&) override { log.push_back("end"); }
    long tableViewNumberOfRowsInSection(const Table&, long) override { return long(shown.size()); }
    Cell tableViewCellForRowAtIndexPath(const Table&, const NSIndexPath& ip) override {
        auto cell = UITableViewCell::initWithStyle(UITableViewCellStyleDefault, "");
        cell->textLabel()->setText(shown[std::size_t(ip.row)]);
        return cell;
    }
};

}  // namespace

TEST(SearchDisplay, TypingShowsReloadedResultsUnderTheBarAndCancelEndsTheSearch) {
    App app;
    Driver driver(app);
    auto screen = std::make_shared<UIViewController>();
    driver.setRoot(screen);
    auto bar = UISearchBar::initWithFrame(CGRectMake(0, 20, 320, 44));
    bar->setPlaceholder("Search");
    // The driver's type calls below name the field by this identifier.
    bar->searchField()->setAccessibilityIdentifier("Search");
    screen->view()->addSubview(bar);
    auto search = UISearchDisplayController::initWithSearchBar(bar, screen);
    auto recorder = std::make_shared<SearchRecorder>();
    search->setDelegate(recorder);
    search->setSearchResultsDataSource(recorder);
    settle();
    EXPECT_FALSE(bar->showsCancelButton());

    ASSERT_TRUE(driver.type("Search", "ann"));
    EXPECT_TRUE(search->isActive());
    EXPECT_TRUE(bar->showsCancelButton());
    auto table = search->searchResultsTableView();
    ASSERT_EQ(table->superview(), screen->view());
    // The bar starts at 20 and is 44 high, so the results begin at 64, right below it.
    EXPECT_DOUBLE_EQ(table->frame().origin.y, 64);
    settle();
    EXPECT_EQ(driver.rows(table).size(), 2u);
    // The search begins once, before the first character arrives, and then each typed character
    // brings its own search.
    EXPECT_EQ(recorder->log, (std::vector<std::string>{"begin", "search a", "search an", "search ann"}));

    // A delegate that says no: the table keeps its rows until it is reloaded.
    recorder->reload = false;
    // Only annie contains the new text, so shown drops to one name while the table goes on
    // counting two.
    ASSERT_TRUE(driver.type("Search", "i"));
    settle();
    EXPECT_EQ(table->numberOfRowsInSection(0), 2);

    ASSERT_TRUE(driver.tap("Cancel"));
    EXPECT_FALSE(search->isActive());
    EXPECT_EQ(bar->text(), "");
    EXPECT_FALSE(table->superview());
    // Looks at the last entry alone, so the search must end after whatever else Cancel causes. Any
    // entries between are left open.
    EXPECT_EQ(recorder->log.back(), "end");
}

namespace {

// A screen searching its own table, with its own bar delegate beside the controller.
class OwnListSearch : public UISearchResultsUpdating, public UISearchControllerDelegate, public UISearchBarDelegate {
public:
    // One log serves all three protocols, so the order between the controller's calls and the
    // bar's calls can be checked.
    std::vector<std::string> log;
    // Records the state and text as they are during the call. An update after the text was cleared
    // therefore reads "update inactive " with nothing after the space.
    void updateSearchResultsForSearchController(const std::shared_ptr<UISearchController>& c) override {
        log.push_back(std::string("update ") + (c->isActive() ? "active " : "inactive ") + c->searchBar()->text());
    }
    void willDismissSearchController(const Controller&) override { log.push_back("willDismiss"); }
    void didDismissSearchController(const Controller&) override { log.push_back("didDismiss"); }
    void searchBarTextDidBeginEditing(const Bar&) override { log.push_back("bar begin"); }
    void searchBarCancelButtonClicked(const Bar&) override { log.push_back("bar cancel"); }
};

}  // namespace

// The controller hears the bar before its delegate; ending the search (cancel or inactive)
// clears the text and updates once more. A table given its header view again keeps the bar's
// field editing while the new height is read.
TEST(SearchController, UpdatesTheSearchingScreenAndEndsByCancelOrInactive) {
    App app;
    Driver driver(app);
    auto screen = std::make_shared<UIViewController>();
    driver.setRoot(screen);
    auto table = UITableView::initWithFrame(CGRectMake(0, 20, 320, 400));
    screen->view()->addSubview(table);
    // With no results controller, the searching screen is expected to show the matches in its own
    // table.
    auto search = UISearchController::initWithSearchResultsController(nullptr);
    auto listener = std::make_shared<OwnListSearch>();
    search->setSearchResultsUpdater(listener);
    search->setDelegate(listener);
    // The bar's delegate is set to the listener, and the controller must still follow the bar, as
    // the updates in the log show.
    search->searchBar()->setDelegate(listener);
    search->searchBar()->searchField()->setAccessibilityIdentifier("Search");
    auto header = UIView::initWithFrame(CGRectMake(0, 0, 320, 100));
    header->addSubview(search->searchBar());
    table->setTableHeaderView(header);
    settle();

    ASSERT_TRUE(driver.type("Search", "ab"));
    EXPECT_TRUE(search->isActive());
    EXPECT_TRUE(search->searchBar()->showsCancelButton());
    // The first update comes with an empty text when editing begins, ahead of "bar begin". After
    // that there is one update for each character.
    EXPECT_EQ(listener->log, (std::vector<std::string>{"update active ", "bar begin", "update active a", "update active ab"}));
    // The header shrinks from 100 to 44 points, and handing the same view over again makes the
    // table take up the new height.
    header->setFrame(CGRectMake(0, 0, 320, 44));
    table->setTableHeaderView(header);
    settle();
    EXPECT_EQ(driver.firstResponder(), search->searchBar()->searchField());
    // The table has no data source, so the header is its whole content.
    EXPECT_EQ(table->contentSize().height, 44);

    listener->log.clear();
    ASSERT_TRUE(driver.tap("Cancel"));
    EXPECT_FALSE(search->isActive());
    EXPECT_EQ(search->searchBar()->text(), "");
    EXPECT_FALSE(search->searchBar()->showsCancelButton());
    // At the update the controller is already inactive and the text already empty, and the bar's
    // own delegate hears of the cancel last.
    EXPECT_EQ(listener->log, (std::vector<std::string>{"willDismiss", "update inactive ", "didDismiss", "bar cancel"}));

    ASSERT_TRUE(driver.type("Search", "c"));
    listener->log.clear();
    search->setActive(false);
    EXPECT_FALSE(driver.firstResponder());
    // The same three controller calls as for Cancel, but no "bar cancel", because no button was
    // pressed.
    EXPECT_EQ(listener->log, (std::vector<std::string>{"willDismiss", "update inactive ", "didDismiss"}));
    search->setActive(false);  // already inactive: nothing
    // Still the three entries from the first call, since the log was not cleared in between.
    EXPECT_EQ(listener->log.size(), 3u);
}

// The index titles take the table's index colour.
TEST(SectionIndex, TitlesTakeTheIndexColour) {
    App app;
    Driver driver(app);
    auto screen = std::make_shared<UIViewController>();
    driver.setRoot(screen);
    auto names = std::make_shared<Names>();
    names->sections = {{"Ann"}, {"Bob"}};
    names->index = {"A", "B"};
    auto table = UITableView::initWithFrame(CGRectMake(0, 20, 320, 400));
    // The table gets no delegate here: the rows and the index titles both come from the data
    // source.
    table->setDataSource(names);
    table->setSectionIndexColor(UIColor::colorWithRed(0.133, 0.639, 0.573, 1));
    screen->view()->addSubview(table);
    settle();
    // The driver hands back a general view, so it is cast to a label to read its colour. A missing
    // title and a view of another type both give null, which the assertion catches.
    auto title = std::dynamic_pointer_cast<UILabel>(driver.findByText("B"));
    ASSERT_TRUE(title);
    EXPECT_EQ(title->textColor(), UIColor::colorWithRed(0.133, 0.639, 0.573, 1));
}
