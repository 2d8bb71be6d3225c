// The service's public groups: pages of 50 asked when the last row shows, one at a time, the
// footer's states, failed pages retried, the search by subject and by id (locally, then on the
// service), and a group's details with joining an open group and applying to one that needs
// the owner's approval.
#include "GroupScreensFixture.h"

#include <algorithm>
#include <set>

#include "ChatService/KQChatManager/types/KQGroup.h"
#include "chat/GettingMoreFooterView.h"
#include "chat/PublicGroupDetailViewController.h"
#include "chat/PublicGroupListViewController.h"
#include "chatkit/lists/KQSearchBar.h"
#include "chatkit/lists/KQSearchDisplayController.h"
#include "platform/ui/NSStringDrawing.h"
#include "platform/ui/UIActivityIndicatorView.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/UIWindow.h"
#include "support/PngReference.h"

namespace groupscreens {
namespace {

// Public groups made on the service; their ids sort before any the engine makes, so the first
// pages are theirs whatever other cases of the program made.
constexpr int kPaged = 120;
std::string pagedId(int i) {
    char id[16];
    std::snprintf(id, sizeof id, "0pg-%03d", i);
    return id;
}
std::string pagedName(int i) {
    char name[24];
    std::snprintf(name, sizeof name, "Public %03d", i);
    return name;
}
const std::string kOpenId = "0pj-open", kApprovalId = "0pj-apply", kPrivateId = "0pj-private";
const std::string kLongDescription(
    "A group for everyone who walks the river path on weekend mornings, whatever the weather, and for those who "
    "would like to start.");

class PublicGroupsPeer : public GroupScreensPeer {
protected:
    void SetUp() override {
        GroupScreensPeer::SetUp();
        if (roomsMade_) return;
        platform::Value rooms = platform::Value::array();
        for (int i = 0; i < kPaged; ++i)
            rooms.push_back(Value{{"id", pagedId(i)}, {"name", pagedName(i)}, {"owner", carolName()}, {"public", true}});
        rooms.push_back(Value{{"id", kOpenId}, {"name", "Open walkers"}, {"description", kLongDescription},
                              {"owner", carolName()}, {"public", true}});
        rooms.push_back(Value{{"id", kApprovalId}, {"name", "Approved readers"}, {"description", "Books"},
                              {"owner", bobName()}, {"public", true}, {"membersonly", true}});
        rooms.push_back(Value{{"id", kPrivateId}, {"name", "Hidden"}, {"owner", carolName()}});
        ASSERT_TRUE(peers_->messaging().createRooms(kqtest::kTestMessagingAppKey, rooms))
            << peers_->messaging().lastError();
        roomsMade_ = true;
    }
    std::shared_ptr<PublicGroupListViewController> open(bool waitForFirstPage = true) {
        root = std::make_shared<ui::UIViewController>();
        nav = ui::UINavigationController::initWithRootViewController(root);
        drv.setRoot(nav);
        // Hints go to the key window: an alert window an earlier case left must not hold it.
        drv.mainWindow()->makeKeyWindow();
        drv.settle();
        auto screen = PublicGroupListViewController::make(session);
        nav->pushViewController(screen, false);
        drv.settle();
        if (waitForFirstPage) EXPECT_TRUE(drv.waitUntil([&] { return !drv.hud().has_value(); }, 30s));
        drv.settle();
        return screen;
    }
    // Brings the last row into view (it shows again when it was shown before).
    void showLastRow(const std::shared_ptr<PublicGroupListViewController>& screen) {
        auto table = screen->tableView;
        drv.scrollTo(table, ui::CGPointMake(0, 0));
        drv.settle();
        table->layoutIfNeeded();
        drv.scrollTo(table, ui::CGPointMake(0, std::max(0.0, table->contentSize().height - table->bounds().size.height)));
        drv.settle();
    }
    bool answered(const std::shared_ptr<PublicGroupListViewController>& screen) {
        return drv.waitUntil([&] { return !screen->isGettingMore(); }, 30s);
    }
    static std::vector<std::string> ids(const std::vector<std::shared_ptr<KQGroup>>& groups) {
        std::vector<std::string> out;
        for (const auto& g : groups) out.push_back(g->groupId());
        return out;
    }
    std::vector<std::string> resultIds(const std::shared_ptr<PublicGroupListViewController>& screen) {
        std::vector<std::string> out;
        for (const auto& r : screen->searchController()->resultsSource())
            out.push_back(std::any_cast<std::shared_ptr<KQGroup>>(r)->groupId());
        return out;
    }
    std::shared_ptr<PublicGroupDetailViewController> openDetail(const std::string& id) {
        auto screen = open();
        const auto shown = ids(screen->dataSource());
        auto at = std::find(shown.begin(), shown.end(), id);
        if (at == shown.end()) {
            // Not on the first page: found by its id.
            EXPECT_TRUE(drv.type("publicGroupSearch", id));
            searchesDone();
            EXPECT_TRUE(drv.pressReturn());
            EXPECT_TRUE(drv.waitUntil([&] { return resultIds(screen) == std::vector<std::string>{id}; }, 30s));
            EXPECT_TRUE(drv.selectRow(screen->searchController()->searchResultsTableView(), {0, 0}));
        } else {
            EXPECT_TRUE(drv.selectRow(screen->tableView, {0, long(at - shown.begin())}));
        }
        drv.settle();
        auto detail = std::dynamic_pointer_cast<PublicGroupDetailViewController>(nav->topViewController());
        EXPECT_TRUE(detail);
        if (!detail) return nullptr;
        // The name shows once the group's information has answered.
        EXPECT_TRUE(drv.waitUntil([&] { return !drv.hud().has_value() && !detail->nameLabel()->text().empty(); }, 30s));
        drv.settle();
        return detail;
    }

