#pragma once
// A row of the nearby list, built in code (reuse identifier "NearbyUserCell"): avatar, name,
// sex icon and distance placed at its frame object's rectangles. Main thread.
#include <memory>

#include "phone/NearbyUserModel.h"
#include "platform/ui/UITableView.h"
#include "platform/ui/UITableViewCell.h"

namespace ui {
class UIImageView;
class UILabel;
}  // namespace ui

class NearbyUserCell : public ui::UITableViewCell {
public:
    static constexpr const char* kReuseIdentifier = "NearbyUserCell";
    using UITableViewCell::UITableViewCell;

    static std::shared_ptr<NearbyUserCell> cellWithTabelView(const std::shared_ptr<ui::UITableView>& table);

    void initialize() override;
    void setCellFrame(std::shared_ptr<NearbyUserCellFrame> frame);
    const std::shared_ptr<NearbyUserCellFrame>& cellFrame() const { return cellFrame_; }

    std::shared_ptr<ui::UIImageView> icon;
    std::shared_ptr<ui::UILabel> nick;
    std::shared_ptr<ui::UIImageView> sex;
    std::shared_ptr<ui::UILabel> dist;

private:
    std::shared_ptr<NearbyUserCellFrame> cellFrame_;
};
