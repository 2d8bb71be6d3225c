/*
 * Builds and fills the rows of a timeline grouped by day. A cell is fetched or created by
 * cellWithTabelView, gets its subviews once in initialize, and is refilled by setCellFrame
 * whenever it shows another post. The shared base class holds the text label and the photo tiles,
 * while each kind adds its own dots and line; the kinds that end a day have a second dot. A tap
 * enters through the base class, passes to the kind's textTapped or imageTapped, and from there to
 * a weakly held delegate, so it does nothing once the delegate is gone.
 */
#include "circle/SelfDynamicCells.h"

#include <cstdlib>

#include "base/AppSettings.h"
#include "platform/i18n/DateFormatter.h"
#include "platform/ui/UIFont.h"
#include "platform/ui/UIImage.h"
#include "platform/ui/UITapGestureRecognizer.h"
#include "platform/ui/packages/ImageLoader.h"

using namespace ui;

namespace {

// time is read as a decimal count of seconds since 1970. strtoll stops at the first character that
// does not fit a number, so "1500abc" counts as 1500, and text without a leading number counts as
// 0, the start of 1970 in UTC.
std::string timelineDate(const std::string& time, const char* pattern) {
    platform::DateFormatter formatter;
    formatter.setDateFormat(pattern);
    return formatter.stringFromDate(platform::Date(double(std::strtoll(time.c_str(), nullptr, 10))));
}

// The cast yields null when the table has no spare cell under id or returns one of another class,
// and a fresh cell is then made with the same id. Each kind uses its own id, so a reused cell
// already has the right subviews.
template <class Cell>
std::shared_ptr<Cell> timelineCell(const std::shared_ptr<UITableView>& table, const char* id) {
    auto cell = table ? std::dynamic_pointer_cast<Cell>(table->dequeueReusableCellWithIdentifier(id)) : nullptr;
    if (!cell) cell = makeCell<Cell>(UITableViewCellStyleDefault, id);
    return cell;
}

}  // namespace

// Runs once per cell, from initialize. With dayColumn false, dayLabel_ and ymLabel_ stay null, so
// only the kinds that pass true may call bindDay.
void SelfDynamicRowCell::buildViews(bool dayColumn) {
    setSelectionStyle(UITableViewCellSelectionStyleNone);
    if (dayColumn) {
        dayLabel_ = UILabel::initWithFrame(CGRectZero);
        dayLabel_->setFont(UIFont::boldSystemFontOfSize(28));
        dayLabel_->setTextAlignment(NSTextAlignmentCenter);
        contentView()->addSubview(dayLabel_);
        ymLabel_ = UILabel::initWithFrame(CGRectZero);
        ymLabel_->setFont(UIFont::systemFontOfSize(9));
        ymLabel_->setTextAlignment(NSTextAlignmentCenter);
        contentView()->addSubview(ymLabel_);
    }
    text = UILabel::initWithFrame(CGRectZero);
    text->setAccessibilityIdentifier("timelineText");
    // Labels ignore touches by default; without this the tap recognizer added below would not
    // fire.
    text->setUserInteractionEnabled(true);
    text->setTextAlignment(NSTextAlignmentLeft);
    text->setBackgroundColor(UIColor::colorWithWhite(0.9, 1));
    text->setNumberOfLines(0);
    text->setFont(UIFont::systemFontOfSize(14));
    text->addGestureRecognizer(
        UITapGestureRecognizer::initWithTarget(selfAs<SelfDynamicRowCell>(), &SelfDynamicRowCell::enterInformationForText));
    contentView()->addSubview(text);
    images = UIView::initWithFrame(CGRectZero);
    contentView()->addSubview(images);
}

void SelfDynamicRowCell::bindDay(const SelfDynamicModel& post, CGRect dayFrame, CGRect ymFrame) {
    dayLabel_->setText(timelineDate(post.time, "dd"));
    dayLabel_->setFrame(dayFrame);
    ymLabel_->setText(timelineDate(post.time, "yyyy/MM"));
    ymLabel_->setFrame(ymFrame);
}

