// The buddy picker of the group screens over ann's buddies on the service: locked members,
// the strip and the done count, what done passes and when the screen closes, the search
// results mirroring the main list both ways, and the member tile's delete badge.
#include "GroupScreensFixture.h"

#include "base/AppStrings.h"
#include "chat/ContactSelectionViewController.h"
#include "chat/ContactView.h"
#include "chatkit/lists/KQSearchDisplayController.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/UIScrollView.h"
#include "platform/ui/UITableView.h"
#include "support/PngReference.h"

namespace groupscreens {
namespace {

// Drives the buddy picker on a navigation stack above a plain root screen and checks who is
// chosen, what the delegate receives and which screen ends on top. The recording delegate notes
// the usernames passed on each press of done and returns a preset answer, which decides whether
// the picker closes. The fixture builds root, navigation and picker in that order and sets the
// delegate before the push, so a test only has to find rows, select them and compare. The screens
// and the recorder are fixture members shared by helpers and tests. The last test mounts a member
// tile by itself, without a picker.
struct Picks : KQChooseViewDelegate {
    // Read at the moment of the call, so a test can change it between two presses of done on the
    // same screen.
    bool answer = true;
    // One entry per call, in order. An empty inner list means done passed nobody, which is
    // different from no call at all.
    std::vector<std::vector<std::string>> calls;
    std::optional<bool> viewControllerDidFinishSelectedSources(const Screen&, const Records& records) override {
        std::vector<std::string> names;
        // The cast needs exactly a shared pointer to KQBuddy and throws on any other type, so a
        // wrong record fails the test instead of being skipped.
        for (const auto& r : records) names.push_back(std::any_cast<std::shared_ptr<KQBuddy>>(r)->username());
        calls.push_back(names);
        return answer;
    }
};

class ContactSelectionPeer : public GroupScreensPeer {
protected:
    std::shared_ptr<ContactSelectionViewController> open(std::vector<std::string> locked) {
        root = std::make_shared<ui::UIViewController>();
        nav = ui::UINavigationController::initWithRootViewController(root);
        drv.setRoot(nav);
        drv.settle();
        // Only a list without entries takes the plain factory. A list holding one empty string is
        // not empty, so it still goes through the initializer with locked names.
        auto screen = locked.empty() ? ContactSelectionViewController::make(session)
                                     : ContactSelectionViewController::initWithBlockSelectedUsernames(session, locked);
        screen->setDelegate(picks);
        nav->pushViewController(screen, false);
        drv.settle();
        return screen;
    }
    // The buddy's row in the main list.
    ui::NSIndexPath rowOf(const std::shared_ptr<ContactSelectionViewController>& screen, const std::string& name) {
        // Section and row in the data source serve directly as the table's index path: the first
        // buddy of the second section gives {1, 0}.
        for (std::size_t s = 0; s < screen->dataSource().size(); ++s)
            for (std::size_t r = 0; r < screen->dataSource()[s].size(); ++r)
                if (std::any_cast<std::shared_ptr<KQBuddy>>(screen->dataSource()[s][r])->username() == name)
                    return {long(s), long(r)};
        // This records a failure without stopping the test. The {0, 0} returned next may be
        // another buddy's row, so later failures in the same test can be mere consequences.
        ADD_FAILURE() << name << " is not listed";
        return {0, 0};
    }
    // Keeps the screen's order, so comparing whole lists also checks that a locked or earlier
    // choice stays in front of a later one.
    static std::vector<std::string> chosen(const std::shared_ptr<ContactSelectionViewController>& screen) {
        std::vector<std::string> out;
        for (const auto& b : screen->selectedContacts()) out.push_back(b->username());
        return out;
    }
    // Asks the table for its own selection, which is separate from the screen's list of chosen
    // contacts. Tests check both, because one can change without the other.
    bool isSelected(const std::shared_ptr<ui::UITableView>& table, ui::NSIndexPath ip) {
        const auto rows = table->indexPathsForSelectedRows();
        return std::find(rows.begin(), rows.end(), ip) != rows.end();
    }

