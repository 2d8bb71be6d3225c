/*
 * Builds a tile from an image view with a translucent caption label inside it, and fills both from
 * one member name.
 */
#include "chatkit/views/KQRemarkImageView.h"

#include "chatkit/views/KQMemberProfile.h"

std::shared_ptr<KQRemarkImageView> KQRemarkImageView::initWithFrame(ui::CGRect frame) {
    return ui::makeView<KQRemarkImageView>(frame);
}

void KQRemarkImageView::initialize() {
    ui::UIView::initialize();
    const double w = frame().size.width, h = frame().size.height;
    // For a 60 x 60 frame e is 10: the picture starts at (5, 10) and measures 50 x 50, so it keeps
    // 5 free at each side and 10 above, and touches the bottom edge.
    const double e = h / 6;
    imageView = ui::UIImageView::initWithFrame(ui::CGRectMake(e / 2, e, w - e, h - e));
    imageView->setClipsToBounds(true);
    imageView->layer()->cornerRadius = 5;
    addSubview(imageView);

    const double iw = imageView->frame().size.width, ih = imageView->frame().size.height;
    // These are the picture's own coordinates, as the label becomes its subview and is clipped
    // with its rounded corners. A picture 60 high gets a caption from 40 to 60.
    remarkLabel = ui::UILabel::initWithFrame(ui::CGRectMake(0, ih - ih / 3, iw, ih / 3));
    remarkLabel->setAutoresizesSubviews(true);
    remarkLabel->setClipsToBounds(true);
    remarkLabel->setNumberOfLines(0);
    remarkLabel->setTextAlignment(ui::NSTextAlignmentCenter);
    remarkLabel->setFont(ui::UIFont::systemFontOfSize(10));
    remarkLabel->setTextColor(ui::UIColor::whiteColor());
    remarkLabel->setBackgroundColor(ui::UIColor::colorWithWhite(0.3, 0.5));
    imageView->addSubview(remarkLabel);
}

void KQRemarkImageView::setRemark(const std::string& remark) {
    remark_ = remark;
    showMemberCaption(*remarkLabel, remark);
    // This writes to the image view only. image_ keeps what setImage() last stored.
    showMemberPicture(imageView, remark, nullptr);
}

void KQRemarkImageView::setImage(std::shared_ptr<ui::UIImage> image) {
    image_ = std::move(image);
    imageView->setImage(image_);
}
