#pragma once
// The post detail's rows and the timeline's header row. SelfDynamicCommentCell shows the post
// (avatar, nickname, text, photo tiles, time and the like, comment, delete and report buttons)
// at its SelfDynamicCommentCellFrame's rectangles; SelfDynamicCommentInfoCell one comment or
// reply on a grey back whose tap goes to the delegate; SelfDynamicHeaderCell the wall, avatar
// and nickname, whose taps hand back `userName`. Views are built once; a bind sets them all
// again. Every delegate method is optional. Main thread.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "circle/SelfDynamicCommentCellFrame.h"
#include "circle/SelfDynamicCommentInfoCellFrame.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UITableView.h"
#include "platform/ui/UITableViewCell.h"

class SelfDynamicCommentCell;
class SelfDynamicCommentInfoCell;

class SelfDyanamicCommentCellDelegate {
public:
    virtual ~SelfDyanamicCommentCellDelegate() = default;
    using Frame = std::shared_ptr<SelfDynamicCommentCellFrame>;
    virtual void SelfDynamicCommentCellCommentButtonClicked(const Frame&) {}
    virtual void SelfDynamicCommentCellGoodClicked(const Frame&, const std::shared_ptr<SelfDynamicCommentCell>&) {}
    virtual void SelfDynamicCommentCellDeleteClicked(const Frame&) {}
    virtual void SelfDynamicCommentCellImageClicked(const std::string&) {}
    virtual void SelfDynamicCommentCellReport(const Frame&) {}
};

class SelfDynamicCommentInfoCellDelegate {
public:
    virtual ~SelfDynamicCommentInfoCellDelegate() = default;
    virtual void SelfDynamicCommentInfoCellDeleteClicked(const std::shared_ptr<SelfDynamicCommentInfoCellFrame>&,
                                                         const std::shared_ptr<SelfDynamicCommentInfoCell>&) {}
};

class SelfDynamicHeaderCellDelegate {
public:
    virtual ~SelfDynamicHeaderCellDelegate() = default;
    virtual void SelfDynamicHeaderCellUserIconClicked(const std::optional<std::string>&) {}
    virtual void SelfDynamicHeaderCellUsernickNameClicked(const std::optional<std::string>&) {}
};

class SelfDynamicCommentCell : public ui::UITableViewCell {
public:
    using UITableViewCell::UITableViewCell;
    static std::shared_ptr<SelfDynamicCommentCell> cellWithTabelView(const std::shared_ptr<ui::UITableView>& table);
    void initialize() override;
    void setCellFrame(std::shared_ptr<SelfDynamicCommentCellFrame> frame);
    // The time text of a post (whole seconds since 1970 as text) in the device's time zone.
    static std::string handleTimeWithModel(const SelfDynamicModel& post);

    void goGood();
    void openComment();
    void deleteDynamic();
    void goReport();
    void showImage(const std::shared_ptr<ui::UIButton>& tile);

    std::shared_ptr<ui::UIView> IBG, images;
    std::shared_ptr<ui::UIImageView> userIcon;
    std::shared_ptr<ui::UILabel> userNick, text, time;
    std::shared_ptr<ui::UIButton> good, comment, dele, report;
    std::vector<std::string> imageAry;
    std::shared_ptr<SelfDynamicCommentCellFrame> cellFrame;
    std::weak_ptr<SelfDyanamicCommentCellDelegate> delegate;

private:
    void handleImageWithModel(const SelfDynamicCommentCellFrame& frame);
};

class SelfDynamicCommentInfoCell : public ui::UITableViewCell {
public:
    using UITableViewCell::UITableViewCell;
    static std::shared_ptr<SelfDynamicCommentInfoCell> cellWithTableView(const std::shared_ptr<ui::UITableView>& table);
    void initialize() override;
    void setCellFrame(std::shared_ptr<SelfDynamicCommentInfoCellFrame> frame);
    void deleteCom();

    std::shared_ptr<ui::UIView> back;
    std::shared_ptr<ui::UILabel> nick, flag, byNick, content;
    std::shared_ptr<SelfDynamicCommentInfoCellFrame> cellFrame;
    std::weak_ptr<SelfDynamicCommentInfoCellDelegate> delegate;
};

class SelfDynamicHeaderCell : public ui::UITableViewCell {
public:
    using UITableViewCell::UITableViewCell;
    static std::shared_ptr<SelfDynamicHeaderCell> cellWithTableView(const std::shared_ptr<ui::UITableView>& table);
    void initialize() override;
    void enterPersonelForIcon();
    void enterPersonelForNick();

    std::shared_ptr<ui::UIImageView> backgroundWall, usericon;
    std::shared_ptr<ui::UILabel> usernickname;
    std::optional<std::string> userName;  // set by the owner; handed back by the taps
    std::weak_ptr<SelfDynamicHeaderCellDelegate> delegate;
};
