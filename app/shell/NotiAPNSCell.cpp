/*
 * Builds a notice card once and refills it for each notice it shows. A cell comes from the table's
 * reuse queue or is created; setCellFrame then copies texts, icons and rectangles from a
 * NotiAPNSCellFrame, which has to be laid out by its setModel beforehand. The cell keeps that
 * frame object, and the two tap handlers hand it to the delegate, so the receiver learns which
 * notice was tapped.
 */
#include "shell/NotiAPNSCell.h"

#include <cstdlib>

#include "platform/ui/UITapGestureRecognizer.h"
#include "platform/ui/packages/ImageLoader.h"

using namespace ui;

// The cast gives null both for an empty queue and for a queued cell of another class, and either
// way a new cell is made. The selection style is set only at creation because a reused cell keeps
// it.
std::shared_ptr<NotiAPNSCell> NotiAPNSCell::cellWithTabelView(const std::shared_ptr<UITableView>& tableView) {
    auto cell = std::dynamic_pointer_cast<NotiAPNSCell>(tableView->dequeueReusableCellWithIdentifier(kReuseIdentifier));
    if (!cell) {
        cell = makeCell<NotiAPNSCell>(UITableViewCellStyleDefault, kReuseIdentifier);
        cell->setSelectionStyle(UITableViewCellSelectionStyleNone);
    }
    return cell;
}

std::string NotiAPNSCell::kindIcon(const std::optional<std::string>& ps_id) {
    if (!ps_id) return "";
    char* end = nullptr;
    const long kind = std::strtol(ps_id->c_str(), &end, 10);
    // When no digits were read, strtol returns 0, so without this test a text such as "abc" would
    // get the icon of kind 0. Trailing text is tolerated: "2x" still gives "ic_phoneicon".
    if (end == ps_id->c_str()) return "";
    switch (kind) {
        case 0: return "ic_salepromotion";
        case 1: return "ic_newsinform";
        case 2: return "ic_phoneicon";
        case 3: return "ic_rmbicon";
        default: return "";
    }
}

// Creates the views empty and wires the taps once per cell. Doing this in setCellFrame would add
// another set of views and targets on every reuse.
void NotiAPNSCell::initialize() {
    UITableViewCell::initialize();
    auto self = selfAs<NotiAPNSCell>();
    time = UILabel::initWithFrame(CGRectZero);
    time->setAccessibilityIdentifier("noticeTime");
    contentView()->addSubview(time);
    background = UIView::initWithFrame(CGRectZero);
    background->setAccessibilityIdentifier("noticeCard");
    contentView()->addSubview(background);
    image = UIImageView::initWithFrame(CGRectZero);
    type = UIImageView::initWithFrame(CGRectZero);
    isRead = UIImageView::initWithFrame(CGRectZero);
    isRead->setAccessibilityIdentifier("noticeRead");
    line = UIImageView::initWithFrame(CGRectZero);
    title = UILabel::initWithFrame(CGRectZero);
    alert = UILabel::initWithFrame(CGRectZero);
    infoURL = UIButton::buttonWithType(UIButtonTypeCustom);
    infoURL->setAccessibilityIdentifier("noticeLink");
    for (const std::shared_ptr<UIView>& v : std::initializer_list<std::shared_ptr<UIView>>{image, title, type, isRead, alert, line, infoURL})
        background->addSubview(v);
    background->setUserInteractionEnabled(true);
    background->addGestureRecognizer(UITapGestureRecognizer::initWithTarget(self, &NotiAPNSCell::openInfo));
    infoURL->addTarget(self, &NotiAPNSCell::urlInfo, UIControlEventTouchUpInside);
}

void NotiAPNSCell::setCellFrame(const std::shared_ptr<NotiAPNSCellFrame>& frame) {
    cellFrame_ = frame;
    // A null frame leaves the previous notice's views as they were, while later taps pass null to
    // the delegate.
    if (!frame) return;
    const NotifyModel& m = frame->model();
    time->setFont(UIFont::systemFontOfSize(17));
    time->setTextAlignment(NSTextAlignmentLeft);
    time->setTextColor(UIColor::grayColor());
    time->setText(NotiAPNSCellFrame::returnTime(m.push_time));
    time->setFrame(frame->timeFrame);

    background->setBackgroundColor(UIColor::colorWithWhite(0.939, 1));
    background->setClipsToBounds(true);
    background->setFrame(frame->backgroundFrame);
    // The radius follows the card height: 86.7 without a link gives about 4.3.
    background->layer()->cornerRadius = frame->backgroundFrame.size.height / 20;

    image->setFrame(frame->imageFrame);
    // Clears the picture of the notice shown before, which would otherwise stay on a reused cell
    // when this one has no picture.
    image->setImage(nullptr);
    if (m.push_img && !m.push_img->empty()) ImageLoader::setImageWithURL(image, *m.push_img, nullptr, ImageLoaderRefreshCached);

    title->setFont(UIFont::boldSystemFontOfSize(14));
    title->setTextAlignment(NSTextAlignmentLeft);
    title->setText(m.push_title.value_or(""));
    title->setFrame(frame->titleFrame);

    const std::string icon = kindIcon(m.ps_id);
    type->setImage(icon.empty() ? nullptr : UIImage::imageNamed(icon));
    type->setFrame(frame->typeFrame);

    alert->setFont(UIFont::systemFontOfSize(12));
    alert->setTextAlignment(NSTextAlignmentLeft);
    alert->setNumberOfLines(0);
    // The content stands in only when alert is absent; an alert that is present but empty shows as
    // empty text.
    alert->setText(m.alert ? *m.alert : m.content.value_or(""));
    alert->setFrame(frame->alertFrame);

    line->setImage(UIImage::imageNamed("pic_underline"));
    line->setFrame(frame->lineFrame);

    infoURL->setTitle(NotiAPNSCellFrame::kLinkTitle, UIControlStateNormal);
    infoURL->setTitle(NotiAPNSCellFrame::kLinkTitle, UIControlStateHighlighted);
    infoURL->titleLabel()->setFont(UIFont::systemFontOfSize(13));
    const auto blue = UIColor::colorWithRed(0.09, 0.404, 0.976, 1);
    infoURL->setTitleColor(blue, UIControlStateNormal);
    infoURL->setTitleColor(blue, UIControlStateHighlighted);
    infoURL->setFrame(frame->URLFrame);
    // Zero-sized without a link; hidden too, so its title does not spill out of it.
    const bool link = NotiAPNSCellFrame::hasLink(m);
    infoURL->setHidden(!link);
    line->setHidden(!link);

    // Only the exact text "YES" counts as read; any other value shows the unread icon.
    isRead->setImage(UIImage::imageNamed(m.isRead == "YES" ? "ic_readmail" : "ic_noreadmail"));
    isRead->setFrame(frame->readFrame);
}

void NotiAPNSCell::openInfo() {
    // The delegate is held weakly, so a tap after it is gone does nothing.
    if (auto d = delegate.lock()) d->NotiAPNSCellShowInfoClicked(cellFrame_);
}

void NotiAPNSCell::urlInfo() {
    if (auto d = delegate.lock()) d->NotiAPNSCellShowURLClicked(cellFrame_);
}
