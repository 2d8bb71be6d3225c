#pragma once
// The add-friend row: the list cell with an "add" tag at its right. Main thread.
#include <memory>

#include "chat/BaseTableViewCell.h"

namespace ui {
class UILabel;
}

class AddFriendCell : public BaseTableViewCell {
public:
    using BaseTableViewCell::BaseTableViewCell;
    void initialize() override;
    void layoutSubviews() override;

    const std::shared_ptr<ui::UILabel>& addLabel() const { return addLabel_; }

private:
    std::shared_ptr<ui::UILabel> addLabel_;
};
