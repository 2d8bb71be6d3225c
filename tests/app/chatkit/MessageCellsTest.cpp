// Message rows: the height table, identifiers, bubbles laid out at their margins, a reused row
// fitting each new text, delivery state, taps, the class-wide values, time rows and the avatar
// badge.
#include <gtest/gtest.h>

#include "KitFixtures.h"
#include "chatkit/messages/VelkBaseMessageCell.h"
#include "chatkit/messages/VelkImageView.h"
#include "chatkit/messages/VelkMessageModel.h"
#include "chatkit/messages/VelkMessageTimeCell.h"
#include "platform/ui/Diagnostics.h"
#include "platform/ui/UITableView.h"
#include "platform/ui/testing/Driver.h"

using namespace ui;
using kit::message;

namespace {

// The direction follows from the sender's name compared with the signed-in user, so
// signIn("alice") must come before this call; otherwise "alice" would not count as the own side.
std::shared_ptr<IMessageModel> model(std::shared_ptr<IKQMessageBody> body, bool sent) {
    return VelkMessageModel::initWithMessage(kit::chatManager(), message(std::move(body), sent ? "alice" : "bob"));
}

// A cell for the model, bound and laid out at 320 × its row height.
std::shared_ptr<VelkBaseMessageCell> row(const std::shared_ptr<IMessageModel>& m) {
    // The identifier and the model passed here fix the kind and direction of the cell. The model
    // is then bound before the layout is forced, so callers can read frames at once, with no
    // window or run loop.
    auto cell = VelkBaseMessageCell::initWithStyle(UITableViewCellStyleDefault,
                                                   VelkMessageCell::cellIdentifierWithModel(m), m);
    cell->setChatManager(kit::chatManager());
    cell->setModel(m);
    cell->setFrame(CGRectMake(0, 0, 320, VelkBaseMessageCell::cellHeightWithModel(m)));
    cell->layoutIfNeeded();
    return cell;
}

CGRect inContent(const std::shared_ptr<UIView>& v, const std::shared_ptr<VelkMessageCell>& cell) {
    // Converts the bounds, which are in the view's own coordinates; its frame is in those of the
    // superview and would count the origin twice. With all rectangles in the content view's space,
    // views at different depths can be compared.
    return v->convertRectToView(v->bounds(), cell->contentView());
}

// Notes which callback came, in order. A status tap that arrives without its cell gets a text of
// its own, so a comparison with "status" also proves that the cell was passed.
class Recorder : public VelkMessageCellDelegate {
public:
    bool messageCellSelected(const std::shared_ptr<IMessageModel>&) override {
        events.push_back("selected");
        return true;
    }
    bool statusButtonSelcted(const std::shared_ptr<IMessageModel>&, const std::shared_ptr<VelkMessageCell>& c) override {
        events.push_back(c ? "status" : "status without cell");
        return true;
    }
    bool avatarViewSelcted(const std::shared_ptr<IMessageModel>&) override {
        events.push_back("avatar");
        return true;
    }
    std::vector<std::string> events;
};

}  // namespace

