// The profile record: built from a reply object (unknown keys dropped, numbers as text, null
// kept apart from missing) and turned into the profile page's row dictionary.
#include <gtest/gtest.h>

#include "api/AccountInformationModel.h"

namespace {

using platform::Value;

// Follows a profile from reply object to record to the nine-row dictionary. The first test checks
// the reading side, where a field can be set, null or missing, and a null leaves no value but is
// remembered by name. The second checks that building the dictionary also writes the filled-in
// values back to the record, so the order of calls matters: isNull gives the reply's answer only
// before modelToDict.
TEST(AccountInformationModel, BuildsFromAReplyObjectDroppingKeysThatNameNoField) {
    const auto m = AccountInformationModel::AccountInformationModelWithDictionary(
        Value{{"member_id", 42}, {"member_name", "13800138001"}, {"member_nickname", nullptr}, {"member_icon", "x.png"},
              {"errorText", "no"}, {"remarks", "pal"}, {"blacklist", "0"}, {"member_bgwall", "w.jpg"}});
    EXPECT_EQ(m.member_id, "42");
    EXPECT_EQ(m.member_name, "13800138001");
    EXPECT_FALSE(m.member_nickname);
    EXPECT_TRUE(m.isNull("member_nickname"));
    EXPECT_FALSE(m.isNull("member_sex"));
    EXPECT_EQ(m.remarks, "pal");
    EXPECT_EQ(m.blacklist, "0");
    EXPECT_EQ(m.member_bgwall, "w.jpg");
    EXPECT_FALSE(m.member_avatar);
    // A reply that is not an object gives a record without nulls instead of an error.
    EXPECT_TRUE(AccountInformationModel::AccountInformationModelWithDictionary(Value("text")).nulls.empty());
}

// A blank row is a single space. A null nickname takes the member name, "13800138001" in the third
// case, and falls back to the space when there is no name; an empty nickname is kept as it is.
TEST(AccountInformationModel, ModelToDictFillsBlanksAndTheNicknameAndKeepsTheChanges) {
    struct Case {
        const char* name;
        Value reply;
        Value dict;
    } cases[] = {
        {"every field absent", Value::object(),
         Value{{"member_avatar", " "}, {"member_nickname", " "}, {"member_signature", " "}, {"member_name", " "},
               {"member_sex", " "}, {"member_constellation", " "}, {"member_birthday", " "}, {"member_areainfo", " "},
               {"remarks", " "}}},
        {"null nickname, name absent", Value{{"member_nickname", nullptr}},
         Value{{"member_avatar", " "}, {"member_nickname", " "}, {"member_signature", " "}, {"member_name", " "},
               {"member_sex", " "}, {"member_constellation", " "}, {"member_birthday", " "}, {"member_areainfo", " "},
               {"remarks", " "}}},
        {"null nickname, name set", Value{{"member_nickname", nullptr}, {"member_name", "13800138001"}, {"remarks", " "},
                                          {"member_sex", "女"}, {"member_id", "7"}, {"xinqing", "ok"}},
         Value{{"member_avatar", " "}, {"member_nickname", "13800138001"}, {"member_signature", " "},
               {"member_name", "13800138001"}, {"member_sex", "女"}, {"member_constellation", " "},
               {"member_birthday", " "}, {"member_areainfo", " "}, {"remarks", " "}}},
        {"empty nickname stays", Value{{"member_nickname", ""}, {"member_name", "1"}, {"member_signature", nullptr}},
         Value{{"member_avatar", " "}, {"member_nickname", ""}, {"member_signature", " "}, {"member_name", "1"},
               {"member_sex", " "}, {"member_constellation", " "}, {"member_birthday", " "}, {"member_areainfo", " "},
               {"remarks", " "}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto m = AccountInformationModel::AccountInformationModelWithDictionary(c.reply);
        const Value dict = m.modelToDict();
        EXPECT_EQ(dict, c.dict);
        // Fields outside the page, such as member_id and xinqing in the third case, add no rows.
        EXPECT_EQ(dict.size(), 9u);
        // The model keeps what it was given.
        EXPECT_EQ(m.member_nickname, dict["member_nickname"].get<std::string>());
        EXPECT_EQ(m.member_avatar, " ");
        // The null mark must go once a value is filled in, or the record would contradict itself.
        EXPECT_FALSE(m.isNull("member_nickname"));
        // A second call finds everything filled and must change nothing.
        EXPECT_EQ(m.modelToDict(), dict);
    }
}

}  // namespace
