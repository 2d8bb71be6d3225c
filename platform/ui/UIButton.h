#pragma once
// A button: title, title colour, image and background image per control state; a state with
// none set falls back to the normal state's. The title label and image view follow the
// current state. A picture larger than the content rect (beside the title) shrinks to fit
// it, keeping its aspect ratio; it grows to fit only when the button's content mode is
// aspect fit or aspect fill. A system button's title takes the tint. Main thread.
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/ui/UIControl.h"
#include "platform/ui/UIImage.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/UILabel.h"

namespace ui {

enum UIButtonType {
    UIButtonTypeCustom = 0,
    UIButtonTypeSystem,
    UIButtonTypeDetailDisclosure,
    UIButtonTypeInfoLight,
    UIButtonTypeInfoDark,
    UIButtonTypeContactAdd,
    UIButtonTypeRoundedRect = UIButtonTypeSystem,
};

class UIButton : public UIControl {
public:
    static std::shared_ptr<UIButton> buttonWithType(UIButtonType type);
    static std::shared_ptr<UIButton> initWithFrame(CGRect frame);
    explicit UIButton(UIButtonType type = UIButtonTypeCustom) : type_(type) {}
    void initialize() override;

    UIButtonType buttonType() const { return type_; }

    void setTitle(std::optional<std::string> title, unsigned state);
    std::optional<std::string> titleForState(unsigned state) const;
    std::optional<std::string> currentTitle() const { return titleForState(this->state()); }
    void setTitleColor(std::optional<UIColor> color, unsigned state);
    std::optional<UIColor> titleColorForState(unsigned state) const;
    UIColor currentTitleColor() const;
    void setImage(std::shared_ptr<UIImage> image, unsigned state);
    std::shared_ptr<UIImage> imageForState(unsigned state) const;
    std::shared_ptr<UIImage> currentImage() const { return imageForState(this->state()); }
    void setBackgroundImage(std::shared_ptr<UIImage> image, unsigned state);
    std::shared_ptr<UIImage> backgroundImageForState(unsigned state) const;
    std::shared_ptr<UIImage> currentBackgroundImage() const { return backgroundImageForState(this->state()); }

    const std::shared_ptr<UILabel>& titleLabel() const { return titleLabel_; }
    const std::shared_ptr<UIImageView>& imageView() const { return imageView_; }

    UIEdgeInsets contentEdgeInsets() const { return contentEdgeInsets_; }
    void setContentEdgeInsets(UIEdgeInsets insets) { contentEdgeInsets_ = insets; }
    UIEdgeInsets titleEdgeInsets() const { return titleEdgeInsets_; }
    void setTitleEdgeInsets(UIEdgeInsets insets) { titleEdgeInsets_ = insets; }
    UIEdgeInsets imageEdgeInsets() const { return imageEdgeInsets_; }
    void setImageEdgeInsets(UIEdgeInsets insets) { imageEdgeInsets_ = insets; }

    // Image then title side by side, plus the content insets.
    CGSize sizeThatFits(CGSize size) const override;
    void layoutSubviews() override;
    void tintColorDidChange() override;
    void didMoveToSuperview() override;

protected:
    void stateChanged() override { refresh(); }

private:
    template <class V>
    static std::optional<V> lookup(const std::map<unsigned, V>& table, unsigned state);
    // Sets (or with no value, clears) the state's entry, then shows the current state.
    template <class V>
    void store(std::map<unsigned, V>& table, unsigned state, std::optional<V> value);
    void refresh();
    // The current image's size in the content rect beside a title this wide.
    CGSize fittedImageSize(CGRect content, double titleWidth) const;

    UIButtonType type_;
    std::map<unsigned, std::string> titles_;
    std::map<unsigned, UIColor> titleColors_;
    std::map<unsigned, std::shared_ptr<UIImage>> images_;
    std::map<unsigned, std::shared_ptr<UIImage>> backgroundImages_;
    std::shared_ptr<UILabel> titleLabel_;
    std::shared_ptr<UIImageView> imageView_;
    UIEdgeInsets contentEdgeInsets_{}, titleEdgeInsets_{}, imageEdgeInsets_{};
};

}  // namespace ui
