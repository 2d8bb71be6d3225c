// A conversation of a few rows of each kind, both ways, with time rows, in a table on the
// screen, drawn to "snapshots/chat-rows.png" under the folder the test runs in (the build
// folder under ctest) for people to look at. The
// rows come out where the heights put them and the picture is not one flat colour.
#include <gtest/gtest.h>


#include <filesystem>

#include "KitFixtures.h"
#include "chatkit/messages/VelkBaseMessageCell.h"
#include "chatkit/messages/VelkMessageModel.h"
#include "chatkit/messages/VelkMessageTimeCell.h"
#include "platform/ui/UITableView.h"
#include "platform/ui/UIViewController.h"
#include "platform/ui/testing/Driver.h"
#include "support/PngPixels.h"

using namespace ui;

namespace {

// Rows: a time text, or a message model.
struct Row {
    std::string time;
    // A null model marks a time row. Both the cell and the height methods branch on this pointer,
    // so a row with a model never shows its time text.
    std::shared_ptr<IMessageModel> model;
};

// Acts as data source and delegate of its own table, so the test can ask it for the same heights
// that the table lays out with.
class Conversation : public UIViewController, public UITableViewDataSource, public UITableViewDelegate {
public:
    std::vector<Row> rows;
    std::shared_ptr<UITableView> table;

    void viewDidLoad() override {
        UIViewController::viewDidLoad();
        table = UITableView::initWithFrame(view()->bounds());
        // shared_from_this needs an object that a shared_ptr already owns, so the test builds the
        // screen with make_shared. It yields a base pointer, hence the cast across to the protocol
        // type.
        table->setDataSource(std::dynamic_pointer_cast<UITableViewDataSource>(shared_from_this()));
        table->setDelegate(std::dynamic_pointer_cast<UITableViewDelegate>(shared_from_this()));
        table->setBackgroundColor(UIColor::colorWithWhite(0.93, 1));
        view()->addSubview(table);
    }
    long tableViewNumberOfRowsInSection(const Table&, long) override { return long(rows.size()); }
    std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(const Table& t, const NSIndexPath& path) override {
        const Row& row = rows[std::size_t(path.row)];
        if (!row.model) {
            // The cast gives null for an empty result as well as for a cell of another class, so
            // one check below covers both before a new cell is made.
            auto cell = std::dynamic_pointer_cast<VelkMessageTimeCell>(t->dequeueReusableCellWithIdentifier(VelkMessageTimeCell::cellIdentifier()));
            if (!cell) cell = VelkMessageTimeCell::initWithStyle(UITableViewCellStyleDefault, VelkMessageTimeCell::cellIdentifier());
            cell->setTitle(row.time);
            return cell;
        }
        // The identifier is derived from the model, and a new cell is built with the same
        // identifier and model. A recycled cell therefore comes from a row whose model gave an
        // equal identifier.
        const std::string id = VelkMessageCell::cellIdentifierWithModel(row.model);
        auto cell = std::dynamic_pointer_cast<VelkBaseMessageCell>(t->dequeueReusableCellWithIdentifier(id));
        if (!cell) cell = VelkBaseMessageCell::initWithStyle(UITableViewCellStyleDefault, id, row.model);
        cell->setSelectionStyle(UITableViewCellSelectionStyleNone);
        cell->setChatManager(kit::chatManager());
        // Runs for recycled and new cells alike; without it a reused cell would keep the content
        // of its earlier row.
        cell->setModel(row.model);
        return cell;
    }
    // Must agree with the branch in the cell method. Both branches yield a value, so the test may
    // dereference the result without checking it.
    std::optional<double> tableViewHeightForRowAtIndexPath(const Table&, const NSIndexPath& path) override {
        const Row& row = rows[std::size_t(path.row)];
        return row.model ? VelkBaseMessageCell::cellHeightWithModel(row.model) : 30.0;
    }
};

double nonUniformShare(const std::string& path) { return kqtest::readPngPixels(path).nonUniformShare; }

}  // namespace

TEST(RowsPicture, AConversationOfEveryKindDrawsWhereItsHeightsPutIt) {
    ui::test::App app({.screen = {320, 1000}});
    kit::KitApp::signIn("alice");
    // Makes a 20 by 20 image of one colour with caps of 10, so that it can stretch to the size of
    // a bubble.
    auto bubble = [](std::uint32_t colour) {
        return UIImage::imageWithData(kit::pngData(20, 20, colour))->stretchableImageWithLeftCapWidth(10, 10);
    };
    // Set before the screen is shown, so the backgrounds are in place when the table makes its
    // cells.
    VelkMessageCell::appearance().set(&VelkMessageCell::setSendBubbleBackgroundImage, bubble(0xFFA0E75A));
    VelkMessageCell::appearance().set(&VelkMessageCell::setRecvBubbleBackgroundImage, bubble(0xFFFFFFFF));

    auto screen = std::make_shared<Conversation>();
    // Sent rows come from "alice", the user signed in above, and received ones from "bob". The
    // delivery state is set before the model is built from the message.
    auto add = [&](std::shared_ptr<IKQMessageBody> body, bool sent, KQMessageDeliveryState state = KQMessageDeliveryStateDelivered) {
        auto m = kit::message(std::move(body), sent ? "alice" : "bob");
        m->setDeliveryState(state);
        screen->rows.push_back({{}, VelkMessageModel::initWithMessage(kit::chatManager(), m)});
    };
    screen->rows.push_back({"09:30", nullptr});
    add(kit::textBody("你好，今天有空吗？"), false);
    add(kit::textBody("有空 [:D] see you at 7pm"), true, KQMessageDeliveryStateDelivering);
    add(kit::imageBody(240, 120), false);
    add(kit::voiceBody(12), false);
    add(kit::voiceBody(4), true, KQMessageDeliveryStateFailed);
    screen->rows.push_back({"10:05", nullptr});
    add(kit::locationBody("上海市黄浦区中山东一路"), true);
    add(kit::fileBody("report.pdf", 1536000), false);
    add(kit::videoBody(120, 160), true);

    test::Driver drv(app);
    // The table is created in viewDidLoad, so screen->table may be read only once the screen has
    // been made root and has loaded.
    drv.setRoot(screen);
    drv.settle();
    const auto& table = screen->table;
    ASSERT_TRUE(table);
    // Each visible row sits at the sum of the heights above it.
    double y = 0;
    for (std::size_t i = 0; i < screen->rows.size(); ++i) {
        const auto cell = table->cellForRowAtIndexPath(NSIndexPath::indexPathForRow(long(i), 0));
        // A row without a cell lies outside the visible part, so the check stops there.
        if (!cell) break;
        EXPECT_DOUBLE_EQ(cell->frame().origin.y, y) << i;
        // Added after the check, so y holds only the heights above the row being tested. Row 0 is
        // a time row expected at 0; it adds 30, so row 1 is expected at 30.
        y += *screen->tableViewHeightForRowAtIndexPath(table, NSIndexPath::indexPathForRow(long(i), 0));
    }
    std::error_code error;
    // The overload with an error code does not throw, and a folder that already exists is no
    // error.
    std::filesystem::create_directories("snapshots", error);
    drv.setSnapDir(std::filesystem::absolute("snapshots").string());
    ASSERT_TRUE(drv.snapshot("chat-rows"));
    // Reads back the file just written, the last in the driver's list. More than 5% of the picture
    // has to count as non-uniform, which a blank screen would not reach.
    EXPECT_GT(nonUniformShare(drv.snapshots().back()), 0.05);
}
