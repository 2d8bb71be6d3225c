// The feed's post cell bound through its frame object: the fold button, photo grid and place
// by the post's flags, seven photos in rows of three with their tags and the seventh's tap
// reporting its index and every address, delete only on own posts, the shown name (member
// name without a nickname whatever the remark, else a remark over the nickname), and one cell
// rebound with and without comments; a comment row showing a remark, its link the member name,
// measured with the remark.
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "base/NSString+Size.h"
#include "circle/QQCommentCell.h"
#include "circle/QQFriendCircleCell.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/UIScreen.h"
#include "session/DatabaseManager.h"
#include "support/TempHome.h"

namespace feedcell {
namespace {

using platform::Value;
using namespace ui;

// The first number is the signed-in user and the second somebody else. Which of them wrote a post
// decides whether its delete button shows.
constexpr const char* kMe = "13800138000";
constexpr const char* kPal = "13900139000";

// The index starts at -1, which no tile can report, so a tap that never arrives can't pass for a
// tap on tile 0.
struct Recorder : QQFriendCircleCellDelegate {
    long index = -1;
    std::vector<std::string> images;
    void didClickImageAtIndex(long i, const std::vector<std::string>& all) override {
        index = i;
        images = all;
    }
};

class FeedCell : public kqtest::TempHomeTest {
protected:
    void SetUp() override {
        UIScreen::mainScreen()->setSize(CGSizeMake(320, 568));
        // The cell tells own posts from others by this stored name, so it has to be set before any
        // frame is bound.
        platform::UserDefaults::standardUserDefaults().setObject("keyUsername", kMe);
    }
    // Goes from dictionary to post model to frame model. The cell takes only the last, so the
    // tests pass through the same steps of parsing and layout as the feed.
    static std::shared_ptr<QQFriendCircleFrameModel> frame(const Value& post) {
        return QQFriendCircleFrameModel::frameWithFriendCircle(QQFriendCircleModel::friendCircleWithDictionary(post));
    }
    // Makes n comments by the other user, numbered from 0 in both id and text; 0 gives an empty
    // array.
    static Value comments(int n) {
        Value list = Value::array();
        for (int i = 0; i < n; ++i)
            list.push_back(Value{{"id", std::to_string(i)}, {"member_name", kPal}, {"member_nickname", "Pal"},
                                 {"content", "comment " + std::to_string(i)}});
        return list;
    }
    static std::shared_ptr<QQFriendCircleCell> newCell() {
        // Every call brings its own new table view, so no test gets a cell that another one has
        // already filled.
        return QQFriendCircleCell::cellWithTableView(UITableView::initWithFrame(CGRectMake(0, 0, 320, 568), UITableViewStylePlain));
    }
    // The grid holds its photos as buttons in order of index. An index past the end throws from
    // at(), which fails the test instead of reading beyond the list.
    static std::shared_ptr<UIButton> tile(const QQFriendCircleCell& cell, std::size_t i) {
        return std::dynamic_pointer_cast<UIButton>(cell.exhibitView->subviews().at(i));
    }
};

TEST_F(FeedCell, FlagsHideTheFoldTheGridAndThePlace) {
    // Each flag rules one view: dynamicType the fold button, textType the photo grid, and a
    // non-empty place the place button.
    struct Row {
        const char* dynamicType;
        const char* textType;
        const char* place;
        bool foldShown, gridShown, placeShown;
    };
    const Row rows[] = {{"0", "0", "", false, false, false},
                        {"1", "0", "西湖", true, false, true},
                        {"0", "1", "", false, true, false},
                        {"1", "1", "西湖", true, true, true}};
    // One cell runs through all four rows, so views hidden by the first must come back later, and
    // the place shown by the second must go again in the third.
    auto cell = newCell();
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.dynamicType) + row.textType + row.place);
        // Every row has a photo name, even those with text_type 0. This shows that the flag, and
        // not the list, decides whether the grid appears.
        cell->setFrameModel(frame(Value{{"member_name", kPal}, {"friend_dynamic", "text"},
                                        {"dynamic_type", row.dynamicType}, {"text_type", row.textType},
                                        {"friend_photos", "a.jpg"}, {"friend_place", row.place}}));
        EXPECT_EQ(!cell->expendBtn->isHidden(), row.foldShown);
        EXPECT_EQ(!cell->exhibitView->isHidden(), row.gridShown);
        EXPECT_EQ(!cell->localBtn->isHidden(), row.placeShown);
        // Without a place the time line takes the place's line.
        EXPECT_NEAR(cell->timeLabel->frame().origin.y,
                    row.placeShown ? CGRectGetMaxY(cell->localBtn->frame()) + 7 : cell->frameModel()->localFrame().origin.y,
                    1e-9);
        if (row.placeShown) EXPECT_EQ(cell->localBtn->titleForState(UIControlStateNormal), "西湖");
    }
}

