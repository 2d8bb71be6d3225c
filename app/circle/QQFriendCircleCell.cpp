/*
 * Draws one post of the feed and turns taps on it into delegate calls. The views are built once
 * without frames, and each bind through setFrameModel fills them from the frame object and the
 * post it holds. The cell keeps that frame object, because as data source and delegate of its own
 * comment table it answers from the same comment records. The database has to be set before a
 * bind, since the author's name and the names in comment rows are looked up through it. The
 * delegate is held weakly, so a tap after it has gone does nothing.
 */
#include "circle/QQFriendCircleCell.h"

#include "base/AppSettings.h"
#include "base/NSString+TimeString.h"
#include "circle/QQCommentCell.h"
#include "platform/ui/UIImage.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/packages/ImageLoader.h"
#include "session/DatabaseManager.h"

using namespace ui;

UIColor QQFriendCircleCell::linkBlue() { return UIColor::colorWithRed(0.263, 0.333, 0.506, 1); }
UIColor QQFriendCircleCell::likedColor() { return UIColor::colorWithRed(0.239, 0.729, 0.706, 1); }

// The cast gives null both when the table has no cell to reuse and when the reused one is of
// another class, and either case ends in a new cell.
std::shared_ptr<QQFriendCircleCell> QQFriendCircleCell::cellWithTableView(const std::shared_ptr<UITableView>& table) {
    auto cell = std::dynamic_pointer_cast<QQFriendCircleCell>(table->dequeueReusableCellWithIdentifier(kReuse));
    if (!cell) cell = makeCell<QQFriendCircleCell>(UITableViewCellStyleDefault, kReuse);
    return cell;
}

// Runs once per cell and sets only what does not depend on the post. Frames and post-dependent
// texts, images and hidden flags are left to setFrameModel, which has to set them again for each
// post.
void QQFriendCircleCell::initialize() {
    UITableViewCell::initialize();
    auto self = selfAs<QQFriendCircleCell>();
    contentView()->setBackgroundColor(UIColor::whiteColor());
    // Builds a button with the shared font, identifier and tap setup. A null action leaves the
    // button without a target, as for the place button.
    const auto button = [&](const std::string& id, double fontSize, void (QQFriendCircleCell::*action)()) {
        auto b = UIButton::buttonWithType(UIButtonTypeCustom);
        b->titleLabel()->setFont(UIFont::systemFontOfSize(fontSize));
        b->setAccessibilityIdentifier(id);
        if (action) b->addTarget(self, action, UIControlEventTouchUpInside);
        return b;
    };
    avatarBtn = button("circleAuthorAvatar", 15, &QQFriendCircleCell::avatarBtnClick);
    avatarBtn->imageView()->setContentMode(UIViewContentModeScaleAspectFill);
    nickBtn = button("circleAuthorName", 15, &QQFriendCircleCell::nickBtnClick);
    nickBtn->setTitleColor(linkBlue(), UIControlStateNormal);
    nickBtn->setTitleColor(UIColor::grayColor(), UIControlStateHighlighted);
    nickBtn->setContentHorizontalAlignment(UIControlContentHorizontalAlignmentLeft);
    contentLabel = UILabel::initWithFrame(CGRectZero);
    contentLabel->setNumberOfLines(0);
    contentLabel->setFont(UIFont::systemFontOfSize(15));
    contentLabel->setAccessibilityIdentifier("circleText");
    contentLabel->setClipsToBounds(true);  // a folded text shows what its frame holds
    expendBtn = button("circleExpand", 13, &QQFriendCircleCell::expendBtnClick);
    expendBtn->setTitle("全文", UIControlStateNormal);
    expendBtn->setTitleColor(linkBlue(), UIControlStateNormal);
    expendBtn->setTitleColor(UIColor::grayColor(), UIControlStateHighlighted);
    expendBtn->setContentHorizontalAlignment(UIControlContentHorizontalAlignmentLeft);
    timeLabel = UILabel::initWithFrame(CGRectZero);
    timeLabel->setTextColor(UIColor::lightGrayColor());
    timeLabel->setFont(UIFont::systemFontOfSize(12));
    timeLabel->setAccessibilityIdentifier("circleTime");
    deleteBtn = button("circleDelete", 12, &QQFriendCircleCell::deleteBtnClick);
    deleteBtn->setTitle("删除", UIControlStateNormal);
    deleteBtn->setTitleColor(linkBlue(), UIControlStateNormal);
    deleteBtn->setTitleColor(UIColor::grayColor(), UIControlStateHighlighted);
    deleteBtn->setContentHorizontalAlignment(UIControlContentHorizontalAlignmentLeft);
    likeBtn = button("circleLike", 12, &QQFriendCircleCell::likeBtnClick);
    likeBtn->setTitleEdgeInsets(UIEdgeInsetsMake(0, 8, 0, 0));
    commentBtn = button("circleComment", 12, &QQFriendCircleCell::commentBtnClick);
    commentBtn->setTitleColor(UIColor::lightGrayColor(), UIControlStateNormal);
    commentBtn->setTitleColor(UIColor::grayColor(), UIControlStateHighlighted);
    commentBtn->setTitle("评论", UIControlStateNormal);
    commentBtn->setImage(UIImage::imageNamed("nor_commentsicon"), UIControlStateNormal);
    commentBtn->setTitleEdgeInsets(UIEdgeInsetsMake(0, 8, 0, 0));
    complaintBtn = button("circleComplaint", 12, &QQFriendCircleCell::complaintBtnClick);
    complaintBtn->setTitleColor(UIColor::lightGrayColor(), UIControlStateNormal);
    complaintBtn->setTitleColor(UIColor::grayColor(), UIControlStateHighlighted);
    complaintBtn->setTitle("投诉", UIControlStateNormal);
    complaintBtn->setTitleEdgeInsets(UIEdgeInsetsMake(0, 8, 0, 0));
    localBtn = button("circlePlace", 12, nullptr);
    localBtn->setTitleColor(UIColor::lightGrayColor(), UIControlStateNormal);
    localBtn->setContentHorizontalAlignment(UIControlContentHorizontalAlignmentLeft);
    localBtn->titleLabel()->setNumberOfLines(0);
    localBtn->setEnabled(false);
    exhibitView = UIView::initWithFrame(CGRectZero);
    exhibitView->setAccessibilityIdentifier("circlePhotos");
    commentView = UITableView::initWithFrame(CGRectZero, UITableViewStylePlain);
    commentView->setTableFooterView(UIView::initWithFrame(CGRectZero));
    // The frame model makes this table tall enough for the sum of its row heights, so the feed
    // does the scrolling and the inner table must not compete for the drag.
    commentView->setScrollEnabled(false);
    commentView->setSeparatorStyle(UITableViewCellSeparatorStyleNone);
    commentView->setAccessibilityIdentifier("circleComments");
    commentView->setDataSource(self);
    commentView->setDelegate(self);
    commentView->registerClass<QQCommentCell>(QQCommentCell::kReuse);
    for (const std::shared_ptr<UIView>& v : std::vector<std::shared_ptr<UIView>>{
             avatarBtn, nickBtn, contentLabel, expendBtn, timeLabel, deleteBtn, likeBtn, commentBtn, complaintBtn,
             localBtn, exhibitView, commentView})
        contentView()->addSubview(v);
}

