#pragma once
// A row of the apply list: the applicant's picture, a title, the request text and the accept
// and refuse buttons, which report the cell's row to the delegate. Main thread.
#include <memory>
#include <optional>
#include <string>

#include "platform/ui/NSIndexPath.h"
#include "platform/ui/UITableViewCell.h"

namespace ui {
class UIButton;
class UIImageView;
class UILabel;
}  // namespace ui

class ApplyFriendCellDelegate {
public:
    virtual ~ApplyFriendCellDelegate() = default;
    virtual void applyCellAddFriendAtIndexPath(const ui::NSIndexPath& indexPath) = 0;
    virtual void applyCellRefuseFriendAtIndexPath(const ui::NSIndexPath& indexPath) = 0;
};

class ApplyFriendCell : public ui::UITableViewCell {
public:
    using ui::UITableViewCell::UITableViewCell;
    void initialize() override;
    void layoutSubviews() override;

    // The row's height for a request text: 60, or the text's height (system 14, wrapped by
    // characters within 140 points) plus 40 when that is above 20.
    static double heightWithContent(const std::optional<std::string>& content);

    std::weak_ptr<ApplyFriendCellDelegate> delegate;  // the screen owns its cells
    std::optional<ui::NSIndexPath> indexPath;
    const std::shared_ptr<ui::UIImageView>& headerImageView() const { return headerImageView_; }
    const std::shared_ptr<ui::UILabel>& titleLabel() const { return titleLabel_; }
    const std::shared_ptr<ui::UILabel>& contentLabel() const { return contentLabel_; }
    const std::shared_ptr<ui::UIButton>& addButton() const { return addButton_; }
    const std::shared_ptr<ui::UIButton>& refuseButton() const { return refuseButton_; }
    const std::shared_ptr<ui::UIView>& bottomLineView() const { return bottomLineView_; }

    void addFriendAction();
    void refuseFriendAction();

private:
    std::shared_ptr<ui::UIImageView> headerImageView_;
    std::shared_ptr<ui::UILabel> titleLabel_;
    std::shared_ptr<ui::UILabel> contentLabel_;
    std::shared_ptr<ui::UIButton> addButton_;
    std::shared_ptr<ui::UIButton> refuseButton_;
    std::shared_ptr<ui::UIView> bottomLineView_;
};
