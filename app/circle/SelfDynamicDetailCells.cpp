/*
 * Builds and fills three kinds of cell: the post on the detail screen, a comment row and the
 * header of the timeline. Each creates its subviews once in initialize. The first two are then
 * refilled by setCellFrame, which copies rectangles worked out beforehand by a layout object and
 * sets the matching texts, so one cell can serve many rows. The header places its views straight
 * from the screen width. Taps go to a weakly held delegate and have no effect once it is gone.
 */
#include "circle/SelfDynamicDetailCells.h"

#include "base/AppSettings.h"
#include "circle/SelfDynamicFrames.h"
#include "platform/ui/UIFont.h"
#include "platform/ui/UIImage.h"
#include "platform/ui/UIScreen.h"
#include "platform/ui/UITapGestureRecognizer.h"
#include "platform/ui/packages/ImageLoader.h"

using namespace ui;

namespace {

// A new cell is made when the table is null, has no spare cell under id, or returns one of another
// class. A reused cell keeps its old contents until setCellFrame overwrites them.
template <class Cell>
std::shared_ptr<Cell> detailCell(const std::shared_ptr<UITableView>& table, const char* id) {
    auto cell = table ? std::dynamic_pointer_cast<Cell>(table->dequeueReusableCellWithIdentifier(id)) : nullptr;
    if (!cell) cell = makeCell<Cell>(UITableViewCellStyleDefault, id);
    return cell;
}

UIColor nameBlue() { return UIColor::colorWithRed(0.263, 0.333, 0.506, 1); }
UIColor commentBlue() { return UIColor::colorWithRed(0.208, 0.263, 0.447, 1); }
double screenWidth() { return UIScreen::mainScreen()->bounds().size.width; }

std::shared_ptr<UILabel> label(double size, bool bold = false) {
    auto l = UILabel::initWithFrame(CGRectZero);
    l->setFont(bold ? UIFont::boldSystemFontOfSize(size) : UIFont::systemFontOfSize(size));
    l->setTextAlignment(NSTextAlignmentLeft);
    return l;
}

// Title and image are written for both states, so a press shows the same ones and neither state
// keeps what an earlier post left on a reused cell. A null image is skipped, which is how the
// buttons with a title only are made.
void setBoth(const std::shared_ptr<UIButton>& b, const std::string& title, std::shared_ptr<UIImage> image) {
    for (unsigned state : {unsigned(UIControlStateNormal), unsigned(UIControlStateHighlighted)}) {
        b->setTitle(title, state);
        if (image) b->setImage(image, state);
    }
}

}  // namespace

// ---- the post

std::shared_ptr<SelfDynamicCommentCell> SelfDynamicCommentCell::cellWithTabelView(const std::shared_ptr<UITableView>& table) {
    return detailCell<SelfDynamicCommentCell>(table, "SelfDynamicCommentCell");
}