std::string QQFriendCircleCell::shownName(const QQFriendCircleModel& post,
                                          const std::shared_ptr<DatabaseManager>& database) {
    // Only a missing nickname leads to the member name, and the database is then not asked at all.
    // An empty nickname still counts as present, so a remark can replace it.
    if (!post.member_nickname) return post.member_name.value_or("");
    if (database) {
        const auto rows = database->selectVelkUserInfoWithID(post.member_name);
        // If several rows match, the last one decides. With nickname "Li" and a last remark "Boss"
        // the result is "Boss"; with an empty last remark it is "Li", even if an earlier row has a
        // remark.
        if (!rows.empty() && rows.back().remark && !rows.back().remark->empty()) return *rows.back().remark;
    }
    return *post.member_nickname;
}

// Binds the cell to a post. Parts the post hides keep their old frame and text, which is harmless
// only because the hidden flag is set on each bind, in both directions.
void QQFriendCircleCell::setFrameModel(std::shared_ptr<QQFriendCircleFrameModel> frame) {
    frameModel_ = std::move(frame);
    // The new frame object is already stored here, so without a post the views still show the
    // previous content while frameModel() returns the new value.
    if (!frameModel_ || !frameModel_->friendCircle()) return;
    const QQFriendCircleFrameModel& f = *frameModel_;
    const QQFriendCircleModel& post = *f.friendCircle();
    const std::string root = AppSettings::current()->serverRoot();

    avatarBtn->setFrame(f.avatarFrame());
    ImageLoader::setImageWithURL(avatarBtn, root + "data/upload/mobile/useravatar/" + post.member_avatar.value_or(""),
                                 UIControlStateNormal, UIImage::imageNamed("user"));
    nickBtn->setFrame(f.nickFrame());
    nickBtn->setTitle(shownName(post, database), UIControlStateNormal);
    contentLabel->setFrame(f.contentFrame());
    contentLabel->setText(post.friend_dynamic.value_or(""));
    expendBtn->setHidden(post.hideExpendBtn);
    if (!post.hideExpendBtn) {
        expendBtn->setFrame(f.expendFrame());
        // The title has to follow the post on each bind, since a reused cell may still carry the
        // title of an unfolded one.
        expendBtn->setTitle(post.expended ? "收起" : "全文", UIControlStateNormal);
    }
    exhibitView->setHidden(post.hideExhibitView);
    // Done before the flag is tested, so that a post without photos also drops the previous post's
    // tiles and addresses.
    removeTiles();
    if (!post.hideExhibitView) {
        // The frame must come before loadImages, which derives the tile size from the grid's
        // current bounds.
        exhibitView->setFrame(f.exhibitFrame());
        loadImages(post.friend_photos.value_or(""), post.member_id.value_or(""));
    }
    timeLabel->setFrame(f.timeFrame());
    // The text is worked out at bind time and stays as it is until the next bind.
    timeLabel->setText(stringWithTimeStamp(post.time.value_or("")));
    deleteBtn->setHidden(post.hideDeleteBtn);
    if (!post.hideDeleteBtn) deleteBtn->setFrame(f.deleteFrame());
    likeBtn->setFrame(f.likeFrame());
    likeBtn->setTitle(post.likecount.value_or(""), UIControlStateNormal);
    // Icon and title colour both depend on hasLiked and must change together; the count is shown
    // as the post's own text, not calculated here.
    likeBtn->setImage(UIImage::imageNamed(post.hasLiked ? "prev_thumbupicon" : "nor_thumbupicon"), UIControlStateNormal);
    likeBtn->setTitleColor(post.hasLiked ? likedColor() : UIColor::lightGrayColor(), UIControlStateNormal);
    commentBtn->setFrame(f.commentFrame());
    complaintBtn->setFrame(f.complaintFrame());
    localBtn->setHidden(post.hideLocalBtn);
    if (!post.hideLocalBtn) {
        localBtn->setFrame(f.localFrame());
        localBtn->setTitle(post.friend_place.value_or(""), UIControlStateNormal);
    }
    commentView->setHidden(!post.hasComments);
    if (post.hasComments) {
        commentView->setFrame(f.commentViewFrame());
        auto arrow = UIImage::imageNamed("comment_heardarrow");
        // The header with the arrow is rebuilt on each bind, because its width follows the comment
        // table's frame. It takes the arrow's height, so the first comment row starts right below
        // the arrow.
        auto header = UIView::initWithFrame(CGRectMake(0, 0, f.commentViewFrame().size.width, arrow->size().height));
        auto arrowView = UIImageView::initWithImage(arrow);
        arrowView->setFrame(CGRectMake(15, 0, arrow->size().width, arrow->size().height));
        header->addSubview(arrowView);
        commentView->setTableHeaderView(header);
        // The reload makes the table ask this cell for its rows again. It depends on frameModel_
        // having been replaced at the top of the bind, or the old post's comments would come back.
        commentView->reloadData();
    }
}

