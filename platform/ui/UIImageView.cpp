/*
 * Keeps the pictures of an image view and picks the one to show, while the fitting size comes from
 * the plain image alone.
 */
#include "platform/ui/UIImageView.h"

namespace ui {

std::shared_ptr<UIImageView> UIImageView::initWithFrame(CGRect frame) { return makeView<UIImageView>(frame); }

std::shared_ptr<UIImageView> UIImageView::initWithImage(std::shared_ptr<UIImage> image) {
    const CGSize size = image ? image->size() : CGSizeZero;
    auto view = makeView<UIImageView>({CGPointZero, size});
    view->setImage(std::move(image));
    return view;
}

void UIImageView::setImage(std::shared_ptr<UIImage> image) {
    const auto sizeOf = [](const std::shared_ptr<UIImage>& i) { return i ? i->size() : CGSize{}; };
    // Compared before the move below empties the argument. No image counts as zero size, so going
    // from none to a 20x10 picture resizes, while swapping two 20x10 pictures only redraws.
    const bool resized = sizeOf(image) != sizeOf(image_);
    image_ = std::move(image);
    setNeedsDisplay();
    if (resized) invalidateIntrinsicContentSize();
}

UIImageView::UIImageView() {
    setUserInteractionEnabled(false);
    setOpaque(false);
}

std::shared_ptr<UIImage> UIImageView::displayedImage() const {
    return highlighted_ && highlightedImage_ ? highlightedImage_ : image_;
}

CGSize UIImageView::sizeThatFits(CGSize) const { return image_ ? image_->size() : CGSizeZero; }

}  // namespace ui

namespace ui {

void UIImageView::startAnimating() {
    // Decided at the moment of the call: frames set later do not start the animation until this is
    // called again.
    animating_ = !animationImages_.empty() || (image_ && !image_->images().empty());
}

}  // namespace ui