TEST(MessageCells, RowHeightsOfEveryKindBothWays) {
    kit::KitApp app;
    kit::KitApp::signIn("alice");
    struct Case {
        std::string name;
        // Here part is the height VelkMessageCell gives, and row the one VelkBaseMessageCell
        // gives, usually 5 more: 66 and 71 for one line of text. Two lines make 26 + 36 + 10 + 10
        // = 82. One line would make 64 by that sum, but 66 is expected, so short text is held to a
        // least height. The command row is 50 and not 41, which equals the 30-point avatar with 10
        // above and below.
        std::shared_ptr<IKQMessageBody> body;
        double part, row;
    };
    // 15 pt text: 18 per line; content width 200 − 25 = 175 (11 wide characters a line).
    const std::vector<Case> cases{
        {"one-line text", kit::textBody("hello"), 66, 71},
        {"two-line text", kit::textBody("一二三四五六七八九十一二"), 82, 87},
        {"square picture", kit::imageBody(100, 100), 156, 161},
        {"portrait picture", kit::imageBody(90, 160), 156, 161},
        {"landscape picture", kit::imageBody(240, 120), 96, 101},
        {"picture of no size", kit::imageBody(0, 0), 156, 161},
        {"landscape video", kit::videoBody(240, 120), 96, 101},
        {"location", kit::locationBody("somewhere"), 131, 136},
        {"voice", kit::voiceBody(3), 59, 64},
        {"file", kit::fileBody("a.pdf", 2048), 26 + 20 + 15 + 10, 15 + 61},
        {"file, two-line name", kit::fileBody(std::string(40, 'a'), 2048), 26 + 31.2 + 15 + 10, 15 + 72.2},
        {"command", kit::commandBody(), 36, 50},
    };
    for (bool sent : {true, false}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name + (sent ? " sent" : " received"));
            auto m = model(c.body, sent);
            EXPECT_EQ(m->isSender(), sent);
            // Has to come first: this call measures the message and leaves the part height in the
            // model, which the next two lines read. The row's extra is not stored, so asking again
            // does not add it twice.
            EXPECT_NEAR(VelkBaseMessageCell::cellHeightWithModel(m), c.row, 1e-9);
            EXPECT_NEAR(m->cellHeight(), c.part, 1e-9);  // the message part is cached
            EXPECT_NEAR(VelkMessageCell::cellHeightWithModel(m), c.part, 1e-9);
        }
    }
    // A measured height is final.
    auto m = model(kit::textBody("hello"), true);
    // With 500 in the model neither class measures the text again; the base cell still adds its 5.
    m->setCellHeight(500);
    EXPECT_EQ(VelkMessageCell::cellHeightWithModel(m), 500);
    EXPECT_EQ(VelkBaseMessageCell::cellHeightWithModel(m), 505);
}

TEST(MessageCells, IdentifiersByKindAndDirection) {
    kit::KitApp app;
    kit::KitApp::signIn("alice");
    const std::vector<std::pair<std::shared_ptr<IKQMessageBody>, std::string>> kinds{
        {kit::textBody("x"), "Text"},         {kit::imageBody(1, 1), "Image"}, {kit::videoBody(1, 1), "Video"},
        {kit::locationBody("x"), "Location"}, {kit::voiceBody(1), "Voice"},    {kit::fileBody("x", 1), "File"},
    };
    // Kind and direction are both in the identifier, so a table that reuses cells by it gets back
    // one that already has the right parts on the right side.
    for (const auto& [body, kind] : kinds) {
        EXPECT_EQ(VelkMessageCell::cellIdentifierWithModel(model(body, true)), "VelkMessageCellSend" + kind);
        EXPECT_EQ(VelkMessageCell::cellIdentifierWithModel(model(body, false)), "VelkMessageCellRecv" + kind);
    }
    // Kinds without a bubble of their own, and a message with no body, give an empty identifier
    // instead of failing.
    EXPECT_EQ(VelkMessageCell::cellIdentifierWithModel(model(kit::commandBody(), true)), "");
    EXPECT_EQ(VelkMessageCell::cellIdentifierWithModel(model(nullptr, true)), "");
    EXPECT_EQ(VelkMessageTimeCell::cellIdentifier(), "MessageTimeCell");
}

