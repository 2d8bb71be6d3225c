// The link label (the character under a point across wrapped lines, a tap on a link reports
// its address, a tap elsewhere selects the row under it) and the growing text view (grows a
// line at a time up to its line limit, reports each height, placeholder while empty).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ui/UITableView.h"
#include "platform/ui/UIWindow.h"
#include "platform/ui/packages/GrowingTextView.h"
#include "platform/ui/packages/LinkLabel.h"
#include "platform/ui/testing/Driver.h"

using namespace ui;
using ui::test::App;
using ui::test::Driver;

namespace {

// Fixes the size at 10 points, so an ideograph's width and a character's position can be worked
// out in round numbers.
NSAttributedString text10(const std::string& s) { return NSAttributedString(s, {.font = UIFont::systemFontOfSize(10)}); }

TEST(LinkLabel, FindsTheCharacterUnderAPointOnEachWrappedLine) {
    // Ideographs are 10 wide in a 10-point font, lines 12 high: "甲乙丙丁" / "戊己".
    auto label = LinkLabel::initWithFrame(CGRectMake(0, 0, 40, 24));
    // Four ideographs fill the width of 40, so the link's range, 4 and 5, is the whole second
    // line.
    label->setText(text10("甲乙丙丁戊己"), {{NSMakeRange(4, 2), "second"}});
    struct Case {
        CGPoint point;
        std::optional<NSUInteger> index;
    };
    // The column is x / 10 and the line is y / 12: (25, 6) gives 2, and (5, 18) gives 4 + 0 = 4.
    // Right of the two characters on the last line, below the text and left of it there is no
    // index.
    const std::vector<Case> cases = {
        {{1, 6}, 0}, {{25, 6}, 2}, {{39, 11}, 3}, {{5, 18}, 4}, {{15, 18}, 5}, {{25, 18}, std::nullopt},
        {{5, 30}, std::nullopt}, {{-1, 6}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(label->characterIndexAtPoint(c.point), c.index) << c.point.x << "," << c.point.y;
    ASSERT_TRUE(label->linkAtPoint({15, 18}));
    EXPECT_EQ(label->linkAtPoint({15, 18})->address, "second");
    // This point has the same x as the one above but lies on the first line: character 1, outside
    // the link.
    EXPECT_FALSE(label->linkAtPoint({15, 6}));
}

// Serves as data source and delegate of a table with a single row, and counts how often that row
// is selected.
class OneRow : public UITableViewDataSource, public UITableViewDelegate {
public:
    // Has to be set before the table asks for its cell, which adds this label to its content view.
    std::shared_ptr<LinkLabel> label;
    std::vector<std::string> tapped;
    int selected = 0;
    long tableViewNumberOfRowsInSection(const Table&, long) override { return 1; }
    std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(const Table&, const NSIndexPath&) override {
        auto cell = UITableViewCell::initWithStyle(UITableViewCellStyleDefault, "R");
        cell->contentView()->addSubview(label);
        return cell;
    }
    void tableViewDidSelectRowAtIndexPath(const Table&, const NSIndexPath&) override { ++selected; }
};

TEST(LinkLabel, ATapOnALinkReportsItsAddressAndATapElsewhereReachesTheRow) {
    App app;
    Driver drv{app};
    auto rows = std::make_shared<OneRow>();
    rows->label = LinkLabel::initWithFrame(CGRectMake(10, 10, 40, 12));
    // The handler refers to the local variable and doesn't hold a share of it. A shared copy would
    // make a cycle, since the rows own the label and the label owns its handler.
    rows->label->setLinkTapHandler([&](const std::string& address) { rows->tapped.push_back(address); });
    auto table = UITableView::initWithFrame(app.window()->bounds());
    table->setDataSource(rows);
    table->setDelegate(rows);
    app.window()->addSubview(table);
    // Lets the table load its row, so the label is in the window before it is tapped.
    drv.settle();

    // The tap lands on the label's centre, x = 20, which is character 2 and so inside the link.
    rows->label->setText(text10("甲乙丙丁"), {{NSMakeRange(0, 4), "ann"}});
    ASSERT_TRUE(drv.tap(rows->label));
    EXPECT_EQ(rows->tapped, std::vector<std::string>{"ann"});
    EXPECT_EQ(rows->selected, 0);

    rows->label->setText(text10("甲乙丙丁"), {{NSMakeRange(0, 1), "ann"}});  // the centre is no link
    ASSERT_TRUE(drv.tap(rows->label));
    // No second address was reported: the link now ends at x = 10, and the tap goes on to select
    // the row.
    EXPECT_EQ(rows->tapped.size(), 1u);
    EXPECT_EQ(rows->selected, 1);
}

TEST(GrowingTextView, GrowsLineByLineUpToItsLimitAndReportsEachHeight) {
    App app;
    Driver drv{app};
    auto view = GrowingTextView::initWithFrame(CGRectMake(3, 5, 100, 30));
    view->setFont(UIFont::systemFontOfSize(10));
    view->setMaxNumberOfLines(4);
    view->setPlaceholder("评论");
    std::vector<double> heights;
    view->setHeightChangeHandler([&](double h) { heights.push_back(h); });
    app.window()->addSubview(view);
    drv.settle();
    EXPECT_FALSE(view->placeholderLabel()->isHidden());

    const UIEdgeInsets inset = view->textContainerInset();
    const double line = UIFont::systemFontOfSize(10).lineHeight();
    // The height of n lines with the insets, rounded up to whole points and not below the 30 the
    // view starts with.
    const auto linesHigh = [&](int n) { return std::max(30.0, std::ceil(line * n + inset.top + inset.bottom)); };
    // Each ideograph is 10 wide; the text area is 100 − insets − 2 × 5 of padding.
    const int perLine = int((100 - inset.left - inset.right - 2 * UITextView::lineFragmentPadding) / 10);
    // Three bytes in UTF-8. substr counts bytes, so the lengths below are multiplied by one.size()
    // to avoid cutting a character in two.
    const std::string one = "甲";
    std::string text;
    for (int i = 0; i < perLine * 6; ++i) text += one;

    view->setText(text.substr(0, one.size() * perLine));  // one line: the least height
    EXPECT_TRUE(view->placeholderLabel()->isHidden());
    EXPECT_EQ(view->frame().size.height, linesHigh(1));
    view->setText(text.substr(0, one.size() * perLine * 3));
    EXPECT_EQ(view->frame().size.height, linesHigh(3));
    // The view grows downwards and its top edge stays where it was.
    EXPECT_EQ(view->frame().origin.y, 5);
    view->setText(text);  // six lines: held at four
    EXPECT_EQ(view->frame().size.height, linesHigh(4));
    view->setText("");
    EXPECT_EQ(view->frame().size.height, 30);
    EXPECT_FALSE(view->placeholderLabel()->isHidden());

    // The handler reports changes only, so the list depends on the insets. If one line still fits
    // in 30, the first height equals the starting one and is left out; a height equal to the one
    // before it is left out too.
    std::vector<double> expected;
    for (double h : {linesHigh(1), linesHigh(3), linesHigh(4), 30.0})
        if (expected.empty() ? h != 30 : h != expected.back()) expected.push_back(h);
    EXPECT_EQ(heights, expected);
}

}  // namespace
