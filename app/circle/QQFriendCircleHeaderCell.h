#pragma once
// The feed's first row: the signed-in member's background wall across the row, his avatar
// (bordered, at the right above the wall's bottom edge) and his nickname beside it. A tap on
// the avatar calls `clickAvatar` with `userName` when a block is set. Laid out in code for the
// row height the feed gives (heightForWidth). Main thread.
#include <functional>
#include <memory>
#include <string>

#include "platform/ui/UIButton.h"
#include "platform/ui/UIImage.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UITableView.h"
#include "platform/ui/UITableViewCell.h"

class QQFriendCircleHeaderCell : public ui::UITableViewCell {
public:
    static constexpr const char* kReuse = "QQFriendCircleHeaderReuse";
    // The row's height on a screen of the width: with h = W × 0.75, h + (h / 24 × 5 − 34) + 10.
    static double heightForWidth(double width);

    using UITableViewCell::UITableViewCell;
    static std::shared_ptr<QQFriendCircleHeaderCell> cellWithTableView(const std::shared_ptr<ui::UITableView>& table);
    void initialize() override;

    void assignWithUserName(const std::string& userName, const std::string& nickName,
                            const std::shared_ptr<ui::UIImage>& userIcon, const std::shared_ptr<ui::UIImage>& bgWall);
    void avatarBtnClick();

    std::shared_ptr<ui::UIImageView> BGImageView;
    std::shared_ptr<ui::UILabel> nickLabel;
    std::shared_ptr<ui::UIButton> avatarBtn;
    std::string userName;
    std::function<void(const std::string&)> clickAvatar;
};
