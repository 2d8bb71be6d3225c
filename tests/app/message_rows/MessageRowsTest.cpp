// The chat screen's row model on real messages and the kit's models: where time rows go when
// pages of older messages come in front and new messages arrive, no message listed twice when
// a page overlaps the list or an arriving message is listed already, removal without orphaned
// or doubled time rows, replacing a message's model, and pages in the loader's order.
#include <gtest/gtest.h>

#include "app/chatkit/KitFixtures.h"
#include "chatkit/messages/VelkMessageModel.h"
#include "chatkit/messages/VelkMessageRows.h"
#include "chatkit/util/NSDate+Category.h"

namespace {

using Rows = VelkMessageRows::Rows;
using Messages = VelkMessageRows::Messages;
using Lines = std::vector<std::string>;

constexpr std::int64_t t0 = 1'700'000'000'000;  // ms

// A message "id" sent `offset` ms after t0.
std::shared_ptr<KQMessage> at(const std::string& id, std::int64_t offset) {
    auto m = kit::message(kit::textBody(id), "bob");
    m->setMessageId(id);
    m->setTimestamp(t0 + offset);
    return m;
}

// Time rows read "@<seconds after t0>".
std::optional<std::string> secondsText(double seconds) {
    return "@" + std::to_string(static_cast<long long>(seconds - double(t0) / 1000));
}
std::optional<std::string> sameText(double) { return "same"; }

VelkMessageRows::Model kitModel(const VelkMessageRows::Message& m) {
    return VelkMessageModel::initWithMessage(kit::chatManager(), m);
}

Lines lines(const Rows& rows) {
    Lines out;
    for (const auto& r : rows) {
        if (const auto* text = std::get_if<std::string>(&r))
            out.push_back(*text);
        else
            out.push_back(std::get<VelkMessageRows::Model>(r)->messageId());
    }
    return out;
}

Lines ids(const Messages& messages) {
    Lines out;
    for (const auto& m : messages) out.push_back(m->messageId().value_or(""));
    return out;
}

// Every time row leads a message row.
void expectNoOrphanTimeRows(const Rows& rows, const std::string& what) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (!std::holds_alternative<std::string>(rows[i])) continue;
        EXPECT_TRUE(i + 1 < rows.size() && !std::holds_alternative<std::string>(rows[i + 1]))
            << what << ": time row " << i << " leads no message";
    }
}

class MessageRows : public ::testing::Test {
protected:
    kit::KitApp app;
    VelkMessageRows list;
    VelkMessageRows::Cursor cursor;
    VelkMessageRows::TimeText text = secondsText;

    // Loads a page as the screen does: built by the cursor, applied to the list.
    VelkMessageRows::PageChange older(const Messages& page) {
        Rows rows = cursor.page(page, true, text, kitModel);
        return list.prependPage(page, std::move(rows));
    }
    void replacing(const Messages& page) { list.replaceWithPage(page, cursor.page(page, false, text, kitModel)); }
    bool arrive(const std::shared_ptr<KQMessage>& m) {
        list.addMessage(m);
        Rows rows = cursor.arrival(m, text, kitModel);
        return list.appendRows(m, rows, cursor.tag);
    }
};