    std::shared_ptr<ui::UIViewController> root;
    std::shared_ptr<ui::UINavigationController> nav;
    // Held by the fixture, so the recorded calls can still be read after the picker has left the
    // stack.
    std::shared_ptr<Picks> picks = std::make_shared<Picks>();
};

TEST_F(ContactSelectionPeer, LockedMembersStayChosenAndDonePassesOnlyTheNewOnes) {
    ASSERT_TRUE(befriend());
    // bob is a buddy and a member; the other member is nobody's buddy.
    auto screen = open({bobName(), messagingName("13600136000")});
    EXPECT_EQ(screen->title(), text("title.chooseContact"));
    const auto table = screen->tableView();
    const auto bob = rowOf(screen, bobName()), carol = rowOf(screen, carolName());
    // Of the two locked names only bob has a row, and only he counts as chosen: the title says 1
    // and the strip holds one view.
    EXPECT_EQ(chosen(screen), std::vector<std::string>{bobName()});
    EXPECT_TRUE(isSelected(table, bob));
    EXPECT_FALSE(table->canEditRowAtIndexPath(bob));
    EXPECT_TRUE(table->canEditRowAtIndexPath(carol));
    EXPECT_EQ(screen->doneButton()->titleForState(ui::UIControlStateNormal), fillFormat(text("doneWithCount"), {"1"}));
    EXPECT_EQ(screen->footerScrollView()->subviews().size(), 1u);

    // A locked row cannot be un-chosen.
    ASSERT_TRUE(drv.selectRow(table, bob));
    EXPECT_EQ(chosen(screen), std::vector<std::string>{bobName()});

    ASSERT_TRUE(drv.selectRow(table, carol));
    EXPECT_EQ(chosen(screen), (std::vector<std::string>{bobName(), carolName()}));
    EXPECT_EQ(screen->doneButton()->titleForState(ui::UIControlStateNormal), fillFormat(text("doneWithCount"), {"2"}));
    EXPECT_EQ(screen->footerScrollView()->subviews().size(), 2u);
    EXPECT_EQ(screen->footerScrollView()->contentSize().width, 90);
    ASSERT_TRUE(drv.snapshot("contact_selection"));
    EXPECT_TRUE(kqtest::looksLikeReference(drv.snapshots().back(), referenceDir()));

    // NO keeps the screen and its choice; YES closes it.
    picks->answer = false;
    ASSERT_TRUE(drv.tap("chooseContactDone"));
    drv.settle();
    ASSERT_EQ(picks->calls.size(), 1u);
    // Bob is still chosen and was included in the count of 2, but as a locked member he is left
    // out of what the delegate gets.
    EXPECT_EQ(picks->calls[0], std::vector<std::string>{carolName()});
    EXPECT_EQ(nav->topViewController(), screen);
    EXPECT_EQ(chosen(screen).size(), 2u);
    picks->answer = true;
    ASSERT_TRUE(drv.tap("chooseContactDone"));
    drv.settle();
    EXPECT_EQ(picks->calls.size(), 2u);
    EXPECT_EQ(nav->topViewController(), root);
}

TEST_F(ContactSelectionPeer, SearchResultsMirrorTheMainListBothWays) {
    ASSERT_TRUE(befriend());
    auto screen = open({});
    const auto table = screen->tableView();
    const auto carol = rowOf(screen, carolName()), bob = rowOf(screen, bobName());
    EXPECT_TRUE(table->canEditRowAtIndexPath(bob));
    // Chosen before any search, so that the first results have an existing choice to pick up.
    ASSERT_TRUE(drv.selectRow(table, bob));

    const auto results = screen->searchController()->searchResultsTableView();
    // Reads the results source afresh on every call, which lets the waits below poll it until the
    // search has caught up with the typing.
    auto resultNames = [&] {
        std::vector<std::string> out;
        for (const auto& r : screen->searchController()->resultsSource())
            out.push_back(std::any_cast<std::shared_ptr<KQBuddy>>(r)->username());
        return out;
    };
    // Results of a text typed after choosing show the chosen buddy pre-selected.
    ASSERT_TRUE(drv.type("chooseContactSearch", kBob));
    ASSERT_TRUE(drv.waitUntil([&] { return resultNames() == std::vector<std::string>{bobName()}; }));
    EXPECT_TRUE(isSelected(results, {0, 0}));

    auto field = std::dynamic_pointer_cast<ui::UITextField>(drv.find("chooseContactSearch"));
    ASSERT_TRUE(field);
    // Emptied first, so the second search does not start from bob's text.
    field->setText("");
    ASSERT_TRUE(drv.type("chooseContactSearch", kCarol));
    ASSERT_TRUE(drv.waitUntil([&] { return resultNames() == std::vector<std::string>{carolName()}; }));
    // Bob was selected at this same index path in the previous results. The selection must follow
    // the buddy and not the row number.
    EXPECT_FALSE(isSelected(results, {0, 0}));
    // Chosen in the results: chosen once, in the main list too.
    ASSERT_TRUE(drv.selectRow(results, {0, 0}));
    EXPECT_EQ(chosen(screen), (std::vector<std::string>{bobName(), carolName()}));
    EXPECT_TRUE(isSelected(table, carol));
    // Un-chosen in the results: un-chosen in the main list.
    ASSERT_TRUE(drv.selectRow(results, {0, 0}));
    EXPECT_EQ(chosen(screen), std::vector<std::string>{bobName()});
    EXPECT_FALSE(isSelected(table, carol));

    // Chosen once more, so there is a choice made in the results that has to outlast the end of
    // the search.
    ASSERT_TRUE(drv.selectRow(results, {0, 0}));
    screen->searchController()->setActive(false);
    drv.settle();
    EXPECT_TRUE(isSelected(table, carol));
    ASSERT_TRUE(drv.tap("chooseContactDone"));
    drv.settle();
    ASSERT_EQ(picks->calls.size(), 1u);
    // With no locked names everyone chosen is passed, whether picked in the main list (bob) or in
    // the results (carol).
    EXPECT_EQ(picks->calls[0], (std::vector<std::string>{bobName(), carolName()}));
}

TEST_F(ContactSelectionPeer, NobodyChosenPassesAnEmptyListAndEmptyNamesAreNeverLocked) {
    // One empty name goes in as a locked member, yet it must lock nothing and choose nobody.
    auto screen = open({""});
    EXPECT_FALSE(screen->isBlockUsername(""));
    EXPECT_FALSE(ContactSelectionViewController::make(session)->isBlockUsername(bobName()));
    EXPECT_TRUE(screen->selectedContacts().empty());
    // With nobody chosen the title is the plain text, without a count of 0.
    EXPECT_EQ(screen->doneButton()->titleForState(ui::UIControlStateNormal), text("ok"));
    ASSERT_TRUE(drv.tap("chooseContactDone"));
    drv.settle();
    ASSERT_EQ(picks->calls.size(), 1u);
    // The delegate is called even without a choice, and its default answer of true closes the
    // picker.
    EXPECT_TRUE(picks->calls[0].empty());
    EXPECT_EQ(nav->topViewController(), root);
}

TEST_F(ContactSelectionPeer, TileBadgeFollowsEditingAndReportsTheIndex) {
    auto screen = std::make_shared<ui::UIViewController>();
    drv.setRoot(screen);
    auto tile = ContactView::initWithFrame(ui::CGRectMake(10, 100, 60, 60));
    tile->setIndex(3);
    screen->view()->addSubview(tile);
    drv.settle();
    EXPECT_TRUE(tile->deleteButton->isHidden());
    // The left edge works out to 35, so the badge reaches from 35 to 65 and sticks out 5 points
    // past the tile's width of 60.
    EXPECT_EQ(tile->deleteButton->frame(), ui::CGRectMake(5 + 50 - 20, 3, 30, 30));
    // Without a block the badge does nothing.
    tile->setEditing(true);
    EXPECT_FALSE(tile->deleteButton->isHidden());
    ASSERT_TRUE(drv.tap(tile->deleteButton));
    std::vector<long> deleted;
    tile->deleteContact = [&](long index) { deleted.push_back(index); };
    // Editing is switched on again so the badge is showing for the second tap, whatever the first
    // tap did to it.
    tile->setEditing(true);
    ASSERT_TRUE(drv.tap(tile->deleteButton));
    // A single entry shows that the tap made before the block was set is not delivered later, and
    // that the index given to the tile comes back unchanged.
    EXPECT_EQ(deleted, std::vector<long>{3});
    tile->setEditing(false);
    EXPECT_TRUE(tile->deleteButton->isHidden());
}

}  // namespace
}  // namespace groupscreens
