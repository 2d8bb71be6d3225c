#pragma once
// A square avatar picture with a circular number badge at its top right corner (it may stick
// out: the view does not clip). The badge shows 1-99, "N+" from 100, and is hidden at 0 or
// below. Its look comes from class-wide appearance values. Main thread.
#include <memory>

#include "platform/ui/NSLayoutConstraint.h"
#include "platform/ui/UIAppearance.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/UILabel.h"

class VelkImageView : public ui::UIView {
public:
    static std::shared_ptr<VelkImageView> init();
    static std::shared_ptr<VelkImageView> initWithFrame(ui::CGRect frame);
    void initialize() override;

    // The class-wide values; the first call sets the defaults.
    static ui::UIAppearance<VelkImageView>& appearance();

    const std::shared_ptr<ui::UIImage>& image() const { return image_; }
    void setImage(std::shared_ptr<ui::UIImage> image);
    long badge() const { return badge_; }
    void setBadge(long badge);
    bool showBadge() const { return showBadge_; }
    void setShowBadge(bool show);
    double badgeSize() const { return badgeSize_; }
    void setBadgeSize(double size);
    double imageCornerRadius() const { return imageCornerRadius_; }
    void setImageCornerRadius(double radius);
    const ui::UIFont& badgeFont() const { return badgeFont_; }
    void setBadgeFont(ui::UIFont font);
    const ui::UIColor& badgeTextColor() const { return badgeTextColor_; }
    void setBadgeTextColor(ui::UIColor color);
    // (spelled so)
    const ui::UIColor& badgeBackgroudColor() const { return badgeBackgroudColor_; }
    void setBadgeBackgroudColor(ui::UIColor color);

    std::shared_ptr<ui::UIImageView> imageView;
    std::shared_ptr<ui::UILabel> badgeView;
    std::shared_ptr<ui::NSLayoutConstraint> badgeWidthConstraint;

private:
    void setupSubviews();

    std::shared_ptr<ui::UIImage> image_;
    long badge_ = 0;
    bool showBadge_ = false;
    double badgeSize_ = 0, imageCornerRadius_ = 0;
    ui::UIFont badgeFont_ = ui::UIFont::boldSystemFontOfSize(10);
    ui::UIColor badgeTextColor_ = ui::UIColor::whiteColor();
    ui::UIColor badgeBackgroudColor_ = ui::UIColor::redColor();
};