// Clears the addresses together with the tiles, because a tile's tag is an index into images and
// the two must stay in step.
void QQFriendCircleCell::removeTiles() {
    images.clear();
    // A copy: each removal changes the grid's list of subviews.
    const auto tiles = exhibitView->subviews();
    for (const auto& v : tiles) v->removeFromSuperview();
}

// Splits the names at commas and adds one tile per name. "a.jpg,b.jpg" gives two tiles, while an
// empty string gives one tile with an empty name, just as QQFriendCircleModel::photoNames counts
// it. This split has to match that one, since the grid's height was computed from that count.
// Clearing first lets the method be called again directly without doubling the tiles.
void QQFriendCircleCell::loadImages(const std::string& photos, const std::string& memberId) {
    removeTiles();
    std::vector<std::string> names;
    std::size_t start = 0;
    while (true) {
        const auto comma = photos.find(',', start);
        names.push_back(photos.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    // Three tiles and four gaps of 5 fill the width: a grid 320 wide gives T = 100, with tiles at
    // x = 5, 110 and 215 and 5 left over at the right.
    const double T = QQFriendCircleFrameModel::tileSide(exhibitView->bounds().size.width);
    const std::string root = AppSettings::current()->serverRoot();
    auto self = selfAs<QQFriendCircleCell>();
    for (std::size_t i = 0; i < names.size(); ++i) {
        auto tile = UIButton::buttonWithType(UIButtonTypeCustom);
        tile->imageView()->setContentMode(UIViewContentModeScaleAspectFill);
        // Both i % 3 and i / 3 are whole-number operations, giving column and row. With T = 100,
        // photo 4 is in column 1 of row 1, so its origin is (110, 110).
        tile->setFrame(CGRectMake(5 + (T + 5) * double(i % 3), 5 + (T + 5) * double(i / 3), T, T));
        // The tag is the photo's position in images and is what imageTapped reports to the
        // delegate.
        tile->setTag(long(i));
        tile->setAccessibilityIdentifier("circlePhoto" + std::to_string(i));
        tile->addTarget(self, &QQFriendCircleCell::imageTapped, UIControlEventTouchUpInside);
        const std::string url = root + "data/upload/mobile/friendgroup/" + memberId + "/" + names[i];
        ImageLoader::setImageWithURL(tile, url, UIControlStateNormal, UIImage::imageNamed("bg_pay_input_w"));
        images.push_back(url);
        exhibitView->addSubview(tile);
    }
}

// Passes the locked delegate and a shared pointer to this cell to f. Both pointers last for the
// whole call, so the delegate and the cell stay alive even if the handler reloads the feed. A
// delegate that has gone means no call.
template <class F>
void QQFriendCircleCell::tell(F f) {
    if (auto d = delegate.lock()) f(*d, selfAs<QQFriendCircleCell>());
}

void QQFriendCircleCell::avatarBtnClick() { tell([](auto& d, const auto& c) { d.goToSelfDynamicWithCell(c); }); }
// The name leads to the same place as the avatar.
void QQFriendCircleCell::nickBtnClick() { tell([](auto& d, const auto& c) { d.goToSelfDynamicWithCell(c); }); }
void QQFriendCircleCell::expendBtnClick() { tell([](auto& d, const auto& c) { d.expendContentByCell(c); }); }
void QQFriendCircleCell::deleteBtnClick() { tell([](auto& d, const auto& c) { d.deleteDynamicByCell(c); }); }
void QQFriendCircleCell::likeBtnClick() { tell([](auto& d, const auto& c) { d.showLikeByCell(c); }); }
void QQFriendCircleCell::commentBtnClick() { tell([](auto& d, const auto& c) { d.didClickCommentByCell(c); }); }
void QQFriendCircleCell::complaintBtnClick() { tell([](auto& d, const auto& c) { d.didClickComplaintByCell(c); }); }
// Goes past tell because this delegate method takes the photo index and the addresses instead of
// the cell.
void QQFriendCircleCell::imageTapped(const std::shared_ptr<UIButton>& tile) {
    if (!tile) return;
    // The delegate receives the list by reference, and a rebind during the call would empty the
    // member through removeTiles.
    const auto shown = images;  // the delegate may rebind the cell
    if (auto d = delegate.lock()) d->didClickImageAtIndex(tile->tag(), shown);
}

// Gives zero rows before the first bind, so the other table methods, which use frameModel_ without
// a check, are not asked for a row then.
long QQFriendCircleCell::tableViewNumberOfRowsInSection(const Table&, long) {
    return frameModel_ ? long(frameModel_->commentDataSource().size()) : 0;
}

std::shared_ptr<UITableViewCell> QQFriendCircleCell::tableViewCellForRowAtIndexPath(const Table& table,
                                                                                   const NSIndexPath& indexPath) {
    auto cell = QQCommentCell::cellWithTableView(table);
    // Passes on the same kind of database lookup that the frame model measured with; if the two
    // used different databases, a longer remark might not fit its row.
    cell->setModel(frameModel_->commentDataSource().at(std::size_t(indexPath.row)), database);
    // This cell owns the comment table, which holds its rows, which hold their callbacks. A strong
    // pointer in the callback would close that circle and keep the cell alive for good.
    std::weak_ptr<QQFriendCircleCell> weak = selfAs<QQFriendCircleCell>();
    cell->callBack = [weak](const std::string& name) {
        if (auto self = weak.lock())
            if (auto d = self->delegate.lock()) d->goToSelfDynamicWithMemberName(name);
    };
    cell->setSelectionStyle(UITableViewCellSelectionStyleNone);
    return cell;
}

// The height was written into the comment record when the frame model laid out the post, so
// nothing is measured here.
std::optional<double> QQFriendCircleCell::tableViewHeightForRowAtIndexPath(const Table&, const NSIndexPath& indexPath) {
    return frameModel_->commentDataSource().at(std::size_t(indexPath.row))->cellH;
}

// A tap on one's own comment asks about deleting it, and a tap on another's starts a reply. Both
// pass the row index, which is the position in commentDataSource.
void QQFriendCircleCell::tableViewDidSelectRowAtIndexPath(const Table& table, const NSIndexPath& indexPath) {
    table->deselectRowAtIndexPath(indexPath, true);
    const auto& comment = frameModel_->commentDataSource().at(std::size_t(indexPath.row));
    // A comment without a member name counts as someone else's.
    const bool own = comment->member_name && *comment->member_name == circle::keyUsername();
    if (own) tell([&](auto& d, const auto& c) { d.remindDeleteComment(c, indexPath.row); });
    else tell([&](auto& d, const auto& c) { d.commentWithCell(c, indexPath.row); });
}
