/*
 * Computes the whole layout of a feed row from top to bottom, each block starting 7 below the last
 * one shown. The factory stores the names database first and then sets the post, which triggers
 * the calculation. Comment sizes are written into the post's own comment records, so frame objects
 * sharing a post also share those values.
 */
#include "circle/QQFriendCircleFrameModel.h"

#include <limits>

#include "base/NSString+Size.h"
#include "circle/QQCommentCell.h"
#include "platform/ui/UIFont.h"
#include "platform/ui/UIScreen.h"

using namespace ui;

namespace {

// Unbounded height: the largest single-precision float.
constexpr double kUnbounded = std::numeric_limits<float>::max();

// Missing text is measured as an empty string.
CGSize measure(const std::optional<std::string>& text, double fontSize, double width) {
    return sizeWithFontMaxSize(text.value_or(""), UIFont::systemFontOfSize(fontSize), CGSizeMake(width, kUnbounded));
}


}  // namespace

std::shared_ptr<QQFriendCircleFrameModel> QQFriendCircleFrameModel::frameWithFriendCircle(
    std::shared_ptr<QQFriendCircleModel> post, std::shared_ptr<DatabaseManager> names) {
    auto frame = std::make_shared<QQFriendCircleFrameModel>();
    // Must precede setFriendCircle, which measures the comment rows with these names.
    frame->names_ = std::move(names);
    frame->setFriendCircle(std::move(post));
    return frame;
}

// The string has to equal what the row displays, or its measured height will not fit the text.
std::string QQFriendCircleFrameModel::measuredCommentText(const QQCommentModel& c,
                                                          const std::shared_ptr<DatabaseManager>& names) {
    const std::string writer = QQCommentCell::shownName(names, c.member_name, c.member_nickname);
    if (c.hasReceiver)
        return writer + "回复" + QQCommentCell::shownName(names, c.by_name, c.by_nickname) + "：" + circleTextOrNull(c.content);
    return writer + "：" + circleTextOrNull(c.content);
}

void QQFriendCircleFrameModel::setFriendCircle(std::shared_ptr<QQFriendCircleModel> post) {
    friendCircle_ = std::move(post);
    commentDataSource_.clear();
    // Without a post the comment list is empty, but the rectangles and height keep their earlier
    // values.
    if (!friendCircle_) return;
    const QQFriendCircleModel& p = *friendCircle_;
    const double W = UIScreen::mainScreen()->bounds().size.width;

    avatarFrame_ = CGRectMake(7, 7, 50, 50);
    const double x = CGRectGetMaxX(avatarFrame_) + 7;
    // On a screen 391 wide, x is 64 and b is 320.
    const double b = W - x - 7;
    nickFrame_ = CGRectMake(x, 7, b, 20);

    const CGSize text = measure(p.friend_dynamic, 15, b);
    const double contentY = CGRectGetMaxY(nickFrame_) + 7;
    // A short or unfolded text gets its measured size; a folded one gets a fixed height of 72, and
    // the label clips the rest.
    if (p.hideExpendBtn || p.expended) contentFrame_ = CGRectMake(x, contentY, text.width, text.height);
    else contentFrame_ = CGRectMake(x, contentY, b, 72);  // a long text collapsed
    expendFrame_ = CGRectMake(x, CGRectGetMaxY(contentFrame_) + 7, 50, 20);

    const double y1 = CGRectGetMaxY(p.hideExpendBtn ? contentFrame_ : expendFrame_) + 7;
    // Three photos a row; a post marked with photos but naming none has no rows.
    const std::size_t rows = p.imageCount == 0 ? 0 : (p.imageCount - 1) / 3 + 1;
    // With b = 320 a tile is 100 and a row reserves 107, so four photos take two rows and 214. The
    // cell's tiles end at 210.
    exhibitFrame_ = CGRectMake(x, y1, b, tileRowHeight(b) * double(rows));

    const CGRect& lastBlock = !p.hideExhibitView ? exhibitFrame_ : (p.hideExpendBtn ? contentFrame_ : expendFrame_);
    const double y2 = CGRectGetMaxY(lastBlock) + 7;
    const CGSize place = measure(p.friend_place, 12, b);
    localFrame_ = CGRectMake(x, y2, place.width, place.height);
    // A hidden place takes no room, so the time row moves up to y2.
    const double yT = p.hideLocalBtn ? y2 : CGRectGetMaxY(localFrame_) + 7;

    timeFrame_ = CGRectMake(x, yT, 72, 15);
    deleteFrame_ = CGRectMake(CGRectGetMaxX(timeFrame_), yT, 40, 15);
    complaintFrame_ = CGRectMake(W - 50, yT, 50, 15);
    commentFrame_ = CGRectMake(W - 100, yT, 50, 15);
    likeFrame_ = CGRectMake(W - 150, yT, 50, 15);

    double total = 0;
    if (p.hasComments) {
        for (const auto& comment : p.commentArr) {
            const CGSize size = measure(measuredCommentText(*comment, names_), 12, b - 6);
            comment->labelFrame = CGRectMake(3, 3, size.width, size.height);
            // Adds the label's margin of 3 above and below: text 15 high makes a row of 21.
            comment->cellH = size.height + 6;
            commentDataSource_.push_back(comment);
            total += size.height + 6;
        }
    }
    commentViewFrame_ = CGRectMake(x, CGRectGetMaxY(timeFrame_), b, total + 5);
    cellHeight_ = (p.hasComments ? CGRectGetMaxY(commentViewFrame_) : CGRectGetMaxY(timeFrame_)) + 14;
}