TEST_F(MessageRows, TimeRowsOfAPageAndOfArrivals) {
    const struct {
        const char* what;
        std::vector<std::pair<const char*, std::int64_t>> page, arrivals;
        Lines rows;
    } cases[] = {
        {"a page's first message", {{"a", 0}}, {}, {"@0", "a"}},
        {"exactly 60 s later", {{"a", 0}, {"b", 60'000}}, {}, {"@0", "a", "b"}},
        {"60.001 s later", {{"a", 0}, {"b", 60'001}}, {}, {"@0", "a", "@60", "b"}},
        {"60.001 s earlier", {{"a", 0}, {"b", -60'001}}, {}, {"@0", "a", "@-60", "b"}},
        {"within a page the tag is the last time row's",
         {{"a", 0}, {"b", 50'000}, {"c", 100'000}, {"d", 110'000}},
         {},
         {"@0", "a", "b", "@100", "c", "d"}},
        {"an arrival within 60 s of the newest", {{"a", 0}}, {{"b", 60'000}}, {"@0", "a", "b"}},
        {"an arrival more than 60 s after", {{"a", 0}}, {{"b", 60'001}}, {"@0", "a", "@60", "b"}},
        {"an arrival more than 60 s before (another clock)", {{"a", 0}}, {{"b", -61'000}}, {"@0", "a", "@-61", "b"}},
        // After a page the tag is its newest message, not its last time row.
        {"arrival measured from the page's newest", {{"a", 0}, {"b", 50'000}}, {{"c", 100'000}}, {"@0", "a", "b", "c"}},
        {"arrivals chain from the last time row",
         {{"a", 0}},
         {{"b", 70'000}, {"c", 120'000}, {"d", 131'000}},
         {"@0", "a", "@70", "b", "c", "@131", "d"}},
        {"arrivals on an empty list", {}, {{"a", 0}, {"b", 1'000}}, {"@0", "a", "b"}},
    };
    for (const auto& c : cases) {
        list.clear();
        cursor = {};
        Messages page;
        for (const auto& [id, offset] : c.page) page.push_back(at(id, offset));
        if (!page.empty()) older(page);
        for (const auto& [id, offset] : c.arrivals) EXPECT_TRUE(arrive(at(id, offset))) << c.what;
        EXPECT_EQ(lines(list.rows()), c.rows) << c.what;
        EXPECT_EQ(list.timeTag(), cursor.tag) << c.what << ": the list keeps the builder's tag";
    }
}

TEST_F(MessageRows, OlderPagesGoInFrontWithOneTimeRowAtTheSeam) {
    const struct {
        const char* what;
        VelkMessageRows::TimeText text;
        Lines rows;
        long inFront;
    } cases[] = {
        // Pages from the newest backwards, all within 60 s: each page's first message gets a
        // time row; the list's top time row stays when its text differs from the page's.
        {"texts differ", secondsText, {"@0", "a", "b", "@20", "c", "d", "@40", "e", "f"}, 3},
        {"the same text", sameText, {"same", "a", "b", "c", "d", "e", "f"}, 3},
    };
    for (const auto& c : cases) {
        list.clear();
        cursor = {};
        text = c.text;
        older({at("e", 40'000), at("f", 50'000)});
        older({at("c", 20'000), at("d", 30'000)});
        const auto change = older({at("a", 0), at("b", 10'000)});
        EXPECT_EQ(lines(list.rows()), c.rows) << c.what;
        EXPECT_EQ(change.rowsInFront, c.inFront) << c.what << ": the rows put in front";
        EXPECT_EQ(ids(change.added), (Lines{"a", "b"})) << c.what;
        EXPECT_EQ(ids(list.messages()), (Lines{"a", "b", "c", "d", "e", "f"})) << c.what << ": oldest first";
        EXPECT_EQ(list.timeTag(), double(t0 + 50'000)) << c.what << ": the newest message";
    }
    // The kit's clock text when the data source has none.
    list.clear();
    cursor = {};
    text = [](double) { return std::nullopt; };
    older({at("a", 0)});
    EXPECT_EQ(lines(list.rows()).front(), chatkit::formattedTime(chatkit::dateWithTimeIntervalInMilliSecondSince1970(double(t0))));
}

TEST_F(MessageRows, PagesInTheLoadersOrderAndTheCursor) {
    // 25 messages a second apart, loaded 10 at a time from the newest backwards, as the
    // loader hands them: oldest first within a page.
    Messages all;
    for (int i = 0; i < 25; ++i) all.push_back(at("m" + std::to_string(i), i * 1000));
    auto slice = [&](int from, int to) { return Messages(all.begin() + from, all.begin() + to); };
    older(slice(15, 25));
    EXPECT_EQ(cursor.oldest, t0 + 15'000);
    EXPECT_EQ(cursor.newest, t0 + 24'000);
    older(slice(5, 15));
    EXPECT_EQ(cursor.oldest, t0 + 5'000) << "the next page loads before it";
    EXPECT_EQ(cursor.newest, t0 + 24'000) << "an older page leaves the newest";
    EXPECT_EQ(cursor.tag, double(t0 + 24'000));
    older(slice(0, 5));
    Lines expected, loaded;
    for (int i = 0; i < 25; ++i) {
        if (i == 0 || i == 5 || i == 15) expected.push_back("@" + std::to_string(i));  // each page's first
        expected.push_back("m" + std::to_string(i));
        loaded.push_back("m" + std::to_string(i));
    }
    EXPECT_EQ(lines(list.rows()), expected);
    EXPECT_EQ(ids(list.messages()), loaded);

    // A replacing page (the offline batch) sets both ends and the list; it goes on from the
    // tag (m24), so m20 four seconds before it opens without a time row.
    replacing(slice(20, 25));
    EXPECT_EQ(cursor.oldest, t0 + 20'000);
    EXPECT_EQ(cursor.newest, t0 + 24'000);
    EXPECT_EQ(lines(list.rows()), (Lines{"m20", "m21", "m22", "m23", "m24"}));
    EXPECT_EQ(ids(list.messages()), (Lines{"m20", "m21", "m22", "m23", "m24"}));

    // An arrival on an empty cursor is both ends.
    cursor = {};
    cursor.arrival(at("x", 7'000), text, kitModel);
    EXPECT_EQ(cursor.oldest, t0 + 7'000);
    EXPECT_EQ(cursor.newest, t0 + 7'000);
}

// A pull-down's older page always opens with a time row; a replacing page opens with one only
// when its first message lies more than 60 s either way from the tag the list left.
TEST_F(MessageRows, AReplacingPageOpensWithATimeRowOnlyWhenItsFirstMessageIsDue) {
    const struct {
        const char* what;
        std::vector<std::pair<const char*, std::int64_t>> shown, arrivals, replacement;
        Lines rows;
    } cases[] = {
        {"nothing loaded yet (tag negative)", {}, {}, {{"a", 0}, {"b", 1'000}}, {"@0", "a", "b"}},
        {"within 60 s of the newest page message",
         {{"a", 0}, {"b", 30'000}},
         {},
         {{"a", 0}, {"b", 30'000}, {"c", 31'000}},
         {"a", "b", "c"}},
        {"exactly 60 s before the tag", {{"a", 60'000}}, {}, {{"z", 0}, {"a", 60'000}}, {"z", "a"}},
        {"more than 60 s before the tag",
         {{"a", 0}, {"b", 90'000}},
         {},
         {{"a", 0}, {"b", 90'000}, {"c", 91'000}},
         {"@0", "a", "@90", "b", "c"}},
        {"after arrivals the tag is the last time row's",
         {{"a", 0}},
         {{"b", 70'000}, {"c", 100'000}},
         {{"b", 70'000}, {"c", 100'000}, {"d", 101'000}},
         {"b", "c", "d"}},
    };
    for (const auto& c : cases) {
        list.clear();
        cursor = {};
        Messages shown, replacement;
        for (const auto& [id, offset] : c.shown) shown.push_back(at(id, offset));
        for (const auto& [id, offset] : c.replacement) replacement.push_back(at(id, offset));
        if (!shown.empty()) older(shown);
        for (const auto& [id, offset] : c.arrivals) EXPECT_TRUE(arrive(at(id, offset))) << c.what;
        replacing(replacement);
        EXPECT_EQ(lines(list.rows()), c.rows) << c.what;
        EXPECT_EQ(ids(list.messages()), ids(replacement)) << c.what;
        // The next pull-down's page opens with its own time row whatever the tag.
        const auto change = older({at("y", -600'000)});
        EXPECT_EQ(lines(list.rows()).front(), "@-600") << c.what;
        EXPECT_EQ(change.rowsInFront, 2) << c.what;
    }
}

TEST_F(MessageRows, APageOverlappingTheListAddsOnlyWhatIsNew) {
    const struct {
        const char* what;
        std::vector<std::pair<const char*, std::int64_t>> page;
        Lines rows, messages;
    } cases[] = {
        {"its newest two shown", {{"a", 0}, {"b", 10'000}, {"c", 200'000}, {"d", 210'000}},
         {"@0", "a", "b", "@200", "c", "d", "@300", "e"}, {"a", "b", "c", "d", "e"}},
        // "c" carried the page's last time row: the row goes with it.
        {"a shown message with its time row", {{"a", 0}, {"c", 200'000}},
         {"@0", "a", "@200", "c", "d", "@300", "e"}, {"a", "c", "d", "e"}},
        // "d" led a time row of the page, not of the list: no second time row at the seam.
        {"a shown message under the list's top time row", {{"a", 0}, {"d", 210'000}},
         {"@0", "a", "@200", "c", "d", "@300", "e"}, {"a", "c", "d", "e"}},
        // A loader's page need not end at the list: a shown message among new ones loses its
        // time row, the next group keeps its own, and the page keeps the loader's order.
        {"a shown message among new ones", {{"a", 0}, {"c", 200'000}, {"y", 400'000}},
         {"@0", "a", "@400", "y", "@200", "c", "d", "@300", "e"}, {"a", "y", "c", "d", "e"}},
        {"all of it shown", {{"c", 200'000}, {"d", 210'000}}, {"@200", "c", "d", "@300", "e"}, {"c", "d", "e"}},
    };
    for (const auto& c : cases) {
        list.clear();
        cursor = {};
        older({at("c", 200'000), at("d", 210'000), at("e", 300'000)});
        Messages page;
        for (const auto& [id, offset] : c.page) page.push_back(at(id, offset));
        Rows rows = cursor.page(page, true, text, kitModel);
        list.prependPage(page, std::move(rows));
        EXPECT_EQ(lines(list.rows()), c.rows) << c.what;
        EXPECT_EQ(ids(list.messages()), c.messages) << c.what;
        expectNoOrphanTimeRows(list.rows(), c.what);
    }
}

TEST_F(MessageRows, AnArrivalListedAlreadyGetsNoSecondRow) {
    older({at("a", 0), at("b", 10'000)});
    const auto before = lines(list.rows());
    const double tag = list.timeTag();
    // "b" again, as a replacing page applied before its rows would leave it; its rows come
    // with a time row of their own.
    auto again = at("b", 100'000);
    list.addMessage(again);
    const Rows rows = cursor.arrival(again, text, kitModel);
    ASSERT_EQ(lines(rows), (Lines{"@100", "b"}));
    EXPECT_FALSE(list.appendRows(again, rows, cursor.tag));
    EXPECT_EQ(lines(list.rows()), before);
    EXPECT_EQ(list.timeTag(), tag) << "the tag stays with the rows shown";
    // A new one is appended.
    EXPECT_TRUE(arrive(at("c", 200'000)));
    EXPECT_EQ(lines(list.rows()), (Lines{"@0", "a", "b", "@200", "c"}));
    EXPECT_EQ(list.timeTag(), double(t0 + 200'000));
}

TEST_F(MessageRows, RemovalTakesAnOrphanedTimeRowAndNoOther) {
    const struct {
        const char* what;
        std::vector<std::pair<const char*, std::int64_t>> messages;
        long row;
        std::vector<long> removed;
        Lines rows;
    } cases[] = {
        {"first of two under one time row", {{"a", 0}, {"b", 1'000}}, 1, {1}, {"@0", "b"}},
        {"last of two under one time row", {{"a", 0}, {"b", 1'000}}, 2, {2}, {"@0", "a"}},
        {"alone under its time row, at the end", {{"a", 0}}, 1, {0, 1}, {}},
        {"alone under its time row, another follows", {{"a", 0}, {"b", 100'000}}, 1, {0, 1}, {"@100", "b"}},
        {"the last, alone under its time row", {{"a", 0}, {"b", 100'000}}, 3, {2, 3}, {"@0", "a"}},
        {"the middle of three time groups", {{"a", 0}, {"b", 100'000}, {"c", 200'000}}, 3, {2, 3}, {"@0", "a", "@200", "c"}},
        {"a time row is not removed", {{"a", 0}}, 0, {}, {"@0", "a"}},
        {"past the end", {{"a", 0}}, 2, {}, {"@0", "a"}},
        {"before the start", {{"a", 0}}, -1, {}, {"@0", "a"}},
    };
    for (const auto& c : cases) {
        list.clear();
        cursor = {};
        Messages messages;
        for (const auto& [id, offset] : c.messages) messages.push_back(at(id, offset));
        older(messages);
        const auto model = list.modelAt(c.row);
        EXPECT_EQ(list.removeRow(c.row), c.removed) << c.what;
        EXPECT_EQ(lines(list.rows()), c.rows) << c.what;
        expectNoOrphanTimeRows(list.rows(), c.what);
        Lines left;
        for (const auto& r : c.rows)
            if (r[0] != '@') left.push_back(r);
        EXPECT_EQ(ids(list.messages()), left) << c.what << ": the message goes with its row";
        if (model) {
            EXPECT_FALSE(list.rowOfMessageId(model->messageId())) << c.what;
        }
    }

    // Rows built again from a kept tag may start with a message: its removal is safe.
    list.clear();
    cursor = {};
    older({at("a", 0), at("b", 1'000)});
    list.resetRows(cursor.again(list.messages(), text, kitModel), cursor.tag);
    ASSERT_EQ(lines(list.rows()), (Lines{"a", "b"}));
    EXPECT_EQ(list.removeRow(0), std::vector<long>{0});
    EXPECT_EQ(lines(list.rows()), (Lines{"b"}));
}

TEST_F(MessageRows, ReplaceFindsTheMessagesRow) {
    older({at("a", 0), at("b", 1'000), at("c", 100'000)});
    ASSERT_EQ(lines(list.rows()), (Lines{"@0", "a", "b", "@100", "c"}));
    for (const auto& [id, row] : std::vector<std::pair<std::string, long>>{{"a", 1}, {"b", 2}, {"c", 4}}) {
        EXPECT_EQ(list.rowOfMessageId(id), row) << id;
        auto fresh = kitModel(list.modelAt(row)->message());
        EXPECT_EQ(list.replaceModel(id, fresh), row) << id;
        EXPECT_EQ(list.modelAt(row), fresh) << id;
    }
    EXPECT_EQ(list.rowOfMessageId("z"), std::nullopt);
    EXPECT_EQ(list.replaceModel("z", kitModel(at("z", 0))), std::nullopt);
    // No model: the row keeps the one it has.
    const auto kept = list.modelAt(2);
    EXPECT_EQ(list.replaceModel("b", nullptr), std::nullopt);
    EXPECT_EQ(list.modelAt(2), kept);
    EXPECT_EQ(list.modelAt(0), nullptr) << "a time row has no model";
    EXPECT_EQ(lines(list.rows()), (Lines{"@0", "a", "b", "@100", "c"}));
}

TEST_F(MessageRows, AMessageWithoutAModelIsListedWithoutARow) {
    auto skip = [](const VelkMessageRows::Message& m) -> VelkMessageRows::Model {
        return m->messageId().value_or("") == "b" ? nullptr : kitModel(m);
    };
    Messages page{at("a", 0), at("b", 100'000), at("c", 110'000)};
    list.prependPage(page, cursor.page(page, true, text, skip));
    // "b" still set the tag: "c" lies within 60 s of it.
    EXPECT_EQ(lines(list.rows()), (Lines{"@0", "a", "@100", "c"}));
    EXPECT_EQ(ids(list.messages()), (Lines{"a", "b", "c"}));
}

}  // namespace