TEST(MessageCells, TextBubblesSitAtTheirDirectionsMargins) {
    kit::KitApp app;
    kit::KitApp::signIn("alice");
    auto received = row(model(kit::textBody("hello"), false));
    const auto label = received->bubbleView->textLabel;
    ASSERT_TRUE(label);
    EXPECT_EQ(label->text(), "hello");
    // The insets run top, left, bottom, right. A received bubble has its wider 15 on the left,
    // towards the avatar; a sent one is mirrored, with 10 on the left and 15 on the right, as the
    // distances below show.
    EXPECT_EQ(received->bubbleView->margin(), (UIEdgeInsets{8, 15, 8, 10}));
    // Avatar 30 at (10, 10); the bubble right of it below the name, 10 above the bottom.
    EXPECT_EQ(inContent(received->avatarView, received), CGRectMake(10, 10, 30, 30));
    const CGRect bubble = inContent(received->bubbleView, received);
    EXPECT_EQ(bubble.origin, (CGPoint{50, 15}));
    // 71 is the height of a one-line text row in the table above, so the bubble reaches from 15 to
    // 61.
    EXPECT_DOUBLE_EQ(bubble.origin.y + bubble.size.height, 71 - 10);
    const CGRect text = inContent(label, received);
    EXPECT_DOUBLE_EQ(text.origin.x - bubble.origin.x, 15);
    EXPECT_DOUBLE_EQ(bubble.origin.x + bubble.size.width - (text.origin.x + text.size.width), 10);

    auto sent = row(model(kit::textBody("hello"), true));
    const CGRect sentBubble = inContent(sent->bubbleView, sent);
    const CGRect sentText = inContent(sent->bubbleView->textLabel, sent);
    EXPECT_DOUBLE_EQ(sentText.origin.x - sentBubble.origin.x, 10);
    EXPECT_DOUBLE_EQ(sentBubble.origin.x + sentBubble.size.width - (sentText.origin.x + sentText.size.width), 15);
    // The mirror image of the received side: margin 10, avatar 30 and gap 10 from the right edge
    // put the end of the bubble at 270.
    EXPECT_DOUBLE_EQ(sentBubble.origin.x + sentBubble.size.width, 320 - 10 - 30 - 10);

    // Long text wraps at 200 − 25: 23 letters (172.5) a line, and the bubble takes its lines.
    auto wide = row(model(kit::textBody(std::string(80, 'a')), false));
    // 23 letters of 7.5 make 172.5, and the margins 15 + 10 bring it to 197.5. A 24th letter would
    // need 180, more than the 175 there are. 80 letters at 23 a line take four lines.
    EXPECT_DOUBLE_EQ(inContent(wide->bubbleView, wide).size.width, 197.5);
    // Its four lines and the 10 points the row adds below the text.
    EXPECT_EQ(inContent(wide->bubbleView->textLabel, wide).size.height, 4 * 18 + 10);
    for (const auto& d : ui::diagnostics()) EXPECT_NE(d.kind, "unresolved constraints") << d.text;
}

namespace {

// One message row of a table, as the chat screen makes it: dequeued by kind, bound to the model.
class OneRow : public UITableViewDataSource, public UITableViewDelegate {
public:
    // The test replaces this before each reload; the callbacks below read it anew each time, so
    // identifier, cell and height all belong to the same message.
    std::shared_ptr<IMessageModel> model;
    long tableViewNumberOfRowsInSection(const Table&, long) override { return 1; }
    std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(const Table& table, const NSIndexPath&) override {
        const auto identifier = VelkMessageCell::cellIdentifierWithModel(model);
        auto cell = std::dynamic_pointer_cast<VelkMessageCell>(table->dequeueReusableCellWithIdentifier(identifier));
        // Only a new cell needs the chat manager. The model is set on both paths, since a dequeued
        // cell still shows the message it had before.
        if (!cell) {
            auto made = VelkBaseMessageCell::initWithStyle(UITableViewCellStyleDefault, identifier, model);
            made->setChatManager(kit::chatManager());
            cell = made;
        }
        cell->setModel(model);
        return cell;
    }
    std::optional<double> tableViewHeightForRowAtIndexPath(const Table&, const NSIndexPath&) override {
        return VelkBaseMessageCell::cellHeightWithModel(model);
    }
};

}  // namespace