    static inline bool roomsMade_ = false;
    std::shared_ptr<ui::UIViewController> root;
    std::shared_ptr<ui::UINavigationController> nav;
};

TEST_F(PublicGroupsPeer, PagesOfFiftyComeAsTheLastRowShowsUntilTheCursorEnds) {
    auto screen = open();
    auto footer = screen->footerView();
    ASSERT_EQ(screen->dataSource().size(), 50u);
    for (int i = 0; i < 50; ++i) ASSERT_EQ(screen->dataSource()[std::size_t(i)]->groupId(), pagedId(i));
    EXPECT_EQ(footer->state(), GettingMoreFooterView::kMore);
    EXPECT_TRUE(footer->label()->isHidden());
    EXPECT_TRUE(footer->activity()->isHidden());
    EXPECT_EQ(screen->tableView->tableFooterView(), footer);
    ASSERT_TRUE(drv.snapshot("public_groups"));
    EXPECT_TRUE(kqtest::looksLikeReference(drv.snapshots().back(), referenceDir()));

    // The last row shows: one request, even when it shows again before the answer.
    showLastRow(screen);
    EXPECT_TRUE(screen->isGettingMore());
    EXPECT_EQ(footer->state(), GettingMoreFooterView::kLoading);
    EXPECT_FALSE(footer->activity()->isHidden());
    EXPECT_TRUE(footer->activity()->isAnimating());
    screen->tableViewWillDisplayCellForRowAtIndexPath(screen->tableView, nullptr, {0, 49});
    ASSERT_TRUE(answered(screen));
    ASSERT_EQ(screen->dataSource().size(), 100u);
    EXPECT_EQ(screen->dataSource()[50]->groupId(), pagedId(50));
    EXPECT_EQ(footer->state(), GettingMoreFooterView::kMore);
    // A row that is not the last asks nothing.
    screen->tableViewWillDisplayCellForRowAtIndexPath(screen->tableView, nullptr, {0, 98});
    EXPECT_FALSE(screen->isGettingMore());

    // Page after page until the service gives no cursor.
    int pages = 2;
    while (footer->state() == GettingMoreFooterView::kMore && pages < 10) {
        const auto before = screen->dataSource().size();
        showLastRow(screen);
        ASSERT_TRUE(answered(screen));
        ASSERT_GT(screen->dataSource().size(), before);
        ASSERT_LE(screen->dataSource().size(), before + 50);
        ++pages;
    }
    EXPECT_EQ(footer->state(), GettingMoreFooterView::kNoMore);
    EXPECT_FALSE(footer->label()->isHidden());
    EXPECT_EQ(footer->label()->text(), text("noMore"));
    const auto all = ids(screen->dataSource());
    EXPECT_EQ(std::set<std::string>(all.begin(), all.end()).size(), all.size()) << "a group came twice";
    for (const auto& id : {pagedId(kPaged - 1), kOpenId, kApprovalId}) EXPECT_NE(std::find(all.begin(), all.end(), id), all.end()) << id;
    EXPECT_EQ(std::find(all.begin(), all.end(), kPrivateId), all.end());
    // No cursor: the last row asks nothing more.
    showLastRow(screen);
    EXPECT_FALSE(screen->isGettingMore());
    EXPECT_EQ(screen->dataSource().size(), all.size());
}

TEST_F(PublicGroupsPeer, FailedPagesShowTheFooterAndAreAskedAgain) {
    // Signed off, the first page fails: an empty list and the failure in the footer.
    ASSERT_TRUE(kqtest::signOffMessaging(drv));
    auto screen = open();
    auto footer = screen->footerView();
    EXPECT_TRUE(screen->dataSource().empty());
    EXPECT_EQ(footer->state(), GettingMoreFooterView::kFailed);
    EXPECT_EQ(footer->label()->text(), text("loadDataFailed"));
    EXPECT_FALSE(screen->cursor());
    ASSERT_TRUE(signIn());
    // The pull-down loads the first page again.
    ASSERT_TRUE(drv.pullToRefresh(screen->tableView));
    ASSERT_TRUE(drv.waitUntil([&] { return screen->dataSource().size() == 50 && !drv.hud(); }, 30s));
    EXPECT_EQ(footer->state(), GettingMoreFooterView::kMore);
    ASSERT_TRUE(screen->cursor());
    const auto cursor = *screen->cursor();

    // The next page fails: the footer says so and the cursor stays ...
    ASSERT_TRUE(kqtest::signOffMessaging(drv));
    showLastRow(screen);
    ASSERT_TRUE(answered(screen));
    EXPECT_EQ(footer->state(), GettingMoreFooterView::kFailed);
    EXPECT_EQ(screen->dataSource().size(), 50u);
    EXPECT_EQ(screen->cursor(), cursor);
    // ... so the last row showing again asks for the same page.
    ASSERT_TRUE(signIn());
    showLastRow(screen);
    ASSERT_TRUE(answered(screen));
    ASSERT_EQ(screen->dataSource().size(), 100u);
    EXPECT_EQ(screen->dataSource()[50]->groupId(), pagedId(50));
    EXPECT_EQ(footer->state(), GettingMoreFooterView::kMore);
}

TEST_F(PublicGroupsPeer, TheSearchFindsLoadedSubjectsThenIdsLocallyThenOnTheService) {
    auto screen = open();
    ASSERT_EQ(screen->dataSource().size(), 50u);
    // Typed: the loaded groups whose subject holds the text.
    ASSERT_TRUE(drv.type("publicGroupSearch", "public 01"));
    std::vector<std::string> tens;
    for (int i = 10; i < 20; ++i) tens.push_back(pagedId(i));
    searchesDone();
    ASSERT_EQ(resultIds(screen), tens);
    // Results stand: the search button asks nothing.
    ASSERT_TRUE(drv.pressReturn());
    EXPECT_FALSE(drv.hud());
    EXPECT_EQ(resultIds(screen), tens);

    struct Case {
        std::string typed;
        std::vector<std::string> found;
        bool asksTheService;
        bool notFound;
    };
    const std::vector<Case> cases{
        {pagedId(3), {pagedId(3)}, false, false},        // a loaded group's id: no question
        {pagedId(110), {pagedId(110)}, true, false},     // not loaded: the service finds it
        {kPrivateId, {}, true, true},                    // private groups are not found
        {"0pj-nowhere", {}, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        screen->searchBar()->setText("");
        ASSERT_TRUE(drv.type("publicGroupSearch", c.typed));
        // No subject holds an id: the typed search finds nothing.
        searchesDone();
        ASSERT_TRUE(resultIds(screen).empty());
        drv.advance(3);  // earlier hints gone
        ASSERT_TRUE(drv.pressReturn());
        // Asking the service puts the HUD up; a quick answer may already have taken it down
        // (the found group or the hint below prove the question). A loaded id asks nothing.
        if (!c.asksTheService) EXPECT_FALSE(drv.hud());
        else if (drv.hud()) EXPECT_EQ(drv.hud()->text, text("searching"));
        ASSERT_TRUE(drv.waitUntil([&] { return !drv.hud(); }, 30s));
        drv.settle();
        EXPECT_EQ(resultIds(screen), c.found);
        const auto hints = drv.hints();
        const bool saidNotFound = std::any_of(hints.begin(), hints.end(), [](const auto& h) { return h.text == text("notFound"); });
        EXPECT_EQ(saidNotFound, c.notFound);
    }
}

TEST_F(PublicGroupsPeer, AnOpenGroupIsJoinedInATapAndThenShowsJoined) {
    auto detail = openDetail(kOpenId);
    ASSERT_TRUE(detail);
    EXPECT_EQ(detail->title(), "Open walkers");
    EXPECT_EQ(detail->nameLabel()->text(), "Open walkers");
    auto table = detail->tableView;
    ASSERT_EQ(table->numberOfRowsInSection(0), 2);
    auto owner = table->dataSource()->tableViewCellForRowAtIndexPath(table, {0, 0});
    EXPECT_EQ(owner->textLabel()->text(), text("group.owner"));
    EXPECT_EQ(owner->detailTextLabel()->text(), carolName());
    auto description = table->dataSource()->tableViewCellForRowAtIndexPath(table, {0, 1});
    EXPECT_EQ(description->detailTextLabel()->text(), kLongDescription);
    // The long description: its wrapped height and 20.
    const double wrapped = ui::sizeWithFont(kLongDescription, ui::UIFont::systemFontOfSize(15), ui::CGSizeMake(220, 1e6),
                                            ui::NSLineBreakByCharWrapping)
                               .height;
    ASSERT_GT(wrapped, 30);
    EXPECT_EQ(detail->tableViewHeightForRowAtIndexPath(table, {0, 1}), wrapped + 20);
    EXPECT_EQ(detail->tableViewHeightForRowAtIndexPath(table, {0, 0}), 50);
    EXPECT_EQ(detail->footerButton()->titleForState(ui::UIControlStateNormal), text("group.join"));
    ASSERT_TRUE(drv.snapshot("public_group_detail"));
    EXPECT_TRUE(kqtest::looksLikeReference(drv.snapshots().back(), referenceDir()));

    ASSERT_TRUE(drv.tap("publicGroupJoin"));
    ASSERT_TRUE(drv.waitUntil([&] { return std::dynamic_pointer_cast<PublicGroupListViewController>(nav->topViewController()) != nullptr; }, 30s));
    const auto mine = chat()->groupList();
    EXPECT_TRUE(std::any_of(mine.begin(), mine.end(), [](const auto& g) { return g->groupId() == kOpenId; }));
    std::shared_ptr<KQError> error;
    const auto occupants = chat()->fetchOccupantList(kOpenId, &error);
    ASSERT_TRUE(occupants) << (error ? error->description() : "");
    EXPECT_EQ(std::count(occupants->begin(), occupants->end(), annName()), 1);

    // Opened again, the group shows joined and the button is off.
    auto again = openDetail(kOpenId);
    ASSERT_TRUE(again);
    ASSERT_TRUE(drv.waitUntil([&] { return again->footerButton()->titleForState(ui::UIControlStateDisabled) == text("group.joined"); }, 10s));
    EXPECT_FALSE(again->footerButton()->isEnabled());
    EXPECT_TRUE(again->isJoined(again->group()));
    EXPECT_FALSE(again->isJoined(nullptr));
}

TEST_F(PublicGroupsPeer, AnApprovalGroupTakesAnApplicationWithTheTypedMessage) {
    auto detail = openDetail(kApprovalId);
    ASSERT_TRUE(detail);
    EXPECT_EQ(detail->tableViewHeightForRowAtIndexPath(detail->tableView, {0, 1}), 50);
    // Cancelled, nothing is sent.
    const std::size_t from = bob_->lines().size();
    ASSERT_TRUE(drv.tap("publicGroupJoin"));
    ASSERT_TRUE(drv.visibleAlert());
    EXPECT_EQ(drv.visibleAlert()->message, text("saySomething"));
    ASSERT_TRUE(drv.tapAlertButton(text("cancel")));
    drv.settle();
    EXPECT_FALSE(drv.hud());
    // Typed and sent: the owner receives it; the screen stays as it was.
    struct Case {
        std::string typed, received;
    };
    for (const Case& c : {Case{"let me in", "let me in"}, Case{"", "-"}}) {
        SCOPED_TRACE(c.typed);
        const std::size_t before = bob_->lines().size();
        ASSERT_TRUE(drv.tap("publicGroupJoin"));
        ASSERT_TRUE(drv.visibleAlert());
        if (!c.typed.empty()) ASSERT_TRUE(drv.typeInAlert(0, c.typed));
        ASSERT_TRUE(drv.tapAlertButton(text("ok")));
        ASSERT_TRUE(drv.waitUntil([&] { return !drv.hud(); }, 30s));
        EXPECT_TRUE(bob_->expect("group-applied " + kApprovalId + " Approved readers " + annName() + " " + c.received, before, 30s));
        std::vector<std::string> hints;
        for (const auto& h : drv.hints()) hints.push_back(h.text);
        EXPECT_NE(std::find(hints.begin(), hints.end(), text("group.sendApplyRepeat")), hints.end())
            << ::testing::PrintToString(hints);
        EXPECT_EQ(nav->topViewController(), detail);
        EXPECT_TRUE(detail->footerButton()->isEnabled());
        drv.advance(3);
    }
    // The cancelled alert sent nothing: two applications in all.
    const auto& lines = bob_->lines();
    EXPECT_EQ(std::count_if(lines.begin() + long(from), lines.end(),
                            [](const std::string& l) { return l.rfind("group-applied " + kApprovalId, 0) == 0; }),
              2);
}

TEST(GettingMoreFooterView, EachStateShowsItsSpinnerOrText) {
    auto footer = GettingMoreFooterView::initWithFrame(ui::CGRectMake(0, 0, 320, 50));
    EXPECT_EQ(footer->state(), GettingMoreFooterView::kInitial);
    EXPECT_TRUE(footer->activity()->isHidden());
    EXPECT_TRUE(footer->label()->isHidden());
    struct Case {
        long state;
        bool spinning;
        const char* text;  // null: no text shown
    };
    for (const Case& c : {Case{2, true, nullptr}, Case{3, false, "noMore"}, Case{1, false, nullptr},
                          Case{4, false, "loadDataFailed"}, Case{0, false, nullptr}}) {
        SCOPED_TRACE(c.state);
        footer->setState(c.state);
        EXPECT_EQ(footer->state(), c.state);
        EXPECT_EQ(footer->activity()->isAnimating(), c.spinning);
        EXPECT_EQ(footer->activity()->isHidden(), !c.spinning);
        EXPECT_EQ(footer->label()->isHidden(), c.text == nullptr);
        if (c.text) EXPECT_EQ(footer->label()->text(), text(c.text));
    }
    // An unknown state is kept and changes nothing.
    footer->setState(2);
    footer->setState(7);
    EXPECT_EQ(footer->state(), 7);
    EXPECT_TRUE(footer->activity()->isAnimating());
    footer->layoutIfNeeded();
    EXPECT_EQ(footer->activity()->center().x, 160);
    EXPECT_EQ(footer->activity()->center().y, 25);
    EXPECT_EQ(footer->label()->frame().size.width, 320);
}

}  // namespace
}  // namespace groupscreens
