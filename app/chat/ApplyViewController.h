#pragma once
// The apply list: the signed-in member's pending friend requests and applications to join his
// groups, one process-wide screen. Arriving applications are checked against who may send
// them and recorded (in memory at the top, and in the member's store); a rebuild lists the
// stored records completed with the applicants' profiles in the order the replies arrive.
// Accepting and refusing run the messaging client's waiting calls off the main thread and come
// back to it; an entry being answered takes no second answer. Main thread.
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "chat/ApplyEntity.h"
#include "chat/ApplyFriendCell.h"
#include "platform/Value.h"
#include "platform/ui/UITableViewController.h"

class AppSession;

class ApplyViewController : public ui::UITableViewController, public ApplyFriendCellDelegate {
public:
    ApplyViewController();
    static std::shared_ptr<ApplyViewController> shareController();

    // The signed-in member's session (sign-in hands it over; null at sign-out).
    void setSession(std::shared_ptr<AppSession> session) { session_ = std::move(session); }

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;

    const std::vector<std::shared_ptr<ApplyEntity>>& dataSource() const { return dataSource_; }
    // Records an application ("username", "applyStyle", "applyMessage", "groupId",
    // "groupname"); one that fails the sender checks is dropped. False when dropped.
    bool addNewApply(const platform::Value& dictionary);
    void loadDataSourceFromLocalDB();
    void clear();
    void backAction();
    void back();

    void applyCellAddFriendAtIndexPath(const ui::NSIndexPath& indexPath) override;
    void applyCellRefuseFriendAtIndexPath(const ui::NSIndexPath& indexPath) override;

    // The messaging name every answer to the entry goes to: the one its event carried.
    static std::string answerName(const ApplyEntity& entity) { return entity.applicantUsername.value_or(""); }
    // The row's title: the profile's nickname, else the member name, else the messaging name.
    static std::string titleOf(const ApplyEntity& entity);
    // Whether the entry's answer is running.
    bool isAnswering(const std::shared_ptr<ApplyEntity>& entity) const { return answering_.count(entity.get()) > 0; }

    // The refusal's text.
    static constexpr const char* kRefuseReason = "对方拒绝了您的好友申请";

    long tableViewNumberOfRowsInSection(const Table&, long) override;
    std::shared_ptr<ui::UITableViewCell> tableViewCellForRowAtIndexPath(const Table&, const ui::NSIndexPath&) override;
    std::optional<double> tableViewHeightForRowAtIndexPath(const Table&, const ui::NSIndexPath&) override;
    std::optional<bool> tableViewCanEditRowAtIndexPath(const Table&, const ui::NSIndexPath&) override { return false; }
    void tableViewDidSelectRowAtIndexPath(const Table&, const ui::NSIndexPath&) override;

private:
    std::string loginUsername() const;
    bool senderMayApply(long style, const std::string& username, const std::string& groupId) const;
    void requestProfile(const ApplyEntity& stored, std::uint64_t generation);
    // Accepts or refuses the entry of the row off main; answered() takes the outcome on main.
    void answerAtIndexPath(const ui::NSIndexPath& indexPath, bool accept);
    void answered(const std::shared_ptr<ApplyEntity>& entity, bool failed, const std::string& failText);

    std::shared_ptr<AppSession> session_;
    std::vector<std::shared_ptr<ApplyEntity>> dataSource_;
    std::uint64_t generation_ = 0;
    std::size_t waiting_ = 0;
    std::set<const ApplyEntity*> answering_;
};