void SelfDynamicCommentCell::initialize() {
    UITableViewCell::initialize();
    setSelectionStyle(UITableViewCellSelectionStyleNone);
    auto self = selfAs<SelfDynamicCommentCell>();
    IBG = UIView::initWithFrame(CGRectZero);
    IBG->layer()->borderWidth = 0.5;
    IBG->layer()->borderColor = UIColor::darkGrayColor();
    contentView()->addSubview(IBG);
    userIcon = UIImageView::initWithFrame(CGRectZero);
    // The icon is a child of IBG, so its frame counts from IBG's corner: 50 by 50 at (2, 2) inside
    // 54 by 54 leaves an even rim of 2.
    IBG->addSubview(userIcon);
    userNick = label(15, true);
    userNick->setTextColor(nameBlue());
    contentView()->addSubview(userNick);
    text = label(15);
    text->setNumberOfLines(0);
    text->setBackgroundColor(UIColor::colorWithWhite(0.875, 1));
    text->setAccessibilityIdentifier("detailText");
    contentView()->addSubview(text);
    images = UIView::initWithFrame(CGRectZero);
    contentView()->addSubview(images);
    time = label(13);
    time->setAccessibilityIdentifier("detailTime");
    contentView()->addSubview(time);
    // action is a pointer to a method of this class, so one helper can wire each button to its own
    // handler.
    const auto small = [&](const char* id, void (SelfDynamicCommentCell::*action)()) {
        auto b = UIButton::buttonWithType(UIButtonTypeCustom);
        b->titleLabel()->setFont(UIFont::systemFontOfSize(10));
        b->setTitleColor(UIColor::lightGrayColor(), UIControlStateNormal);
        b->setTitleColor(UIColor::lightGrayColor(), UIControlStateHighlighted);
        // The left inset of 5 sets the title off from the icon.
        b->setTitleEdgeInsets(UIEdgeInsetsMake(0, 5, 0, 0));
        b->setAccessibilityIdentifier(id);
        b->addTarget(self, action, UIControlEventTouchUpInside);
        contentView()->addSubview(b);
        return b;
    };
    good = small("detailGood", &SelfDynamicCommentCell::goGood);
    comment = small("detailComment", &SelfDynamicCommentCell::openComment);
    // For the buttons without an icon: the title needs no inset, and it turns grey while pressed.
    const auto blue = [&](const char* id, double size, void (SelfDynamicCommentCell::*action)()) {
        auto b = UIButton::buttonWithType(UIButtonTypeCustom);
        b->titleLabel()->setFont(UIFont::systemFontOfSize(size));
        b->setTitleColor(nameBlue(), UIControlStateNormal);
        b->setTitleColor(UIColor::grayColor(), UIControlStateHighlighted);
        b->setAccessibilityIdentifier(id);
        b->addTarget(self, action, UIControlEventTouchUpInside);
        contentView()->addSubview(b);
        return b;
    };
    dele = blue("detailDelete", 13, &SelfDynamicCommentCell::deleteDynamic);
    report = blue("detailReport", 10, &SelfDynamicCommentCell::goReport);
}

// Must stay the rule that the layout's setModel measures with, since timeFrame is sized for that
// text.
std::string SelfDynamicCommentCell::handleTimeWithModel(const SelfDynamicModel& post) {
    return SelfDynamicCommentCellFrame::timeText(post.time);
}

void SelfDynamicCommentCell::setCellFrame(std::shared_ptr<SelfDynamicCommentCellFrame> frame) {
    cellFrame = std::move(frame);
    // A frame that is null or has no model is stored all the same, but the views keep their
    // earlier contents, as the lines below dereference both.
    if (!cellFrame || !cellFrame->model()) return;
    const auto& f = *cellFrame;
    const auto& post = *f.model();
    const std::string root = AppSettings::current()->serverRoot();
    IBG->setFrame(f.userIBGFrame);
    userIcon->setFrame(f.userIconFrame);
    ImageLoader::setImageWithURL(userIcon, root + "data/upload/mobile/useravatar/" + post.member_avatar,
                                 UIImage::imageNamed("user"), ImageLoaderRefreshCached);
    userNick->setFrame(f.userNickFrame);
    userNick->setText(post.member_nickname);
    text->setFrame(f.textFrame);
    text->setText(post.friend_dynamic);
    images->setFrame(f.imageFrame);
    handleImageWithModel(f);
    time->setFrame(f.timeFrame);
    time->setText(handleTimeWithModel(post));
    good->setFrame(f.goodFrame);
    // An isshowlike other than 0 picks the "prev_" icon. likecount is already text and is shown as
    // it stands.
    setBoth(good, post.likecount, UIImage::imageNamed(post.isshowlike != 0 ? "prev_thumbupicon" : "nor_thumbupicon"));
    comment->setFrame(f.commentFrame);
    setBoth(comment, "评论", UIImage::imageNamed("nor_commentsicon"));
    dele->setFrame(f.deleteFrame);
    setBoth(dele, "删除", nullptr);
    report->setFrame(f.reportFrame);
    setBoth(report, "投诉", nullptr);
    // An empty rectangle hides its button (the delete button on another member's post).
    for (const auto& b : {good, comment, dele, report}) b->setHidden(CGRectIsEmpty(b->frame()));
}

