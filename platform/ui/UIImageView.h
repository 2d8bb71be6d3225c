#pragma once
// An image view: image and highlighted image; made with an image it takes the image's size.
// It plays animation frames (animationImages over animationDuration, or the frames of an
// animated image) while animating; the state is kept, the frames are not drawn in turn.
// Interaction is off. Main thread.
#include <memory>
#include <vector>

#include "platform/ui/UIImage.h"
#include "platform/ui/UIView.h"

namespace ui {

class UIImageView : public UIView {
public:
    static std::shared_ptr<UIImageView> initWithFrame(CGRect frame);
    static std::shared_ptr<UIImageView> initWithImage(std::shared_ptr<UIImage> image);
    UIImageView();

    const std::shared_ptr<UIImage>& image() const { return image_; }
    // A picture of another size lays out again the views whose constraints fit it.
    void setImage(std::shared_ptr<UIImage> image);
    const std::shared_ptr<UIImage>& highlightedImage() const { return highlightedImage_; }
    void setHighlightedImage(std::shared_ptr<UIImage> image) { highlightedImage_ = std::move(image); }
    bool isHighlighted() const { return highlighted_; }
    void setHighlighted(bool highlighted) { highlighted_ = highlighted; }
    // What shows: the highlighted image when highlighted and set.
    std::shared_ptr<UIImage> displayedImage() const;

    const std::vector<std::shared_ptr<UIImage>>& animationImages() const { return animationImages_; }
    void setAnimationImages(std::vector<std::shared_ptr<UIImage>> images) { animationImages_ = std::move(images); }
    double animationDuration() const { return animationDuration_; }
    void setAnimationDuration(double seconds) { animationDuration_ = seconds; }
    int animationRepeatCount() const { return animationRepeatCount_; }
    void setAnimationRepeatCount(int count) { animationRepeatCount_ = count; }
    // Animates only with frames to play (animation images, or an animated image).
    void startAnimating();
    void stopAnimating() { animating_ = false; }
    bool isAnimating() const { return animating_; }

    CGSize sizeThatFits(CGSize size) const override;

private:
    std::vector<std::shared_ptr<UIImage>> animationImages_;
    double animationDuration_ = 0;
    int animationRepeatCount_ = 0;
    bool animating_ = false;
    std::shared_ptr<UIImage> image_;
    std::shared_ptr<UIImage> highlightedImage_;
    bool highlighted_ = false;
};

}  // namespace ui
