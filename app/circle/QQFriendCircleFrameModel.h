#pragma once
// The layout of one feed row, computed once when the post is set: every element's rectangle
// in the cell, the cell's height, and each shown comment's label rectangle and row height
// (written into the comment records). W is the main screen's width, read at each set. The
// feed makes a new frame object whenever a post changes instead of updating one. Comment rows
// are measured with the names they show: with the app database, a member's remark over his
// nickname (QQCommentCell's rule), so a longer remark is not cut off. Main thread.
#include <memory>
#include <string>
#include <vector>

#include "circle/QQFriendCircleModel.h"
#include "platform/ui/CGGeometry.h"

class DatabaseManager;

class QQFriendCircleFrameModel {
public:
    // `names`: the database the rows' shown names come from (none: nicknames only).
    static std::shared_ptr<QQFriendCircleFrameModel> frameWithFriendCircle(
        std::shared_ptr<QQFriendCircleModel> post, std::shared_ptr<DatabaseManager> names = nullptr);

    void setFriendCircle(std::shared_ptr<QQFriendCircleModel> post);
    const std::shared_ptr<QQFriendCircleModel>& friendCircle() const { return friendCircle_; }
    // The comments shown, the post's own records in order.
    const std::vector<std::shared_ptr<QQCommentModel>>& commentDataSource() const { return commentDataSource_; }

    ui::CGRect avatarFrame() const { return avatarFrame_; }
    ui::CGRect nickFrame() const { return nickFrame_; }
    ui::CGRect contentFrame() const { return contentFrame_; }
    ui::CGRect expendFrame() const { return expendFrame_; }
    ui::CGRect exhibitFrame() const { return exhibitFrame_; }
    ui::CGRect localFrame() const { return localFrame_; }
    ui::CGRect timeFrame() const { return timeFrame_; }
    ui::CGRect deleteFrame() const { return deleteFrame_; }
    ui::CGRect likeFrame() const { return likeFrame_; }
    ui::CGRect commentFrame() const { return commentFrame_; }
    ui::CGRect complaintFrame() const { return complaintFrame_; }
    ui::CGRect commentViewFrame() const { return commentViewFrame_; }
    double cellHeight() const { return cellHeight_; }

    // The side of one square photo tile in a grid of the given width, and the height a row of
    // tiles reserves.
    static double tileSide(double gridWidth) { return (gridWidth - 20) / 3; }
    static double tileRowHeight(double gridWidth) { return tileSide(gridWidth) + 7; }
    // The text a comment row is measured with ("%@回复%@：%@" or "%@：%@"), its names as the
    // row shows them.
    static std::string measuredCommentText(const QQCommentModel& comment,
                                           const std::shared_ptr<DatabaseManager>& names = nullptr);

private:
    std::shared_ptr<DatabaseManager> names_;
    std::shared_ptr<QQFriendCircleModel> friendCircle_;
    std::vector<std::shared_ptr<QQCommentModel>> commentDataSource_;
    ui::CGRect avatarFrame_{}, nickFrame_{}, contentFrame_{}, expendFrame_{}, exhibitFrame_{}, localFrame_{},
        timeFrame_{}, deleteFrame_{}, likeFrame_{}, commentFrame_{}, complaintFrame_{}, commentViewFrame_{};
    double cellHeight_ = 0;
};