TEST(MessageCells, AReusedRowFitsEachNewText) {
    kit::KitApp app;
    kit::KitApp::signIn("alice");
    test::Driver drv{app.app()};
    auto screen = UIViewController::init();
    auto table = UITableView::initWithFrame(CGRectMake(0, 0, 320, 480));
    auto rows = std::make_shared<OneRow>();
    table->setDataSource(rows);
    table->setDelegate(rows);
    screen->view()->addSubview(table);
    drv.setRoot(screen);
    // The cell made for the first text of a direction; later steps must get this same object back,
    // or the test would not be about reuse.
    std::shared_ptr<UITableViewCell> first;
    // 15 pt: 7.5 a letter, 3.75 a space, 15 a wide character; the text wraps at 175.
    struct Step {
        // Widths follow from the figures above: "hello bob 你好" is 8 × 7.5 + 2 × 3.75 + 2 × 15 =
        // 97.5. Twelve wide characters would need 180, so 11 stay on the first line (165) and the
        // height doubles to 36. The steps grow and shrink in turn, so a size left over from the
        // step before would show.
        std::string text;
        CGSize size;
    } const steps[]{{"hello", {37.5, 18}},
                    {"hello bob 你好", {97.5, 18}},
                    {"hi", {15, 18}},
                    {"一二三四五六七八九十一二", {165, 36}},
                    {"hello bob 你好", {97.5, 18}}};
    for (bool sent : {true, false}) {
        for (const auto& step : steps) {
            SCOPED_TRACE(step.text + (sent ? " sent" : " received"));
            // A new model for each step. A model keeps its measured height, so changing the text
            // behind an old one would leave the row at its former height.
            rows->model = model(kit::textBody(step.text), sent);
            table->reloadData();
            drv.settle();
            auto cell = std::dynamic_pointer_cast<VelkMessageCell>(table->cellForRowAtIndexPath({0, 0}));
            ASSERT_TRUE(cell);
            if (step.text == steps[0].text) first = cell;
            EXPECT_EQ(cell, first);  // one cell, bound again
            const auto label = cell->bubbleView->textLabel;
            EXPECT_EQ(label->text(), step.text);
            // The label as laid out holds the whole text: as wide as the text, as high as its lines.
            EXPECT_EQ(label->sizeThatFits({175, CGFLOAT_MAX}), step.size);
            const CGRect text = inContent(label, cell), bubble = inContent(cell->bubbleView, cell);
            EXPECT_DOUBLE_EQ(text.size.width, step.size.width);
            // The label may be higher than its text because the row gives it spare room; the width
            // has to match exactly.
            EXPECT_GE(text.size.height, step.size.height);
            EXPECT_DOUBLE_EQ(bubble.size.width, step.size.width + 25);
            EXPECT_DOUBLE_EQ(cell->frame().size.height, VelkBaseMessageCell::cellHeightWithModel(rows->model));
            EXPECT_DOUBLE_EQ(bubble.origin.y + bubble.size.height, cell->frame().size.height - 10);
            if (sent)
                EXPECT_DOUBLE_EQ(bubble.origin.x + bubble.size.width, 320 - 10 - 30 - 10);
            else
                EXPECT_DOUBLE_EQ(bubble.origin.x, 50);
        }
        // The other direction has another identifier, so it starts with a cell of its own.
        first.reset();
    }
}

TEST(MessageCells, BubbleMarginUpdatesReplaceOnlyTheMarginConstraints) {
    auto bubble = VelkBubbleView::initWithMargin({8, 15, 8, 10}, false);
    bubble->setupTextBubbleView();
    const auto before = bubble->marginConstraints();
    const auto total = bubble->constraints().size();
    bubble->updateTextMargin({8, 15, 8, 10});
    // The same margins keep the same constraint objects, so binding a row again with nothing
    // changed causes no needless replacement.
    EXPECT_EQ(bubble->marginConstraints(), before);
    bubble->updateTextMargin({4, 4, 4, 4});
    // The new constraints must take the place of the old ones. Were the old ones left in, the
    // total would grow and two sets of margins would contradict each other.
    EXPECT_EQ(bubble->constraints().size(), total);
    for (const auto& c : before)
        EXPECT_EQ(std::find(bubble->constraints().begin(), bubble->constraints().end(), c), bubble->constraints().end());
    bubble->setFrame(CGRectMake(0, 0, 100, 40));
    bubble->layoutIfNeeded();
    // 4 points off each side of 100 × 40.
    EXPECT_EQ(bubble->textLabel->frame(), CGRectMake(4, 4, 92, 32));
}