// The rectangles in tiles pair with the post's photo names by position. Cells are reused, so
// whatever the previous post left is overwritten or removed before new tiles are made.
void SelfDynamicRowCell::bindPost(const SelfDynamicModel& post, CGRect textFrame, CGRect imageFrame,
                                  const std::vector<CGRect>& tiles) {
    text->setText(post.friend_dynamic);
    text->setFrame(textFrame);
    images->setFrame(imageFrame);
    // The loop walks a copy of the list, because removeFromSuperview changes the parent's own
    // list.
    const auto old = images->subviews();
    for (const auto& tile : old) tile->removeFromSuperview();
    // Emptied together with the tiles: tags start again at 0 and must index this post's addresses.
    imageAry.clear();
    // Only text_type 1 shows photos. The test comes after the clearing, so a text post bound to a
    // reused cell does not keep the earlier post's pictures.
    if (post.text_type != 1) return;
    const auto names = selfdynamic::photoNames(post.friend_photos);
    const std::string root = AppSettings::current()->serverRoot();
    auto self = selfAs<SelfDynamicRowCell>();
    // Stops at the shorter list, since both are indexed: 5 names with 4 rectangles give tiles 0 to
    // 3.
    for (std::size_t i = 0; i < names.size() && i < tiles.size(); ++i) {
        auto tile = UIButton::buttonWithType(UIButtonTypeCustom);
        tile->imageView()->setContentMode(UIViewContentModeScaleAspectFill);
        tile->setFrame(tiles[i]);
        tile->setBackgroundColor(UIColor::lightGrayColor());
        // showImage uses the tag as an index into imageAry, which gains one address per pass, so
        // tag i matches imageAry[i].
        tile->setTag(long(i));
        tile->setAccessibilityIdentifier("timelinePhoto" + std::to_string(i));
        const std::string url = root + "data/upload/mobile/friendgroup/" + post.member_id + "/" + names[i];
        ImageLoader::setImageWithURL(tile, url, UIControlStateNormal);
        tile->addTarget(self, &SelfDynamicRowCell::showImage, UIControlEventTouchUpInside);
        images->addSubview(tile);
        imageAry.push_back(url);
    }
}

void SelfDynamicRowCell::placeDot(const std::shared_ptr<UIImageView>& view, CGRect frame) {
    view->setImage(UIImage::imageNamed("timeline_timepoint"));
    view->setFrame(frame);
}

void SelfDynamicRowCell::placeLine(const std::shared_ptr<UIImageView>& view, CGRect frame) {
    view->setImage(UIImage::imageNamed("timeline_scaleline"));
    view->setFrame(frame);
}

// The recognizer knows only this base method; the virtual call picks the delegate method of the
// actual kind.
void SelfDynamicRowCell::enterInformationForText() { textTapped(); }

void SelfDynamicRowCell::showImage(const std::shared_ptr<UIButton>& tile) {
    // With three addresses, tags 0 to 2 are reported, while 3 or -1 is ignored, as is a null tile.
    if (!tile || tile->tag() < 0 || std::size_t(tile->tag()) >= imageAry.size()) return;
    imageTapped(imageAry[std::size_t(tile->tag())]);
}

// ---- first post of a day

std::shared_ptr<SelfDynamicInfoTopCell> SelfDynamicInfoTopCell::cellWithTabelView(const std::shared_ptr<UITableView>& table) {
    return timelineCell<SelfDynamicInfoTopCell>(table, "SelfDynamicInfoTopCell");
}

void SelfDynamicInfoTopCell::initialize() {
    SelfDynamicRowCell::initialize();
    buildViews(true);
    top = UIImageView::initWithFrame(CGRectZero);
    centre = UIImageView::initWithFrame(CGRectZero);
    contentView()->addSubview(top);
    contentView()->addSubview(centre);
}

// frame and its model must not be null, since both are dereferenced at once. The cell keeps the
// frame because textTapped later hands it to the delegate.
void SelfDynamicInfoTopCell::setCellFrame(std::shared_ptr<SelfDynamicTopCellFrame> frame) {
    cellFrame = std::move(frame);
    bindDay(*cellFrame->model(), cellFrame->dayFrame, cellFrame->ymFrame);
    handleImageWithModel(cellFrame);
    placeDot(top, cellFrame->topFrame);
    placeLine(centre, cellFrame->centreFrame);
}

// Despite its name it fills the text as well as the photos, through bindPost.
void SelfDynamicInfoTopCell::handleImageWithModel(const std::shared_ptr<SelfDynamicTopCellFrame>& f) {
    bindPost(*f->model(), f->textFrame, f->imageFrame, f->imagesFrame);
}

void SelfDynamicInfoTopCell::textTapped() {
    // lock() also keeps the delegate alive for the length of the call.
    if (auto d = delegate.lock()) d->SelfDynamicInfoTopCellTextClicked(cellFrame, selfAs<SelfDynamicInfoTopCell>());
}
void SelfDynamicInfoTopCell::imageTapped(const std::string& url) {
    if (auto d = delegate.lock()) d->SelfDynamicInfoTopCellImageClicked(url);
}

// ---- a day with one post

std::shared_ptr<SelfDynamicInfoCell> SelfDynamicInfoCell::cellWithTabelView(const std::shared_ptr<UITableView>& table) {
    return timelineCell<SelfDynamicInfoCell>(table, "SelfDynamicInfoCell");
}

void SelfDynamicInfoCell::initialize() {
    SelfDynamicRowCell::initialize();
    buildViews(true);
    timeImageTop = UIImageView::initWithFrame(CGRectZero);
    timeImageCentre = UIImageView::initWithFrame(CGRectZero);
    // The second dot closes the line, as a day with a single post both starts and ends on this
    // row.
    timeImageBottom = UIImageView::initWithFrame(CGRectZero);
    contentView()->addSubview(timeImageTop);
    contentView()->addSubview(timeImageCentre);
    contentView()->addSubview(timeImageBottom);
}

