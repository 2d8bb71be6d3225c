#pragma once
// A member tile for member grids: the member's picture with a caption strip (nickname, else the
// member name) over its lower third. Main thread.
#include <memory>
#include <string>

#include "platform/ui/UIImageView.h"
#include "platform/ui/UILabel.h"

class KQRemarkImageView : public ui::UIView {
public:
    // Laid out for the frame: with e = height / 6 the picture sits at (e / 2, e) with size
    // (width - e) x (height - e), the caption fills its lower third.
    static std::shared_ptr<KQRemarkImageView> initWithFrame(ui::CGRect frame);
    void initialize() override;

    long index() const { return index_; }
    void setIndex(long index) { index_ = index; }
    bool editing() const { return editing_; }
    void setEditing(bool editing) { editing_ = editing; }
    const std::string& remark() const { return remark_; }
    // The member name: the caption and the picture follow the member's profile.
    void setRemark(const std::string& remark);
    const std::shared_ptr<ui::UIImage>& image() const { return image_; }
    void setImage(std::shared_ptr<ui::UIImage> image);

    std::shared_ptr<ui::UIImageView> imageView;
    std::shared_ptr<ui::UILabel> remarkLabel;

private:
    long index_ = 0;
    bool editing_ = false;
    std::string remark_;
    std::shared_ptr<ui::UIImage> image_;
};