TEST(MessageCells, KindsLayOutTheirParts) {
    kit::KitApp app;
    kit::KitApp::signIn("alice");
    auto place = [](const std::shared_ptr<VelkBubbleView>& b) {
        b->setFrame(CGRectMake(0, 0, 150, 100));
        b->layoutIfNeeded();
    };
    auto location = VelkBubbleView::initWithMargin({8, 15, 8, 10}, false);
    location->setupLocationBubbleView();
    place(location);
    // 150 − 15 − 10 = 125 wide and 100 − 8 − 8 = 84 high.
    EXPECT_EQ(location->locationImageView->frame(), CGRectMake(15, 8, 125, 84));
    const CGRect address = location->locationLabel->frame();  // the lowest 30 %
    // 30 % of 84 is 25.2, so the label starts at 58.8. The top margin of 8 is absent from this
    // figure because the frame is relative to the picture, not to the bubble.
    EXPECT_NEAR(address.origin.y, 84 - 25.2, 1e-9);
    EXPECT_NEAR(address.size.height, 25.2, 1e-9);
    EXPECT_EQ(address.size.width, 125);

    auto video = VelkBubbleView::initWithMargin({8, 15, 8, 10}, false);
    video->setupVideoBubbleView();
    place(video);
    // Also relative to the picture: half of 125 is 62.5, which leaves 31.25 at each side and (84 −
    // 62.5) / 2 = 10.75 above.
    EXPECT_EQ(video->videoTagView->frame(), CGRectMake(31.25, 10.75, 62.5, 62.5));  // half as wide, centred

    auto gif = VelkBubbleView::initWithMargin({0, 0, 0, 0}, false);
    gif->setupGifBubbleView();
    auto holder = makeView<UIView>(CGRectMake(0, 0, 320, 100));
    holder->addSubview(gif);
    // Only the left and top edges are pinned. The size is left to the bubble's own constraints and
    // its picture, so the width checked below is not one the test has given it.
    holder->addConstraints({NSLayoutConstraint::constraintWithItem(gif, NSLayoutAttributeLeft, NSLayoutRelationEqual, holder,
                                                                   NSLayoutAttributeLeft, 1, 0),
                            NSLayoutConstraint::constraintWithItem(gif, NSLayoutAttributeTop, NSLayoutRelationEqual, holder,
                                                                   NSLayoutAttributeTop, 1, 0)});
    gif->imageView->setImage(UIImage::imageWithData(kit::pngData(300, 50)));  // wider than the cap
    holder->layoutIfNeeded();
    EXPECT_TRUE(gif->backgroundImageView()->isHidden());
    EXPECT_EQ(gif->imageView->superview(), gif);
    EXPECT_EQ(gif->frame().size.width, 100);

    for (bool sent : {true, false}) {
        auto voice = row(model(kit::voiceBody(12), sent));
        const auto& b = voice->bubbleView;
        EXPECT_EQ(b->voiceDurationLabel->text(), "12''");
        EXPECT_EQ(b->isReadView->isHidden(), sent);  // unplayed: only a received one shows the dot
        // The duration stands on the inner side of the icon: left of it in a sent bubble, right of
        // it in a received one.
        const CGRect icon = inContent(b->voiceImageView, voice), label = inContent(b->voiceDurationLabel, voice);
        if (sent)
            EXPECT_LE(label.origin.x + label.size.width, icon.origin.x);
        else
            EXPECT_GE(label.origin.x, icon.origin.x + icon.size.width);
    }

    auto file = row(model(kit::fileBody("report.pdf", 1536), false));
    EXPECT_EQ(file->bubbleView->fileNameLabel->text(), "report.pdf");
    // 1536 / 1024 = 1.5, shown with two decimals.
    EXPECT_EQ(file->bubbleView->fileSizeLabel->text(), "1.50kB");
    const CGRect icon = inContent(file->bubbleView->fileIconView, file);
    EXPECT_DOUBLE_EQ(icon.size.width, icon.size.height);
    EXPECT_DOUBLE_EQ(inContent(file->bubbleView->fileNameLabel, file).origin.x, icon.origin.x + icon.size.width + 10);

    // Picture bubbles are at most the picture's width + 20 wide.
    auto portrait = row(model(kit::imageBody(90, 160), true));
    EXPECT_LE(portrait->bubbleView->frame().size.width, 87.5);
    // 90 × 160 scaled to a height of 120 is 67.5 wide, and 67.5 + 20 = 87.5. The landscape picture
    // below becomes 120 wide, hence 140.
    EXPECT_DOUBLE_EQ(portrait->imageWidthLimitConstraint->constant(), 87.5);
    auto landscape = row(model(kit::imageBody(240, 120), true));
    EXPECT_DOUBLE_EQ(landscape->imageWidthLimitConstraint->constant(), 140);
}

