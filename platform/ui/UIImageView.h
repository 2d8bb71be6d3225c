#pragma once
// An image view: image and highlighted image; made with an image it takes the image's size.
// Interaction is off. Main thread.
#include <memory>

#include "platform/ui/UIImage.h"
#include "platform/ui/UIView.h"

namespace ui {

class UIImageView : public UIView {
public:
    static std::shared_ptr<UIImageView> initWithFrame(CGRect frame);
    static std::shared_ptr<UIImageView> initWithImage(std::shared_ptr<UIImage> image);
    UIImageView();

    const std::shared_ptr<UIImage>& image() const { return image_; }
    void setImage(std::shared_ptr<UIImage> image) {
        image_ = std::move(image);
        setNeedsDisplay();
    }
    const std::shared_ptr<UIImage>& highlightedImage() const { return highlightedImage_; }
    void setHighlightedImage(std::shared_ptr<UIImage> image) { highlightedImage_ = std::move(image); }
    bool isHighlighted() const { return highlighted_; }
    void setHighlighted(bool highlighted) { highlighted_ = highlighted; }
    // What shows: the highlighted image when highlighted and set.
    std::shared_ptr<UIImage> displayedImage() const;

    CGSize sizeThatFits(CGSize size) const override;

private:
    std::shared_ptr<UIImage> image_;
    std::shared_ptr<UIImage> highlightedImage_;
    bool highlighted_ = false;
};

}  // namespace ui
