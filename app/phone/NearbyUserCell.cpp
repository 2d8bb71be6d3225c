/*
 * Draws one row of a list of nearby members: avatar, name, sex picture and distance. The views are
 * created once with empty frames, and setCellFrame later gives them both their positions and their
 * content, so a reused cell is refilled without building views again. Layout comes ready-made from
 * the frame object, and the texts and picture names from its model.
 */
#include "phone/NearbyUserCell.h"

#include "base/AppSettings.h"
#include "platform/ui/UIColor.h"
#include "platform/ui/UIFont.h"
#include "platform/ui/UIImage.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/packages/ImageLoader.h"

using namespace ui;

std::shared_ptr<NearbyUserCell> NearbyUserCell::cellWithTabelView(const std::shared_ptr<UITableView>& table) {
    // The cast gives null both when no cell is waiting and when the waiting one is of another
    // class; either way a new cell is made under the same identifier.
    auto cell = std::dynamic_pointer_cast<NearbyUserCell>(table->dequeueReusableCellWithIdentifier(kReuseIdentifier));
    if (!cell) cell = makeCell<NearbyUserCell>(UITableViewCellStyleDefault, kReuseIdentifier);
    return cell;
}

void NearbyUserCell::initialize() {
    UITableViewCell::initialize();
    icon = UIImageView::initWithFrame(CGRectZero);
    icon->setBackgroundColor(UIColor::lightGrayColor());
    icon->setClipsToBounds(true);
    icon->setContentMode(UIViewContentModeScaleAspectFill);
    contentView()->addSubview(icon);
    nick = UILabel::initWithFrame(CGRectZero);
    nick->setFont(UIFont::boldSystemFontOfSize(15));
    nick->setTextAlignment(NSTextAlignmentLeft);
    nick->setNumberOfLines(0);  // a long name shows on the lines it was measured on
    contentView()->addSubview(nick);
    sex = UIImageView::initWithFrame(CGRectZero);
    contentView()->addSubview(sex);
    dist = UILabel::initWithFrame(CGRectZero);
    dist->setFont(UIFont::systemFontOfSize(13));
    dist->setTextAlignment(NSTextAlignmentLeft);
    dist->setTextColor(UIColor::lightGrayColor());
    contentView()->addSubview(dist);
}

void NearbyUserCell::setCellFrame(std::shared_ptr<NearbyUserCellFrame> frame) {
    cellFrame_ = std::move(frame);
    // With no frame or no model the views keep what they showed before.
    if (!cellFrame_ || !cellFrame_->model()) return;
    const NearbyUserModel& m = *cellFrame_->model();
    icon->setFrame(cellFrame_->iconFrame);
    nick->setFrame(cellFrame_->nickFrame);
    sex->setFrame(cellFrame_->sexImageFrame);
    dist->setFrame(cellFrame_->distanceFrame);
    const auto settings = AppSettings::current();
    const std::string root = settings ? settings->serverRoot() : std::string();
    // The parts are joined without adding a slash, so the server root has to end with one. An
    // avatar "a.jpg" gives the root followed by "data/upload/mobile/useravatar/a.jpg".
    ImageLoader::setImageWithURL(icon, root + "data/upload/mobile/useravatar/" + m.member_avatar,
                                 UIImage::imageNamed("user"), ImageLoaderRefreshCached);
    nick->setText(m.displayName());
    sex->setImage(UIImage::imageNamed(m.sexImageName()));
    dist->setText(m.distanceText());
}
