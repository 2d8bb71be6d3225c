// The create-group form on the service: the name check, the switches' styles as the service
// records them, the invitees, and the limit of 200.
#include "GroupScreensFixture.h"

#include "ChatService/KQChatManager/types/KQGroup.h"
#include "ChatService/KQChatManager/types/KQGroupStyleSetting.h"
#include "chat/ContactSelectionViewController.h"
#include "chat/CreateGroupViewController.h"
#include "chatkit/lists/KQSearchDisplayController.h"
#include "platform/ui/UINavigationController.h"
#include "support/PngReference.h"

namespace groupscreens {
namespace {

// Takes the create-group form from name and switches through the buddy picker to a group on the
// service, then fetches that group and compares its style and occupants. Each call of open builds
// a fresh root, navigation and form, so one case's switches cannot reach the next. The form
// receives the picker's result, and after a successful creation the root screen is on top again.
// The new group is recognised as the id that is listed after done but was not before.
class CreateGroupPeer : public GroupScreensPeer {
protected:
    std::shared_ptr<CreateGroupViewController> open() {
        root = std::make_shared<ui::UIViewController>();
        nav = ui::UINavigationController::initWithRootViewController(root);
        drv.setRoot(nav);
        drv.settle();
        auto screen = CreateGroupViewController::make(session);
        nav->pushViewController(screen, false);
        drv.settle();
        return screen;
    }
    // A snapshot of the ids the chat manager lists now; comparing one from before a creation with
    // one from after it reveals the new group.
    std::set<std::string> groupIds() const {
        std::set<std::string> out;
        for (const auto& g : chat()->groupList()) out.insert(g->groupId());
        return out;
    }