void SelfDynamicCommentCell::handleImageWithModel(const SelfDynamicCommentCellFrame& f) {
    // Old tiles and their addresses go first, even for a post without photos; otherwise a reused
    // cell would show the earlier post's pictures and answer taps on them.
    const auto old = images->subviews();
    for (const auto& tile : old) tile->removeFromSuperview();
    imageAry.clear();
    const auto& post = *f.model();
    if (post.text_type != 1) return;
    const auto names = selfdynamic::photoNames(post.friend_photos);
    const std::string root = AppSettings::current()->serverRoot();
    auto self = selfAs<SelfDynamicCommentCell>();
    for (std::size_t i = 0; i < names.size() && i < f.imagesFrame.size(); ++i) {
        auto tile = UIButton::buttonWithType(UIButtonTypeCustom);
        tile->setFrame(f.imagesFrame[i]);
        tile->setBackgroundColor(UIColor::lightGrayColor());
        tile->imageView()->setContentMode(UIViewContentModeScaleAspectFill);
        // showImage looks the address up by this tag, so imageAry must gain one entry per tile, in
        // the same order.
        tile->setTag(long(i));
        tile->setAccessibilityIdentifier("detailPhoto" + std::to_string(i));
        const std::string url = root + "data/upload/mobile/friendgroup/" + post.member_id + "/" + names[i];
        ImageLoader::setImageWithURL(tile, url, UIControlStateNormal);
        tile->addTarget(self, &SelfDynamicCommentCell::showImage, UIControlEventTouchUpInside);
        // The tiles are children of images, so their rectangles count from its corner and not from
        // the row's.
        images->addSubview(tile);
        imageAry.push_back(url);
    }
}

// The cell goes along with the frame here, so the delegate can reach the views of the tapped row;
// the other three buttons pass the frame alone.
void SelfDynamicCommentCell::goGood() {
    if (auto d = delegate.lock()) d->SelfDynamicCommentCellGoodClicked(cellFrame, selfAs<SelfDynamicCommentCell>());
}
void SelfDynamicCommentCell::openComment() {
    if (auto d = delegate.lock()) d->SelfDynamicCommentCellCommentButtonClicked(cellFrame);
}
void SelfDynamicCommentCell::deleteDynamic() {
    if (auto d = delegate.lock()) d->SelfDynamicCommentCellDeleteClicked(cellFrame);
}
void SelfDynamicCommentCell::goReport() {
    if (auto d = delegate.lock()) d->SelfDynamicCommentCellReport(cellFrame);
}
void SelfDynamicCommentCell::showImage(const std::shared_ptr<UIButton>& tile) {
    // Rejects a null tile and a tag without an address: with two photos, tags 0 and 1 pass and 2
    // returns.
    if (!tile || tile->tag() < 0 || std::size_t(tile->tag()) >= imageAry.size()) return;
    if (auto d = delegate.lock()) d->SelfDynamicCommentCellImageClicked(imageAry[std::size_t(tile->tag())]);
}

// ---- a comment row

std::shared_ptr<SelfDynamicCommentInfoCell> SelfDynamicCommentInfoCell::cellWithTableView(
    const std::shared_ptr<UITableView>& table) {
    return detailCell<SelfDynamicCommentInfoCell>(table, "SelfDynamicCommentInfoCell");
}

void SelfDynamicCommentInfoCell::initialize() {
    UITableViewCell::initialize();
    setSelectionStyle(UITableViewCellSelectionStyleNone);
    back = UIView::initWithFrame(CGRectZero);
    back->setBackgroundColor(UIColor::colorWithWhite(0.898, 1));
    back->setUserInteractionEnabled(true);
    back->setAccessibilityIdentifier("commentBack");
    // The recognizer sits on the bar that holds all four labels, so a tap anywhere on the comment
    // counts.
    back->addGestureRecognizer(
        UITapGestureRecognizer::initWithTarget(selfAs<SelfDynamicCommentInfoCell>(), &SelfDynamicCommentInfoCell::deleteCom));
    contentView()->addSubview(back);
    nick = label(12);
    nick->setTextColor(commentBlue());
    flag = label(12);
    flag->setTextAlignment(NSTextAlignmentCenter);
    byNick = label(12);
    byNick->setTextColor(commentBlue());
    content = label(12);
    content->setNumberOfLines(1);
    // As children of back, the labels take x values that start at its left edge, 66 into the row.
    for (const auto& l : {nick, flag, byNick, content}) back->addSubview(l);
}