TEST_F(FeedCell, SevenPhotosInRowsOfThreeAndTheSeventhReportsItsIndexAndAll) {
    auto recorder = std::make_shared<Recorder>();
    auto cell = newCell();
    cell->delegate = recorder;
    cell->setFrameModel(frame(Value{{"member_name", kPal}, {"member_id", "42"}, {"text_type", "1"},
                                    {"friend_photos", "1.jpg,2.jpg,3.jpg,4.jpg,5.jpg,6.jpg,7.jpg"}}));
    ASSERT_EQ(cell->exhibitView->subviews().size(), 7u);
    // The side is asked from the frame model for the grid's real width, so the expected places
    // follow the same formula as the layout instead of a fixed number.
    const double side = QQFriendCircleFrameModel::tileSide(cell->exhibitView->bounds().size.width);
    for (std::size_t i = 0; i < 7; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(tile(*cell, i)->tag(), long(i));
        // Whole division gives the row and the remainder the column, with a gap of 5 before each
        // tile. Tile 6 is in row 2, column 0: x is 5 and y is 5 + 2 × (side + 5).
        EXPECT_NEAR(tile(*cell, i)->frame().origin.y, 5 + (side + 5) * double(i / 3), 1e-9);
        EXPECT_NEAR(tile(*cell, i)->frame().origin.x, 5 + (side + 5) * double(i % 3), 1e-9);
    }
    // Seven photos need three rows, as the seventh opens a new one; the grid's height counts that
    // row in full.
    EXPECT_EQ(cell->exhibitView->frame().size.height, 3 * QQFriendCircleFrameModel::tileRowHeight(cell->exhibitView->frame().size.width));
    // The seventh tile is the first of the last row, so a mistake in counting rows would show in
    // its index. The callback also carries the whole list, not just the tapped address.
    tile(*cell, 6)->sendActionsForControlEvents(UIControlEventTouchUpInside);
    EXPECT_EQ(recorder->index, 6);
    ASSERT_EQ(recorder->images.size(), 7u);
    EXPECT_TRUE(recorder->images[6].ends_with("data/upload/mobile/friendgroup/42/7.jpg"));
}

TEST_F(FeedCell, DeleteOnlyOnOwnPostsAndTheShownName) {
    // The remark is written through this manager and read through another one given to the cell,
    // so it must reach the store that both share.
    DatabaseManager db;
    QQCallHistoryModel withRemark;
    withRemark.userId = kPal;
    withRemark.name = "Pal";
    db.insertVelkUserInfoWithModel(withRemark);
    // The remark is the last argument and is set on the record inserted just before, so the insert
    // has to come first.
    db.updateVelkUserInfoWithID(kPal, std::nullopt, std::nullopt, "My pal");
    auto cell = newCell();
    cell->database = std::make_shared<DatabaseManager>();

    struct Row {
        Value post;
        bool deleteShown;
        const char* name;
    };
    // A remark replaces a nickname but not a missing one: with a null or absent nickname the post
    // shows the member name, although the same user has a remark in the store.
    const Row rows[] = {
        {Value{{"member_name", kMe}, {"member_nickname", "Me"}}, true, "Me"},
        {Value{{"member_name", kPal}, {"member_nickname", "Pal"}}, false, "My pal"},  // a remark wins
        {Value{{"member_name", kPal}, {"member_nickname", nullptr}}, false, kPal},    // none: the member name
        {Value{{"member_name", kPal}}, false, kPal},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.post.dump());
        cell->setFrameModel(frame(row.post));
        EXPECT_EQ(!cell->deleteBtn->isHidden(), row.deleteShown);
        EXPECT_EQ(cell->nickBtn->titleForState(UIControlStateNormal), row.name);
    }
}

