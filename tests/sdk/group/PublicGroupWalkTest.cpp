// The walk over the cursor pages of a REST list: where it stops and what it keeps.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "ChatService/KQChatManager/KQPublicGroupWalk.h"
#include "ChatService/KQChatManager/types/KQErrorType.h"

namespace {

using platform::Value;

// A page holding one entry named after its cursor, with the next cursor as given.
Value page(std::int64_t cursor, const Value& next) {
    Value answer = {{"data", Value::array({Value{{"groupid", "g" + std::to_string(cursor)},
                                                 {"groupname", "n" + std::to_string(cursor)}}})}};
    // A null `next` leaves the key out altogether, the form a last page takes in these tests.
    if (!next.is_null()) answer["cursor"] = next;
    return answer;
}

// What one walk did: the cursors it asked for in order, the names it kept, and how it ended.
struct Walk {
    std::vector<std::int64_t> asked;
    std::vector<std::string> names;
    std::int64_t errorCode = 0;
    bool nothing = false;
};

// Runs the real walk over a scripted server and records each cursor before the server answers, so
// a request that fails is counted too.
Walk walk(const std::function<std::optional<Value>(std::int64_t, std::shared_ptr<KQError>*)>& server, int maxPages = 200) {
    Walk w;
    std::shared_ptr<KQError> error;
    auto entries = kqgroups::walkCursorPages(
        [&](std::int64_t cursor, std::shared_ptr<KQError>* e) {
            w.asked.push_back(cursor);
            return server(cursor, e);
        },
        maxPages, &error);
    // A missing result is kept apart from an empty one: the first means the walk failed, the
    // second that there was nothing to list.
    w.nothing = !entries;
    if (entries)
        for (const auto& entry : *entries) w.names.push_back(entry->groupSubject.value_or("?"));
    if (error) w.errorCode = error->errorCode();
    return w;
}

// The walk ends without an error in all these cases. A cursor already asked for is not asked
// again: with 0 leading to 5 and 5 back to 0, the requests are 0 and 5. Cursors that are no whole
// number, or negative, end it after the current page, whose entries are kept.
TEST(PublicGroupWalk, StopsWhereTheServerWouldMakeItLoopAndKeepsWhatItHas) {
    const struct {
        const char* name;
        std::map<std::int64_t, Value> pages;  // cursor -> answer; a missing cursor: no answer
        std::vector<std::int64_t> asked;
        std::vector<std::string> names;
    } cases[] = {
        {"last page has no cursor", {{0, page(0, "500")}, {500, page(500, Value())}}, {0, 500}, {"n0", "n500"}},
        {"numeric cursor", {{0, page(0, 7)}, {7, page(7, Value())}}, {0, 7}, {"n0", "n7"}},
        {"repeated cursor", {{0, page(0, "5")}, {5, page(5, "0")}}, {0, 5}, {"n0", "n5"}},
        {"same cursor again", {{0, page(0, "0")}}, {0}, {"n0"}},
        {"cursor is no whole number", {{0, page(0, "abc")}}, {0}, {"n0"}},
        {"negative cursor", {{0, page(0, "-5")}}, {0}, {"n0"}},
        {"empty page keeps earlier pages", {{0, page(0, "3")}, {3, Value{{"data", Value::array()}, {"cursor", "4"}}}},
         {0, 3}, {"n0"}},
        {"no answer keeps earlier pages", {{0, page(0, "3")}}, {0, 3}, {"n0"}},
    };
    for (const auto& c : cases) {
        const Walk w = walk([&](std::int64_t cursor, std::shared_ptr<KQError>*) -> std::optional<Value> {
            auto it = c.pages.find(cursor);
            // No answer and no error set: the walk stops quietly and keeps the earlier pages. The
            // error case further down differs only in setting `e`.
            if (it == c.pages.end()) return std::nullopt;
            return it->second;
        });
        EXPECT_EQ(w.asked, c.asked) << c.name;
        EXPECT_EQ(w.names, c.names) << c.name;
        EXPECT_FALSE(w.nothing) << c.name;
    }
}

TEST(PublicGroupWalk, EndlessCursorsStopAtThePageCap) {
    const Walk w = walk([](std::int64_t cursor, std::shared_ptr<KQError>*) -> std::optional<Value> {
        // Each page points to a new cursor, so the check for repeats cannot end this walk and only
        // the cap does. Cursors 0 to 24 make 25 requests, hence "n24" last.
        return page(cursor, std::to_string(cursor + 1));
    }, 25);
    EXPECT_EQ(w.asked.size(), 25u);
    EXPECT_EQ(w.names.size(), 25u);
    EXPECT_EQ(w.names.back(), "n24");
}

TEST(PublicGroupWalk, ARequestErrorGivesNothingEvenAfterGoodPages) {
    const Walk w = walk([](std::int64_t cursor, std::shared_ptr<KQError>* e) -> std::optional<Value> {
        if (cursor == 0) return page(0, "500");
        *e = KQError::errorWithCode(503, "unavailable");
        return std::nullopt;
    });
    // The entry of page 0 is thrown away: a set error discards the whole result, so callers cannot
    // mistake a partial list for a full one.
    EXPECT_TRUE(w.nothing);
    EXPECT_EQ(w.errorCode, 503);
    EXPECT_EQ(w.asked, (std::vector<std::int64_t>{0, 500}));
}

TEST(PublicGroupWalk, CursorTexts) {
    // Texts and whole numbers both come out as text. Null, a fraction, an array or a missing key
    // count as no cursor.
    const struct {
        Value answer;
        std::optional<std::string> cursor;
    } cases[] = {
        {Value{{"cursor", "12"}}, "12"}, {Value{{"cursor", 12}}, "12"}, {Value{{"cursor", nullptr}}, std::nullopt},
        {Value{{"cursor", 1.5}}, std::nullopt}, {Value{{"cursor", Value::array()}}, std::nullopt},
        {Value::object(), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(kqgroups::cursorOfAnswer(c.answer), c.cursor) << c.answer.dump();
    // Only plain digits are taken, so an exponent or a leading space is refused. The length is
    // limited to 18 digits: the 19-digit number here would still fit 64 bits but is turned down,
    // which rules out overflow without computing it.
    for (const auto& [text, number] : std::vector<std::pair<std::string, std::optional<std::int64_t>>>{
             {"0", 0}, {"500", 500}, {"", std::nullopt}, {"1e3", std::nullopt}, {" 5", std::nullopt},
             {"1234567890123456789", std::nullopt}, {"123456789012345678", 123456789012345678}})
        EXPECT_EQ(kqgroups::wholeNumber(text), number) << text;
}

}  // namespace
