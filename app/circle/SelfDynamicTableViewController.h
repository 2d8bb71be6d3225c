#pragma once
// "个人动态": one member's personal timeline. A header row with his wall, avatar and display
// name (the own page reads them from the app database, another member's page from the member
// corner), then his posts, ten a page, drawn as a time line whose day column stands on the
// first post of each run of same-day neighbours (the day in the device's time zone). Every
// appearance reads the header and the first page again and puts a fresh pull-up footer in
// place; a reply that is not "ok" to a next page ends paging until the next appearance, and a
// next page that got no reply frees the footer and is asked again by the next pull.
// A text tap opens the post's detail with the timeline's own comment rows of that post (rows
// the detail adds or removes stay here); "DeleteCell" from the detail drops that row and the
// neighbours are redrawn with their new kinds. A photo tap on a day-of-one-post row shows it
// on a black overlay over everything; a tap hides it. Main thread.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/BaseViewController.h"
#include "circle/SelfDynamicCells.h"
#include "circle/SelfDynamicDetailCells.h"
#include "circle/SelfDynamicFrames.h"
#include "circle/SelfDynamicInformationViewController.h"
#include "platform/NotificationCenter.h"
#include "platform/Value.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/UITableView.h"

namespace ui {
class RefreshFooter;
}
class AppSession;

class SelfDynamicTableViewController : public BaseViewController,
                                       public ui::UITableViewDataSource,
                                       public ui::UITableViewDelegate,
                                       public SelfDynamicInfoCellDelegate,
                                       public SelfDynamicHeaderCellDelegate,
                                       public SelfDynamicInfoTopCellDelegate,
                                       public SelfDynamicCentreCellDelegate,
                                       public SelfDynamicBottomCellDelegate {
public:
    // The four row kinds, by whether the neighbours fall on the same day.
    enum class RowKind { Info, Top, Centre, Bottom };

    explicit SelfDynamicTableViewController(std::shared_ptr<AppSession> session);
    ~SelfDynamicTableViewController() override;

    // The member shown; set before the push.
    void setUserName(std::string name) { userName = std::move(name); }
    std::string userName;

    // One frame of each kind per post, in the server's order; the entries at one index share
    // the post's record.
    std::vector<std::shared_ptr<SelfDynamicCellFrame>> modelArray;
    std::vector<std::shared_ptr<SelfDynamicTopCellFrame>> topModelArray;
    std::vector<std::shared_ptr<SelfDynamicCentreCellFrame>> centreModelArray;
    std::vector<std::shared_ptr<SelfDynamicBottomCellFrame>> bottomModelArray;
    // The comment rows of the loaded posts by friend_id; the detail gets (and changes) its
    // post's list.
    std::map<std::string, std::shared_ptr<SelfDynamicCommentRows>> commentRows;

    // The four frames a page makes of one post, sharing its record.
    struct PostFrames {
        std::shared_ptr<SelfDynamicCellFrame> info;
        std::shared_ptr<SelfDynamicTopCellFrame> top;
        std::shared_ptr<SelfDynamicCentreCellFrame> centre;
        std::shared_ptr<SelfDynamicBottomCellFrame> bottom;
    };
    static PostFrames framesOf(const std::shared_ptr<SelfDynamicModel>& post);

    std::string userIcon, userNick, userBGW;
    long numberOfPage = 1;

    const std::shared_ptr<ui::UITableView>& tableView() const { return tableView_; }
    const std::shared_ptr<ui::RefreshFooter>& footer() const { return footer_; }
    const std::shared_ptr<ui::UIView>& iconChangeBigBackView() const { return bigBack_; }
    const std::shared_ptr<ui::UIImageView>& iconChangeBigImage() const { return bigImage_; }

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;

    // The day of a time (whole seconds since 1970 as text), "yyyy-MM-dd" in the device's zone.
    static std::string retunTime(const std::string& time);
    RowKind rowKind(long row) const;
    // Whether a buddy with a follow state is this member (by messaging name or member name).
    bool didBuddyExist(const std::string& name) const;
    void pushToAccountInfomation();
    void hiden();
    void deleteCell(const platform::Notification& note);

    void loadAccountBGWAndIcon();
    void loadNetData();
    void loadBGNetData();
    void loadInternetData();
    void addRefresh();
    void loadMore();
    void getDataComplete();
    void noMore();

    // ---- the table
    std::optional<long> numberOfSectionsInTableView(const Table&) override { return 2; }
    long tableViewNumberOfRowsInSection(const Table&, long section) override;
    std::shared_ptr<ui::UITableViewCell> tableViewCellForRowAtIndexPath(const Table&, const ui::NSIndexPath&) override;
    std::optional<double> tableViewHeightForRowAtIndexPath(const Table&, const ui::NSIndexPath&) override;

    // ---- the cells
    void SelfDynamicHeaderCellUserIconClicked(const std::optional<std::string>&) override;
    void SelfDynamicHeaderCellUsernickNameClicked(const std::optional<std::string>&) override;
    void SelfDynamicInfoCellTextClicked(const std::shared_ptr<SelfDynamicCellFrame>& frame,
                                        const std::shared_ptr<SelfDynamicInfoCell>& cell) override;
    void SelfDynamicInfoTopCellTextClicked(const std::shared_ptr<SelfDynamicTopCellFrame>& frame,
                                           const std::shared_ptr<SelfDynamicInfoTopCell>& cell) override;
    void SelfDynamicCentreCellTextClicked(const std::shared_ptr<SelfDynamicCentreCellFrame>& frame,
                                          const std::shared_ptr<SelfDynamicCentreCell>& cell) override;
    void SelfDynamicBottomCellTextClicked(const std::shared_ptr<SelfDynamicBottomCellFrame>& frame,
                                          const std::shared_ptr<SelfDynamicBottomCell>& cell) override;
    void SelfDynamicInfoCellInfoImageClicked(const std::string& url) override;

private:
    // Appends the posts of a page (their comment rows first) to the four arrays.
    void appendPosts(const platform::Value& posts);
    void openDetail(const std::shared_ptr<SelfDynamicModel>& post, const std::shared_ptr<ui::UITableViewCell>& cell);
    void placeFooter();
    void reload();

    std::shared_ptr<AppSession> session_;
    std::shared_ptr<ui::UITableView> tableView_;
    std::shared_ptr<ui::RefreshFooter> footer_;
    std::shared_ptr<ui::UIView> bigBack_;
    std::shared_ptr<ui::UIImageView> bigImage_;
    std::optional<platform::NotificationCenter::ObserverToken> deleteObserver_;
    // Bumped at each first-page request, so a late reply to an older one is dropped.
    unsigned long generation_ = 0;
    // The day key of each post (retunTime of its time), read once per post.
    std::vector<std::string> days_;
    // The post last handed to a detail and the row it was handed with.
    long handedRow_ = -1;
    std::string handedPost_;
};
