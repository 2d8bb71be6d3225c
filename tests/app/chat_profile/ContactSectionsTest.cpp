// The contact list's friend sections: pinyin letters of the display names, the non-letter
// section for names that are not letters only, the order inside a section, and the search text
// of a buddy.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ChatService/KQChatManager/types/KQBuddy.h"
#include "chat/ContactSections.h"
#include "chat/KQBuddy+ShowName.h"
#include "chat/UserProfileManager.h"
#include "chatkit/lists/VelkUserModel.h"
#include "platform/ui/UILocalizedIndexedCollation.h"

namespace {

// Builds a contact from its user name alone. sortContacts takes the display name beside the model,
// so a test can let the two disagree.
std::shared_ptr<VelkUserModel> modelOf(const std::string& username) {
    return VelkUserModel::initWithBuddy(KQBuddy::buddyWithUsername(username));
}

TEST(ContactSections, EachNameLandsUnderItsPinyinLetterOrTheLastSection) {
    struct Case {
        std::string displayName;
        std::string section;
    };
    const std::vector<Case> cases{
        {"张伟", "Z"},          {"alice", "A"},     {"Émile", "#"},  // not ASCII letters
        {"李Lee", "L"},         {"bob2", "#"},      {"a b", "#"},    {"o'neil", "#"},
        {"13800138001", "#"},   {"", "#"},          {"王", "W"},
    };
    const auto collation = ui::UILocalizedIndexedCollation::collationForLocale("en");
    // The expected "#" titles below rest on this: the non-letter section is the collation's last
    // one.
    ASSERT_EQ(collation->sectionTitles().back(), "#");
    for (const auto& c : cases) {
        // The "u" keeps the user name non-empty even for the empty display name, and it tells the
        // two names apart: "ualice" would land under U, while "alice" has to land under A.
        const auto sorted = sortContacts({{modelOf("u" + c.displayName), c.displayName}}, *collation);
        ASSERT_EQ(sorted.titles.size(), 1u) << c.displayName;
        EXPECT_EQ(sorted.titles[0], c.section) << c.displayName;
    }
}

TEST(ContactSections, SectionsKeepLetterOrderWithoutEmptyOnesAndOrderByUserName) {
    const auto collation = ui::UILocalizedIndexedCollation::collationForLocale("en");
    const auto zed = modelOf("zed"), amy = modelOf("amy"), bo = modelOf("bo"), phone = modelOf("13800138001");
    // Passed out of order on purpose. 白 reads as bai and 张三 as zhang san, so the display names
    // give B, Z, Z and "#", and the two Z contacts arrive with zed ahead of amy.
    const auto sorted = sortContacts({{zed, "张三"}, {phone, "13800138001"}, {amy, "Zoe"}, {bo, "白"}}, *collation);
    EXPECT_EQ(sorted.titles, (std::vector<std::string>{"B", "Z", "#"}));
    ASSERT_EQ(sorted.sections.size(), 3u);
    EXPECT_EQ(sorted.sections[0], (std::vector<std::shared_ptr<VelkUserModel>>{bo}));
    // Both under Z by display name; inside the section by user name: amy before zed.
    EXPECT_EQ(sorted.sections[1], (std::vector<std::shared_ptr<VelkUserModel>>{amy, zed}));
    EXPECT_EQ(sorted.sections[2], (std::vector<std::shared_ptr<VelkUserModel>>{phone}));
    EXPECT_TRUE(sortContacts({}, *collation).titles.empty());
}

TEST(ContactSections, MatchLetterTakesOnlyWholeAsciiLetterTexts) {
    const std::vector<std::pair<std::string, bool>> table{
        {"abc", true}, {"ABC", true}, {"", false}, {"ab1", false}, {"a b", false}, {"é", false}, {"a-b", false}};
    // The empty text fails although it holds no wrong character, so an empty display name goes to
    // "#" rather than to a letter.
    for (const auto& [text, expected] : table) EXPECT_EQ(MatchLetter(text), expected) << text;
}

TEST(ContactSections, ShowNameIsTheCachedNicknameElseTheUserName) {
    auto& manager = UserProfileManager::sharedInstance();
    // The manager is shared by the whole process: resetting it first lets the user name show
    // through, and resetting it last keeps Bob out of later tests.
    manager.initData();
    const auto buddy = KQBuddy::buddyWithUsername("13900139002store");
    EXPECT_EQ(showName(*buddy), "13900139002store");
    manager.savePFUserInMemory("13900139002store", {{"member_name", "13900139002"}, {"member_nickname", "Bob"}});
    EXPECT_EQ(showName(*buddy), "Bob");
    manager.initData();
}

}  // namespace
