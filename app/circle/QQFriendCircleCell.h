#pragma once
// The feed's row for one post: avatar and shown name, the text with its fold button, the photo
// grid, the place, the relative time, the delete, like, comment and complaint buttons, and the
// comments in a table of their own that does not scroll. Every rectangle comes from the
// post's frame object and every flag from the post, so binding a reused cell measures nothing;
// each bind sets every view again. User actions go to the delegate. Main thread.
#include <memory>
#include <string>
#include <vector>

#include "circle/QQCommentModel.h"
#include "circle/QQFriendCircleFrameModel.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UITableView.h"
#include "platform/ui/UITableViewCell.h"

class DatabaseManager;
class QQFriendCircleCell;

// Every method optional.
class QQFriendCircleCellDelegate {
public:
    using CircleCell = std::shared_ptr<QQFriendCircleCell>;
    virtual ~QQFriendCircleCellDelegate() = default;
    virtual void expendContentByCell(const CircleCell&) {}
    virtual void showLikeByCell(const CircleCell&) {}
    virtual void goToSelfDynamicWithCell(const CircleCell&) {}
    virtual void goToSelfDynamicWithMemberName(const std::string&) {}
    virtual void deleteDynamicByCell(const CircleCell&) {}
    virtual void didClickCommentByCell(const CircleCell&) {}
    virtual void didClickImageAtIndex(long, const std::vector<std::string>&) {}
    virtual void remindDeleteComment(const CircleCell&, long) {}
    virtual void commentWithCell(const CircleCell&, long) {}
    virtual void didClickComplaintByCell(const CircleCell&) {}
};

class QQFriendCircleCell : public ui::UITableViewCell,
                           public ui::UITableViewDataSource,
                           public ui::UITableViewDelegate {
public:
    static constexpr const char* kReuse = "QQFriendCircleReuse";
    static ui::UIColor linkBlue();
    static ui::UIColor likedColor();

    using UITableViewCell::UITableViewCell;
    static std::shared_ptr<QQFriendCircleCell> cellWithTableView(const std::shared_ptr<ui::UITableView>& table);
    void initialize() override;

    void setFrameModel(std::shared_ptr<QQFriendCircleFrameModel> frameModel);
    const std::shared_ptr<QQFriendCircleFrameModel>& frameModel() const { return frameModel_; }
    // Rebuilds the photo grid from the comma-separated names of the member's photos.
    void loadImages(const std::string& photos, const std::string& memberId);
    // Empties the photo grid.
    void removeTiles();

    // The remarks of shown names are read from it (set by the feed).
    std::shared_ptr<DatabaseManager> database;
    std::weak_ptr<QQFriendCircleCellDelegate> delegate;

    std::shared_ptr<ui::UIButton> avatarBtn, nickBtn, expendBtn, localBtn, deleteBtn, likeBtn, commentBtn, complaintBtn;
    std::shared_ptr<ui::UILabel> contentLabel, timeLabel;
    std::shared_ptr<ui::UIView> exhibitView;
    std::shared_ptr<ui::UITableView> commentView;
    // The photos' addresses in grid order.
    std::vector<std::string> images;

    void avatarBtnClick();
    void nickBtnClick();
    void expendBtnClick();
    void deleteBtnClick();
    void likeBtnClick();
    void commentBtnClick();
    void complaintBtnClick();
    void localBtnClick() {}  // the place is shown only
    void imageTapped(const std::shared_ptr<ui::UIButton>& tile);

    long tableViewNumberOfRowsInSection(const Table&, long) override;
    std::shared_ptr<ui::UITableViewCell> tableViewCellForRowAtIndexPath(const Table&, const ui::NSIndexPath&) override;
    std::optional<double> tableViewHeightForRowAtIndexPath(const Table&, const ui::NSIndexPath&) override;
    void tableViewDidSelectRowAtIndexPath(const Table&, const ui::NSIndexPath&) override;

    // The name shown for the post's author: the member name without a nickname, else the
    // cached non-empty remark, else the nickname.
    static std::string shownName(const QQFriendCircleModel& post, const std::shared_ptr<DatabaseManager>& database);

private:
    template <class F>
    void tell(F f);
    std::shared_ptr<QQFriendCircleFrameModel> frameModel_;
};