void SelfDynamicCommentInfoCell::setCellFrame(std::shared_ptr<SelfDynamicCommentInfoCellFrame> frame) {
    cellFrame = std::move(frame);
    if (!cellFrame || !cellFrame->model()) return;
    const auto& f = *cellFrame;
    const auto& m = *f.model();
    // At a screen width of 320 the bar is 246 wide and ends at 312, in line with the post's text,
    // whose layout uses the same 66 and 74.
    back->setFrame(CGRectMake(66, 0, screenWidth() - 74, f.cellHeight));
    nick->setFrame(f.nicknameFrame);
    nick->setText(SelfDynamicCommentInfoCellFrame::authorText(m));
    flag->setFrame(f.flagFrame);
    flag->setText("回复");
    byNick->setFrame(f.byNickFrame);
    byNick->setText(SelfDynamicCommentInfoCellFrame::receiverText(m));
    content->setFrame(f.commentFrame);
    content->setText(SelfDynamicCommentInfoCellFrame::contentText(m));
    // A plain comment's flag and receiver have empty rectangles: nothing of them shows.
    for (const auto& l : {flag, byNick}) l->setHidden(CGRectIsEmpty(l->frame()));
}

// Deletes nothing itself: it reports the tapped row and leaves the decision to the delegate.
void SelfDynamicCommentInfoCell::deleteCom() {
    if (auto d = delegate.lock()) d->SelfDynamicCommentInfoCellDeleteClicked(cellFrame, selfAs<SelfDynamicCommentInfoCell>());
}

// ---- the timeline's header

std::shared_ptr<SelfDynamicHeaderCell> SelfDynamicHeaderCell::cellWithTableView(const std::shared_ptr<UITableView>& table) {
    return detailCell<SelfDynamicHeaderCell>(table, "SelfDynamicHeaderCell");
}

void SelfDynamicHeaderCell::initialize() {
    UITableViewCell::initialize();
    setSelectionStyle(UITableViewCellSelectionStyleNone);
    const double w = screenWidth(), wall = 0.75 * w;
    auto self = selfAs<SelfDynamicHeaderCell>();
    backgroundWall = UIImageView::initWithFrame(CGRectMake(0, 0, w, wall));
    backgroundWall->setContentMode(UIViewContentModeScaleAspectFill);
    backgroundWall->setClipsToBounds(true);
    contentView()->addSubview(backgroundWall);
    // For w = 320 the wall is 240 high and the icon spans 252 to 302 across and 210 to 260 down,
    // so it hangs 20 below the wall. It has to be a child of contentView, because backgroundWall
    // clips its own children.
    usericon = UIImageView::initWithFrame(CGRectMake(w - 68, wall - 30, 50, 50));
    usericon->layer()->borderWidth = 1;
    usericon->layer()->borderColor = UIColor::whiteColor();
    // Image views and labels ignore touches by default, so this is switched on here and for the
    // name below to let their recognizers fire.
    usericon->setUserInteractionEnabled(true);
    usericon->setAccessibilityIdentifier("headerIcon");
    usericon->addGestureRecognizer(UITapGestureRecognizer::initWithTarget(self, &SelfDynamicHeaderCell::enterPersonelForIcon));
    contentView()->addSubview(usericon);
    // At w = 320 the name spans 8 to 238, which leaves 14 before the icon; right alignment puts
    // the text next to it.
    usernickname = UILabel::initWithFrame(CGRectMake(8, wall - 25, w - 90, 20));
    usernickname->setTextAlignment(NSTextAlignmentRight);
    usernickname->setFont(UIFont::boldSystemFontOfSize(17));
    usernickname->setTextColor(UIColor::whiteColor());
    usernickname->setUserInteractionEnabled(true);
    usernickname->setAccessibilityIdentifier("headerNick");
    usernickname->addGestureRecognizer(UITapGestureRecognizer::initWithTarget(self, &SelfDynamicHeaderCell::enterPersonelForNick));
    contentView()->addSubview(usernickname);
}

// Both header taps pass the same userName; the separate delegate methods tell which view was
// tapped.
void SelfDynamicHeaderCell::enterPersonelForIcon() {
    if (auto d = delegate.lock()) d->SelfDynamicHeaderCellUserIconClicked(userName);
}
void SelfDynamicHeaderCell::enterPersonelForNick() {
    if (auto d = delegate.lock()) d->SelfDynamicHeaderCellUsernickNameClicked(userName);
}
