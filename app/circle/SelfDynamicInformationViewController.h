#pragma once
// "动态详情": one post of a personal timeline with its comment rows. The member likes and
// unlikes it, comments and replies through the bar at the bottom, deletes his own comments and
// his own post, reports the post and views a photo on a black full-screen viewer. Every change
// goes to the app server through the session's friend-circle client and shows only once the
// server said "ok"; an accepted like also updates the post's record (shared with the opener), so
// a rebound row or a later appearance shows it. Rows added or removed change `commentArray`, the opener's own list; a
// deleted post is announced by "DeleteCell" ({"Key": indexPath}) before the screen pops. The
// viewer and the keyboard observers go with the screen. Main thread.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/BaseViewController.h"
#include "circle/SelfDynamicCommentCellFrame.h"
#include "circle/SelfDynamicCommentInfoCellFrame.h"
#include "circle/SelfDynamicDetailCells.h"
#include "circle/SelfDynamicInputView.h"
#include "platform/NotificationCenter.h"
#include "platform/Value.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/UITableView.h"

class AppSession;

using SelfDynamicCommentRows = std::vector<std::shared_ptr<SelfDynamicCommentInfoCellFrame>>;

class SelfDynamicInformationViewController : public BaseViewController,
                                             public ui::UITableViewDataSource,
                                             public ui::UITableViewDelegate,
                                             public SelfDynamicInputViewDelegate,
                                             public SelfDyanamicCommentCellDelegate,
                                             public SelfDynamicCommentInfoCellDelegate {
public:
    static constexpr const char* kDeleteCell = "DeleteCell";

    explicit SelfDynamicInformationViewController(std::shared_ptr<AppSession> session);

    // The comment rows of a post object of the server: one per element of its "comment"
    // list, in order.
    static std::shared_ptr<SelfDynamicCommentRows> commentRowsOf(const platform::Value& post);
    // The personal timeline's way in: the post's frame from its record, the timeline's own
    // rows of that post (changed in place here), the tab bar hidden while it shows, pushed.
    static std::shared_ptr<SelfDynamicInformationViewController> pushFromTimeline(
        const std::shared_ptr<AppSession>& session, const std::shared_ptr<ui::UINavigationController>& nav,
        const std::shared_ptr<SelfDynamicModel>& post, const std::shared_ptr<SelfDynamicCommentRows>& rows,
        const std::string& userNick, ui::NSIndexPath indexPath);
    ~SelfDynamicInformationViewController() override;

    // Set by the opener before the push.
    std::string userNick;
    std::shared_ptr<SelfDynamicCommentCellFrame> cellFrame;
    ui::NSIndexPath indexPath{};
    std::shared_ptr<SelfDynamicCommentRows> commentArray = std::make_shared<SelfDynamicCommentRows>();

    long isLike = 0;
    bool isComment = true;
    std::shared_ptr<SelfDynamicCommentInfoCellFrame> pubCommentCellFrame;
    ui::CGRect keyboardFrame{};

    const std::shared_ptr<ui::UITableView>& tableView() const { return tableView_; }
    const std::shared_ptr<SelfDynamicInputView>& inputView() const { return inputView_; }
    const std::shared_ptr<ui::UIView>& iconChangeBigBackView() const { return bigBack_; }
    const std::shared_ptr<ui::UIImageView>& iconChangeBigImage() const { return bigImage_; }

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;

    void deleteDynamic(const std::shared_ptr<SelfDynamicCommentCellFrame>& frame);
    void likeDynamic(const std::shared_ptr<SelfDynamicCommentCellFrame>& frame,
                     const std::shared_ptr<SelfDynamicCommentCell>& cell);
    // {"key": "add" | "sub", "what": the like button}: the button's count and picture move.
    void reloadLikeButtonUserInterfaceWith(const std::string& key, const std::shared_ptr<ui::UIButton>& button);
    void commentDynamic(const std::string& text);
    void reply(const std::string& text, const std::shared_ptr<SelfDynamicCommentInfoCellFrame>& row);
    void deleteCommentOrReply(const std::shared_ptr<SelfDynamicCommentInfoCellFrame>& row, long index);
    void keyboardWasShown(const platform::Value& info);
    void keyboardWillBeHidden();
    void hideKeyBoard();
    void hiden();

    // ---- the table
    std::optional<long> numberOfSectionsInTableView(const Table&) override { return 2; }
    long tableViewNumberOfRowsInSection(const Table&, long section) override;
    std::shared_ptr<ui::UITableViewCell> tableViewCellForRowAtIndexPath(const Table&, const ui::NSIndexPath&) override;
    std::optional<double> tableViewHeightForRowAtIndexPath(const Table&, const ui::NSIndexPath&) override;

    // ---- the bar and the cells
    void SelfDynamicInputViewSendClicked(const std::shared_ptr<ZTextView>& textView) override;
    void SelfDynamicInputViewTextBeginChenge(const std::shared_ptr<ZTextView>& textView) override;
    void SelfDynamicCommentCellCommentButtonClicked(const Frame&) override;
    void SelfDynamicCommentCellGoodClicked(const Frame& frame, const std::shared_ptr<SelfDynamicCommentCell>& cell) override;
    void SelfDynamicCommentCellDeleteClicked(const Frame& frame) override;
    void SelfDynamicCommentCellImageClicked(const std::string& url) override;
    void SelfDynamicCommentCellReport(const Frame& frame) override;
    void SelfDynamicCommentInfoCellDeleteClicked(const std::shared_ptr<SelfDynamicCommentInfoCellFrame>& row,
                                                 const std::shared_ptr<SelfDynamicCommentInfoCell>& cell) override;

private:
    // The view's width and its height above the keyboard.
    ui::CGSize barArea();
    void addRow(platform::Value record, const std::optional<std::string>& id);
    void showTimedHint(const std::string& text);

    std::shared_ptr<AppSession> session_;
    std::shared_ptr<ui::UITableView> tableView_;
    std::shared_ptr<SelfDynamicInputView> inputView_;
    std::shared_ptr<ui::UIView> bigBack_;
    std::shared_ptr<ui::UIImageView> bigImage_;
    std::vector<platform::NotificationCenter::ObserverToken> observers_;
};