TEST(MessageCells, OwnMessagesShowTheirDeliveryState) {
    kit::KitApp app;
    kit::KitApp::signIn("alice");
    struct Case {
        KQMessageDeliveryState state;
        bool read;
        // What the row must show for the state: the status button, the running indicator, the read
        // mark. The first two cases expect the same, so a message still pending looks like a
        // failed one until its delivery starts.
        bool failure, spinning, readMark;
    };
    const std::vector<Case> cases{
        {KQMessageDeliveryStatePending, false, true, false, false},
        {KQMessageDeliveryStateFailed, false, true, false, false},
        {KQMessageDeliveryStateDelivering, false, false, true, false},
        {KQMessageDeliveryStateDelivered, false, false, false, false},
        {KQMessageDeliveryStateDelivered, true, false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.state) + (c.read ? " read" : ""));
        // Built by hand and not with model(), because state and read mark have to be on the
        // message before the model is made from it.
        auto m = message(kit::textBody("x"), "alice");
        m->setDeliveryState(c.state);
        m->setIsReadAcked(c.read);
        auto cell = row(VelkMessageModel::initWithMessage(kit::chatManager(), m));
        EXPECT_EQ(!cell->statusButton->isHidden(), c.failure);
        EXPECT_EQ(cell->activity->isAnimating(), c.spinning);
        EXPECT_EQ(!cell->activity->isHidden(), c.spinning);
        EXPECT_EQ(!cell->hasRead->isHidden(), c.readMark);
        EXPECT_EQ(cell->hasRead->text(), "Read");
    }
    // A received message shows none of them, and its sender's name.
    auto received = row(model(kit::textBody("x"), false));
    EXPECT_TRUE(received->statusButton->isHidden());
    EXPECT_TRUE(received->hasRead->isHidden());
    EXPECT_EQ(received->nameLabel->text(), "bob");
}

TEST(MessageCells, TapsReachTheDelegateByKind) {
    kit::KitApp app;
    kit::KitApp::signIn("alice");
    auto recorder = std::make_shared<Recorder>();
    auto text = row(model(kit::textBody("x"), true));
    text->setDelegate(recorder);
    // The actions are called directly with no gesture recognizer, so they must work from the
    // cell's own model and delegate alone.
    text->bubbleViewTapAction(nullptr);
    EXPECT_TRUE(recorder->events.empty());  // a text bubble reports nothing
    text->avatarViewTapAction(nullptr);
    text->statusAction();
    EXPECT_EQ(recorder->events, (std::vector<std::string>{"avatar", "status"}));
    auto image = row(model(kit::imageBody(10, 10), false));
    image->setDelegate(recorder);
    image->bubbleViewTapAction(nullptr);
    // The recorder still holds the two entries of the text cell, so only the last one is looked
    // at.
    EXPECT_EQ(recorder->events.back(), "selected");
    // Without a delegate nothing happens.
    row(model(kit::imageBody(10, 10), false))->bubbleViewTapAction(nullptr);
}

TEST(MessageCells, ClassWideValuesReachNewCellsAndTheHeights) {
    kit::KitApp app;
    kit::KitApp::signIn("alice");
    // Set before the row is made, so the new cell picks the values up. The font is set on
    // VelkMessageCell and still reaches the VelkBaseMessageCell below: a subclass takes over the
    // values of its parent.
    VelkMessageCell::appearance().set(&VelkMessageCell::setMessageTextFont, UIFont::systemFontOfSize(20));
    VelkBaseMessageCell::appearance().set(&VelkMessageCell::setBubbleMaxWidth, 100.0);
    VelkBaseMessageCell::appearance().set(&VelkBaseMessageCell::setAvatarSize, 40.0);
    auto m = model(kit::textBody("一二三四五六七八九"), false);  // 9 × 20 = 180: three lines at 75
    auto cell = row(m);
    EXPECT_EQ(cell->bubbleView->textLabel->font(), UIFont::systemFontOfSize(20));
    EXPECT_EQ(cell->bubbleMaxWidth(), 100);
    EXPECT_DOUBLE_EQ(cell->avatarWidthConstraint->constant(), 40);
    // Lines of the 20-point font are 24 high. At 100 − 25 = 75 three characters fit on a line, so
    // nine take three lines: 26 + 72 + 10 + 10 = 118, and the row is 5 more, 123.
    EXPECT_DOUBLE_EQ(m->cellHeight(), 26 + 72 + 10 + 10);
    EXPECT_DOUBLE_EQ(VelkBaseMessageCell::cellHeightWithModel(m), 15 + 108);
    // The base class's own height reads its own class values: 200 wide, two lines at 175.
    EXPECT_DOUBLE_EQ(VelkMessageCell::cellHeightWithModel(model(kit::textBody("一二三四五六七八九"), false)), 26 + 48 + 10 + 10);
    // Three characters (60) a line at 100 − 25, and the margins.
    EXPECT_DOUBLE_EQ(inContent(cell->bubbleView, cell).size.width, 85);
}

