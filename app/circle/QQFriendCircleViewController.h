#pragma once
// "朋友圈": the signed-in member's friend circle. A header row (wall, avatar, nickname), then
// the posts twenty a page in the server's order: pull to refresh (page 1), push up for the next
// page; expand texts, like and unlike, comment and reply through an input bar riding on the
// keyboard, delete own comments and posts, report a post, open a member's timeline, a post's
// photos or the publisher. The first page is kept in "FriendCircle.data" (Documents) with the
// member it belongs to, shown at once on the next visit of that member; sign-out removes it.
// The app server is reached through the session's friend-circle client. Main thread.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/BaseViewController.h"
#include "circle/QQCommentModel.h"
#include "circle/QQFriendCircleCell.h"
#include "circle/QQFriendCircleFrameModel.h"
#include "platform/NotificationCenter.h"
#include "platform/Value.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UIImage.h"
#include "platform/ui/UITableView.h"
#include "platform/ui/packages/GrowingTextView.h"
#include "platform/ui/packages/RefreshFooter.h"
#include "platform/ui/packages/RefreshHeader.h"

class AppSession;

class QQFriendCircleViewController : public BaseViewController,
                                     public QQFriendCircleCellDelegate,
                                     public ui::UITableViewDataSource,
                                     public ui::UITableViewDelegate,
                                     public ui::UITextViewDelegate {
public:
    static constexpr const char* kCacheName = "FriendCircle.data";
    static constexpr const char* kNoReplyHint = "网络连接超时，请检查网络";

    explicit QQFriendCircleViewController(std::shared_ptr<AppSession> session);

    // Set by the opener before the screen shows.
    std::string userName;
    std::string nickName;
    std::shared_ptr<ui::UIImage> userIcon;
    std::shared_ptr<ui::UIImage> bgWall;

    std::vector<std::shared_ptr<QQFriendCircleFrameModel>> dataSource;
    unsigned long numberOfPage = 0;
    std::optional<ui::NSIndexPath> nowIndexPath;

    // The cache file, and its removal (sign-out).
    static std::string cachePath();
    static void removeCache();
    // The cached first page of `member` (the post objects), nullopt when there is none for him.
    static std::optional<platform::Value> readCache(const std::string& member);
    static bool writeCache(const std::string& member, const platform::Value& posts);

    // The comment being written: made on first use, dropped after a send succeeds.
    const std::shared_ptr<QQCommentModel>& commentModel();
    const std::shared_ptr<ui::UITableView>& tableView();
    const std::shared_ptr<ui::UIView>& publishComment();
    const std::shared_ptr<ui::GrowingTextView>& QQInputView();
    const std::shared_ptr<ui::UIButton>& sendBtn();
    const std::shared_ptr<ui::RefreshHeader>& header() const { return header_; }
    const std::shared_ptr<ui::RefreshFooter>& footer() const { return footer_; }

    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

    void getData();
    void loadMore();
    void getDataComplete();
    void rightBtnClick();
    void sendBtnClick();
    void reloadRowWithIndexPath(const ui::NSIndexPath& indexPath);
    void deleteRowWithIndexPath(const ui::NSIndexPath& indexPath);
    void keyboardWillChangeFrame(const platform::Value& info);

    // ---- the cells' delegate
    void expendContentByCell(const CircleCell& cell) override;
    void showLikeByCell(const CircleCell& cell) override;
    void goToSelfDynamicWithCell(const CircleCell& cell) override;
    void goToSelfDynamicWithMemberName(const std::string& name) override;
    void deleteDynamicByCell(const CircleCell& cell) override;
    void didClickCommentByCell(const CircleCell& cell) override;
    void didClickImageAtIndex(long index, const std::vector<std::string>& images) override;
    void remindDeleteComment(const CircleCell& cell, long index) override;
    void commentWithCell(const CircleCell& cell, long index) override;
    void didClickComplaintByCell(const CircleCell& cell) override;

    // ---- the table
    long tableViewNumberOfRowsInSection(const Table&, long) override;
    std::shared_ptr<ui::UITableViewCell> tableViewCellForRowAtIndexPath(const Table&, const ui::NSIndexPath&) override;
    std::optional<double> tableViewHeightForRowAtIndexPath(const Table&, const ui::NSIndexPath&) override;
    void scrollViewWillBeginDragging(const std::shared_ptr<ui::UIScrollView>& scroll) override;
    void textViewDidChange(const std::shared_ptr<ui::UITextView>& textView) override;

private:
    // The post a cell shows (its row and frame object), when it is still in the table.
    std::optional<ui::NSIndexPath> rowOf(const CircleCell& cell) const;
    void replacePost(const ui::NSIndexPath& indexPath, const std::shared_ptr<QQFriendCircleModel>& post);
    void appendPosts(const platform::Value& posts);
    void startWriting(const ui::NSIndexPath& indexPath, const std::string& placeholder);
    void hideInputBar();
    void placeFooter();
    void push(const std::shared_ptr<ui::UIViewController>& screen);

    std::shared_ptr<AppSession> session_;
    std::shared_ptr<QQCommentModel> commentModel_;
    std::shared_ptr<ui::UITableView> tableView_;
    std::shared_ptr<ui::UIView> publishComment_;
    std::shared_ptr<ui::GrowingTextView> inputView_;
    std::shared_ptr<ui::UIButton> sendBtn_;
    std::shared_ptr<ui::RefreshHeader> header_;
    std::shared_ptr<ui::RefreshFooter> footer_;
    platform::NotificationCenter::ObserverToken keyboardObserver_ = 0;
    bool sending_ = false;
};