    std::shared_ptr<ui::UIViewController> root;
    std::shared_ptr<ui::UINavigationController> nav;
};

TEST_F(CreateGroupPeer, AnEmptyNameAlertsAndOneSpaceProceeds) {
    auto screen = open();
    ASSERT_TRUE(drv.tap("createGroupAdd"));
    const auto alert = drv.visibleAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->message, text("group.create.inputName"));
    ASSERT_TRUE(drv.tapAlertButton(0));
    EXPECT_EQ(nav->topViewController(), screen);
    // The check is for an empty text only: a single space is not trimmed away, so it counts as a
    // name and the picker opens.
    ASSERT_TRUE(drv.type("createGroupName", " "));
    ASSERT_TRUE(drv.tap("createGroupAdd"));
    drv.settle();
    EXPECT_TRUE(std::dynamic_pointer_cast<ContactSelectionViewController>(nav->topViewController()));
    // 200 invitees are refused with the picker left open.
    KQChooseViewDelegate::Records many;
    // The 200 invitees and the creator would make 201 people. The records are built locally and
    // handed straight to the form, so no such accounts are needed.
    for (int i = 0; i < 200; ++i) many.emplace_back(KQBuddy::buddyWithUsername("m" + std::to_string(i)));
    EXPECT_EQ(screen->viewControllerDidFinishSelectedSources(nullptr, many), false);
    ASSERT_TRUE(drv.visibleAlert());
    EXPECT_EQ(drv.visibleAlert()->title, text("group.maxUserCount"));
}

TEST_F(CreateGroupPeer, TheSwitchesChooseTheStyleTheServiceRecords) {
    ASSERT_TRUE(befriend());
    // The toggles are flipped in the listed order. The style is expected twice, from the form
    // before creation and from the service after it.
    struct Case {
        std::vector<std::string> toggles;
        KQGroupStyle style;
        const char* memberLabel;
    };
    const std::vector<Case> cases{
        {{}, KQGroupStylePrivateOwnerInvite, "group.create.unallowedOccupantInvite"},
        {{"createGroupMember"}, KQGroupStylePrivateMemberInvite, "group.create.allowedOccupantInvite"},
        {{"createGroupType"}, KQGroupStylePublicApproval, "group.create.needApply"},
        {{"createGroupType", "createGroupMember"}, KQGroupStylePublicOpen, "group.create.open"},
        // Turning the type off again turns the member switch off too.
        {{"createGroupType", "createGroupMember", "createGroupType"}, KQGroupStylePrivateOwnerInvite,
         "group.create.unallowedOccupantInvite"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        const auto& c = cases[i];
        auto screen = open();
        for (const auto& t : c.toggles) ASSERT_TRUE(drv.toggle(t));
        EXPECT_EQ(screen->groupStyle(), c.style);
        EXPECT_EQ(screen->groupMemberLabel()->text(), text(c.memberLabel));
        // The form is pictured once, in the case with both switches on.
        if (i == 3) {
            drv.advance(3);  // the last creation's hint gone
            ASSERT_TRUE(drv.snapshot("create_group"));
            EXPECT_TRUE(kqtest::looksLikeReference(drv.snapshots().back(), referenceDir()));
        }
        ASSERT_TRUE(drv.type("createGroupName", "g" + std::to_string(i)));
        ASSERT_TRUE(drv.tap("createGroupAdd"));
        drv.settle();
        auto picker = std::dynamic_pointer_cast<ContactSelectionViewController>(nav->topViewController());
        ASSERT_TRUE(picker);
        // Must be taken before done is tapped. Taken later it could already hold the new group,
        // and the search for an unknown id would find nothing.
        const auto before = groupIds();
        // Only the first case invites somebody. The others tap done with nobody chosen, so they
        // also show that a group can be created without invitees.
        if (i == 0) {
            // bob invited.
            ASSERT_TRUE(drv.type("chooseContactSearch", kBob));
            // Waits for the single match, because row {0, 0} is bob's only once the search has
            // narrowed the list.
            ASSERT_TRUE(drv.waitUntil([&] { return picker->searchController()->resultsSource().size() == 1; }));
            ASSERT_TRUE(drv.selectRow(picker->searchController()->searchResultsTableView(), {0, 0}));
            picker->searchController()->setActive(false);
            picker->view()->endEditing(true);
            drv.settle();
        }
        ASSERT_TRUE(drv.tap("chooseContactDone"));
        // Creation has to reach the service, hence the long wait. The root on top means that both
        // the picker and the form have closed.
        ASSERT_TRUE(drv.waitUntil([&] { return nav->topViewController() == root; }, 30s));
        std::string id;
        for (const auto& g : groupIds())
            if (!before.count(g)) id = g;
        ASSERT_FALSE(id.empty());
        std::shared_ptr<KQError> error;
        // Fetched by id, so the comparison uses what the service recorded and not what the form
        // asked for.
        auto fetched = chat()->fetchGroupInfo(id, &error);
        ASSERT_TRUE(fetched);
        EXPECT_EQ(fetched->groupSetting()->groupStyle(), c.style);
        const auto members = fetched->occupants();
        // Counting instead of searching would also expose bob being listed twice in the first
        // case.
        EXPECT_EQ(std::count(members.begin(), members.end(), bobName()), i == 0 ? 1 : 0);
    }
}

TEST_F(CreateGroupPeer, AReturnInTheDescriptionIsRefused) {
    auto screen = open();
    auto view = std::dynamic_pointer_cast<ui::UITextView>(drv.find("createGroupDescription"));
    ASSERT_TRUE(view);
    // Only a replacement that is exactly one line break is refused; longer text containing a
    // break, as in the next line, is accepted. The range {0, 0} means an insertion at the start.
    EXPECT_EQ(screen->textViewShouldChangeTextInRange(view, ui::NSRange{0, 0}, "\n"), false);
    EXPECT_EQ(screen->textViewShouldChangeTextInRange(view, ui::NSRange{0, 0}, "a\nb"), true);
}

}  // namespace
}  // namespace groupscreens