void SelfDynamicInfoCell::setCellFrame(std::shared_ptr<SelfDynamicCellFrame> frame) {
    cellFrame = std::move(frame);
    bindDay(*cellFrame->model(), cellFrame->timeLabelFrameDay, cellFrame->timeLabelFrameYM);
    handleImageWithModel(cellFrame);
    placeDot(timeImageTop, cellFrame->timeImageFrameTop);
    placeLine(timeImageCentre, cellFrame->timeImageFrameCentre);
    placeDot(timeImageBottom, cellFrame->timeImageFrameBottom);
}

void SelfDynamicInfoCell::handleImageWithModel(const std::shared_ptr<SelfDynamicCellFrame>& f) {
    bindPost(*f->model(), f->textFrame, f->imageFrame, f->imagesFrame);
}

void SelfDynamicInfoCell::textTapped() {
    if (auto d = delegate.lock()) d->SelfDynamicInfoCellTextClicked(cellFrame, selfAs<SelfDynamicInfoCell>());
}
void SelfDynamicInfoCell::imageTapped(const std::string& url) {
    if (auto d = delegate.lock()) d->SelfDynamicInfoCellInfoImageClicked(url);
}

// ---- a post between two of the same day

std::shared_ptr<SelfDynamicCentreCell> SelfDynamicCentreCell::cellWithTabelView(const std::shared_ptr<UITableView>& table) {
    return timelineCell<SelfDynamicCentreCell>(table, "SelfDynamicCentreCell");
}

void SelfDynamicCentreCell::initialize() {
    SelfDynamicRowCell::initialize();
    // Without the day labels, setCellFrame of this kind must not call bindDay.
    buildViews(false);
    timeImageTop = UIImageView::initWithFrame(CGRectZero);
    timeImageCentre = UIImageView::initWithFrame(CGRectZero);
    contentView()->addSubview(timeImageTop);
    contentView()->addSubview(timeImageCentre);
}

void SelfDynamicCentreCell::setCellFrame(std::shared_ptr<SelfDynamicCentreCellFrame> frame) {
    cellFrame = std::move(frame);
    handleImageWithModel(cellFrame);
    placeDot(timeImageTop, cellFrame->timeImageFrameTop);
    placeLine(timeImageCentre, cellFrame->timeImageFrameCentre);
}

void SelfDynamicCentreCell::handleImageWithModel(const std::shared_ptr<SelfDynamicCentreCellFrame>& f) {
    bindPost(*f->model(), f->textFrame, f->imageFrame, f->imagesFrame);
}

void SelfDynamicCentreCell::textTapped() {
    if (auto d = delegate.lock()) d->SelfDynamicCentreCellTextClicked(cellFrame, selfAs<SelfDynamicCentreCell>());
}
void SelfDynamicCentreCell::imageTapped(const std::string& url) {
    if (auto d = delegate.lock()) d->SelfDynamicCentreCellImageClicked(url);
}

// ---- last post of a day with more

std::shared_ptr<SelfDynamicBottomCell> SelfDynamicBottomCell::cellWithTabelView(const std::shared_ptr<UITableView>& table) {
    return timelineCell<SelfDynamicBottomCell>(table, "SelfDynamicBottomCell");
}

void SelfDynamicBottomCell::initialize() {
    SelfDynamicRowCell::initialize();
    buildViews(false);
    timeImageTop = UIImageView::initWithFrame(CGRectZero);
    timeImageCentre = UIImageView::initWithFrame(CGRectZero);
    timeImageBottom = UIImageView::initWithFrame(CGRectZero);
    contentView()->addSubview(timeImageTop);
    contentView()->addSubview(timeImageCentre);
    contentView()->addSubview(timeImageBottom);
}

void SelfDynamicBottomCell::setCellFrame(std::shared_ptr<SelfDynamicBottomCellFrame> frame) {
    cellFrame = std::move(frame);
    const auto& f = *cellFrame;
    // Calls bindPost directly, where the other kinds go through handleImageWithModel; the result
    // is the same.
    bindPost(*f.model(), f.textFrame, f.imageFrame, f.imagesFrame);
    placeDot(timeImageTop, f.timeImageFrameTop);
    placeLine(timeImageCentre, f.timeImageFrameCentre);
    placeDot(timeImageBottom, f.timeImageFrameBottom);
}

void SelfDynamicBottomCell::textTapped() {
    if (auto d = delegate.lock()) d->SelfDynamicBottomCellTextClicked(cellFrame, selfAs<SelfDynamicBottomCell>());
}
// url is the entry of imageAry that showImage picked by the tile's tag.
void SelfDynamicBottomCell::imageTapped(const std::string& url) {
    if (auto d = delegate.lock()) d->SelfDynamicBottomCellImageClicked(url);
}
