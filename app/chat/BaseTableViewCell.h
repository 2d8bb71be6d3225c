#pragma once
// The plain list cell of the chat screens: a 34-point picture at the left, the name after it,
// a 1-point separator along the bottom, and a long press over the whole cell reported to the
// delegate with the cell's row. Setting `username` fills the name and the picture from the
// profile cache (the nickname, else the user name; the cached picture, else the image the cell
// shows as placeholder). Main thread.
#include <memory>
#include <optional>
#include <string>

#include "platform/ui/NSIndexPath.h"
#include "platform/ui/UITableViewCell.h"

namespace ui {
class UIGestureRecognizer;
}

class BaseTableCellDelegate {
public:
    virtual ~BaseTableCellDelegate() = default;
    virtual void cellImageViewLongPressAtIndexPath(const ui::NSIndexPath& indexPath) = 0;
};

class BaseTableViewCell : public ui::UITableViewCell {
public:
    using ui::UITableViewCell::UITableViewCell;
    void initialize() override;
    void layoutSubviews() override;

    std::shared_ptr<BaseTableCellDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<BaseTableCellDelegate>& d) { delegate_ = d; }
    const std::optional<ui::NSIndexPath>& indexPath() const { return indexPath_; }
    void setIndexPath(std::optional<ui::NSIndexPath> indexPath) { indexPath_ = std::move(indexPath); }
    const std::shared_ptr<ui::UIView>& bottomLineView() const { return bottomLineView_; }
    const std::string& username() const { return username_; }
    void setUsername(const std::string& username);

    void headerLongPress(const std::shared_ptr<ui::UIGestureRecognizer>& recognizer);

private:
    std::weak_ptr<BaseTableCellDelegate> delegate_;
    std::optional<ui::NSIndexPath> indexPath_;
    std::shared_ptr<ui::UIView> bottomLineView_;
    std::string username_;
};
