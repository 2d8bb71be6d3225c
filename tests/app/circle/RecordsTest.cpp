// The post and comment records as the app server's objects fill them: null against absent
// keys, the derived flags, the photo count, the nickname rule in either key order, and keys
// without a field.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "circle/QQCommentModel.h"
#include "circle/QQFriendCircleModel.h"
#include "platform/Value.h"
#include "platform/foundation/UserDefaults.h"
#include "support/TempHome.h"

namespace {

using platform::Value;

// The parse result is dereferenced without a check, so each text passed in must be valid JSON.
Value parse(const char* json) { return *platform::parseJSON(json); }

class CircleRecords : public kqtest::TempHomeTest {};

TEST_F(CircleRecords, PostFlagsFollowPresentNullAndAbsentKeys) {
    struct Row {
        const char* json;
        // The first two flags turn true where dynamic_type and text_type are "0", and are false at
        // "1" and when the keys are absent. hideLocalBtn follows friend_place: an empty or null
        // place hides the button, an absent key does not. hasLiked is false for "0" and for an
        // absent key, true for "1" and null.
        bool hideExpendBtn, hideExhibitView, hideLocalBtn, hasComments, hasLiked;
        // The count is that of the comma-separated pieces: "a.jpg,b.jpg" gives 2, and an empty
        // string still gives 1, its single empty piece. Null and an absent key give 0.
        std::size_t imageCount;
    };
    const Row rows[] = {
        // Absent keys keep every flag at its default.
        {R"({})", false, false, false, false, false, 0},
        {R"({"dynamic_type":"0","text_type":"0","friend_place":"","isshowlike":"0","comment":[]})", true, true, true,
         false, false, 0},
        {R"({"dynamic_type":"1","text_type":"1","friend_place":"西湖","isshowlike":"1"})", false, false, false, false,
         true, 0},
        // A null is applied as no value: the place hides, a like counts, no comments.
        {R"({"friend_place":null,"isshowlike":null,"comment":null,"dynamic_type":null})", false, false, true, false,
         true, 0},
        {R"({"friend_photos":"a.jpg,b.jpg"})", false, false, false, false, false, 2},
        {R"({"friend_photos":""})", false, false, false, false, false, 1},
        {R"({"friend_photos":null})", false, false, false, false, false, 0},
        {R"({"comment":[{"id":"1"}]})", false, false, false, true, false, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.json);
        const auto post = QQFriendCircleModel::friendCircleWithDictionary(parse(row.json));
        EXPECT_EQ(post->hideExpendBtn, row.hideExpendBtn);
        EXPECT_EQ(post->hideExhibitView, row.hideExhibitView);
        EXPECT_EQ(post->hideLocalBtn, row.hideLocalBtn);
        EXPECT_EQ(post->hasComments, row.hasComments);
        EXPECT_EQ(post->hasLiked, row.hasLiked);
        EXPECT_EQ(post->imageCount, row.imageCount);
        // No row changes this field, not even those that set dynamic_type.
        EXPECT_FALSE(post->expended);
    }
}

TEST_F(CircleRecords, PostKeepsTextsCommentsInOrderAndIgnoresUnknownKeys) {
    // member_id comes as a bare number among strings, and surprise holds a nested object that
    // matches no field. Both sit in the same record, so neither may disturb the keys around them.
    const auto post = QQFriendCircleModel::friendCircleWithDictionary(parse(R"({
        "friend_id":"17","member_name":"13800138000","member_id":5,"member_nickname":"Ann",
        "member_avatar":"a.jpg","friend_dynamic":"hello","friend_photos":"x.jpg,y.jpg,z.jpg","time":"1460000000",
        "store_id":"3","likecount":"4","surprise":{"deep":[1,2]},
        "comment":[{"id":"1","content":"first"},{"id":"2","content":"second"},{"id":"3","content":"third"}]})"));
    EXPECT_EQ(post->friend_id, "17");
    EXPECT_EQ(post->member_id, "5");  // a number is kept as its decimal text
    EXPECT_EQ(post->likecount, "4");
    EXPECT_EQ(post->photoNames(), (std::vector<std::string>{"x.jpg", "y.jpg", "z.jpg"}));
    ASSERT_EQ(post->commentArr.size(), 3u);
    EXPECT_EQ(post->commentArr[0]->content, "first");
    EXPECT_EQ(post->commentArr[2]->thisID, "3");
    // The key is missing from the input, so the field stays without a value, which is a different
    // state from an empty place.
    EXPECT_EQ(post->friend_place, std::nullopt);
}

TEST_F(CircleRecords, DeleteIsOfferedOnlyOnTheSignedInMembersPosts) {
    auto& defaults = platform::UserDefaults::standardUserDefaults();
    const auto own = parse(R"({"member_name":"13800138000"})");
    // Without a signed-in member nobody's post is one's own.
    EXPECT_TRUE(QQFriendCircleModel::friendCircleWithDictionary(own)->hideDeleteBtn);
    // The same parsed record gives a hidden button before this write and a shown one after it, so
    // the member name is compared while the post is being built. The write has to stay between the
    // two builds.
    defaults.setObject("keyUsername", "13800138000");
    EXPECT_FALSE(QQFriendCircleModel::friendCircleWithDictionary(own)->hideDeleteBtn);
    EXPECT_TRUE(QQFriendCircleModel::friendCircleWithDictionary(parse(R"({"member_name":"13900139000"})"))->hideDeleteBtn);
    EXPECT_TRUE(QQFriendCircleModel::friendCircleWithDictionary(parse(R"({"member_name":null})"))->hideDeleteBtn);
}

TEST_F(CircleRecords, CommentReplyFlagIdAndUnknownKeys) {
    struct Row {
        const char* json;
        // False for "0" and for an absent key; "1" and null both give true, so what counts is a
        // present value other than "0", not equality with "1".
        bool hasReceiver;
    };
    const Row rows[] = {
        {R"({"comment_type":"0"})", false},
        {R"({"comment_type":"1"})", true},
        {R"({"comment_type":null})", true},  // a null type marks a reply
        {R"({})", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.json);
        EXPECT_EQ(QQCommentModel::commentModelWithDictionary(parse(row.json))->hasReceiver, row.hasReceiver);
    }
    // id and comment_id get different values, 9 and 8, so that mixing up thisID and comment_id
    // would show. The key named other has no field and must be passed over.
    const auto c = QQCommentModel::commentModelWithDictionary(
        parse(R"({"id":"9","friend_id":"17","comment_id":"8","content":"hi","other":1})"));
    EXPECT_EQ(c->thisID, "9");
    EXPECT_EQ(c->comment_id, "8");
    EXPECT_EQ(c->friend_id, "17");
}

TEST_F(CircleRecords, NullNicknameTakesTheMemberNameInEitherKeyOrder) {
    // The two texts differ only in which key of each pair comes first. Where the null nickname
    // leads, the name is not known yet, so the fallback has to be settled once the name arrives or
    // after all keys are read.
    const char* cases[] = {
        R"({"member_nickname":null,"member_name":"A","by_nickname":null,"by_name":"B"})",
        R"({"member_name":"A","member_nickname":null,"by_name":"B","by_nickname":null})",
    };
    for (const char* json : cases) {
        SCOPED_TRACE(json);
        const auto c = QQCommentModel::commentModelWithDictionary(parse(json));
        EXPECT_EQ(c->member_nickname, "A");
        EXPECT_EQ(c->by_nickname, "B");
    }
    // A name that never comes leaves the nickname empty (nothing keeps retrying).
    const auto nameless = QQCommentModel::commentModelWithDictionary(parse(R"({"member_nickname":null})"));
    EXPECT_EQ(nameless->member_nickname, std::nullopt);
    // A given nickname stays.
    const auto named = QQCommentModel::commentModelWithDictionary(parse(R"({"member_nickname":"Nick","member_name":"A"})"));
    EXPECT_EQ(named->member_nickname, "Nick");
}

}  // namespace
