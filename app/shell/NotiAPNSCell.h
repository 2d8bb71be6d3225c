#pragma once
// One notice as a card in the notice list (reuse identifier "NotiAPNSCell", no selection
// style): the time above the card; in the card the title, the kind icon, the read icon, the
// picture, the text, and for a notice with a link a line and the "详情链接" button. A tap on
// the card tells the delegate's info event, the link button its URL event. Main thread.
#include <memory>
#include <string>

#include "platform/ui/UIButton.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UITableView.h"
#include "platform/ui/UITableViewCell.h"
#include "shell/NotiAPNSCellFrame.h"

class NotiAPNSCellDelegate {
public:
    virtual ~NotiAPNSCellDelegate() = default;
    virtual void NotiAPNSCellShowInfoClicked(const std::shared_ptr<NotiAPNSCellFrame>&) {}
    virtual void NotiAPNSCellShowURLClicked(const std::shared_ptr<NotiAPNSCellFrame>&) {}
};

class NotiAPNSCell : public ui::UITableViewCell {
public:
    static constexpr const char* kReuseIdentifier = "NotiAPNSCell";
    using UITableViewCell::UITableViewCell;

    static std::shared_ptr<NotiAPNSCell> cellWithTabelView(const std::shared_ptr<ui::UITableView>& tableView);
    // The kind icon of ps_id 0-3; empty for any other.
    static std::string kindIcon(const std::optional<std::string>& ps_id);

    void initialize() override;
    const std::shared_ptr<NotiAPNSCellFrame>& cellFrame() const { return cellFrame_; }
    void setCellFrame(const std::shared_ptr<NotiAPNSCellFrame>& frame);
    std::weak_ptr<NotiAPNSCellDelegate> delegate;  // weak: the screen owns the table that owns the cell

    std::shared_ptr<ui::UILabel> time;
    std::shared_ptr<ui::UIView> background;
    std::shared_ptr<ui::UIImageView> image, type, isRead, line;
    std::shared_ptr<ui::UILabel> title, alert;
    std::shared_ptr<ui::UIButton> infoURL;

    void openInfo();
    void urlInfo();

private:
    std::shared_ptr<NotiAPNSCellFrame> cellFrame_;
};
