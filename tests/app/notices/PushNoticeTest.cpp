// Push payloads into notices, the unread-notice counter and the notice holders.
#include <gtest/gtest.h>

#include "session/CalculateNotiGetCount.h"
#include "session/DatabaseManager.h"
#include "session/NotifyCountArray.h"
#include "session/NotifyModel.h"
#include "shell/PushSingleTon.h"
#include "support/TempHome.h"

namespace {

using platform::Value;

// Turns push payloads into NotifyModel values, then checks what happens to them once they are
// counted, stored and opened. The first two tests are plain conversions of a payload, one per
// payload form. The store test chains the parts: a payload becomes a model, insertNotifyWithModel
// writes it, and the row read back is what noticeOpened takes to change both the counter and the
// database. The last test covers the shared holders, where one list is emptied by access while the
// other state stays.
TEST(NoticePayload, RemoteFormTakesTopLevelFieldsAndTheSystemAlert) {
    const Value payload{{"_j_msgid", 20130457},
                        {"aps", {{"alert", "Sale today"}, {"badge", 1}}},
                        {"alert", "top-level alert"},
                        {"ps_id", "2"},
                        {"push_img", "http://img/1.png"},
                        {"push_time", "1700000123.75"},
                        {"push_title", "Sale"},
                        {"url", "http://shop/sale"},
                        {"content", "Everything half price"},
                        {"extras", {{"push_title", "from extras"}, {"ps_id", "9"}}},
                        {"badge", 3}};
    const NotifyModel n = NotifyModel::NotifyModelWithDictionary(payload);
    EXPECT_EQ(n._j_msgid, 20130457);
    EXPECT_EQ(n.alert, "Sale today");
    // The time arrives as text and keeps its fraction here, unlike the in-app form below. A
    // fraction of .75 is exact in binary, so plain equality is enough.
    EXPECT_EQ(n.push_time, 1700000123.75);
    EXPECT_EQ(n.ps_id, "2");
    EXPECT_EQ(n.push_title, "Sale");
    EXPECT_EQ(n.url, "http://shop/sale");
    EXPECT_EQ(n.content, "Everything half price");
    EXPECT_FALSE(n.isRead);

    // No alert in aps: the notice has none, whatever the top level says.
    const NotifyModel bare = NotifyModel::NotifyModelWithDictionary(
        Value{{"_j_msgid", "abc"}, {"aps", {{"sound", "default"}}}, {"alert", "ignored"}});
    EXPECT_FALSE(bare.alert);
    // The id keeps the JSON type it came with: a number in the first payload, a string in this
    // one.
    EXPECT_EQ(bare._j_msgid, "abc");
}

TEST(NoticePayload, InAppFormTakesTheFieldsFromExtras) {
    const Value payload{{"alert", "hello"},
                        {"content", "Read this"},
                        {"push_title", "top-level title"},
                        {"url", "http://top"},
                        {"extras",
                         {{"ps_id", "0"}, {"push_img", "img"}, {"push_time", "1700000123.75"}, {"push_title", "News"}}}};
    const NotifyModel n = NotifyModel::NotifyModelWithDictionary(payload);
    EXPECT_TRUE(n._j_msgid.is_null());
    EXPECT_EQ(n.alert, "hello");
    EXPECT_EQ(n.content, "Read this");
    EXPECT_EQ(n.ps_id, "0");
    EXPECT_EQ(n.push_img, "img");
    EXPECT_EQ(n.push_title, "News");
    EXPECT_EQ(n.push_time, 1700000123.0);  // whole seconds only
    EXPECT_FALSE(n.url);                   // missing from extras, whatever the top level holds

    // With neither extras nor content, the time falls back to 0 and the text fields stay unset.
    const NotifyModel empty = NotifyModel::NotifyModelWithDictionary(Value{{"badge", 1}});
    EXPECT_EQ(empty.push_time, 0);
    EXPECT_FALSE(empty.push_title);
    EXPECT_FALSE(empty.content);
}

TEST(NoticeCounter, NeverBelowZero) {
    CalculateNotiGetCount counter;
    counter.subNotiGetCount();
    EXPECT_EQ(counter.nowNotiGetCount(), 0);
    for (int i = 0; i < 3; ++i) counter.addNotiGetCount();
    EXPECT_EQ(counter.nowNotiGetCount(), 3);
    EXPECT_TRUE(counter.isNotClear());
    counter.subNotiGetCount();
    EXPECT_EQ(counter.GetCount(), 2);
    counter.clearNotiGetCount();
    EXPECT_FALSE(counter.isNotClear());
    counter.setGetCount(-4);
    // Starting from -4, a subtraction must read as 0, not -5.
    counter.subNotiGetCount();
    EXPECT_EQ(counter.nowNotiGetCount(), 0);
}

class NoticeStore : public kqtest::TempHomeTest {
protected:
    // A member of the derived class is built after the TempHomeTest constructor but before SetUp()
    // runs.
    DatabaseManager db;
};

TEST_F(NoticeStore, OpeningANoticeLowersTheCountOnceAndMarksItsRow) {
    CalculateNotiGetCount counter;
    // Both notices carry message id 1 and differ only in push_time, so marking rows by message id
    // alone would turn both to "YES".
    for (double time : {1700000000.5, 1700000100.25}) {
        NotifyModel n = NotifyModel::NotifyModelWithDictionary(
            Value{{"_j_msgid", 1}, {"aps", {{"alert", "hi"}}}, {"push_time", time}});
        // A payload leaves isRead unset, so the unread state has to be written before the insert.
        n.isRead = "NO";
        db.insertNotifyWithModel(n);
        counter.addNotiGetCount();
    }
    auto stored = db.selectAllNotify();
    ASSERT_EQ(stored.size(), 2u);
    counter.noticeOpened(stored[0], &db);
    // The same object is opened twice: the first call takes the count from 2 to 1, the second must
    // leave it there.
    counter.noticeOpened(stored[0], &db);
    EXPECT_EQ(counter.nowNotiGetCount(), 1);
    EXPECT_EQ(db.selectAllNotify()[0].isRead, "YES");
    EXPECT_EQ(db.selectAllNotify()[1].isRead, "NO");

    // Read again from the file, the opened notice stays read and costs nothing.
    auto again = db.selectAllNotify();
    counter.noticeOpened(again[0], &db);
    EXPECT_EQ(counter.nowNotiGetCount(), 1);

    // A new launch counts from 0 whatever the database holds.
    EXPECT_EQ(CalculateNotiGetCount().nowNotiGetCount(), 0);
}

TEST(NoticeHolders, SharedListStartsEmptyAtEveryAccess) {
    auto list = NotifyCountArray::sharedNotifyCountArray();
    list->addNotiModelWithDictionary(Value{{"content", "a"}});
    list->addNotiModelWithDictionary(Value{{"content", "b"}});
    // Removes from the end: "a", "b" becomes "a".
    list->subAry();
    ASSERT_EQ(list->getNowArray().size(), 1u);
    EXPECT_EQ(list->getNowArray()[0].content, "a");
    EXPECT_TRUE(NotifyCountArray::sharedNotifyCountArray()->getNowArray().empty());
    list->subAry();
    EXPECT_TRUE(list->getNowArray().empty());

    auto push = PushSingleTon::defaultPushSingleTon();
    push->setHasOffline(true);
    // Unlike the list above, this holder keeps its state from one access to the next.
    EXPECT_TRUE(PushSingleTon::defaultPushSingleTon()->hasOffline());
    EXPECT_EQ(CalculateNotiGetCount::sharedCalculateNotiGetCount(), CalculateNotiGetCount::sharedCalculateNotiGetCount());
}

}  // namespace