TEST(TimeRow, TitleCentredInsideFivePoints) {
    kit::KitApp app;
    auto cell = VelkMessageTimeCell::initWithStyle(UITableViewCellStyleDefault, VelkMessageTimeCell::cellIdentifier());
    cell->setTitle("12:30");
    cell->setFrame(CGRectMake(0, 0, 320, 30));
    cell->layoutIfNeeded();
    EXPECT_EQ(cell->titleLabel->text(), "12:30");
    // 320 − 2 × 5 = 310 and 30 − 2 × 5 = 20.
    EXPECT_EQ(cell->titleLabel->frame(), CGRectMake(5, 5, 310, 20));
    EXPECT_EQ(cell->titleLabel->textAlignment(), NSTextAlignmentCenter);
    EXPECT_EQ(cell->titleLabel->font(), UIFont::systemFontOfSize(12));
    EXPECT_EQ(cell->titleLabel->textColor(), UIColor::grayColor());
}

TEST(AvatarBadge, NumbersShowAndHideAndTheCircleSticksOut) {
    kit::KitApp app;
    auto view = VelkImageView::initWithFrame(CGRectMake(0, 0, 40, 40));
    view->layoutIfNeeded();
    EXPECT_EQ(view->imageView->frame(), CGRectMake(0, 0, 40, 40));
    // The badge reaches 3 points beyond the top and right edges: x = 40 + 3 − 15 = 28 and y = −3.
    // A radius of half its 15 makes it a circle.
    EXPECT_EQ(view->badgeView->frame(), CGRectMake(28, -3, 15, 15));
    EXPECT_EQ(view->badgeView->layer()->cornerRadius, 7.5);
    EXPECT_EQ(view->badgeView->font(), UIFont::boldSystemFontOfSize(10));

    // 99 is the last number written out; from 100 on the text stays the same, so it still fits the
    // small circle.
    const std::vector<std::pair<long, std::string>> shown{{1, "1"}, {99, "99"}, {100, "N+"}, {5000, "N+"}};
    for (const auto& [n, text] : shown) {
        view->setBadge(n);
        EXPECT_FALSE(view->badgeView->isHidden()) << n;
        EXPECT_EQ(view->badgeView->text(), text);
    }
    // The loop above left the badge visible, so the 0 has to hide it; the negative number must
    // then keep it hidden.
    for (long n : {0L, -3L}) {
        view->setBadge(n);
        EXPECT_TRUE(view->badgeView->isHidden()) << n;
    }
    // showBadge only acts on a change.
    view->setBadge(5);
    // The badge became visible through setBadge, which leaves the showBadge flag at false. Setting
    // false again is therefore no change and hides nothing; only after true does false take
    // effect.
    view->setShowBadge(false);
    EXPECT_FALSE(view->badgeView->isHidden());
    view->setShowBadge(true);
    view->setShowBadge(false);
    EXPECT_TRUE(view->badgeView->isHidden());

    const auto width = view->badgeWidthConstraint;
    view->setBadgeSize(15);
    // The same size keeps the constraint object, while a new size replaces it. Code that holds on
    // to the old constraint after a change of size would be adjusting one no longer in use.
    EXPECT_EQ(view->badgeWidthConstraint, width);
    view->setBadgeSize(20);
    EXPECT_NE(view->badgeWidthConstraint, width);
    view->layoutIfNeeded();
    // The right edge stays 3 points outside, so the larger badge grows to the left: 40 + 3 − 20 =
    // 23.
    EXPECT_EQ(view->badgeView->frame(), CGRectMake(23, -3, 20, 20));
}