TEST_F(FeedCell, OneCellReboundWithAndWithoutComments) {
    auto cell = newCell();
    struct Row {
        int comments;
        int photos;
    };
    // Rows with and without comments alternate, and the photo count goes 4, 0, 9, 2. The cell thus
    // has to grow and shrink, and anything kept from the round before gives a wrong count.
    for (const Row& row : {Row{3, 4}, Row{0, 0}, Row{1, 9}, Row{0, 2}}) {
        SCOPED_TRACE(row.comments);
        std::string photos;
        // Joins the names with commas but puts none before the first, so two photos give
        // "p0.jpg,p1.jpg" and none gives an empty string.
        for (int i = 0; i < row.photos; ++i) photos += (i ? ",p" : "p") + std::to_string(i) + ".jpg";
        Value post{{"member_name", kPal}, {"friend_dynamic", "post"}, {"text_type", row.photos ? "1" : "0"},
                   {"friend_photos", photos}};
        // Without comments the key is left out altogether rather than set to an empty array, so
        // binding has to cope with its absence.
        if (row.comments) post["comment"] = comments(row.comments);
        cell->setFrameModel(frame(post));
        EXPECT_EQ(cell->commentView->isHidden(), row.comments == 0);
        if (row.comments) {
            cell->commentView->reloadData();
            EXPECT_EQ(cell->commentView->numberOfRowsInSection(0), row.comments);
            EXPECT_EQ(cell->commentView->frame(), cell->frameModel()->commentViewFrame());
        }
        // The views and the image list are counted apart, since both must be replaced on each
        // binding and not added to.
        EXPECT_EQ(cell->exhibitView->subviews().size(), std::size_t(row.photos));
        EXPECT_EQ(cell->images.size(), std::size_t(row.photos));
    }
}

TEST_F(FeedCell, ACommentRowShowsARemarkAndItsLinkCarriesTheMemberName) {
    DatabaseManager db;
    QQCallHistoryModel pal;
    pal.userId = kPal;
    pal.name = "Pal";
    db.insertVelkUserInfoWithModel(pal);
    db.updateVelkUserInfoWithID(kPal, std::nullopt, std::nullopt, "My pal");
    const auto database = std::make_shared<DatabaseManager>();
    auto row = QQCommentCell::cellWithTableView(UITableView::initWithFrame(CGRectMake(0, 0, 300, 400), UITableViewStylePlain));

    struct Case {
        Value comment;
        const char* text;
        std::vector<std::string> addresses;
    };
    // Text and link use different names: the text shows the remark or nickname, while the link's
    // address stays the member name. A comment of type 1 is a reply and has two links, the
    // writer's first and then the target's.
    const Case cases[] = {
        {Value{{"member_name", kPal}, {"member_nickname", "Pal"}, {"content", "hi"}}, "My pal：hi", {kPal}},
        // The writer's remark; the target without one shows his own nickname.
        {Value{{"member_name", kPal}, {"member_nickname", "Pal"}, {"content", "yes"}, {"comment_type", "1"},
               {"by_name", kMe}, {"by_nickname", "Me"}},
         "My pal回复Me：yes", {kPal, kMe}},
        {Value{{"member_name", kMe}, {"member_nickname", "Me"}, {"content", "ok"}, {"comment_type", "1"},
               {"by_name", kPal}, {"by_nickname", "Pal"}},
         "Me回复My pal：ok", {kMe, kPal}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        row->setModel(QQCommentModel::commentModelWithDictionary(c.comment), database);
        EXPECT_EQ(row->label->text(), c.text);
        std::vector<std::string> addresses;
        for (const auto& link : row->label->links()) addresses.push_back(link.address);
        EXPECT_EQ(addresses, c.addresses);
    }

    // The feed measures the row with the names it shows, so the remark fits its label.
    const Value post{{"member_name", kMe}, {"comment", Value::array({cases[1].comment})}};
    // The same post is laid out twice, without and with the database. The first can know only the
    // nickname Pal, the second finds the remark My pal, so their widths must differ.
    const auto plain = QQFriendCircleFrameModel::frameWithFriendCircle(QQFriendCircleModel::friendCircleWithDictionary(post));
    const auto named =
        QQFriendCircleFrameModel::frameWithFriendCircle(QQFriendCircleModel::friendCircleWithDictionary(post), database);
    ASSERT_EQ(named->commentDataSource().size(), 1u);
    // The width is what the label may use: 320 less 64 on the left and 7 on the right gives the
    // 249-point list, and 3 points inside each edge leave 243. The height has no practical limit,
    // so the text may wrap.
    const CGSize shown = sizeWithFontMaxSize("My pal回复Me：yes", UIFont::systemFontOfSize(12),
                                             CGSizeMake(320 - 64 - 7 - 6, std::numeric_limits<float>::max()));
    EXPECT_EQ(named->commentDataSource()[0]->labelFrame.size, shown);
    // Makes sure that the remark really changes the size; with equal widths the check above
    // couldn't tell which name was measured.
    EXPECT_GT(shown.width, plain->commentDataSource()[0]->labelFrame.size.width);
}

}  // namespace
}  // namespace feedcell
